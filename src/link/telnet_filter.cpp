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
  telnet_recv(telnet_, wire.data(), wire.size());
  data_ = nullptr;
  wire_ = nullptr;
}

void TelnetFilter::Send(std::string_view data, std::string& wire) {
  wire_ = &wire;
  telnet_send(telnet_, data.data(), data.size());
  wire_ = nullptr;
}

}  // namespace scribble
