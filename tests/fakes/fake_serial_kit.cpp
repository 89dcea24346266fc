/*
 * Keeps both ends of a serial line in memory: queued input leaves byte by byte, sent text gathers
 * until taken. Sending, reading, purging and DTR changes do nothing until Open gets a port other
 * than 0.
 */
#include "fakes/fake_serial_kit.h"

namespace scribble {

void FakeSerialKit::Open(int port, FlowControl flow_control) {
  port_ = port;
  flow_control_ = flow_control;
  open_ = port != 0;
}

void FakeSerialKit::SendText(std::string_view bytes) {
  if (open_)
    sent_.append(bytes);
}

bool FakeSerialKit::ByteWaiting() {
  return open_ && !input_.empty();
}

// An empty queue and a queued zero byte both read as 0; ByteWaiting tells them apart.
int FakeSerialKit::ReadByte() {
  if (!open_ || input_.empty())
    return 0;
  const int byte = input_.front();
  input_.pop_front();
  return byte;
}

void FakeSerialKit::SetDtr(bool raise) {
  if (open_)
    dtr_changes_.push_back(raise);
}

void FakeSerialKit::PurgeReceiveBuffer() {
  if (!open_)
    return;
  input_.clear();
  ++purges_;
}

void FakeSerialKit::Close() {
  if (open_)
    ++closes_;
  open_ = false;
}

void FakeSerialKit::QueueInput(std::string_view bytes) {
  input_.insert(input_.end(), bytes.begin(), bytes.end());
}

std::string FakeSerialKit::TakeSent() {
  std::string taken;
  taken.swap(sent_);
  return taken;
}

}  // namespace scribble
