#include "link/caller_line.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "link/carrier_signals.h"

namespace scribble {
namespace {

using Clock = std::chrono::steady_clock;

// What the line holds of the caller's bytes before the door reads them; a caller who types
// faster than the door reads waits in the kernel's buffers instead.
constexpr size_t kReceiveLimit = 64 * 1024;
constexpr size_t kReadChunk = 4096;
// What the protocol's answers may hold waiting to be sent. A caller that asks and asks and
// never reads is a line that no longer works: past this it counts as a lost carrier.
constexpr size_t kReplyLimit = 64 * 1024;
// How often a send waiting for the line looks at DCD when the carrier mode asks it to.
constexpr std::chrono::milliseconds kCarrierCheck{100};

bool WouldBlock(int error) {
  return error == EAGAIN || error == EWOULDBLOCK;
}

}  // namespace

CallerLine::CallerLine(std::unique_ptr<LineBackEnd> back_end, bool telnet, bool utf8,
                       std::chrono::milliseconds stall_limit, bool utf8_input)
    : back_end_(std::move(back_end)),
      telnet_(telnet),
      utf8_(utf8),
      stall_limit_(stall_limit),
      utf8_input_(utf8_input) {}

CallerLine::~CallerLine() {
  Close();
}

void CallerLine::Open(int port, FlowControl flow_control) {
  Close();
  notice_.clear();
  lost_ = false;
  if (port == 0)
    return;
  switch (back_end_->AttachLine(port, flow_control, notice_)) {
    case LineBackEnd::Attach::Unavailable:
      state_ = State::Dead;
      return;
    case LineBackEnd::Attach::Gone:
      state_ = State::Open;
      lost_ = true;
      return;
    case LineBackEnd::Attach::Ready:
      state_ = State::Open;
      break;
  }
  codec_ = std::make_unique<LineCodec>(telnet_, utf8_, utf8_input_);
  codec_->Start(outbox_);
  Flush(true);
}

void CallerLine::Close() {
  if (state_ == State::Closed)
    return;
  if (state_ == State::Open && !lost_)
    Flush(false);
  back_end_->DetachLine();
  state_ = State::Closed;
  carrier_mode_ = CarrierMode::Unwatched;
  codec_.reset();
  received_.clear();
  head_ = 0;
  outbox_.clear();
  sent_ = 0;
  stalled_since_.reset();
}

bool CallerLine::Gone() const {
  return lost_ || CarrierSignalled();
}

bool CallerLine::CarrierDown() {
  if (!back_end_->HasCarrierDetect())
    return false;
  switch (back_end_->CarrierDetect()) {
    case LineBackEnd::Carrier::Up:
      return false;
    case LineBackEnd::Carrier::Down:
      return true;
    case LineBackEnd::Carrier::Failed:
      LoseCarrier();
      return true;
  }
  return false;
}

void CallerLine::LoseCarrier() {
  lost_ = true;
  outbox_.clear();
  sent_ = 0;
  stalled_since_.reset();
}

void CallerLine::Pump(bool keep) {
  if (state_ != State::Open || lost_)
    return;
  char buffer[kReadChunk];
  // A purge throws away at most one receive buffer's worth, so that a caller who never stops
  // sending cannot keep the door in here.
  size_t budget = kReceiveLimit;
  while (budget > 0 && (!keep || Waiting() < kReceiveLimit)) {
    const ssize_t n = back_end_->Input().Read(buffer, std::min(sizeof buffer, budget));
    if (n > 0) {
      budget -= static_cast<size_t>(n);
      input_at_ = Clock::now();
      const size_t outbox_before = outbox_.size();
      codec_->Decode({buffer, static_cast<size_t>(n)}, keep ? received_ : scratch_, outbox_);
      scratch_.clear();
      if (outbox_.size() > outbox_before &&
          outbox_.size() - sent_ > kReplyLimit + text_in_flight_) {
        LoseCarrier();
        break;
      }
      continue;
    }
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0 && WouldBlock(errno))
      break;
    // End of input, EIO from a hung-up terminal, a reset connection.
    LoseCarrier();
    break;
  }
  if (head_ > 0 && head_ * 2 >= received_.size()) {
    received_.erase(0, head_);
    head_ = 0;
  }
}

