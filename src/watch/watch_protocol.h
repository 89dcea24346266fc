#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text_screen.h"

namespace scribble {

// The frames between a running door and `scribbler --watch` over the door's Unix socket
// (docs/watch-protocol.md). Each frame is a type byte, a 16-bit big-endian payload length
// and the payload. The first frame of each side, its hello, starts with the same magic and
// version byte in every version of the protocol, so two versions can always tell each other
// apart.
inline constexpr uint8_t kWatchProtocolVersion = 2;
inline constexpr std::string_view kWatchMagic = "SCRW";
inline constexpr size_t kWatchHeaderBytes = 3;
// Larger than any frame either side sends: a payload beyond it is garbage.
inline constexpr size_t kWatchMaxPayload = 8192;
// A name or wall title in the status is cut to this many bytes.
inline constexpr size_t kWatchStatusTextLimit = 255;

enum class WatchFrameType : uint8_t {
  DoorHello = 0x01,     // magic, version
  Refused = 0x02,       // why, as text
  Status = 0x03,        // the listing's line of this door
  Screen = 0x04,        // the whole screen and the cursor
  Rows = 0x05,          // the cursor and the rows that changed
  RunShell = 0x06,      // the shell's banner rows, one a line
  WatcherHello = 0x11,  // magic, version, what the watcher wants
  Key = 0x12,           // one key of the watcher's keyboard
  ShellDone = 0x13,     // the shell ended; why it did not start, when it did not
};

enum class WatchSide : uint8_t { Door, Watcher };

// The lengths a payload may have: `least` bytes, then whole `step`s of more, up to `most`.
struct WatchPayloadLengths {
  size_t least;
  size_t most;
  size_t step = 1;
};

// One frame type: its name, who sends it and how long its payload may be. The framing and the
// decoders read their rules from kWatchFrameKinds, and the protocol page lists the same rows.
struct WatchFrameKind {
  WatchFrameType type;
  std::string_view name;
  WatchSide side;
  WatchPayloadLengths lengths;
};

// Magic and version; past them a hello of another version may hold anything.
inline constexpr WatchPayloadLengths kWatchHelloLengths{kWatchMagic.size() + 1, kWatchMaxPayload};
inline constexpr WatchPayloadLengths kWatchTextLengths{0, kWatchMaxPayload};
// Node, pid, minutes left and idle seconds, then two texts of a length byte each.
inline constexpr size_t kWatchStatusBytes = 2 + 4 + 2 + 4 + 2;
inline constexpr WatchPayloadLengths kWatchStatusLengths{
    kWatchStatusBytes, kWatchStatusBytes + 2 * kWatchStatusTextLimit};
// The cursor, then the cells.
inline constexpr size_t kWatchCursorBytes = 2;
inline constexpr size_t kWatchScreenBytes =
    kWatchCursorBytes + size_t{TextScreen::kRows} * TextScreen::kRowBytes;
inline constexpr WatchPayloadLengths kWatchScreenLengths{kWatchScreenBytes, kWatchScreenBytes};
// The cursor, then for each row its number and its cells.
inline constexpr size_t kWatchRowBytes = 1 + TextScreen::kRowBytes;
inline constexpr WatchPayloadLengths kWatchRowsLengths{
    kWatchCursorBytes, kWatchCursorBytes + size_t{TextScreen::kRows} * kWatchRowBytes,
    kWatchRowBytes};
// The code, then whether Alt was held.
inline constexpr WatchPayloadLengths kWatchKeyLengths{3, 3};

inline constexpr WatchFrameKind kWatchFrameKinds[] = {
    {WatchFrameType::DoorHello, "DoorHello", WatchSide::Door, kWatchHelloLengths},
    {WatchFrameType::Refused, "Refused", WatchSide::Door, kWatchTextLengths},
    {WatchFrameType::Status, "Status", WatchSide::Door, kWatchStatusLengths},
    {WatchFrameType::Screen, "Screen", WatchSide::Door, kWatchScreenLengths},
    {WatchFrameType::Rows, "Rows", WatchSide::Door, kWatchRowsLengths},
    {WatchFrameType::RunShell, "RunShell", WatchSide::Door, kWatchTextLengths},
    {WatchFrameType::WatcherHello, "WatcherHello", WatchSide::Watcher, kWatchHelloLengths},
    {WatchFrameType::Key, "Key", WatchSide::Watcher, kWatchKeyLengths},
    {WatchFrameType::ShellDone, "ShellDone", WatchSide::Watcher, kWatchTextLengths},
};

// The row of a type byte, or null when it is no frame type of this version.
const WatchFrameKind* FindWatchFrameKind(uint8_t type);
// Whether a payload of `size` bytes may be a `type`'s.
bool PayloadLengthFits(WatchFrameType type, size_t size);

// What a watcher's hello asks for: the door's line for a listing, or to watch, with keys or
// read-only.
enum class WatchMode : uint8_t { List = 1, Watch = 2, ReadOnly = 3 };

struct WatchFrame {
  WatchFrameType type{};
  std::string payload;
};

struct WatchHello {
  uint8_t version = 0;
  WatchMode mode = WatchMode::List;  // watcher's hello only
};

struct WatchStatus {
  int node = 0;  // 0: the drop file named none
  int pid = 0;
  std::string caller;  // CP437
  std::string wall;    // CP437
  int minutes_left = 0;
  int idle_seconds = 0;
};

struct WatchKey {
  int code = 0;  // as LocalKeyboard::ReadLocalKey gives it
  bool alt = false;
};

// Encoders: the whole frame, header included.
std::string EncodeFrame(WatchFrameType type, std::string_view payload);
std::string EncodeDoorHello();
std::string EncodeWatcherHello(WatchMode mode, uint8_t version = kWatchProtocolVersion);
std::string EncodeStatus(const WatchStatus& status);
std::string EncodeScreen(const uint8_t* cells, int cursor_row, int cursor_column);
// The rows of `row_bits` (bit 0 = row 1), each its 160 bytes of `cells`.
std::string EncodeRows(const uint8_t* cells, uint32_t row_bits, int cursor_row, int cursor_column);
std::string EncodeKey(const WatchKey& key);
std::string EncodeLines(WatchFrameType type, std::span<const std::string> lines);

// Decoders of payloads: nothing when the payload is not what its type holds.
std::optional<WatchHello> DecodeHello(WatchFrameType type, std::string_view payload);
std::optional<WatchStatus> DecodeStatus(std::string_view payload);
std::optional<WatchKey> DecodeKey(std::string_view payload);
// Applies a Screen or Rows payload to `screen` (cells, dirty rows, cursor); false when it is
// malformed, and then nothing is changed.
bool ApplyScreenFrame(WatchFrameType type, std::string_view payload, TextScreen& screen);
std::vector<std::string> DecodeLines(std::string_view payload);

// Cuts a byte stream into frames. Anything that cannot be a frame of this version (an
// unknown type, a payload of a length its type never has) makes the stream garbage for good.
class WatchFrameReader {
 public:
  enum class Result { Frame, NeedMore, Garbage };

  void Feed(std::string_view bytes);
  Result Next(WatchFrame& frame);
  bool Garbage() const { return garbage_; }

 private:
  std::string buffer_;
  size_t start_ = 0;
  bool garbage_ = false;
};

}  // namespace scribble
