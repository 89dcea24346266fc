// What a watcher may send a door, and what a door may send a watcher, as any bytes: the door
// serves the bytes as one watcher's (split over two reads where the first byte says), and a
// watcher applies them as the door's screen frames. Neither may crash, take a key no keyboard
// has, or put the cursor off the screen; and the door's first bytes are always its hello.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "fakes/manual_tick_clock.h"
#include "platform/text_screen.h"
#include "watch/watch_protocol.h"
#include "watch/watch_server.h"

namespace {

class Notes final : public scribble::SysopNotes {
 public:
  void Note(std::string_view) override {}
};

// A watcher that has sent `pieces` and takes whatever the door writes.
class ScriptedLink final : public scribble::WatchLink {
 public:
  ScriptedLink(std::string_view first, std::string_view second, std::string& written)
      : first_(first), second_(second), written_(written) {}
  ssize_t Write(std::string_view bytes) override {
    written_.append(bytes);
    return static_cast<ssize_t>(bytes.size());
  }
  ssize_t Read(char* buffer, size_t size) override {
    std::string_view& piece = !first_.empty() ? first_ : second_;
    if (piece.empty())
      return 0;
    const size_t n = std::min(size, piece.size());
    std::copy(piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(n), buffer);
    piece.remove_prefix(n);
    return static_cast<ssize_t>(n);
  }
  int Descriptor() const override { return -1; }

 private:
  std::string_view first_;
  std::string_view second_;
  std::string& written_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  if (size == 0)
    return 0;
  const std::string_view wire(reinterpret_cast<const char*>(bytes) + 1, size - 1);
  const size_t split = bytes[0] % (wire.size() + 1);

  scribble::TextScreen door_screen;
  Notes notes;
  scribble::ManualTickClock clock;
  scribble::WatchServer server(door_screen, notes, clock);
  std::string written;
  server.AddWatcher(
      std::make_unique<ScriptedLink>(wire.substr(0, split), wire.substr(split), written));
  for (int pass = 0; pass < 3; ++pass) {
    server.Service();
    door_screen.Put(1 + pass, 1, 'x', 0x1E);
    server.ScreenChanged();
    server.Flush();
  }
  if (written.compare(0, scribble::EncodeDoorHello().size(), scribble::EncodeDoorHello()) != 0)
    __builtin_trap();
  while (server.KeyWaiting()) {
    const int code = server.TakeKey().key.code;
    if (code == 0 || code > 255 || code < -255)
      __builtin_trap();
  }

  scribble::TextScreen shown;
  scribble::WatchFrameReader reader;
  reader.Feed(wire);
  scribble::WatchFrame frame;
  while (reader.Next(frame) == scribble::WatchFrameReader::Result::Frame) {
    scribble::ApplyScreenFrame(frame.type, frame.payload, shown);
    if (shown.CursorRow() < 1 || shown.CursorRow() > scribble::TextScreen::kRows ||
        shown.CursorColumn() < 1 || shown.CursorColumn() > scribble::TextScreen::kColumns)
      __builtin_trap();
    scribble::DecodeStatus(frame.payload);
    scribble::DecodeLines(frame.payload);
  }
  return 0;
}
