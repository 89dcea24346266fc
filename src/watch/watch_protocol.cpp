#include "watch/watch_protocol.h"

#include <algorithm>
#include <cstring>

namespace scribble {
namespace {

constexpr size_t kScreenCellBytes = TextScreen::kRows * TextScreen::kRowBytes;

void PutU8(std::string& out, int value) {
  out.push_back(static_cast<char>(value & 0xFF));
}

void PutU16(std::string& out, int value) {
  PutU8(out, value >> 8);
  PutU8(out, value);
}

void PutU32(std::string& out, uint32_t value) {
  PutU16(out, static_cast<int>(value >> 16));
  PutU16(out, static_cast<int>(value & 0xFFFF));
}

void PutText(std::string& out, std::string_view text) {
  text = text.substr(0, kWatchStatusTextLimit);
  PutU8(out, static_cast<int>(text.size()));
  out.append(text);
}

// Reads a payload front to back; any read past its end fails the whole decode.
class PayloadReader {
 public:
  explicit PayloadReader(std::string_view payload) : rest_(payload) {}
  bool ok() const { return ok_; }
  bool AtEnd() const { return rest_.empty(); }

  uint32_t U8() {
    if (rest_.empty()) {
      ok_ = false;
      return 0;
    }
    const auto value = static_cast<uint8_t>(rest_[0]);
    rest_.remove_prefix(1);
    return value;
  }
  // The high part first, in two statements: the operands of one expression may be read in
  // either order.
  uint32_t U16() {
    const uint32_t high = U8();
    return high << 8 | U8();
  }
  uint32_t U32() {
    const uint32_t high = U16();
    return high << 16 | U16();
  }
  std::string_view Bytes(size_t count) {
    if (rest_.size() < count) {
      ok_ = false;
      return {};
    }
    const std::string_view bytes = rest_.substr(0, count);
    rest_.remove_prefix(count);
    return bytes;
  }
  std::string Text() { return std::string(Bytes(U8())); }

