/*
 * Runs the line editor against a simulated caller and checks the returned text, the exact bytes
 * sent back and the cells on the local screen. Input is queued before `EditLine` is called, since
 * the call returns only once Enter has been read; bytes meant to come later are scheduled on the
 * rig's clock. The table cases share one parameterized test in ANSI, while the single tests after
 * it cover colours per emulation, upper case, local keys, zero width and a lost carrier.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "console/console_texts.h"
#include "widgets/widget_rig.h"

namespace scribble {
namespace {

using testing::WidgetRig;

// The echo expected for `count` erased characters: one `RuboutText` each, so clearing ten letters
// with ESC sends ten of them.
std::string Rubouts(int count) {
  std::string bytes;
  for (int i = 0; i < count; ++i)
    bytes += RuboutText;
  return bytes;
}

struct EditCase {
  // Also becomes the test's name, so it must be unique in the table.
  const char* name;
  std::string caller_bytes;
  std::string late_bytes;  // sent when a lone ESC's wait is over
  // Width of the field in cells; positive here, as a negative value would ask for upper case.
  int maximum_length;
  std::string text;
  std::string echo;  // what the caller gets between the field and the line end
};

// Makes a failure show the case's name instead of a dump of the struct.
void PrintTo(const EditCase& c, std::ostream* os) {
  *os << c.name;
}

// With room for ten, "abcdefghijk\bz" drops the "k" without echo, rubs out the "j" and puts "z" in
// the tenth cell.
const EditCase kEdits[] = {
    {"Letters", "hello\r", "", 10, "hello", "hello"},
    {"BlanksKept", "  hi  \r", "", 10, "  hi  ", "  hi  "},
    {"Backspace", "abc\b\r", "", 10, "ab", "abc" + Rubouts(1)},
    {"DeleteErasesLikeBackspace", "abc\x7F\x7F\r", "", 10, "a", "abc" + Rubouts(2)},
    {"BackspaceOnEmptySendsNothing",
     "\b\x7F"
     "a\r",
     "", 10, "a", "a"},
    {"LoneEscapeClears", "abcdefghij\x1B", "\r", 10, "", "abcdefghij" + Rubouts(10)},
    {"LoneEscapeThenMore", "abc\x1B", "xy\r", 10, "xy", "abc" + Rubouts(3) + "xy"},
    {"EscapeAndLetterClearsAndTakesIt", "abc\x1Bx\r", "", 10, "x", "abc" + Rubouts(3) + "x"},
    {"EscapeEscape",
     "ab\x1B\x1B"
     "c\r",
     "", 10, "c", "ab" + Rubouts(2) + "c"},
    {"CursorKeyIgnored", "ab\x1B[Dc\r", "", 10, "abc", "abc"},
    {"ApplicationCursorIgnored",
     "ab\x1BO"
     "Ac\r",
     "", 10, "abc", "abc"},
    {"ModifiedCursorIgnored", "ab\x1B[1;5Cc\r", "", 10, "abc", "abc"},
    {"FunctionKeyIgnored", "ab\x1B[15~c\r", "", 10, "abc", "abc"},
    {"ControlBytesDropped",
     "a\x01\x07\x09\x0A\x0C\x16\x19\x1A\x1F"
     "b\r",
     "", 10, "ab", "ab"},
    {"NulDropped", std::string("a\0b\r", 4), "", 10, "ab", "ab"},
    {"Cp437ArtKept", "\x80\xB0\xDB\xFF\r", "", 10, "\x80\xB0\xDB\xFF", "\x80\xB0\xDB\xFF"},
    {"FullLineDropsTheRest", "abcdefghijkl\r", "", 10, "abcdefghij", "abcdefghij"},
    {"BackspaceMakesRoom", "abcdefghijk\bz\r", "", 10, "abcdefghiz",
     "abcdefghij" + Rubouts(1) + "z"},
    {"Seventy-sixthDropped", std::string(76, 'x') + "\bz\r", "", 75, std::string(74, 'x') + "z",
     std::string(75, 'x') + Rubouts(1) + "z"},
    {"EnterAtOnce", "\r", "", 10, "", ""},
};

class EditLineKeysTest : public ::testing::TestWithParam<EditCase> {};

TEST_P(EditLineKeysTest, TextAndEcho) {
  const EditCase& c = GetParam();
  WidgetRig rig(testing::kAnsi);
  rig.kit.QueueInput(c.caller_bytes);
  // One tick past the wait, so the ESC has already counted as a lone key when these bytes arrive.
  if (!c.late_bytes.empty())
    rig.QueueAt(kEscapeFollowTicks + 1, c.late_bytes);
  // A copy, because `EditLine` takes the length by reference and can write to it.
  int maximum_length = c.maximum_length;
  EXPECT_EQ(rig.widgets.EditLine(">", 14, 1, maximum_length), c.text);
  EXPECT_EQ(maximum_length, c.maximum_length);

  // The blanks paint the field, then the cursor goes back over them: for 10, ten blanks and
  // "\x1B[10D".
  const std::string field = "\x1B[1m\x1B[33m\x1B[44m" +
                            std::string(static_cast<size_t>(c.maximum_length), ' ') + "\x1B[" +
                            std::to_string(c.maximum_length) + "D";
  const std::string end = "\x1B[0m\x1B[37m\r\n";
  // Comparing the whole stream also proves that dropped keys echo nothing.
  EXPECT_EQ(rig.kit.Sent(), ">" + field + c.echo + end);
  // The line shown is the line returned.
  EXPECT_EQ(rig.Cells(1, 2, 1 + c.maximum_length),
            c.text + std::string(c.maximum_length - c.text.size(), ' '));
  // Keys beyond a full line are read and discarded, not left for the next prompt.
  EXPECT_EQ(rig.kit.InputLeft(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Caller, EditLineKeysTest, ::testing::ValuesIn(kEdits),
                         [](const auto& info) {
                           std::string name = info.param.name;
                           // Test names may not hold a "-", which "Seventy-sixthDropped" does.
                           std::erase(name, '-');
                           return name;
                         });

// The prompt in the colours of before, the field and the typing in the editor's colours; the
// old colours are back after Enter, with the cursor at the start of the next line. The field
// and its cursor-back go to every caller.
TEST(EditLineTest, ColoursAndFieldInEveryEmulation) {
  struct Colours {
    int emulation;
    std::string field_colour;
    std::string old_colour;
  };
  const Colours cases[] = {
      {testing::kPlain, "", ""},
      {testing::kAnsi, "\x1B[1m\x1B[33m\x1B[44m", "\x1B[0m\x1B[37m"},
      {testing::kAvatar, "\x16\x01\x1E", "\x16\x01\x07"},
  };
  for (const Colours& c : cases) {
    SCOPED_TRACE(testing::EmulationName(c.emulation));
    WidgetRig rig(c.emulation);
    rig.kit.QueueInput("Hi\r");
    int maximum_length = 5;
    EXPECT_EQ(rig.widgets.EditLine(">", 14, 1, maximum_length), "Hi");
    EXPECT_EQ(rig.kit.Sent(), ">" + c.field_colour + "     \x1B[5DHi" + c.old_colour + "\r\n");
    EXPECT_EQ(rig.Cells(1, 1, 7), ">Hi    ");
    // The prompt is in column 1 and the field in 2 to 6; nothing is typed in column 6, so its
    // colour comes from the blanks.
    if (c.emulation != testing::kPlain) {
      EXPECT_EQ(rig.screen.AttributeAt(1, 1), 0x07);
      EXPECT_EQ(rig.screen.AttributeAt(1, 2), 0x1E);
      EXPECT_EQ(rig.screen.AttributeAt(1, 6), 0x1E);
    }
    EXPECT_EQ(rig.console.Attribute(), 0x07);
    EXPECT_EQ(rig.console.CursorRow(), 2);
    EXPECT_EQ(rig.console.CursorColumn(), 1);
  }
}

TEST(EditLineTest, NegativeLengthAsksForUpperCase) {
  WidgetRig rig(testing::kAnsi);
  rig.kit.QueueInput("abc xyz 123 \xE4 abcdefghijkl\r");
  // The sign selects upper case and 20 is the width, handed back as positive. The first 14
  // characters leave room for "ABCDEF", and byte E4 stays as it is.
  int maximum_length = -20;
  EXPECT_EQ(rig.widgets.EditLine(">", 14, 1, maximum_length), "ABC XYZ 123 \xE4 ABCDEF");
  EXPECT_EQ(maximum_length, 20);
  // The echo is in upper case too, not just the result.
  EXPECT_NE(rig.kit.Sent().find("\x1B[20D"
                                "ABC XYZ"),
            std::string::npos);
}

TEST(EditLineTest, LocalKeys) {
  WidgetRig rig(testing::kAnsi);
  rig.keyboard.Type("Hi");
  // Neither key edits: the extended Delete is ignored, unlike the byte 7F from a caller. The tab
  // is dropped and the backspace takes back the "!".
  rig.keyboard.TypeExtended(scan::Left);
  rig.keyboard.TypeExtended(scan::Delete);
  rig.keyboard.Type("\t!\b?\r");
  int maximum_length = 75;
  EXPECT_EQ(rig.widgets.EditLine(">", 14, 1, maximum_length), "Hi?");
  EXPECT_EQ(rig.Cells(1, 1, 5), ">Hi? ");
}

TEST(EditLineTest, FieldOfNoWidth) {
  WidgetRig rig(testing::kAnsi);
  rig.kit.QueueInput("abc\r");
  int maximum_length = 0;
  EXPECT_EQ(rig.widgets.EditLine(">", 14, 1, maximum_length), "");
  // No blanks and no cursor-back: terminals take a count of 0 as 1, which would move onto the
  // prompt.
  EXPECT_EQ(rig.kit.Sent(), ">\x1B[1m\x1B[33m\x1B[44m\x1B[0m\x1B[37m\r\n");
}

// The session may end while the editor waits; it unwinds out of the editor.
TEST(EditLineTest, CarrierLostWhileWaiting) {
  WidgetRig rig(testing::kAnsi);
  rig.kit.QueueInput("ab");
  // No Enter is queued, so the editor has to wait; the first advance of the clock then drops the
  // carrier.
  rig.clock.OnAdvance([&](int32_t) { rig.kit.DropCarrier(); });
  int maximum_length = 75;
  EXPECT_THROW(rig.widgets.EditLine(">", 14, 1, maximum_length), DoorExit);
}

}  // namespace
}  // namespace scribble
