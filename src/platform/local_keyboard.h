#pragma once

namespace scribble {

// PC scan codes the door acts on. Keys without an ASCII code arrive as NUL + scan code.
namespace scan {
inline constexpr int Up = 0x48;
inline constexpr int Down = 0x50;
inline constexpr int Left = 0x4B;
inline constexpr int Right = 0x4D;
inline constexpr int Home = 0x47;
inline constexpr int End = 0x4F;
inline constexpr int Delete = 0x53;
inline constexpr int F1 = 0x3B;
inline constexpr int AltR = 0x13;
inline constexpr int AltD = 0x20;
inline constexpr int AltH = 0x23;
inline constexpr int AltJ = 0x24;
inline constexpr int AltX = 0x2D;
inline constexpr int AltC = 0x2E;
inline constexpr int AltMinus = 0x82;
inline constexpr int AltEquals = 0x83;
}  // namespace scan

// Which keyboard of the sysop's a key was typed on: the door's own, or a watcher's (by the
// number the door gave the watcher).
struct KeySource {
  static constexpr int kDoorKeyboard = 0;
  int watcher = kDoorKeyboard;

  bool IsDoorKeyboard() const { return watcher == kDoorKeyboard; }
  friend bool operator==(const KeySource&, const KeySource&) = default;
};

// A key as ReadLocalKey gives it, and where it was typed.
struct LocalKey {
  int code = 0;
  KeySource source;
};

// The sysop's keyboard, as the PC BIOS offers it.
class LocalKeyboard {
 public:
  virtual ~LocalKeyboard() = default;

  // Takes one key: 0 when none is waiting, 1..255 for a key with a character code (CP437),
  // minus the scan code for a key without one (Alt combinations included).
  virtual int ReadLocalKey() = 0;

  // ReadLocalKey, with the keyboard the key came from; a keyboard that is one alone need not
  // say.
  virtual LocalKey ReadSourcedKey() { return LocalKey{ReadLocalKey(), KeySource{}}; }

  // Whether a key is waiting; the key stays where it is.
  virtual bool LocalKeyWaiting() = 0;

  // False while Alt is held, that is while the key at the head of the buffer was typed with
  // Alt; true otherwise.
  virtual bool AltKeyUp() = 0;

  // A descriptor that becomes readable when keys arrive, or -1.
  virtual int PollDescriptor() const { return -1; }
};

// No sysop at the machine: no key ever arrives.
class NoKeyboard : public LocalKeyboard {
 public:
  int ReadLocalKey() override { return 0; }
  bool LocalKeyWaiting() override { return false; }
  bool AltKeyUp() override { return true; }
};

}  // namespace scribble
