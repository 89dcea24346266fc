#pragma once

#include <deque>
#include <string>
#include <vector>

#include "link/serial_kit.h"

namespace scribble {

// A caller in memory: scripted bytes in, captured bytes out, and a carrier switch.
class FakeSerialKit : public SerialKit {
 public:
  void Open(int port, int flow_control) override;
  void SetCarrierMode(int mode) override { carrier_mode_ = mode; }
  void SendText(std::string_view bytes) override;
  int ByteWaiting() override;
  int ReadByte() override;
  int CarrierLost() override { return open_ && !carrier_ ? 1 : 0; }
  void SetDtr(int raise) override;
  void PurgeReceiveBuffer() override;
  void Close() override;

  // The caller types these bytes; they wait in the kit until read.
  void QueueInput(std::string_view bytes);
  void DropCarrier() { carrier_ = false; }

  // Everything sent since the last TakeSent.
  std::string TakeSent();
  const std::string& Sent() const { return sent_; }

  bool IsOpen() const { return open_; }
  int OpenedPort() const { return port_; }
  int OpenedFlowControl() const { return flow_control_; }
  int CarrierMode() const { return carrier_mode_; }
  const std::vector<int>& DtrChanges() const { return dtr_changes_; }
  int Purges() const { return purges_; }
  int Closes() const { return closes_; }
  size_t InputLeft() const { return input_.size(); }

 private:
  bool open_ = false;
  bool carrier_ = true;
  int port_ = 0;
  int flow_control_ = 0;
  int carrier_mode_ = 0;
  int purges_ = 0;
  int closes_ = 0;
  std::deque<unsigned char> input_;
  std::string sent_;
  std::vector<int> dtr_changes_;
};

}  // namespace scribble
