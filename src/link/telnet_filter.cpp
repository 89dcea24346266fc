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
      if (filter->wire_ != nullptr &&
          (!filter->receiving_ || filter->Answer({event->data.buffer, event->data.size})))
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

bool TelnetFilter::Answer(std::string_view reply) {
  // libtelnet keeps the state of the options the door agrees to and so never answers a
  // request for the state one is in (RFC 1143); an option it refuses has no state, and a
  // caller repeating the request would get the refusal again each time. It needs it once.
  if (reply.size() != 3 || static_cast<unsigned char>(reply[0]) != TELNET_IAC)
    return true;
  const auto option = static_cast<unsigned char>(reply[2]);
  switch (static_cast<unsigned char>(reply[1])) {
    case TELNET_DONT:
      if (refused_his_[option])
        return false;
      refused_his_[option] = true;
      return true;
    case TELNET_WONT:
      if (refused_ours_[option])
        return false;
      refused_ours_[option] = true;
      return true;
    case TELNET_DO:
      refused_his_[option] = false;
      return true;
    case TELNET_WILL:
      refused_ours_[option] = false;
      return true;
    default:
      return true;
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
  receiving_ = true;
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
  receiving_ = false;
  data_ = nullptr;
  wire_ = nullptr;
}

void TelnetFilter::Send(std::string_view data, std::string& wire) {
  wire_ = &wire;
  telnet_send(telnet_, data.data(), data.size());
  wire_ = nullptr;
}

}  // namespace scribble
