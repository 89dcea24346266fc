#pragma once

#include <string>
#include <string_view>

namespace scribble {

// Flow control values handed to SerialKit::Open.
namespace flow {
inline constexpr int None = 0;
inline constexpr int XonXoff = 1;
inline constexpr int RtsCts = 2;
inline constexpr int Both = 3;
}  // namespace flow

// The caller's line. Until Open is called with a port other than 0 the kit is closed: every
// operation returns at once, nothing is sent, no byte waits and the carrier is never lost.
class SerialKit {
 public:
  virtual ~SerialKit() = default;

  virtual void Open(int port, int flow_control) = 0;
  // Mode 1: once the carrier is gone a send stops waiting for the line and returns.
  virtual void SetCarrierMode(int mode) = 0;
  // All bytes in order; returns when the last one is handed over.
  virtual void SendText(std::string_view bytes) = 0;
  // 1 when a received byte can be read now, 0 otherwise.
  virtual int ByteWaiting() = 0;
  // The next received byte, 0..255; asked only after ByteWaiting said 1.
  virtual int ReadByte() = 0;
  // Not 0 once the caller is gone; 0 while the line is up and whenever the kit is closed.
  virtual int CarrierLost() = 0;
  // 0 drops DTR (the modem hangs up), 1 raises it again.
  virtual void SetDtr(int raise) = 0;
  // Discards every received byte not yet read.
  virtual void PurgeReceiveBuffer() = 0;
  // Gives the line back as it was before Open.
  virtual void Close() = 0;

  // A descriptor that becomes readable when the caller sends, or -1.
  virtual int PollDescriptor() const { return -1; }
  // Why the line could not be opened, for the sysop's status row; empty when all is well.
  virtual std::string OpenNotice() const { return {}; }
};

}  // namespace scribble
