#pragma once

#include <bitset>
#include <string>
#include <string_view>

struct telnet_t;
union telnet_event_t;

namespace scribble {

// The door's side of a telnet connection. It asks for character-at-a-time input with the
// door echoing (WILL ECHO, WILL SGA) and for 8-bit data both ways (BINARY), answers or refuses
// every other option, takes IAC commands out of the caller's bytes and doubles 0xFF on output.
class TelnetFilter {
 public:
  TelnetFilter();
  ~TelnetFilter();
  TelnetFilter(const TelnetFilter&) = delete;
  TelnetFilter& operator=(const TelnetFilter&) = delete;

  // The negotiation the door sends when the line opens.
  void Start(std::string& wire);
  // The caller's data from `wire` goes to `data`; what the protocol must answer goes to
  // `reply`. A command split over several calls is put together.
  void Receive(std::string_view wire, std::string& data, std::string& reply);
  // The door's bytes as they go on the wire.
  void Send(std::string_view data, std::string& wire);

 private:
  static void OnEvent(telnet_t*, telnet_event_t* event, void* self);

  // Whether a reply may go out; a refusal the caller has had already is not sent again.
  bool Answer(std::string_view reply);

  telnet_t* telnet_;
  bool compression_started_ = false;
  bool receiving_ = false;
  // The options the door has refused (DONT for the caller's side, WONT for its own) and not
  // agreed to since.
  std::bitset<256> refused_his_;
  std::bitset<256> refused_ours_;
  std::string* data_ = nullptr;
  std::string* wire_ = nullptr;
};

}  // namespace scribble
