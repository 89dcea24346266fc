// The whole output road: console operations chosen by the bytes, for each emulation, with
// texts taken from the bytes. What the caller gets is exactly what the local screen was fed,
// and the status rows below the window stay untouched.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "console/console_output.h"
#include "fakes/fake_serial_kit.h"
#include "platform/local_display.h"
#include "platform/text_screen.h"

namespace {

class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool More() const { return at_ < size_; }
  int Byte() { return at_ < size_ ? data_[at_++] : 0; }
  std::string_view Text() {
    const size_t length = std::min<size_t>(Byte(), size_ - at_);
    const std::string_view text(reinterpret_cast<const char*>(data_) + at_, length);
    at_ += length;
    return text;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader in(data, size);
  const int emulation = in.Byte() % 3;
  const int avatar_local = in.Byte() & 1;

  scribble::FakeSerialKit kit;
  kit.Open(1, scribble::FlowControl::None);
  scribble::TextScreen screen;
  for (int column = 1; column <= 80; ++column) {
    screen.Put(24, column, '#', 0x70);
    screen.Put(25, column, '#', 0x70);
  }
  scribble::NoDisplay display;
  scribble::Console console(kit, screen, display);
  console.Setup(emulation, 23, avatar_local);

  // A second screen fed only what the caller was sent, whenever the local screen shows it.
  scribble::TextScreen mirror_screen;
  scribble::ScreenEmulator mirror(mirror_screen);
  mirror.State().AvatarLocal = avatar_local != 0;
  mirror.ResetEmulator(23);

  while (in.More()) {
    switch (in.Byte() % 9) {
      case 0:
        console.SendText(in.Text());
        break;
      case 1:
        console.SetColour(in.Byte() & 15, in.Byte() & 7);
        break;
      case 2:
        console.PositionCursor(in.Byte() % 30, in.Byte() % 90);
        break;
      case 3:
        console.ClearScreen();
        break;
      case 4:
        console.SendLine(console.CentreText(in.Text()));
        break;
      case 5:
        console.NewLines(in.Byte() % 4);
        break;
      case 6:
        console.SendBackspaces(in.Byte() % 4);
        break;
      case 7:
        console.SetAttribute(in.Byte());
        mirror.State().Attribute = console.Attribute();
        break;
      default:
        console.SendTextNoStatus(in.Text());
        break;
    }
    mirror.Emulate(kit.TakeSent());
  }
  for (int column = 1; column <= 80; ++column) {
    if (screen.CharAt(24, column) != '#' || screen.CharAt(25, column) != '#')
      __builtin_trap();
  }
  for (int row = 1; row <= 23; ++row) {
    if (screen.RowText(row) != mirror_screen.RowText(row))
      __builtin_trap();
  }
  return 0;
}
