#include "link/telnet_filter.h"

#include <libtelnet.h>

namespace scribble {
namespace {

// What the door agrees to: echo and go-ahead suppression on its side, binary both ways, and
// go-ahead suppression from the caller too. Everything else is refused.
constexpr telnet_telopt_t kOptions[] = {
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {-1, 0, 0},
};

}  // namespace

TelnetFilter::TelnetFilter() : telnet_(telnet_init(kOptions, &TelnetFilter::OnEvent, 0, this)) {}

TelnetFilter::~TelnetFilter() {
  telnet_free(telnet_);
}

void TelnetFilter::OnEvent(telnet_t*, telnet_event_t* event, void* self) {
  auto* filter = static_cast<TelnetFilter*>(self);
  switch (event->type) {
    case TELNET_EV_DATA:
      if (filter->data_ != nullptr)
        filter->data_->append(event->data.buffer, event->data.size);
      break;
    case TELNET_EV_SEND:
      if (filter->wire_ != nullptr)
        filter->wire_->append(event->data.buffer, event->data.size);
      break;
    case TELNET_EV_COMPRESS:
      filter->compression_started_ = true;
      break;
    default:
      // Commands, subnegotiations and protocol errors from the caller carry nothing the door
      // reads; libtelnet has already answered what needs an answer.
      break;
  }
}

void TelnetFilter::Start(std::string& wire) {
  wire_ = &wire;
  telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_ECHO);
  telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_SGA);
  telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_BINARY);
  telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_BINARY);
  wire_ = nullptr;
}

void TelnetFilter::Receive(std::string_view wire, std::string& data, std::string& reply) {
  data_ = &data;
  wire_ = &reply;
  // libtelnet is made for both ends and starts inflating its input on a compression
  // subnegotiation it never agreed to, which only a server may send. The door takes the
  // caller's bytes one at a time so that it can start afresh right after such a command: the
  // caller's bytes go on being read as they are. A caller types little, so this costs nothing.
  for (const char byte : wire) {
    telnet_recv(telnet_, &byte, 1);
    if (compression_started_) {
      telnet_free(telnet_);
      telnet_ = telnet_init(kOptions, &TelnetFilter::OnEvent, 0, this);
      compression_started_ = false;
    }
  }
  data_ = nullptr;
  wire_ = nullptr;
}

void TelnetFilter::Send(std::string_view data, std::string& wire) {
  wire_ = &wire;
  telnet_send(telnet_, data.data(), data.size());
  wire_ = nullptr;
}

}  // namespace scribble
