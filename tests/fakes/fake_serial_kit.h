#pragma once

#include <deque>
#include <string>
#include <vector>

#include "link/serial_kit.h"

namespace scribble {

// A caller in memory: scripted bytes in, captured bytes out, and a carrier switch.
class FakeSerialKit : public SerialKit {
 public:
  void Open(int port, FlowControl flow_control) override;
  void SetCarrierMode(CarrierMode mode) override { carrier_mode_ = mode; }
  void SendText(std::string_view bytes) override;
  bool ByteWaiting() override;
  int ReadByte() override;
  bool CarrierLost() override { return open_ && !carrier_; }
  void SetDtr(bool raise) override;
  void PurgeReceiveBuffer() override;
  void Close() override;
  bool HangUpDropsCaller() const override { return open_ && hang_up_drops_caller_; }

  // The caller types these bytes; they wait in the kit until read.
  void QueueInput(std::string_view bytes);
  void DropCarrier() { carrier_ = false; }
  // A line the BBS keeps when the door lets go (standard input and output on its pty).
  void KeepCallerOnHangUp() { hang_up_drops_caller_ = false; }

  // Everything sent since the last TakeSent.
  std::string TakeSent();
  const std::string& Sent() const { return sent_; }

  bool IsOpen() const { return open_; }
  int OpenedPort() const { return port_; }
  FlowControl OpenedFlowControl() const { return flow_control_; }
  CarrierMode CarrierModeSet() const { return carrier_mode_; }
  const std::vector<bool>& DtrChanges() const { return dtr_changes_; }
  int Purges() const { return purges_; }
  int Closes() const { return closes_; }
  size_t InputLeft() const { return input_.size(); }

 private:
  bool open_ = false;
  bool carrier_ = true;
  bool hang_up_drops_caller_ = true;
  int port_ = 0;
  FlowControl flow_control_ = FlowControl::None;
  CarrierMode carrier_mode_ = CarrierMode::Unwatched;
  int purges_ = 0;
  int closes_ = 0;
  std::deque<unsigned char> input_;
  std::string sent_;
  std::vector<bool> dtr_changes_;
};

}  // namespace scribble
