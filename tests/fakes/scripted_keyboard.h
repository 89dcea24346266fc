#pragma once

#include <deque>
#include <string_view>

#include "platform/local_keyboard.h"

namespace scribble {

// A keyboard that types what the test script says.
class ScriptedKeyboard : public LocalKeyboard {
 public:
  // Ordinary keys, one per byte (CP437).
  void Type(std::string_view keys);
  // A key without a character code, such as scan::Up.
  void TypeExtended(int scan_code);
  // A key typed with Alt held, such as scan::AltC.
  void TypeAlt(int scan_code);

  int ReadLocalKey() override;
  bool LocalKeyWaiting() override { return !keys_.empty(); }
  bool AltKeyUp() override { return keys_.empty() || !keys_.front().alt; }

  size_t KeysLeft() const { return keys_.size(); }

 private:
  struct Key {
    int code;
    bool alt;
  };
  std::deque<Key> keys_;
};

}  // namespace scribble
