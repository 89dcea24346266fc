/*
 * Runs scribset's wall commands inside a temporary directory and checks the status, both output
 * streams and the bytes left in MAIN.WAL and WALLS.DAT. One parameterised test walks tables of
 * single commands; the TEST_F tests cover sequences, dates, settings and export. Both kinds go
 * through the fixture's Run, which parses the arguments and calls RunWallCommand with a recording
 * log and a recording change listener. Each Run empties the two streams, while the log and the
 * told walls pile up over a test, so their expectations cover its whole sequence of commands.
 */
#include "tools/scribset/wall_commands.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "records/entry_stamps.h"
#include "records/record_file.h"
#include "support/process.h"
#include "support/recording_log.h"
#include "support/wall_dir.h"
#include "support/wall_files.h"
#include "walltools/wall_append.h"

namespace scribble {
namespace {

using testing::RecordingLog;
using testing::TempDir;
using testing::TestDate;
using testing::WallDirectoryBytes;
using testing::WallFileBytes;

// Keeps the walls it is told of, in order.
class RecordingChanges final : public WallChanges {
 public:
  void WallChanged(const std::string& wall_file) override { walls.push_back(wall_file); }
  std::vector<std::string> walls;
};

const std::vector<WallEntryRecord> kMainWall = {
    {"Anna Graff", "Hello"},
    {"Spammer", "buy now"},
    {"anna graff", "bye \x01 ctrl"},
    {"Bob", "last"},
};
// MAIN.WAL is deliberately not listed, and neither listed file exists at first. One file name is
// padded with blanks to eight characters before the dot and the other is not; output shows the
// padded one as ART.WAL.
const std::vector<WallDirectoryRecord> kDirectory = {
    {"Chat Wall", "CHAT.WAL"},
    {"Art Wall", "ART     .WAL"},
};

// Builds the expected wall after a removal. The numbers are entry numbers as the commands take
// them, counted from 1; their order does not matter and one past the end is ignored.
std::vector<WallEntryRecord> MainWithout(std::initializer_list<size_t> numbers) {
  std::vector<WallEntryRecord> kept;
  for (size_t i = 0; i < kMainWall.size(); ++i) {
    // i + 1 turns the index into an entry number: {2, 4} drops indexes 1 and 3 and keeps entries 1
    // and 3.
    if (std::find(numbers.begin(), numbers.end(), i + 1) == numbers.end())
      kept.push_back(kMainWall[i]);
  }
  return kept;
}

// Sorted because directory_iterator promises no order, and two lists are compared for equality. It
// sees files come and go, not changes to their contents.
std::vector<std::string> Names(const TempDir& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
    names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Cases fill the fields by position, so one that changes nothing can stop after err. One that
// changes only the directory still has to give kMainWall first to reach directory_after.
struct CommandCase {
  std::vector<std::string> args;
  int status;
  std::string out;
  std::string err;
  // The walls afterwards; a refused or unchanged command leaves the fixture's.
  std::vector<WallEntryRecord> main_after = kMainWall;
  std::vector<WallDirectoryRecord> directory_after = kDirectory;
};

// GoogleTest finds this overload by the argument's type and prints a failing case as its command
// line. The quotes keep empty and blank arguments visible, as in 'add' '' 'EMPTY'.
void PrintTo(const CommandCase& c, std::ostream* out) {
  *out << "scribset";
  for (const std::string& arg : c.args)
    *out << " '" << arg << "'";
}

class WallCommandsTest : public ::testing::TestWithParam<CommandCase> {
 protected:
  WallCommandsTest() {
    // The old directory has to be saved before chdir, since the destructor returns to it.
    EXPECT_NE(getcwd(saved_, sizeof saved_), nullptr);
    EXPECT_EQ(chdir(dir_.Path().c_str()), 0);
    // Only these two files exist at the start of a test; CHAT.WAL and ART.WAL are listed but
    // absent, which is how the cases reach a wall without a file.
    dir_.Write("MAIN.WAL", WallFileBytes(kMainWall));
    dir_.Write("WALLS.DAT", WallDirectoryBytes(kDirectory));
  }
  // The body runs before the members are destroyed, so the process has left the temporary
  // directory by the time dir_ goes.
  ~WallCommandsTest() override { EXPECT_EQ(chdir(saved_), 0); }

  int Run(const std::vector<std::string>& args) {
    // Without emptying the streams, the second command of a test would be compared with the output
    // of both. log_ and changes_ are left alone on purpose of the sequence tests, which check
    // everything gathered so far.
    out_.str("");
    err_.str("");
    const ScribsetArguments arguments = ParseScribsetArguments(args);
    // With utf8_terminal set, the expected texts can be written in UTF-8, though the walls
    // themselves hold CP437 bytes. web_ goes in by address, so a test can set it between two runs.
    return RunWallCommand(arguments, {.out = out_, .err = err_, .utf8_terminal = true}, log_,
                          nullptr, &changes_, &web_);
  }

  TempDir dir_;
  char saved_[4096] = {};
  std::ostringstream out_;
  std::ostringstream err_;
  RecordingLog log_;
  RecordingChanges changes_;
  ExportSettings web_;
};

TEST_P(WallCommandsTest, DoesWhatItSaysOrNothing) {
  const CommandCase& c = GetParam();
  // Taken before the command runs, to show later whether a file was created or deleted.
  const std::vector<std::string> names_before = Names(dir_);
  EXPECT_EQ(Run(c.args), c.status);
  EXPECT_EQ(out_.str(), c.out);
  EXPECT_EQ(err_.str(), c.err);
  // Compared byte for byte against a wall built afresh, so a refused command must leave the file
  // exactly as the fixture wrote it.
  EXPECT_EQ(dir_.Read("MAIN.WAL"), WallFileBytes(c.main_after));
  EXPECT_EQ(dir_.Read("WALLS.DAT"), WallDirectoryBytes(c.directory_after));
  // Derived from the expectations, not from the files; the comparisons above have already tied the
  // two together.
  const bool main_changed = c.main_after != kMainWall;
  const bool directory_changed = c.directory_after != kDirectory;
  // A rewrite keeps the wall as it was; an append has nothing to keep.
  if (main_changed && c.args[0] != "post") {
    // The backup must hold the whole wall from before the command, not just the entries removed.
    EXPECT_EQ(dir_.Read("MAIN.WAL.BAK"), WallFileBytes(kMainWall));
  }
  // Covers refusals, dry runs, listings and removals that match nothing: even a stray backup file
  // would fail here.
  if (c.status != 0 || (!main_changed && !directory_changed)) {
    EXPECT_EQ(Names(dir_), names_before) << "a file was touched";
  }
  // Only changes are logged.
  EXPECT_EQ(log_.events.size(),
            c.status == 0 && c.out.find("Nothing") == std::string::npos && c.args[0] != "show" &&
                    c.args[0] != "walls" &&
                    std::find(c.args.begin(), c.args.end(), "--dry-run") == c.args.end()
                ? 1u
                : 0u);
  // Every change is told, once, naming the wall it changed.
  EXPECT_EQ(changes_.walls.size(), log_.events.size());
  // For a case that changes only WALLS.DAT just the count is checked here;
  // ChangesAreToldWithTheirWalls checks the names.
  if (main_changed) {
    EXPECT_EQ(changes_.walls, std::vector<std::string>{"MAIN.WAL"});
  }
}

const std::string kMainWallUnlisted =
    "Note: WALLS.DAT does not list MAIN.WAL, the wall every caller starts on, so a\n"
    "caller who leaves it for another wall cannot come back to it. To list it first:\n"
    "    scribset add 'Main Graffiti Wall' MAIN && scribset move-wall MAIN 1\n";
// Each is one character over its limit: 76 against 75 for an entry's text, 51 against 50 for a
// title.
const std::string kTooLongText(76, 'x');
const std::string kTooLongTitle(51, 't');

// A wall is named by its file, in either case and with or without .WAL, or by its number in
// WALLS.DAT, so "1" is Chat Wall and not the main wall. Entries keep their numbers under --last:
// the last two of four are 3 and 4. The writer column is as wide as the longest name shown. A wall
// whose file is absent reads as empty, while an unlisted name or number is an error.
INSTANTIATE_TEST_SUITE_P(
    Show, WallCommandsTest,
    ::testing::Values(
        CommandCase{{"show", "main"},
                    0,
                    "    1  Anna Graff  Hello\n"
                    "    2  Spammer     buy now\n"
                    "    3  anna graff  bye \\x01 ctrl\n"
                    "    4  Bob         last\n",
                    ""},
        CommandCase{{"show", "MAIN.WAL", "--last", "2"},
                    0,
                    "    3  anna graff  bye \\x01 ctrl\n"
                    "    4  Bob         last\n",
                    ""},
        CommandCase{
            {"show", "Main", "--json", "--last", "2"},
            0,
            "[\n"
            "  {\"number\": 3, \"writer\": \"anna graff\", \"text\": \"bye \\u0001 ctrl\"},\n"
            "  {\"number\": 4, \"writer\": \"Bob\", \"text\": \"last\"}\n"
            "]\n",
            ""},
        CommandCase{{"show", "1", "--json"}, 0, "[]\n", ""},
        CommandCase{{"show", "chat.wal"}, 0, "CHAT.WAL has no entries.\n", ""},
        CommandCase{{"show", "9"}, 1, "", "scribset: no wall 9 in WALLS.DAT (it lists 2)\n"},
        CommandCase{{"show", "nowall"}, 1, "", "scribset: no wall nowall (see 'scribset walls')\n"},
        CommandCase{{"show"},
                    1,
                    "",
                    "scribset: wrong number of arguments for 'show' (see 'scribset --help')\n"},
        CommandCase{{"show", "main", "--last", "x"},
                    1,
                    "",
                    "scribset: --last needs a number of entries, not 'x'\n"},
        CommandCase{
            {"show", "main", "--dry-run"}, 1, "", "scribset: --dry-run does not go with 'show'\n"},
        CommandCase{{"frobnicate"}, 1, "", "scribset: unknown command 'frobnicate'\n"},
        CommandCase{{"export"},
                    1,
                    "",
                    "scribset: export needs a directory: 'scribset export DIR', or Export DIR in "
                    "SCRIBBLE.CFG\n"},
        CommandCase{{"export", "web"},
                    1,
                    "",
                    "scribset: cannot export the walls to web: No such file or directory\n"},
        CommandCase{{"export", "web", "more"},
                    1,
                    "",
                    "scribset: wrong number of arguments for 'export' (see 'scribset --help')\n"}));

// Entry numbers may come in any order and repeat: 4 2 4 removes two entries and lists them in wall
// order. One bad number refuses the whole command, so "1 5" on a wall of four leaves entry 1 in
// place too. Removing nothing is a success without a backup, as when keep is asked for 4 of 4.
INSTANTIATE_TEST_SUITE_P(
    Remove, WallCommandsTest,
    ::testing::Values(
        CommandCase{{"delete", "main", "4", "2", "4"},
                    0,
                    "Removed from MAIN.WAL:\n"
                    "    2  Spammer  buy now\n"
                    "    4  Bob      last\n"
                    "2 entries removed, 2 left; the wall as it was is MAIN.WAL.BAK.\n",
                    "",
                    MainWithout({2, 4})},
        CommandCase{{"delete", "--dry-run", "main", "2"},
                    0,
                    "Would remove from MAIN.WAL:\n"
                    "    2  Spammer  buy now\n"
                    "1 entry would go, 3 would be left; nothing was changed.\n",
                    ""},
        CommandCase{{"delete", "main", "1", "5"},
                    1,
                    "",
                    "scribset: there is no entry 5: wall main has 4 entries\n"},
        CommandCase{{"delete", "main", "0"}, 1, "", "scribset: '0' is not an entry number\n"},
        CommandCase{{"delete", "main", "two"}, 1, "", "scribset: 'two' is not an entry number\n"},
        CommandCase{{"delete", "chat", "1"},
                    1,
                    "",
                    "scribset: there is no entry 1: wall chat has 0 entries\n"},
        CommandCase{{"delete", "main"},
                    1,
                    "",
                    "scribset: wrong number of arguments for 'delete' (see 'scribset --help')\n"},
        CommandCase{{"purge", "main", "--writer", "ANNA GRAFF"},
                    0,
                    "Removed from MAIN.WAL:\n"
                    "    1  Anna Graff  Hello\n"
                    "    3  anna graff  bye \\x01 ctrl\n"
                    "2 entries removed, 2 left; the wall as it was is MAIN.WAL.BAK.\n",
                    "",
                    MainWithout({1, 3})},
        CommandCase{
            {"purge", "main", "--writer", "Nobody"}, 0, "Nothing to remove from MAIN.WAL.\n", ""},
        CommandCase{{"purge", "main"}, 1, "", "scribset: purge needs --writer NAME\n"},
        CommandCase{{"keep", "main", "--last", "1"},
                    0,
                    "Removed from MAIN.WAL:\n"
                    "    1  Anna Graff  Hello\n"
                    "    2  Spammer     buy now\n"
                    "    3  anna graff  bye \\x01 ctrl\n"
                    "3 entries removed, 1 left; the wall as it was is MAIN.WAL.BAK.\n",
                    "",
                    MainWithout({1, 2, 3})},
        CommandCase{{"keep", "main", "--last", "4"}, 0, "Nothing to remove from MAIN.WAL.\n", ""},
        CommandCase{{"keep", "main", "--last", "2", "--dry-run"},
                    0,
                    "Would remove from MAIN.WAL:\n"
                    "    1  Anna Graff  Hello\n"
                    "    2  Spammer     buy now\n"
                    "2 entries would go, 2 would be left; nothing was changed.\n",
                    ""},
        CommandCase{{"keep", "main"}, 1, "", "scribset: keep needs --last N\n"},
        CommandCase{{"keep", "main", "--last", "-1"},
                    1,
                    "",
                    "scribset: --last needs a number of entries, not '-1'\n"}));

// The posted entry goes last, so on the fixture's wall of four it is entry 5. It is given in
// CP437, as stored.
std::vector<WallEntryRecord> MainWith(const WallEntryRecord& entry) {
  std::vector<WallEntryRecord> entries = kMainWall;
  entries.push_back(entry);
  return entries;
}

// A wall's place in the list is its number: {kDirectory[1], kDirectory[0]} is the directory once
// Art Wall, wall 2, has moved to position 1.
std::vector<WallDirectoryRecord> Directory(std::vector<WallDirectoryRecord> walls) {
  return walls;
}

// Text arrives in UTF-8 and is stored in CP437, so ☺ becomes the byte \x01 and is accepted, while
// a typed tab is refused as a control character. A new wall's file keeps the case it was typed in
// and is padded to eight characters: "games" gives "games   .WAL". Whether a file is listed
// already is judged without regard to case, padding or extension. With two walls listed, positions
// run from 1 to 2, so 3 is refused.
INSTANTIATE_TEST_SUITE_P(
    PostAndWalls, WallCommandsTest,
    ::testing::Values(
        CommandCase{{"post", "main", "Sysop", "Welcome, one and all ☺"},
                    0,
                    "Posted entry 5 to MAIN.WAL.\n",
                    "",
                    MainWith({"Sysop", "Welcome, one and all \x01"})},
        CommandCase{{"post", "main", "Sysop", kTooLongText},
                    1,
                    "",
                    "scribset: TEXT is 76 characters long; the most is 75\n"},
        CommandCase{
            {"post", "main", "Sysop", "a\tb"}, 1, "", "scribset: TEXT holds a control character\n"},
        CommandCase{{"post", "main", "Sysop", "日本"},
                    1,
                    "",
                    "scribset: TEXT holds characters code page 437 lacks\n"},
        CommandCase{{"post", "main", "", "text"}, 1, "", "scribset: WRITER is empty\n"},
        CommandCase{{"post", "chat", "Sysop"},
                    1,
                    "",
                    "scribset: wrong number of arguments for 'post' (see 'scribset --help')\n"},
        CommandCase{{"add", "Games Wall", "games"},
                    0,
                    "Added wall 3: Games Wall (games.WAL).\n" + kMainWallUnlisted,
                    "",
                    kMainWall,
                    Directory({kDirectory[0], kDirectory[1], {"Games Wall", "games   .WAL"}})},
        CommandCase{{"add", "Pics", "PICS.wal"},
                    0,
                    "Added wall 3: Pics (PICS.WAL).\n" + kMainWallUnlisted,
                    "",
                    kMainWall,
                    Directory({kDirectory[0], kDirectory[1], {"Pics", "PICS    .WAL"}})},
        // The main wall is listed like any other, and then nothing is missing.
        CommandCase{
            {"add", "Main Graffiti Wall", "main"},
            0,
            "Added wall 3: Main Graffiti Wall (main.WAL).\n",
            "",
            kMainWall,
            Directory({kDirectory[0], kDirectory[1], {"Main Graffiti Wall", "main    .WAL"}})},
        // A second wall on a listed file would make its name ambiguous for every command.
        CommandCase{{"add", "More Art", "art"},
                    1,
                    "",
                    "scribset: WALLS.DAT lists ART.WAL already, as wall 2 \"Art Wall\"; give the "
                    "new wall a file of its own\n"},
        CommandCase{{"add", "Chat Two", "Chat.Wal"},
                    1,
                    "",
                    "scribset: WALLS.DAT lists CHAT.WAL already, as wall 1 \"Chat Wall\"; give "
                    "the new wall a file of its own\n"},
        CommandCase{{"add", "", "EMPTY"}, 1, "", "scribset: the wall needs a title\n"},
        CommandCase{{"add", "   ", "BLANK"}, 1, "", "scribset: the wall needs a title\n"},
        CommandCase{{"add", "Games", "TOOLONGNAME"},
                    1,
                    "",
                    "scribset: 'TOOLONGNAME' is not a wall file's base name: 1 to 8 letters, "
                    "digits or DOS name characters, with or without .WAL\n"},
        CommandCase{{"add", "Games", "../x"},
                    1,
                    "",
                    "scribset: '../x' is not a wall file's base name: 1 to 8 letters, digits or "
                    "DOS name characters, with or without .WAL\n"},
        CommandCase{{"add", kTooLongTitle, "x"},
                    1,
                    "",
                    "scribset: TITLE is 51 characters long; the most is 50\n"},
        CommandCase{{"remove-wall", "chat"},
                    0,
                    "Removed wall 1 \"Chat Wall\" from WALLS.DAT; its file CHAT.WAL is left in "
                    "place.\n",
                    "",
                    kMainWall,
                    Directory({kDirectory[1]})},
        CommandCase{{"remove-wall", "main"},
                    1,
                    "",
                    "scribset: MAIN.WAL is the door's own wall; WALLS.DAT does not list it\n"},
        CommandCase{{"remove-wall", "3"}, 1, "", "scribset: no wall 3 in WALLS.DAT (it lists 2)\n"},
        CommandCase{{"rename-wall", "2", "Pictures"},
                    0,
                    "Renamed wall 2 \"Art Wall\" to \"Pictures\".\n",
                    "",
                    kMainWall,
                    Directory({kDirectory[0], {"Pictures", "ART     .WAL"}})},
        CommandCase{{"rename-wall", "2", kTooLongTitle},
                    1,
                    "",
                    "scribset: TITLE is 51 characters long; the most is 50\n"},
        CommandCase{{"move-wall", "art", "1"},
                    0,
                    "Moved wall 2 \"Art Wall\" to position 1.\n",
                    "",
                    kMainWall,
                    Directory({kDirectory[1], kDirectory[0]})},
        CommandCase{{"move-wall", "art", "3"},
                    1,
                    "",
                    "scribset: there is no position 3: WALLS.DAT lists 2 walls\n"},
        CommandCase{
            {"move-wall", "art", "0"}, 1, "", "scribset: '0' is not a position in WALLS.DAT\n"}));

// The list of walls, with a fixed time on each file so its line can be checked whole.
TEST_F(WallCommandsTest, WallsListsEveryWallWithItsFile) {
  // The expected times end in +00:00, so the zone must be fixed first; tzset makes the C library
  // read the new TZ.
  setenv("TZ", "UTC", 1);
  tzset();
  // Access and modification time, in that order, as utimes takes them. 1798175050 seconds is
  // 2026-12-25 05:04:10 UTC, the time the rows below expect.
  const timeval moment[2] = {{1798175050, 0}, {1798175050, 0}};
  ASSERT_EQ(utimes("MAIN.WAL", moment), 0);
  // WALLS.DAT spells this file "ART     .WAL"; the wall must still be found under its lower-case
  // name and shown as ART.WAL. Its time is set after the write, which would otherwise replace it.
  dir_.Write("art.wal", WallFileBytes({{"Anna Graff", "A picture"}}));
  ASSERT_EQ(utimes("art.wal", moment), 0);
  const std::vector<std::string> before = Names(dir_);
  ASSERT_EQ(Run({"walls"}), 0) << err_.str();
  // Builds one expected line: numbers padded on the left, texts on the right, two blanks between
  // columns.
  const auto row = [](std::string number, std::string title, std::string file, std::string entries,
                      std::string bytes, const std::string& changed) {
    // The subtraction is unsigned, so a value wider than its column would wrap round and make
    // insert throw. "Entries" just fits: 7 - 7 adds no blanks.
    number.insert(0, 5 - number.size(), ' ');
    // resize also cuts, so a title over 50 characters would be shortened here. "Main Graffiti
    // Wall" has 18 and gets 32 blanks.
    title.resize(50, ' ');
    file.resize(12, ' ');
    entries.insert(0, 7 - entries.size(), ' ');
    bytes.insert(0, 9 - bytes.size(), ' ');
    return number + "  " + title + "  " + file + "  " + entries + "  " + bytes + "  " + changed +
           "\n";
  };
  // The main wall comes first with "-" for its number, as WALLS.DAT does not list it; Chat Wall
  // has no file, hence the dashes and "never". The sizes fit 128 bytes an entry less 13: 4 * 128 -
  // 13 = 499 and 128 - 13 = 115.
  EXPECT_EQ(
      out_.str(),
      row("No.", "Title", "File", "Entries", "Bytes", "Last change") +
          row("-", "Main Graffiti Wall", "MAIN.WAL", "4", "499", "2026-12-25T05:04:10+00:00") +
          row("1", "Chat Wall", "CHAT.WAL", "-", "-", "never") +
          row("2", "Art Wall", "ART.WAL", "1", "115", "2026-12-25T05:04:10+00:00"));
  // Listing a wall without a file must not create the file.
  EXPECT_EQ(Names(dir_), before);
  EXPECT_TRUE(log_.events.empty());
}

// Once WALLS.DAT lists the main wall, a second MAIN.WAL is refused like any file listed, and
// a wall whose title is in CP437 is named as the terminal shows it.
TEST_F(WallCommandsTest, AFileListedOnceIsNeverAddedAgain) {
  // The main wall becomes wall 3, behind the two of the fixture, and that is the number the
  // refusal names.
  ASSERT_EQ(Run({"add", "Main Graffiti Wall", "MAIN"}), 0) << err_.str();
  ASSERT_EQ(Run({"rename-wall", "art", "Kunst für alle"}), 0) << err_.str();
  // Read after both changes, so the comparison at the end covers the refused additions alone.
  const std::string before = dir_.Read("WALLS.DAT");
  const struct {
    std::string file, refusal;
  } cases[] = {
      {"main.wal",
       "scribset: WALLS.DAT lists MAIN.WAL already, as wall 3 \"Main Graffiti Wall\"; give the "
       "new wall a file of its own\n"},
      {"ART",
       "scribset: WALLS.DAT lists ART.WAL already, as wall 2 \"Kunst für alle\"; give the new "
       "wall a file of its own\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Run({"add", "Again", c.file}), 1);
    EXPECT_EQ(err_.str(), c.refusal);
    EXPECT_EQ(out_.str(), "");
  }
  EXPECT_EQ(dir_.Read("WALLS.DAT"), before);
  // A free file name is still accepted, as wall 4. The output has no note about MAIN.WAL this
  // time, because the directory now lists it.
  EXPECT_EQ(Run({"add", "Games", "GAMES"}), 0);
  EXPECT_EQ(out_.str(), "Added wall 4: Games (GAMES.WAL).\n");
}

// The wall tools name the wall each changed: the one a line went on or entries left, the one
// added, taken out of WALLS.DAT, renamed or moved.
TEST_F(WallCommandsTest, ChangesAreToldWithTheirWalls) {
  // The art wall has no file yet, so this post creates it; the later purge empties it again,
  // matching "sysop" to "Sysop".
  ASSERT_EQ(Run({"post", "art", "Sysop", "Hello"}), 0);
  ASSERT_EQ(Run({"delete", "--dry-run", "main", "2"}), 0);
  // Removes entry 1 of four. The same command run again finds three entries and has nothing to
  // tell.
  ASSERT_EQ(Run({"keep", "main", "--last", "3"}), 0);
  ASSERT_EQ(Run({"keep", "main", "--last", "3"}), 0);  // nothing more to remove
  ASSERT_EQ(Run({"purge", "art", "--writer", "sysop"}), 0);
  ASSERT_EQ(Run({"add", "Games", "GAMES"}), 0);
  ASSERT_EQ(Run({"rename-wall", "games", "Fun"}), 0);
  ASSERT_EQ(Run({"move-wall", "games", "1"}), 0);
  ASSERT_EQ(Run({"remove-wall", "chat"}), 0);
  ASSERT_EQ(Run({"show", "main"}), 0);
  ASSERT_EQ(Run({"walls"}), 0);
  // Seven names for eleven commands: post, the first keep, purge, add, rename-wall, move-wall and
  // remove-wall tell one each. The dry run, the second keep, show and walls tell none.
  EXPECT_EQ(changes_.walls, (std::vector<std::string>{"ART.WAL", "MAIN.WAL", "ART.WAL", "GAMES.WAL",
                                                      "GAMES.WAL", "GAMES.WAL", "CHAT.WAL"}));
}

// `export` writes every wall's files; each wall's JSON is what `show --json` lists.
TEST_F(WallCommandsTest, ExportWritesEveryWallAndItsJsonIsShowJson) {
  // The bytes above 0x7F are CP437 shades and blocks, so the comparison below also covers text
  // that must be converted for JSON.
  dir_.Write("art.wal", WallFileBytes({{"Zed", "\xB0\xB1\xB2\xDB art"}}));
  // export does not make its directory; the table's "export web" case is refused for want of it.
  ASSERT_TRUE(std::filesystem::create_directory(dir_.File("web")));
  ASSERT_EQ(Run({"export", "web"}), 0) << err_.str();
  // The main wall and the two listed ones; Chat Wall counts although it has no file.
  EXPECT_EQ(out_.str(), "Exported 3 walls to web.\n");
  EXPECT_EQ(err_.str(), "");
  for (const auto& [wall, base] :
       {std::pair("main", "main"), std::pair("art", "art"), std::pair("chat", "chat")}) {
    // Run empties out_ first, so it holds just this wall's JSON when the exported file is compared
    // with it.
    ASSERT_EQ(Run({"show", wall, "--json"}), 0);
    EXPECT_EQ(dir_.Read("web/" + std::string(base) + ".json"), out_.str()) << wall;
  }
  EXPECT_NE(dir_.Read("web/index.html").find("<a href=\"art.html\">Art Wall</a>"),
            std::string::npos);
  // The export directory SCRIBBLE.CFG names, when the command names none.
  web_.directory = dir_.File("web");
  // With the first export's index gone, finding one afterwards proves that the second export wrote
  // it.
  std::filesystem::remove(dir_.File("web/index.html"));
  ASSERT_EQ(Run({"export"}), 0) << err_.str();
  EXPECT_EQ(out_.str(), "Exported 3 walls to " + dir_.File("web") + ".\n");
  EXPECT_TRUE(std::filesystem::exists(dir_.File("web/index.html")));
  EXPECT_TRUE(changes_.walls.empty());
  EXPECT_TRUE(log_.events.empty());
}

TEST_F(WallCommandsTest, ChangesAreLoggedWithTheirTexts) {
  // The quotes inside the text must come out escaped in the log, or the end of the logged text
  // could not be told.
  ASSERT_EQ(Run({"post", "main", "Sysop", "Say \"hi\""}), 0);
  // The post made five entries, so one removal leaves four; "removed 2" in the log is the entry's
  // number, not a count.
  ASSERT_EQ(Run({"delete", "main", "2"}), 0);
  ASSERT_EQ(Run({"rename-wall", "1", "Talk"}), 0);
  ASSERT_EQ(Run({"add", "Games", "GAMES"}), 0);
  // Games goes from 3 to 1 and pushes the others down: Talk is now wall 2 and Art Wall wall 3,
  // which is why the removal below is logged with 3.
  ASSERT_EQ(Run({"move-wall", "games", "1"}), 0);
  ASSERT_EQ(Run({"remove-wall", "art"}), 0);
  // Every event in one shape: "wall", what happened, then what it happened to.
  EXPECT_EQ(log_.events, (std::vector<std::string>{
                             "wall written \"MAIN.WAL\" 5 \"Say \\\"hi\\\"\" by \"Sysop\"",
                             "wall changed \"MAIN.WAL\" by delete: removed 2, 4 left",
                             "wall renamed 1 \"Chat Wall\" to \"Talk\"",
                             "wall added 3 \"Games\" \"GAMES.WAL\"",
                             "wall moved 3 \"Games\" to 1",
                             "wall removed 3 \"Art Wall\" \"ART.WAL\"",
                         }));
}

// show prints each entry's date where it has one, in a column of its own, and --json gives
// it as "written"; --last shows the newest only.
TEST_F(WallCommandsTest, ShowGivesEachEntrysDate) {
  // The fixture's entries have to go, so that numbering starts at 1 with the entries appended
  // here.
  unlink("MAIN.WAL");
  AppendWallEntry("MAIN.WAL", WallEntryRecord("Anna Graff", "Hello"), TestDate(0));
  // Appends the bare record without a date, between two dated entries, so a date given to the
  // wrong entry would show.
  AppendRecord("MAIN.WAL", WallEntryRecord("Old Door", "no date").bytes);
  // The second value is the zone's offset in minutes: 1798894800 is 13:00 UTC, and 300 minutes
  // less gives 08:00, written with -05:00 in JSON.
  AppendWallEntry("MAIN.WAL", WallEntryRecord("Bob", "last"), EntryDate{1798894800, -300});
  ASSERT_EQ(Run({"show", "main"}), 0) << err_.str();
  // An entry without a date gets 16 blanks in the date column, so the writers stay aligned.
  EXPECT_EQ(out_.str(),
            "    1  2027-01-02 14:00  Anna Graff  Hello\n"
            "    2                    Old Door    no date\n"
            "    3  2027-01-02 08:00  Bob         last\n");
  // For the undated entry "written" is left out altogether, not given as null or an empty string.
  ASSERT_EQ(Run({"show", "main", "--json", "--last", "2"}), 0) << err_.str();
  EXPECT_EQ(out_.str(),
            "[\n"
            "  {\"number\": 2, \"writer\": \"Old Door\", \"text\": \"no date\"},\n"
            "  {\"number\": 3, \"writer\": \"Bob\", \"text\": \"last\", "
            "\"written\": \"2027-01-02T08:00:00-05:00\"}\n"
            "]\n");
  // The writer column shrinks to "Bob", since just the entries shown set its width.
  ASSERT_EQ(Run({"show", "main", "--last", "1"}), 0) << err_.str();
  EXPECT_EQ(out_.str(), "    3  2027-01-02 08:00  Bob  last\n");
}

struct CheckCase {
  // The empty text stands for an absent file, so a file that exists but is empty cannot be
  // expressed as a case.
  std::string file;  // SCRIBBLE.CFG's text; empty: no file
  int status;
  std::string out;
  std::string err;
};

// check names every wrong line of SCRIBBLE.CFG by its number, without showing it.
TEST_F(WallCommandsTest, CheckNamesEachWrongLineOfTheSettings) {
  const std::vector<CheckCase> cases = {
      {"", 0,
       "SCRIBBLE.CFG is absent: every wall keeps all its entries, read oldest first, without "
       "dates\n",
       ""},
      {"Keep 500\nKeep IBBS.WAL 5000\nReading newest\nDates yes\n", 0,
       "SCRIBBLE.CFG is right: every wall keeps its newest 500, IBBS.WAL its newest 5000; read "
       "newest first, with dates\n",
       ""},
      {"Keep lots\nReading SECRET-VALUE\n# fine\nDates yes\nColour red\n", 1, "",
       "SCRIBBLE.CFG line 1: Keep takes a number from 1 to 32767, or a wall's file and such a "
       "number\n"
       "SCRIBBLE.CFG line 2: Reading is newest or oldest\n"
       "SCRIBBLE.CFG line 5: not a setting of this file (Keep, Reading, Dates, Export, "
       "BoardName, ExportEntries)\n"
       "SCRIBBLE.CFG: 3 problems; those lines are left out\n"},
  };
  for (const CheckCase& c : cases) {
    SCOPED_TRACE(c.file);
    // Removes the previous case's file; without this a case with no text would read old settings.
    unlink("SCRIBBLE.CFG");
    if (!c.file.empty())
      dir_.Write("SCRIBBLE.CFG", c.file);
    EXPECT_EQ(Run({"check"}), c.status);
    EXPECT_EQ(out_.str(), c.out);
    EXPECT_EQ(err_.str(), c.err);
    // "SECRET-VALUE" stands on a wrong line, so a message quoting the line would give it away.
    EXPECT_EQ(err_.str().find("SECRET"), std::string::npos);
  }
}

// A post to a wall that keeps its newest entries trims it as the door's appends do.
TEST_F(WallCommandsTest, PostKeepsTheWallsKeep) {
  // The name is in lower case to show that Keep finds MAIN.WAL without regard to case.
  dir_.Write("SCRIBBLE.CFG", "Keep main.wal 3\n");
  for (int i = 1; i <= 6; ++i)
    ASSERT_EQ(Run({"post", "main", "Sysop", "post " + std::to_string(i)}), 0) << err_.str();
  const std::vector<WallEntryRecord> entries = ListRecords<WallEntryRecord>("MAIN.WAL");
  // A trim need not follow every post: the wall may stand one entry above its Keep of 3, so either
  // 3 or 4 is right.
  EXPECT_LE(entries.size(), 4u);
  // Stops the test before the index size() - 3 below could wrap round on a shorter wall.
  ASSERT_GE(entries.size(), 3u);
  EXPECT_EQ(entries.back(), WallEntryRecord("Sysop", "post 6"));
  // Third from the end: the newest three must be posts 4, 5 and 6, whether or not an older one is
  // still there.
  EXPECT_EQ(entries[entries.size() - 3], WallEntryRecord("Sysop", "post 4"));
}

}  // namespace
}  // namespace scribble
