#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace scribble {

// The flow control SerialKit::Open sets up on the line.
enum class FlowControl : uint8_t {
  None,
  XonXoff,
  RtsCts,
  Both,
};

// Whether a send watches the carrier: Watched, a send stops waiting for the line and returns
// once the carrier is gone; Unwatched (as the line opens), it waits on.
enum class CarrierMode : uint8_t {
  Unwatched,
  Watched,
};

// The caller's line. Until Open is called with a port other than 0 the kit is closed: every
// operation returns at once, nothing is sent, no byte waits and the carrier is never lost.
class SerialKit {
 public:
  virtual ~SerialKit() = default;

  virtual void Open(int port, FlowControl flow_control) = 0;
  virtual void SetCarrierMode(CarrierMode mode) = 0;
  // All bytes in order; returns when the last one is handed over.
  virtual void SendText(std::string_view bytes) = 0;
  // Whether a received byte can be read now.
  virtual bool ByteWaiting() = 0;
  // The next received byte, 0..255; asked only after ByteWaiting said so.
  virtual int ReadByte() = 0;
  // True once the caller is gone; false while the line is up and whenever the kit is closed.
  virtual bool CarrierLost() = 0;
  // false drops DTR (the modem hangs up), true raises it again.
  virtual void SetDtr(bool raise) = 0;
  // Discards every received byte not yet read.
  virtual void PurgeReceiveBuffer() = 0;
  // Gives the line back as it was before Open.
  virtual void Close() = 0;

  // Whether SetDtr(false) drops the caller: false while the kit is closed, and on a line the
  // BBS keeps when the door lets go of it (a pty or pipes of the BBS's), where the caller only
  // goes back to the BBS.
  virtual bool HangUpDropsCaller() const { return false; }
  // A descriptor that becomes readable when the caller sends, or -1.
  virtual int PollDescriptor() const { return -1; }
  // Why the line could not be opened, for the sysop's status row; empty when all is well.
  virtual std::string OpenNotice() const { return {}; }
};

}  // namespace scribble