 private:
  std::string_view rest_;
  bool ok_ = true;
};

bool CursorFits(uint32_t row, uint32_t column) {
  return row >= 1 && row <= TextScreen::kRows && column >= 1 && column <= TextScreen::kColumns;
}

}  // namespace

const WatchFrameKind* FindWatchFrameKind(uint8_t type) {
  for (const WatchFrameKind& kind : kWatchFrameKinds) {
    if (static_cast<uint8_t>(kind.type) == type)
      return &kind;
  }
  return nullptr;
}

bool PayloadLengthFits(WatchFrameType type, size_t size) {
  const WatchFrameKind* kind = FindWatchFrameKind(static_cast<uint8_t>(type));
  if (kind == nullptr)
    return false;
  const WatchPayloadLengths& lengths = kind->lengths;
  return size >= lengths.least && size <= lengths.most &&
         (size - lengths.least) % lengths.step == 0;
}

std::string EncodeFrame(WatchFrameType type, std::string_view payload) {
  std::string frame;
  frame.reserve(kWatchHeaderBytes + payload.size());
  PutU8(frame, static_cast<int>(type));
  PutU16(frame, static_cast<int>(payload.size()));
  frame.append(payload);
  return frame;
}

std::string EncodeDoorHello() {
  std::string payload(kWatchMagic);
  PutU8(payload, kWatchProtocolVersion);
  return EncodeFrame(WatchFrameType::DoorHello, payload);
}

std::string EncodeWatcherHello(WatchMode mode, uint8_t version) {
  std::string payload(kWatchMagic);
  PutU8(payload, version);
  PutU8(payload, static_cast<int>(mode));
  return EncodeFrame(WatchFrameType::WatcherHello, payload);
}

std::string EncodeStatus(const WatchStatus& status) {
  std::string payload;
  PutU16(payload, std::clamp(status.node, 0, 0xFFFF));
  PutU32(payload, static_cast<uint32_t>(std::max(status.pid, 0)));
  PutU16(payload, std::clamp(status.minutes_left, -32768, 32767));
  PutU32(payload, static_cast<uint32_t>(std::max(status.idle_seconds, 0)));
  PutText(payload, status.caller);
  PutText(payload, status.wall);
  return EncodeFrame(WatchFrameType::Status, payload);
}

std::string EncodeScreen(const uint8_t* cells, int cursor_row, int cursor_column) {
  std::string payload;
  payload.reserve(kWatchScreenBytes);
  PutU8(payload, cursor_row);
  PutU8(payload, cursor_column);
  payload.append(reinterpret_cast<const char*>(cells), kScreenCellBytes);
  return EncodeFrame(WatchFrameType::Screen, payload);
}

std::string EncodeRows(const uint8_t* cells, uint32_t row_bits, int cursor_row, int cursor_column) {
  std::string payload;
  PutU8(payload, cursor_row);
  PutU8(payload, cursor_column);
  for (int row = 1; row <= TextScreen::kRows; ++row) {
    if ((row_bits & (1u << (row - 1))) == 0)
      continue;
    PutU8(payload, row);
    payload.append(reinterpret_cast<const char*>(cells + TextScreen::Offset(row, 1)),
                   TextScreen::kRowBytes);
  }
  return EncodeFrame(WatchFrameType::Rows, payload);
}

std::string EncodeKey(const WatchKey& key) {
  std::string payload;
  PutU16(payload, key.code & 0xFFFF);
  PutU8(payload, key.alt ? 1 : 0);
  return EncodeFrame(WatchFrameType::Key, payload);
}

std::string EncodeLines(WatchFrameType type, std::span<const std::string> lines) {
  // Each line ends with its line feed, an empty one too: the lines stand for rows, by
  // their place.
  std::string payload;
  for (const std::string& line : lines) {
    payload.append(line);
    payload.push_back('\n');
  }
  payload.resize(std::min(payload.size(), kWatchMaxPayload));
  return EncodeFrame(type, payload);
}

std::optional<WatchHello> DecodeHello(WatchFrameType type, std::string_view payload) {
  if (!PayloadLengthFits(type, payload.size()))
    return std::nullopt;
  PayloadReader reader(payload);
  if (reader.Bytes(kWatchMagic.size()) != kWatchMagic)
    return std::nullopt;
  WatchHello hello;
  hello.version = static_cast<uint8_t>(reader.U8());
  if (!reader.ok())
    return std::nullopt;
  // Past the version a hello of another version may hold anything.
  if (hello.version != kWatchProtocolVersion)
    return hello;
  if (type == WatchFrameType::WatcherHello) {
    const uint32_t mode = reader.U8();
    if (mode < static_cast<uint32_t>(WatchMode::List) ||
        mode > static_cast<uint32_t>(WatchMode::ReadOnly))
      return std::nullopt;
    hello.mode = static_cast<WatchMode>(mode);
  } else if (type != WatchFrameType::DoorHello) {
    return std::nullopt;
  }
  if (!reader.ok() || !reader.AtEnd())
    return std::nullopt;
  return hello;
}

std::optional<WatchStatus> DecodeStatus(std::string_view payload) {
  if (!PayloadLengthFits(WatchFrameType::Status, payload.size()))
    return std::nullopt;
  PayloadReader reader(payload);
  WatchStatus status;
  status.node = static_cast<int>(reader.U16());
  status.pid = static_cast<int>(reader.U32());
  status.minutes_left = static_cast<int16_t>(reader.U16());
  status.idle_seconds = static_cast<int>(reader.U32() & 0x7FFFFFFF);
  status.caller = reader.Text();
  status.wall = reader.Text();
  if (!reader.ok() || !reader.AtEnd())
    return std::nullopt;
  return status;
}

std::optional<WatchKey> DecodeKey(std::string_view payload) {
  if (!PayloadLengthFits(WatchFrameType::Key, payload.size()))
    return std::nullopt;
  PayloadReader reader(payload);
  WatchKey key;
  key.code = static_cast<int16_t>(reader.U16());
  const uint32_t alt = reader.U8();
  if (alt > 1)
    return std::nullopt;
  key.alt = alt == 1;
  // A key as a keyboard gives it: a character 1..255, or minus a scan code.
  if (key.code == 0 || key.code > 255 || key.code < -255)
    return std::nullopt;
  return key;
}

bool ApplyScreenFrame(WatchFrameType type, std::string_view payload, TextScreen& screen) {
  if ((type != WatchFrameType::Screen && type != WatchFrameType::Rows) ||
      !PayloadLengthFits(type, payload.size()))
    return false;
  PayloadReader reader(payload);
  const uint32_t cursor_row = reader.U8();
  const uint32_t cursor_column = reader.U8();
  if (!CursorFits(cursor_row, cursor_column))
    return false;
  if (type == WatchFrameType::Screen) {
    std::memcpy(screen.Cells(), reader.Bytes(kScreenCellBytes).data(), kScreenCellBytes);
    screen.MarkAllDirty();
  } else {
    // Every row's number is checked before any row is taken.
    for (size_t at = kWatchCursorBytes; at < payload.size(); at += kWatchRowBytes) {
      const auto row = static_cast<uint8_t>(payload[at]);
      if (row < 1 || row > TextScreen::kRows)
        return false;
    }
    while (!reader.AtEnd()) {
      const int row = static_cast<int>(reader.U8());
      const std::string_view bytes = reader.Bytes(TextScreen::kRowBytes);
      std::memcpy(screen.Cells() + TextScreen::Offset(row, 1), bytes.data(), bytes.size());
      screen.MarkRowDirty(row);
    }
  }
  screen.SetCursor(static_cast<int>(cursor_row), static_cast<int>(cursor_column));
  return true;
}

std::vector<std::string> DecodeLines(std::string_view payload) {
  // The last line's line feed may be missing: a payload cut at the limit.
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < payload.size()) {
    const size_t end = std::min(payload.find('\n', start), payload.size());
    lines.emplace_back(payload.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

void WatchFrameReader::Feed(std::string_view bytes) {
  if (garbage_)
    return;
  // What was taken already goes before the buffer grows.
  if (start_ > 0 && (start_ == buffer_.size() || start_ > kWatchMaxPayload)) {
    buffer_.erase(0, start_);
    start_ = 0;
  }
  buffer_.append(bytes);
}

WatchFrameReader::Result WatchFrameReader::Next(WatchFrame& frame) {
  if (garbage_)
    return Result::Garbage;
  const size_t available = buffer_.size() - start_;
  const WatchFrameKind* kind =
      available >= 1 ? FindWatchFrameKind(static_cast<uint8_t>(buffer_[start_])) : nullptr;
  if (available >= 1 && kind == nullptr) {
    garbage_ = true;
    return Result::Garbage;
  }
  if (available < kWatchHeaderBytes)
    return Result::NeedMore;
  const auto* header = reinterpret_cast<const uint8_t*>(buffer_.data() + start_);
  const size_t length = size_t{header[1]} << 8 | header[2];
  if (!PayloadLengthFits(kind->type, length)) {
    garbage_ = true;
    return Result::Garbage;
  }
  if (available < kWatchHeaderBytes + length)
    return Result::NeedMore;
  frame.type = static_cast<WatchFrameType>(header[0]);
  frame.payload.assign(buffer_, start_ + kWatchHeaderBytes, length);
  start_ += kWatchHeaderBytes + length;
  return Result::Frame;
}

}  // namespace scribble
