#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "console/console_texts.h"
#include "widgets/widget_rig.h"

namespace scribble {
namespace {

using testing::WidgetRig;

struct SequenceCase {
  const char* name;
  std::string caller_bytes;
  std::string_view key;
  size_t bytes_left;  // what the key read leaves for the next one
};

void PrintTo(const SequenceCase& c, std::ostream* os) {
  *os << c.name;
}

// Every case ends in "x", which must be left unread: a sequence is taken whole and no more.
const SequenceCase kSequences[] = {
    {"Letter", "ax", "a", 1},
    {"Enter", "\rx", "\r", 1},
    {"CaretUp", "\x1B[Ax", KeyUp, 1},
    {"CaretDown", "\x1B[Bx", KeyDown, 1},
    {"CaretRight", "\x1B[Cx", KeyRight, 1},
    {"CaretLeft", "\x1B[Dx", KeyLeft, 1},
    {"CaretHome", "\x1B[Hx", KeyHome, 1},
    {"CaretKIsEnd", "\x1B[Kx", KeyEnd, 1},
    {"CaretFIsEnd", "\x1B[Fx", KeyEnd, 1},
    {"ApplicationUp", "\x1BOAx", KeyUp, 1},
    {"ApplicationDown", "\x1BOBx", KeyDown, 1},
    {"ApplicationRight", "\x1BOCx", KeyRight, 1},
    {"ApplicationLeft", "\x1BODx", KeyLeft, 1},
    {"ApplicationHome", "\x1BOHx", KeyHome, 1},
    {"ApplicationEnd", "\x1BOFx", KeyEnd, 1},
    {"Vt220Home", "\x1B[1~x", KeyHome, 1},
    {"RxvtHome", "\x1B[7~x", KeyHome, 1},
    {"Vt220End", "\x1B[4~x", KeyEnd, 1},
    {"RxvtEnd", "\x1B[8~x", KeyEnd, 1},
    {"Delete", "\x1B[3~x", KeyDelete, 1},
    {"ShiftUpIsUp", "\x1B[1;2Ax", KeyUp, 1},
    {"CtrlEndIsEnd", "\x1B[4;5~x", KeyEnd, 1},
    {"F5LeavesNoDigits", "\x1B[15~x", "", 1},
    {"F12LeavesNoDigits", "\x1B[24;2~x", "", 1},
    {"ApplicationF1", "\x1BOPx", "", 1},
    {"LinuxConsoleF1", "\x1B[[Ax", "", 1},
    {"PrivateMarker", "\x1B[?25hx", "", 1},
    {"OtherFinal", "\x1B[Zx", "", 1},
    {"EscapeAndLetterTakesBoth",
     "\x1B"
     "ax",
     "", 1},
    // A control byte cannot be part of a sequence: the sequence is dropped with it.
    {"BrokenByControl", "\x1B[1\rx", "", 1},
    {"BrokenByEscape", "\x1B[\x1B[Ax", "", 3},
    // A run far longer than any key sequence is given up after the bound.
    {"Unbounded", "\x1B[" + std::string(40, '1') + "x", "",
     40 - static_cast<size_t>(kMaxSequenceBytes) + 1},
    {"CallerNul", std::string("\0x", 2), std::string_view("\0", 1), 1},
};

class SequenceTest : public ::testing::TestWithParam<SequenceCase> {};

TEST_P(SequenceTest, TakesTheWholeSequence) {
  const SequenceCase& c = GetParam();
  WidgetRig rig(testing::kAnsi);
  rig.kit.QueueInput(c.caller_bytes);
  rig.input.WaitForKey();
  EXPECT_EQ(rig.widgets.ReadTranslatedKey(), c.key);
  EXPECT_EQ(rig.kit.InputLeft(), c.bytes_left);
}

INSTANTIATE_TEST_SUITE_P(Caller, SequenceTest, ::testing::ValuesIn(kSequences),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TranslatedKeyTest, LocalKeysPassOrAreDropped) {
  WidgetRig rig(testing::kAnsi);
  rig.keyboard.TypeExtended(scan::Up);
  rig.keyboard.TypeExtended(scan::F1);
  rig.keyboard.TypeExtended(scan::Delete);
  rig.keyboard.Type("q\x1B");
  EXPECT_EQ(rig.widgets.ReadTranslatedKey(), KeyUp);
  EXPECT_EQ(rig.widgets.ReadTranslatedKey(), "");  // F1: no use to the widgets
  EXPECT_EQ(rig.widgets.ReadTranslatedKey(), KeyDelete);
  EXPECT_EQ(rig.widgets.ReadTranslatedKey(), "q");
  // The sysop's ESC waits like a caller's, then counts as nothing.
  EXPECT_EQ(rig.widgets.ReadTranslatedKey(), "");
  EXPECT_EQ(rig.widgets.ReadTranslatedKey(), "");  // no key at all
}

// A network caller's sequence may arrive in pieces: the rest is waited for up to the bound,
// and taken as soon as it is there.
TEST(TranslatedKeyTest, WaitsForTheRestOfASequence) {
  struct Timing {
    int32_t escape_follows_after;
    int32_t rest_follows_after;
    std::string_view key;
    int32_t ticks_spent;
  };
  const Timing timings[] = {
      {1, 1, KeyUp, 2},
      {kEscapeFollowTicks - 1, kEscapeFollowTicks - 1, KeyUp, 2 * (kEscapeFollowTicks - 1)},
      // ESC alone: given up after the wait; the late "[A" is left for later.
      {kEscapeFollowTicks + 1, 0, "", kEscapeFollowTicks},
      // ESC "[" and then nothing: the sequence is dropped.
      {1, kEscapeFollowTicks + 1, "", 1 + kEscapeFollowTicks},
  };
  for (const Timing& t : timings) {
    SCOPED_TRACE(t.escape_follows_after);
    WidgetRig rig(testing::kAnsi);
    const int32_t start = rig.clock.ReadTickCount();
    rig.kit.QueueInput("\x1B");
    rig.QueueAt(t.escape_follows_after, "[");
    rig.QueueAt(t.escape_follows_after + t.rest_follows_after, "A");
    EXPECT_EQ(rig.widgets.ReadTranslatedKey(), t.key);
    EXPECT_EQ(rig.clock.ReadTickCount() - start, t.ticks_spent);
  }
}

TEST(TranslatedKeyTest, TextBytes) {
  for (int byte = 0; byte < 256; ++byte) {
    const bool control = byte < 0x20 || byte == 0x7F;
    EXPECT_EQ(IsTextByte(static_cast<uint8_t>(byte)), !control) << byte;
  }
}

}  // namespace
}  // namespace scribble
