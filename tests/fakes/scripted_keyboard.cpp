/*
 * Hands scripted keys back in the order typed: plain keys as their byte values, extended and Alt
 * keys as negated scan codes, and 0 once the queue is empty.
 */
#include "fakes/scripted_keyboard.h"

namespace scribble {

void ScriptedKeyboard::Type(std::string_view keys) {
  for (unsigned char key : keys)
    keys_.push_back({key, false});
}

void ScriptedKeyboard::TypeExtended(int scan_code) {
  keys_.push_back({-scan_code, false});
}

void ScriptedKeyboard::TypeAlt(int scan_code) {
  keys_.push_back({-scan_code, true});
}

int ScriptedKeyboard::ReadLocalKey() {
  if (keys_.empty())
    return 0;
  const int code = keys_.front().code;
  keys_.pop_front();
  return code;
}

}  // namespace scribble
