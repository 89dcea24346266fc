/*
 * Checks the drop file reader from the bottom up: the kind a path stands for, the splitting of
 * bytes into lines, the rules for ports and numbers, then whole reads into a Session and the texts
 * that explain a refusal. Tests run tables of rows through a loop, naming the row when it fails.
 * Reads that should succeed mostly go through Read, which makes a fresh Session and expects an
 * empty fault; refusals are checked on the text ReadDropFileFields returns. Input comes from the
 * fixtures or from Lines, whose filler "L<n>" shows which line a field was taken from.
 */
#include "door/drop_file.h"

#include <gtest/gtest.h>

#include <random>
#include <utility>

#include <string>
#include <vector>

#include "door/drop_file_fixtures.h"
#include "platform/split_text.h"

namespace scribble {
namespace {

using testing::JoinLines;

// One path can pass several name tests, and the highest kind that holds wins:
// "C:\PCBOARD\DOOR.SYS" passes the tests of kinds 2 and 7 and gives 7. Not every test looks at the
// same place: "INFO.BBS.OLD" is no kind 3, while "DOOR32.SYS.1" still counts as kind 9. The
// directory is part of the tested text, so its name can change the kind.
TEST(DropFileKindTest, LastTestThatHoldsDecides) {
  const struct {
    std::string_view path;
    int16_t kind;
  } cases[] = {
      {"C:\\BBS\\DORINFO1.DEF", 1},
      {"/SBBS/NODE1/DOOR.SYS", 2},
      {"C:\\BBS\\INFO.BBS", 3},
      {"C:\\BBS\\INFO.BBS.OLD", -1},
      {"C:\\WC\\CALLINFO.BBS", 4},  // passes test 3 as well
      {"C:\\BBS\\SFDOORS.DAT", 5},
      {"SFDOORS.DAT", 5},
      {"/BBS/.DAT/SF", 5},  // both parts, anywhere, in any order
      {"/SBBS/NODE1/CHAIN.TXT", 6},
      {"/PCB/PCBOARD.SYS", 7},
      {"C:\\PCBOARD\\DOOR.SYS", 7},
      {"/BBS/DOBBS.BAT", 8},
      {"/MYSTIC/TEMP1/DOOR32.SYS", 9},
      {"C:\\PCBOARD\\DOOR32.SYS", 9},  // wins over every other test
      {"/BBS/SF.DAT/CHAIN.TXT/DOOR32.SYS", 9},
      {"/BBS/DOOR32.SYS.1", 9},  // contains it
      {"/BBS/DOOR32.SY", -1},
      {"/bbs/door32.sys", -1},
      {"C:\\BBS\\USER.DAT", -1},
      {"/sbbs/node1/door.sys", -1},  // the tests are made on the upper-cased path
      {"", -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RecogniseDropFileKind(c.path), c.kind) << c.path;
  }
}

// Trailing blanks stay, since they may belong to the name. Bytes from 0x80 up pass through
// unchanged, so a UTF-8 name keeps its bytes: the "\xC3\xB6" below is not turned into a capital
// letter.
TEST(DropFileKindTest, PathLosesLeadingBlanksAndIsUpperCasedInAToZOnly) {
  EXPECT_EQ(DropFilePathFromArgument("  /bbs/Node1/door.sys  "), "/BBS/NODE1/DOOR.SYS  ");
  // The literal is split after \xB6 because a hex escape takes in each hex digit that follows it,
  // and the "d" and "e" of "de" are hex digits.
  EXPECT_EQ(DropFilePathFromArgument("/bbs/n\xC3\xB6"
                                     "de/\x81.sys"),
            "/BBS/N\xC3\xB6"
            "DE/\x81.SYS");
  EXPECT_EQ(DropFilePathFromArgument("   "), "");
}

TEST(DropFileLinesTest, LineEndsAreLineFeedsWithOrWithoutCarriageReturn) {
  DropFileLines lines("one\r\ntwo\nthree\rstill three\r\n\r\nlast", false);
  EXPECT_EQ(lines.Count(), 5);
  EXPECT_EQ(lines.Line(1), "one");
  EXPECT_EQ(lines.Line(2), "two");
  EXPECT_EQ(lines.Line(3), "three\rstill three");
  EXPECT_EQ(lines.Line(4), "");
  EXPECT_EQ(lines.Line(5), "last");
  // The shortfall stays empty until a line past the end has been asked for, so this check has to
  // come before the calls of Line(9) and Line(7).
  EXPECT_EQ(lines.Shortfall(), "");
  EXPECT_EQ(lines.Line(9), "");
  EXPECT_EQ(lines.Line(7), "");
  EXPECT_EQ(lines.Shortfall(), "it ended after line 5; line 7 is needed");
}

TEST(DropFileLinesTest, ShortfallOfEmptyAndCutFiles) {
  DropFileLines empty("", false);
  empty.Line(1);
  EXPECT_EQ(empty.Shortfall(), "it is empty; line 1 is needed");
  // A file cut at the read limit does not count the line it was cut in.
  DropFileLines cut("a\r\nb\r\nhalf a li", true);
  EXPECT_EQ(cut.Count(), 2);
  cut.Line(3);
  EXPECT_EQ(cut.Shortfall(), "its first 1048576 bytes end after line 2; line 3 is needed");
}

// Both rules give a run of digits, or a single character where no digit stands. DigitsEndingLine
// looks at the end of the line, so "COM12:" gives ":" and "COM" gives "M". DigitsFromPosition
// counts from 1 and starts at the fourth character, so "COM12:" gives "12", "PORT 3" gives "T",
// and a line of three characters or fewer gives the empty text.
TEST(DropFileRuleTest, PortDigits) {
  const struct {
    std::string_view line;
    std::string ending;  // kinds 1 and 4
    std::string from4;   // kind 2
  } cases[] = {
      {"COM1", "1", "1"},    {"COM2:", ":", "2"},   {"COM0", "0", "0"}, {"0", "0", ""},
      {"COM10", "10", "10"}, {"COM12:", ":", "12"}, {"COM", "M", ""},   {"", "", ""},
      {"COMX", "X", "X"},    {"PORT 3", "3", "T"},  {"12", "12", ""},   {"COM1 ", " ", "1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DigitsEndingLine(c.line), c.ending) << c.line;
    EXPECT_EQ(DigitsFromPosition(c.line, 4), c.from4) << c.line;
  }
}

// Leading blanks and tabs are skipped and reading stops at the first character that does not fit,
// so "12abc" is 12 and text with no number is 0. A half goes to the even neighbour: 2.5 gives 2,
// 3.5 gives 4 and 1799.5 gives 1800. Numbers too long for 64 bits are held at 2^62 on either side
// and do not wrap.
TEST(DropFileRuleTest, NumericValueRoundsHalvesToEvenAndHoldsHugeValues) {
  const struct {
    std::string_view text;
    int64_t value;
  } cases[] = {
      {"2400", 2400},
      {"  19200", 19200},
      {"-5", -5},
      {"+7", 7},
      {"2.5", 2},
      {"3.5", 4},
      {"2.51", 3},
      {"2.4999", 2},
      {"1799.5", 1800},
      {"12abc", 12},
      {"", 0},
      {"abc", 0},
      {"-", 0},
      {".5", 0},
      {"\t42", 42},
      {"99999999999999999999999", int64_t{1} << 62},
      {"-99999999999999999999999", -(int64_t{1} << 62)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RoundedNumericValue(c.text), c.value) << c.text;
  }
}

// A file of `count` lines where line n reads "L<n>", with some lines given.
std::string Lines(int count, const std::vector<std::pair<int, std::string>>& given = {}) {
  std::vector<std::string> lines;
  for (int n = 1; n <= count; ++n) {
    lines.push_back("L" + std::to_string(n));
  }
  for (auto& [n, text] : given) {
    // Line numbers count from 1, and a given number must lie within `count`: the vector does not
    // grow and the index is not checked.
    lines[n - 1] = text;
  }
  return JoinLines(lines);
}

// Reads `bytes` as `kind`, expecting no fault.
Session Read(int16_t kind, const std::string& bytes) {
  Session session;
  // The `false` says the bytes were not cut at the read limit, so a last line without an ending
  // counts as whole.
  const std::string fault = ReadDropFileFields(kind, bytes, false, session);
  // ASSERT_EQ would not compile in a function that returns a value, so a fault is recorded as a
  // failure and the caller still gets the session.
  EXPECT_EQ(fault, "") << "kind " << kind;
  return session;
}

// The fields as text, in the order the tables' braces give them. A row that leaves out the
// location therefore also checks that UserLocation stays empty.
struct Expected {
  std::string name, baud, port, emulation, minutes;
  // Only DORINFO, DOOR.SYS and CALLINFO.BBS say where the caller calls from.
  std::string location = "";
};

void ExpectFields(const Session& s, const Expected& e) {
  EXPECT_EQ(s.UserName, e.name);
  EXPECT_EQ(s.BaudText, e.baud);
  EXPECT_EQ(s.PortText, e.port);
  EXPECT_EQ(s.EmulationText, e.emulation);
  EXPECT_EQ(s.MinutesLeftText, e.minutes);
  EXPECT_EQ(s.UserLocation, e.location);
}

// Names keep the case the file has, as "g00r00" shows. Port "0" stands for a local session and
// comes from TRUE in INFO.BBS or LOCAL in CALLINFO.BBS. A CALLINFO.BBS speed may be a code, where
// 2 means 1200 and " 4" means 2400 Baud, or a plain speed such as 19200, which is kept without the
// word Baud. DOBBS.BAT gives no caller's name and no time, hence "Unknown" and 180.
TEST(DropFileReadTest, FilesAsBbsSoftwareWritesThem) {
  const struct {
    const char* what;
    int16_t kind;
    std::string bytes;
    Expected expected;
  } cases[] = {
      {"Synchronet DOOR.SYS",
       2,
       testing::SynchronetDoorSys(),
       {"JOHN Q. PUBLIC", "38400 Baud", "1", "1", "45", "Springfield, IL"}},
      {"Mystic DOOR.SYS, LF endings",
       2,
       testing::MysticDoorSys(),
       {"g00r00", "115200 Baud", "1", "1", "59", "Anytown, USA"}},
      {"DORINFO1.DEF",
       1,
       testing::DorinfoDef(),
       {"JOHN PUBLIC", "38400 BAUD,N,8,1", "1", "1", "45", "SPRINGFIELD, IL"}},
      {"INFO.BBS", 3, testing::InfoBbs(), {"JOHN PUBLIC", "2400", "1", "1", "45"}},
      {"INFO.BBS, local", 3, testing::InfoBbs("TRUE"), {"JOHN PUBLIC", "2400", "0", "1", "45"}},
      {"CALLINFO.BBS, speed code",
       4,
       testing::CallinfoBbs("2"),
       {"JOHN PUBLIC", "1200 Baud", "1", "1", "45", "SPRINGFIELD, IL"}},
      {"CALLINFO.BBS, speed",
       4,
       testing::CallinfoBbs("19200"),
       {"JOHN PUBLIC", "19200", "1", "1", "45", "SPRINGFIELD, IL"}},
      {"CALLINFO.BBS, local",
       4,
       testing::CallinfoBbs(" 4", "LOCAL"),
       {"JOHN PUBLIC", "2400 Baud", "0", "1", "45", "SPRINGFIELD, IL"}},
      {"SFDOORS.DAT", 5, testing::SfdoorsDat(), {"JOHN PUBLIC", "2400 Baud", "2", "1", "45"}},
      {"Synchronet CHAIN.TXT of 30 lines",
       6,
       testing::SynchronetChainTxt(),
       {"JOHN PUBLIC", "38400", "1", "1", "45"}},
      {"WWIV CHAIN.TXT", 6, testing::WwivChainTxt(), {"Sysop Person", "57600", "1", "1", "30"}},
      {"PCBOARD.SYS", 7, testing::PcboardSys(), {"JOHN PUBLIC", "14400", "1", "1", "45"}},
      {"DOBBS.BAT", 8, testing::DobbsBat(), {"Unknown", "2400", "1", "1", "180"}},
  };
  for (const auto& c : cases) {
    // Failures inside Read and ExpectFields are reported at lines of those helpers; the trace adds
    // which row was running.
    SCOPED_TRACE(c.what);
    ExpectFields(Read(c.kind, c.bytes), c.expected);
  }
}

TEST(DropFileReadTest, Door32SysAsTheLinuxBbsesWriteIt) {
  const struct {
    const char* what;
    std::string bytes;
    Expected expected;
    // The file's first two lines, kept as the text they hold. A handle of "-1" or "0" is therefore
    // stored as written, and reading the file does not judge whether it can be used.
    std::string comm_type, handle;
  } cases[] = {
      {"Mystic, LF endings, socket",
       testing::MysticDoor32Sys(),
       {"g00r00", "38400 Baud", "1", "1", "59"},
       "2",
       "5"},
      {"Synchronet",
       testing::SynchronetDoor32Sys(),
       {"John Q. Public", "115200 Baud", "1", "1", "45"},
       "2",
       "7"},
      {"ENiGMA, no handle",
       testing::EnigmaDoor32Sys(),
       {"Mary Ann Smith", "115200 Baud", "1", "1", "546"},
       "2",
       "-1"},
      // The seconds stand as written: nothing in the file tells them from minutes.
      {"WWIV, seconds left",
       testing::WwivDoor32Sys(),
       {"Sysop Person", "57600 Baud", "1", "1", "3600"},
       "2",
       "3"},
      // Written as local, yet a caller: the port is never 0.
      {"Maximus, local type, best emulation",
       testing::MaximusDoor32Sys(),
       {"Jean-Luc O'Neil", "38400 Baud", "1", "1", "30"},
       "0",
       "0"},
      {"Talisman, no real name, AVATAR",
       testing::TalismanDoor32Sys(),
       {"Zaphod", "38400 Baud", "1", "2", "90"},
       "2",
       "0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Session session = Read(kDoor32Kind, c.bytes);
    ExpectFields(session, c.expected);
    EXPECT_EQ(session.CommTypeText, c.comm_type);
    EXPECT_EQ(session.CommHandleText, c.handle);
  }
}

TEST(DropFileReadTest, Door32SysLineRules) {
  // Line 10: 3 RIP and 4 the terminal's best are ANSI; what the format does not know is plain.
  const struct {
    std::string line, emulation;
  } emulations[] = {{"0", "0"},    {"1", "1"},  {"2", "2"},          {"3", "1"},  {"4", "1"},
                    {" 2 ", "2"},  {"02", "2"}, {"5", "0"},          {"-1", "0"}, {"", "0"},
                    {"ANSI", "0"}, {"1a", "0"}, {"99999999999", "0"}};
  for (const auto& e : emulations) {
    EXPECT_EQ(Read(kDoor32Kind, Lines(11, {{10, e.line}})).EmulationText, e.emulation) << e.line;
  }
  // The name is the real name, or the alias when no real name is given.
  const struct {
    // A real name of blanks counts as not given, but one with text keeps its leading blank. With
    // both names empty the read still succeeds, because other fields hold text.
    std::string real_name, alias, name;
  } names[] = {{"John Public", "jp", "John Public"},
               {"", "jp", "jp"},
               {"   ", "jp", "jp"},
               {" John", "jp", " John"},
               {"", "", ""}};
  for (const auto& n : names) {
    EXPECT_EQ(Read(kDoor32Kind, Lines(11, {{6, n.real_name}, {7, n.alias}})).UserName, n.name)
        << n.real_name;
  }
  // The port never reads as local, whatever line 1 says.
  for (const char* comm_type : {"0", "1", "2", ""}) {
    EXPECT_EQ(Read(kDoor32Kind, Lines(11, {{1, comm_type}})).PortText, "1") << comm_type;
  }
}

// Stricter than RoundedNumericValue: digits with blanks around them are accepted and nothing else,
// so a sign, a tab, trailing text or a value above 2147483647 gives no value. The empty result
// differs from 0, which is a value of its own.
TEST(DropFileReadTest, WholeNumberOfLine) {
  const struct {
    std::string_view line;
    std::optional<int> value;
  } cases[] = {
      {"5", 5},           {" 5 ", 5},
      {"0", 0},           {"007", 7},
      {"-1", {}},         {"+5", {}},
      {"", {}},           {"   ", {}},
      {"5x", {}},         {"5 6", {}},
      {"\t5", {}},        {"2147483647", 2147483647},
      {"2147483648", {}}, {"99999999999999999999", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WholeNumberOfLine(c.line), c.value) << c.line;
  }
}

TEST(DropFileReadTest, LineRulesOfEachKind) {
  // Kind 2: emulation only for exactly GR or RIP.
  for (const auto& [graphics, emulation] : std::vector<std::pair<std::string, std::string>>{
           {"GR", "1"}, {"RIP", "1"}, {"NG", ""}, {"7E", ""}, {"gr", ""}, {"GR ", ""}}) {
    EXPECT_EQ(Read(2, Lines(20, {{20, graphics}})).EmulationText, emulation) << graphics;
  }
  // Kind 4: MONO is plain text, anything else ANSI; a port only with REMOTE.
  EXPECT_EQ(Read(4, Lines(29, {{2, "1"}, {6, "MONO"}})).EmulationText, "");
  EXPECT_EQ(Read(4, Lines(29, {{2, "3"}, {6, "COLOR"}})).BaudText, "9600 Baud");
  // -2 is no speed code but fits 16 bits, so it is kept as a plain number.
  EXPECT_EQ(Read(4, Lines(29, {{2, "-2"}, {29, "COM10"}})).BaudText, "-2");
  EXPECT_EQ(Read(4, Lines(29, {{2, "1"}, {29, "COM10"}})).PortText, "10");
  // Kind 5 and 3: TRUE exactly.
  EXPECT_EQ(Read(5, Lines(11, {{10, "True"}})).EmulationText, "");
  EXPECT_EQ(Read(3, Lines(9, {{5, "TRUE "}, {3, "2"}})).PortText, "2");
  // Kind 6: seconds rounded to 32 bits, divided truncating toward zero, held in range.
  const struct {
    // Out of range values are held at the ends of 32 bits before the division. 4294967296 is 2^32,
    // which would wrap to 0; it becomes 2147483647 instead, and that divided by 60 gives 35791394.
    // Truncation toward zero makes -61 seconds -1 minute and not -2.
    std::string seconds, minutes;
  } chain[] = {{"5999", "99"},
               {"59", "0"},
               {"-61", "-1"},
               {"", "0"},
               {"4294967296", "35791394"},
               {"-9999999999", "-35791394"},
               {"2147483647", "35791394"}};
  for (const auto& c : chain) {
    EXPECT_EQ(Read(6, Lines(21, {{16, c.seconds}})).MinutesLeftText, c.minutes) << c.seconds;
  }
  // Kind 1: lines too short to hold a field give the empty text.
  const Session dorinfo = Read(1, Lines(12, {{4, ""}, {7, ""}, {8, ""}}));
  EXPECT_EQ(dorinfo.PortText, "");
  EXPECT_EQ(dorinfo.UserName, " ");
  // "COM" has no fourth character, so the port is empty; the rule for kinds 1 and 4 would have
  // given "M".
  EXPECT_EQ(Read(2, Lines(20, {{1, "COM"}})).PortText, "");
  // Kind 8: fewer words leave the port empty; a fourth word is dropped.
  EXPECT_EQ(Read(8, "DOOR 2400\r\n").PortText, "");
  EXPECT_EQ(Read(8, "DOOR 2400 1 EXTRA\r\n").PortText, "1");
}

TEST(DropFileReadTest, AFileWithNoUsableFieldIsRefused) {
  // The fixed seed gives the same bytes in each run. With a changing seed the noise could now and
  // then hold a field that reads as text, and the test would fail by chance.
  std::mt19937 random(20261225);
  std::string noise(100 * 1024, '\0');
  for (char& c : noise) {
    c = static_cast<char>(random() & 0xFF);
  }
  // Long enough for the 127-byte PCBOARD.SYS too.
  const std::string blank_lines = JoinLines(std::vector<std::string>(30, "      "));
  // Thirty lines are more than the 29 that the longest kind needs, so the refusal below cannot
  // come from a missing line.
  const std::string control_lines = JoinLines(std::vector<std::string>(30, "\x1B[2J\x07"));
  for (const DropFileKindInfo& kind : DropFileKinds()) {
    SCOPED_TRACE(std::string(kind.name));
    // The elements of a braced list must share one type. Without as_const the first would be a
    // pointer to a non-const string and the loop would not compile.
    for (const std::string* bytes : {&std::as_const(noise), &blank_lines, &control_lines}) {
      Session session;
      EXPECT_EQ(ReadDropFileFields(kind.kind, *bytes, false, session), kNoUsableField);
    }
  }
  // One field that reads as text is enough: the name alone, or just the port.
  EXPECT_EQ(Read(2, Lines(20)).UserName, "L10");
  EXPECT_EQ(Read(1, JoinLines({"", "", "", "COM1", "", "", "", "", "", "", "", ""})).PortText, "1");
}

// 300 is 0x012C and 44 is 0x2C, so these two differ in the high byte alone; a reader that took one
// byte would give 44 for both, and 0 for 256.
TEST(DropFileReadTest, PcboardMinutesAreSixteenBitsAndOtherBytesAreData) {
  EXPECT_EQ(Read(7, testing::PcboardSys(44)).MinutesLeftText, "44");
  EXPECT_EQ(Read(7, testing::PcboardSys(256)).MinutesLeftText, "256");
  EXPECT_EQ(Read(7, testing::PcboardSys(300)).MinutesLeftText, "300");
  EXPECT_EQ(Read(7, testing::PcboardSys(65535)).MinutesLeftText, "65535");
  std::string bytes = testing::PcboardSys();
  bytes[11] = 'N';
  // Positions count from 0: 11 is the graphics byte, 84 the start of the 25-byte name and 125 the
  // port. The explicit length 9 keeps the NUL inside the literal, and 9 + 16 fills the field
  // exactly, so later fields do not move. Trailing blanks are cut, leaving 7 bytes; the NUL stays
  // because other data follows it.
  bytes.replace(84, 25, std::string("JOHN\0\x1A\xFF  ", 9) + std::string(16, ' '));
  bytes[125] = '\0';
  // Without its last byte the record still reads: 127 bytes are enough.
  const Session session = Read(7, bytes.substr(0, 127));
  EXPECT_EQ(session.EmulationText, "");
  EXPECT_EQ(session.UserName, std::string("JOHN\0\x1A\xFF", 7));
  EXPECT_EQ(session.PortText, std::string(1, '\0'));
}

// Trailing NULs in a fixed field are a C string's padding; anything else that is no text in the
// speed field is no PCBOARD.SYS.
TEST(DropFileReadTest, PcboardFieldsPaddedWithNulsAreReadAndTextFilesAreNot) {
  const Session wwiv = Read(7, testing::WwivPcboardSys());
  ExpectFields(wwiv, {"SYSOP PERSON", "3840", "1", "1", "420"});
  EXPECT_EQ(wwiv.NodeText, "1");

  // The speed takes the 5 bytes from position 18. A text of any other length would shift the
  // fields after it, so the rows below give exactly five characters.
  const auto with_speed = [](std::string_view speed) {
    std::string bytes = testing::PcboardSys();
    bytes.replace(18, 5, speed);
    return bytes;
  };
  const struct {
    // Built from single characters, because a string made from a plain literal would end at its
    // first NUL. Blanks and NULs at the end are both cut, so '9', '6', NUL and two blanks give
    // "96". The speed has to be text, not a number: "Local" passes.
    std::string speed, baud;
  } padded[] = {{std::string{'3', '8', '4', '0', '\0'}, "3840"},
                {std::string{'3', '0', '0', '\0', '\0'}, "300"},
                {std::string{'9', '6', '\0', ' ', ' '}, "96"},
                {std::string("Local", 5), "Local"}};
  for (const auto& p : padded) {
    EXPECT_EQ(Read(7, with_speed(p.speed)).BaudText, p.baud) << p.baud;
  }
  std::string name_padded = testing::PcboardSys();
  name_padded.replace(84, 25, std::string("ZED") + std::string(22, '\0'));
  EXPECT_EQ(Read(7, name_padded).UserName, "ZED");

  // A DOOR.SYS in a directory named PCBOARD is recognised as kind 7, so text files do reach this
  // reader; the speed field is what turns them away. A NUL with text after it is not padding, so
  // those rows are refused as well.
  const struct {
    const char* what;
    std::string bytes;
  } refused[] = {
      {"Synchronet's DOOR.SYS", testing::SynchronetDoorSys()},
      {"Mystic's DOOR.SYS", testing::MysticDoorSys()},
      {"a speed of NULs alone", with_speed(std::string(5, '\0'))},
      {"a NUL inside the speed", with_speed(std::string{'3', '8', '\0', '0', '0'})},
      {"a NUL before blanks and text", with_speed(std::string{'\0', ' ', '2', '4', ' '})},
  };
  for (const auto& r : refused) {
    Session session;
    EXPECT_EQ(ReadDropFileFields(7, r.bytes, false, session), kNoUsableField) << r.what;
  }
}

TEST(DropFileReadTest, ShortAndMalformedFilesNameWhatIsMissing) {
  const struct {
    const char* what;
    int16_t kind;
    std::string bytes;
    std::string fault;
  } cases[] = {
      {"DOOR.SYS of 10 lines", 2, Lines(10), "it ended after line 10; line 19 is needed"},
      {"DOOR.SYS of 19 lines", 2, Lines(19), "it ended after line 19; line 20 is needed"},
      {"empty DORINFO", 1, "", "it is empty; line 4 is needed"},
      {"CHAIN.TXT of 20 lines", 6, Lines(20), "it ended after line 20; line 21 is needed"},
      {"INFO.BBS of 7 lines", 3, Lines(7), "it ended after line 7; line 8 is needed"},
      {"SFDOORS.DAT of 9 lines", 5, Lines(9), "it ended after line 9; line 10 is needed"},
      {"CALLINFO.BBS of 27 lines", 4, Lines(27, {{2, "2"}}),
       "it ended after line 27; line 28 is needed"},
      {"empty DOBBS.BAT", 8, "", "it is empty; line 1 is needed"},
      {"DOOR32.SYS of 9 lines", 9, Lines(9), "it ended after line 9; line 10 is needed"},
      {"DOOR32.SYS of 2 lines", 9, "2\r\n5\r\n", "it ended after line 2; line 3 is needed"},
      {"PCBOARD.SYS of 126 bytes", 7, testing::PcboardSys().substr(0, 126),
       "it is 126 bytes long; 127 are needed"},
      {"CALLINFO speed overflow", 4, Lines(29, {{2, "38400"}}),
       "line 2, the speed, reads \"38400\", which does not fit a 16-bit number"},
      {"CALLINFO speed rounding over", 4, Lines(29, {{2, "32767.5"}}),
       "line 2, the speed, reads \"32767.5\", which does not fit a 16-bit number"},
      {"CALLINFO speed with control bytes", 4, Lines(29, {{2, "-99999\x1B[2J"}}),
       "line 2, the speed, reads \"-99999\\x1B[2J\", which does not fit a 16-bit number"},
  };
  for (const auto& c : cases) {
    Session session;
    EXPECT_EQ(ReadDropFileFields(c.kind, c.bytes, false, session), c.fault) << c.what;
  }
  // The edges of the 16-bit speed still read.
  EXPECT_EQ(Read(4, Lines(29, {{2, "32767"}})).BaudText, "32767");
  // Range is checked after rounding to even: -32768.5 becomes -32768 and fits, while 32767.5 in
  // the table above becomes 32768 and does not.
  EXPECT_EQ(Read(4, Lines(29, {{2, "-32768.5"}})).BaudText, "-32768");
}

TEST(DropFileReadTest, NodeAsFarAsEachKindHoldsOne) {
  // DOOR.SYS line 4 and DOOR32.SYS line 11: a positive number alone on the line.
  const struct {
    int16_t kind;
    int line;
    std::string text, node;
  } lines[] = {
      {2, 4, "3", "3"}, {2, 4, " 12 ", "12"}, {2, 4, "0", ""},   {2, 4, "node 1", ""},
      {2, 4, "", ""},   {9, 11, "7", "7"},    {9, 11, "-2", ""}, {9, 11, "99999999999", ""},
  };
  for (const auto& l : lines) {
    EXPECT_EQ(Read(l.kind, Lines(l.kind == 2 ? 20 : 11, {{l.line, l.text}})).NodeText, l.node)
        << "kind " << l.kind << " line " << l.text;
  }
  // DORINFOn.DEF: the n of the file's name.
  const struct {
    // Digits in a directory's name do not count: NODE9 and DORINFO7 are passed over, and a file
    // name without digits gives no node.
    std::string path, node;
  } paths[] = {{"/BBS/NODE9/DORINFO2.DEF", "2"},
               {"C:\\BBS\\DORINFO12.DEF", "12"},
               {"/BBS/DORINFO.DEF", ""},
               {"/DORINFO7/DORINFOX.DEF", ""}};
  for (const auto& p : paths) {
    Session session;
    // The reader takes the node from the session's path, so the path must be set before the call.
    // Read cannot serve here, since it makes its own session.
    session.DropFilePath = p.path;
    EXPECT_EQ(ReadDropFileFields(1, Lines(12), false, session), "");
    EXPECT_EQ(session.NodeText, p.node) << p.path;
  }
  // PCBOARD.SYS: one binary byte, a blank when the BBS runs no nodes.
  for (const auto& [byte, node] :
       {std::pair<char, std::string>{'\x03', "3"}, {' ', ""}, {'\0', ""}, {'\xC8', "200"}}) {
    // The byte is taken as unsigned: 0xC8 is 200, where a signed char would give -56. A blank is
    // byte 32, so node 32 cannot be told from a BBS without nodes.
    std::string pcboard = testing::PcboardSys();
    pcboard[111] = byte;
    EXPECT_EQ(Read(7, pcboard).NodeText, node);
  }
}

TEST(DropFileReadTest, FilesEndingAfterTheLastLineTakenAreWhole) {
  const struct {
    int16_t kind;
    int lines;
  } cases[] = {{1, 12}, {2, 20}, {3, 8}, {4, 29}, {5, 10}, {6, 21}, {8, 1}, {9, 10}};
  for (const auto& c : cases) {
    Session session;
    EXPECT_EQ(ReadDropFileFields(c.kind, Lines(c.lines), false, session), "") << "kind " << c.kind;
  }
  // Without the final line ending, too.
  Session session;
  EXPECT_EQ(ReadDropFileFields(2, Lines(19) + "GR", false, session), "");
  EXPECT_EQ(session.EmulationText, "1");
  // The same session is read into again, so this also shows that the second read replaces the "1"
  // left by the first.
  EXPECT_EQ(ReadDropFileFields(9, Lines(9) + "2", false, session), "");
  EXPECT_EQ(session.EmulationText, "2");
}

TEST(DropFileReportTest, ErrorLineAndReport) {
  EXPECT_EQ(DropFileErrorLine("C:\\BBS\\USER.DAT"),
            "ERROR: C:\\BBS\\USER.DAT not found or BBS type not recognized.");
  // A fault is a clause without a final period; the report puts the path, the file's name and the
  // kind before it and the period after it.
  EXPECT_EQ(DropFileReport("/sbbs/node1/door.sys", 2, "it ended after line 10; line 19 is needed"),
            "ERROR: /sbbs/node1/door.sys: the DOOR.SYS drop file (kind 2) cannot be used: it "
            "ended after line 10; line 19 is needed.");
  for (const DropFileKindInfo& info : DropFileKinds()) {
    // The addresses are compared, so the lookup has to return the entry of the DropFileKinds table
    // itself and not a copy.
    EXPECT_EQ(FindDropFileKind(info.kind), &info);
  }
  EXPECT_EQ(FindDropFileKind(0), nullptr);
  EXPECT_EQ(DropFileReport("/bbs/door32.sys", 9, "it is empty; line 1 is needed"),
            "ERROR: /bbs/door32.sys: the DOOR32.SYS drop file (kind 9) cannot be used: it is "
            "empty; line 1 is needed.");
}

TEST(SplitTextTest, PartsAndMaximum) {
  const struct {
    std::string_view text;
    int maximum;
    std::vector<std::string> parts;
  } cases[] = {
      {"Yes;Abort", 5, {"Yes", "Abort"}},
      {"Enter", 5, {"Enter"}},
      {"Yes;", 5, {"Yes", ""}},
      {"", 5, {}},
      {"a;b;c", 2, {"a", "b"}},
      {";;", 5, {"", "", ""}},
      {"a;b", 0, {}},
      {"a;b", 1, {"a"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> parts = {"left over"};
    // The count goes in as the maximum and comes out as the number of parts. Old contents of
    // `parts` are discarded, and text beyond the maximum is dropped, not joined to the last part:
    // "a;b;c" with 2 gives "a" and "b". Empty text gives no part, although "Yes;" gives an empty
    // second one.
    int count = c.maximum;
    SplitText(c.text, parts, count, ';');
    EXPECT_EQ(parts, c.parts) << c.text << " max " << c.maximum;
    EXPECT_EQ(count, static_cast<int>(c.parts.size()));
  }
}

}  // namespace
}  // namespace scribble
