#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "link/line_back_end.h"
#include "link/line_codec.h"
#include "link/line_options.h"
#include "link/serial_kit.h"

namespace scribble {

// With UTF-8 input, the start of a character whose rest has not come for this long is taken
// as the caller's CP437 characters: the rest of a character comes in the same write, or
// close behind it over a slow line.
inline constexpr std::chrono::milliseconds kHeldInputWait{500};

// A send that moves no byte for this long is a caller whose client stopped reading: the line
// counts it as carrier loss instead of holding the node for ever.
inline constexpr std::chrono::milliseconds kSendStallLimit{60000};

// The serial kit on a real line: one back-end (standard input and output, a socket or a
// serial device) behind the same buffers, telnet and carrier rules.
//
// The carrier counts as lost at end of input, on a read or write error (EIO, EPIPE, a reset),
// after a hang-up, on SIGHUP, SIGTERM or SIGINT (see carrier_signals.h), after a send stall,
// and while DCD is low on a device with modem lines. Bytes read before the loss can still be
// read. ByteWaiting answers true only for a byte that ReadByte then returns.
class CallerLine final : public SerialKit {
 public:
  CallerLine(std::unique_ptr<LineBackEnd> back_end, bool telnet, bool utf8,
             std::chrono::milliseconds stall_limit = kSendStallLimit, bool utf8_input = false);
  ~CallerLine() override;
  CallerLine(const CallerLine&) = delete;
  CallerLine& operator=(const CallerLine&) = delete;

  void Open(int port, FlowControl flow_control) override;
  void SetCarrierMode(CarrierMode mode) override { carrier_mode_ = mode; }
  void SendText(std::string_view bytes) override;
  bool ByteWaiting() override;
  int ReadByte() override;
  bool CarrierLost() override;
  void SetDtr(bool raise) override;
  void PurgeReceiveBuffer() override;
  void Close() override;
  int PollDescriptor() const override;
  bool HangUpDropsCaller() const override {
    return state_ == State::Open && back_end_->HangUpDropsCaller();
  }
  std::string OpenNotice() const override { return notice_; }

 private:
  enum class State { Closed, Dead, Open };

  bool Gone() const;
  bool CarrierDown();
  size_t Waiting() const { return received_.size() - head_; }
  // Reads what the caller has sent, up to the receive limit; `keep` false throws it away.
  void Pump(bool keep = true);
  // Hands the outbox to the line; with `wait` until it is all gone, the carrier is lost or the
  // line stalls.
  void Flush(bool wait);
  void LoseCarrier();

  std::unique_ptr<LineBackEnd> back_end_;
  const bool telnet_;
  const bool utf8_;
  const std::chrono::milliseconds stall_limit_;
  const bool utf8_input_;

  State state_ = State::Closed;
  CarrierMode carrier_mode_ = CarrierMode::Unwatched;
  bool lost_ = false;
  std::string notice_;
  std::unique_ptr<LineCodec> codec_;
  std::string received_;
  size_t head_ = 0;
  std::string outbox_;
  // The bytes of the door's own text that SendText is handing to the line, which the limit on
  // the protocol's answers leaves out.
  size_t text_in_flight_ = 0;
  // When the line last took a byte of the outbox, while bytes wait in it.
  std::optional<std::chrono::steady_clock::time_point> stalled_since_;
  size_t sent_ = 0;
  std::string scratch_;
  std::chrono::steady_clock::time_point input_at_;  // when the caller's bytes last came
};

// The line the command line asks for, closed until Open. It also installs the carrier
// signals (InstallCarrierSignals), which the line relies on for SIGPIPE.
std::unique_ptr<SerialKit> MakeCallerLine(const LineOptions& options,
                                          std::chrono::milliseconds stall_limit = kSendStallLimit);

// Whether standard input and output can be the sysop's terminal: both are terminals and
// neither is the caller's line (standard input and output for a remote caller, or the serial
// device of the line). A socket counts only when the command line named it: a socket taken
// from the drop file says nothing about whose terminal standard input is, and a BBS that
// runs the door on the caller's pty and also hands down its socket would otherwise give the
// caller the sysop keys. `port` is the drop file's, 0 for a local session.
bool SysopTerminalAvailable(const LineOptions& options, int port);

}  // namespace scribble