void CallerLine::Flush(bool wait) {
  // A stall is counted from the last byte the line took, across calls: answers of the
  // protocol that wait while the door itself sends nothing stall the line too.
  if (!stalled_since_)
    stalled_since_ = Clock::now();
  while (sent_ < outbox_.size() && !lost_) {
    const ssize_t n = back_end_->Output().Write(outbox_.data() + sent_, outbox_.size() - sent_);
    if (n > 0) {
      sent_ += static_cast<size_t>(n);
      stalled_since_ = Clock::now();
      continue;
    }
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0 && !WouldBlock(errno)) {
      LoseCarrier();
      break;
    }
    const auto stalled = Clock::now() - *stalled_since_;
    if (stalled >= stall_limit_) {
      LoseCarrier();
      break;
    }
    if (!wait || CarrierSignalled())
      break;
    if (carrier_mode_ == CarrierMode::Watched && CarrierDown())
      break;
    auto timeout = std::chrono::ceil<std::chrono::milliseconds>(stall_limit_ - stalled);
    if (carrier_mode_ == CarrierMode::Watched && back_end_->HasCarrierDetect())
      timeout = std::min(timeout, kCarrierCheck);
    // While it waits for the caller to take bytes, the line goes on reading what the caller
    // sends, so that neither side waits for the other for ever.
    pollfd fds[3];
    nfds_t count = 0;
    fds[count++] = {back_end_->Output().Fd(), POLLOUT, 0};
    if (CarrierSignalDescriptor() >= 0)
      fds[count++] = {CarrierSignalDescriptor(), POLLIN, 0};
    const bool reading = Waiting() < kReceiveLimit;
    if (reading)
      fds[count++] = {back_end_->Input().Fd(), POLLIN, 0};
    if (poll(fds, count, static_cast<int>(timeout.count())) > 0 && reading &&
        fds[count - 1].revents != 0) {
      Pump();
    }
  }
  if (sent_ == outbox_.size() || lost_) {
    outbox_.clear();
    sent_ = 0;
    stalled_since_.reset();
  }
}

void CallerLine::SendText(std::string_view bytes) {
  if (state_ != State::Open || Gone() || bytes.empty())
    return;
  if (carrier_mode_ == CarrierMode::Watched && CarrierDown())
    return;
  const size_t before = outbox_.size();
  codec_->Encode(bytes, outbox_);
  text_in_flight_ = outbox_.size() - before;
  Flush(true);
  text_in_flight_ = 0;
}

bool CallerLine::ByteWaiting() {
  if (state_ != State::Open)
    return false;
  if (Waiting() == 0) {
    Pump();
    Flush(false);
    if (Waiting() == 0 && codec_ && codec_->HoldingInput() &&
        Clock::now() - input_at_ >= kHeldInputWait) {
      codec_->ReleaseInput(received_);
    }
  }
  return Waiting() > 0;
}

int CallerLine::ReadByte() {
  if (!ByteWaiting())
    return 0;
  return static_cast<unsigned char>(received_[head_++]);
}

bool CallerLine::CarrierLost() {
  if (state_ != State::Open)
    return false;
  if (Gone() || CarrierDown())
    return true;
  // A caller who hung up is noticed here even while the door is not reading.
  Pump();
  Flush(false);
  return lost_;
}

void CallerLine::SetDtr(bool raise) {
  if (state_ != State::Open)
    return;
  if (!raise)
    Flush(false);
  if (back_end_->SetDtr(raise))
    LoseCarrier();
}

void CallerLine::PurgeReceiveBuffer() {
  if (state_ != State::Open)
    return;
  back_end_->FlushDeviceInput();
  received_.clear();
  head_ = 0;
  Pump(false);
  if (codec_)
    codec_->DropHeldInput();
  Flush(false);
}

int CallerLine::PollDescriptor() const {
  // Once the caller is gone the descriptor would wake poll() for ever.
  if (state_ != State::Open || lost_)
    return -1;
  return back_end_->Input().Fd();
}

std::unique_ptr<SerialKit> MakeCallerLine(const LineOptions& options,
                                          std::chrono::milliseconds stall_limit) {
  InstallCarrierSignals();
  std::unique_ptr<LineBackEnd> back_end;
  switch (options.kind) {
    case LineOptions::Kind::Stdio:
      back_end = MakeStdioBackEnd();
      break;
    case LineOptions::Kind::Socket:
      back_end = MakeSocketBackEnd(options.socket_fd);
      break;
    case LineOptions::Kind::Device:
      back_end = MakeSerialBackEnd(options.device_path);
      break;
    case LineOptions::Kind::SerialPort:
      back_end = MakeSerialBackEnd("");
      break;
  }
  return std::make_unique<CallerLine>(std::move(back_end), options.telnet, options.utf8,
                                      stall_limit, options.utf8_input);
}

bool SysopTerminalAvailable(const LineOptions& options, int port) {
  if (!isatty(0) || !isatty(1))
    return false;
  if (port == 0)
    return true;
  std::string device;
  switch (options.kind) {
    case LineOptions::Kind::Stdio:
      return false;
    case LineOptions::Kind::Socket:
      return options.named_on_command_line;
    case LineOptions::Kind::Device:
      device = options.device_path;
      break;
    case LineOptions::Kind::SerialPort:
      device = "/dev/ttyS" + std::to_string(port - 1);
      break;
  }
  struct stat line {
  }, in{}, out{};
  if (stat(device.c_str(), &line) != 0 || !S_ISCHR(line.st_mode))
    return true;
  return !(fstat(0, &in) == 0 && in.st_rdev == line.st_rdev) &&
         !(fstat(1, &out) == 0 && out.st_rdev == line.st_rdev);
}

}  // namespace scribble
