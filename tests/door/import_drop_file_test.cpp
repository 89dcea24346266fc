/*
 * Exercises the import on real files: an argument is turned into an upper-cased path and a kind,
 * the file is found whatever its case, and the result is a Session or a refusal text.
 * ReadDropFileArgument is tested first, then ImportDropFile, which adds what the caller's screen
 * shows, and last the --check command, which lists the session and the line the door would use.
 * The files are written into temporary directories, so expected texts are put together from the
 * directory's path at run time.
 */
#include "door/import_drop_file.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "door/check_listing.h"
#include "door/command_line.h"
#include "door/drop_file.h"
#include "door/drop_file_fixtures.h"
#include "support/process.h"

namespace scribble {
namespace {

using testing::TempDir;

// Expected paths go through the same conversion as the code under test, because the temporary
// directory's name is not known beforehand and may hold small letters.
std::string Upper(const std::string& text) {
  return DropFilePathFromArgument(text);
}

// An argument that is absent and one that is empty are different things: std::nullopt starts a
// local session, while "" and blanks name a file that cannot exist. The path in that error is
// empty, which leaves two blanks after "ERROR:".
TEST(ImportDropFileTest, NoPathIsALocalSessionAndABlankOneIsAFileNotThere) {
  for (std::string_view argument : {"", "   "}) {
    EXPECT_EQ(ReadDropFileArgument(argument).refusal,
              "ERROR:  not found or BBS type not recognized.");
  }
  {
    const DropFileImport imported = ReadDropFileArgument(std::nullopt);
    EXPECT_EQ(imported.refusal, "");
    const Session& s = imported.session;
    EXPECT_EQ(s.UserName, "Unknown");
    EXPECT_EQ(s.UserLocation, "Nowhere");
    EXPECT_EQ(s.BaudText, "0 BAUD,N,8,1");
    // Port "0" marks the session as local, and kind 0 with an empty path says that no drop file
    // was read.
    EXPECT_EQ(s.PortText, "0");
    EXPECT_EQ(s.EmulationText, "1");
    EXPECT_EQ(s.MinutesLeftText, "20");
    EXPECT_EQ(s.DropFilePath, "");
    EXPECT_EQ(s.DropFileKind, 0);
  }
}

TEST(ImportDropFileTest, FileFoundByPathAsGivenOrIgnoringCase) {
  const struct {
    std::string written;   // under the temporary directory
    std::string argument;  // under the temporary directory
    std::string bytes;
    int16_t kind;
    std::string name;
  } cases[] = {
      {"node1/door.sys", "node1/door.sys", testing::SynchronetDoorSys(), 2, "JOHN Q. PUBLIC"},
      {"node1/door.sys", "NODE1/DOOR.SYS", testing::SynchronetDoorSys(), 2, "JOHN Q. PUBLIC"},
      {"Node2/DOOR.SYS", "node2/Door.Sys", testing::MysticDoorSys(), 2, "g00r00"},
      {"chain.txt", "CHAIN.TXT", testing::SynchronetChainTxt(), 6, "JOHN PUBLIC"},
      {"DORINFO1.DEF", "dorinfo1.def", testing::DorinfoDef(), 1, "JOHN PUBLIC"},
      {"pcb/pcboard.sys", "pcb/pcboard.sys", testing::PcboardSys(), 7, "JOHN PUBLIC"},
      {"callinfo.bbs", "callinfo.bbs", testing::CallinfoBbs(), 4, "JOHN PUBLIC"},
      {"sfdoors.dat", "sfdoors.dat", testing::SfdoorsDat(), 5, "JOHN PUBLIC"},
      {"info.bbs", "info.bbs", testing::InfoBbs(), 3, "JOHN PUBLIC"},
      {"dobbs.bat", "dobbs.bat", testing::DobbsBat(), 8, "Unknown"},
      {"temp1/door32.sys", "TEMP1/DOOR32.SYS", testing::MysticDoor32Sys(), 9, "g00r00"},
      {"DOOR32.SYS", "door32.sys", testing::SynchronetDoor32Sys(), 9, "John Q. Public"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argument);
    TempDir dir;
    const size_t slash = c.written.find('/');
    // One directory level is made, which is as deep as the table goes.
    if (slash != std::string::npos) {
      ASSERT_EQ(mkdir(dir.File(c.written.substr(0, slash)).c_str(), 0755), 0);
    }
    dir.Write(c.written, c.bytes);
    // The leading blanks check that they are dropped before the file is looked for. An absolute
    // path does no harm here: letters "SF" in the directory's name matter only together with
    // ".DAT", which appears in the kind 5 row alone.
    const std::string argument = "  " + dir.File(c.argument);
    const DropFileImport imported = ReadDropFileArgument(argument);
    EXPECT_EQ(imported.refusal, "");
    EXPECT_EQ(imported.session.DropFileKind, c.kind);
    EXPECT_EQ(imported.session.UserName, c.name);
    // The session keeps the argument in upper case, not the spelling found on disk.
    EXPECT_EQ(imported.session.DropFilePath, Upper(dir.File(c.argument)));
  }
}

// Runs in the directory for its life: relative names keep the random letters of a temporary
// directory's name (which could spell "SF") out of the kind tests.
class InDirectory {
 public:
  // Given a null buffer, the C library's getcwd allocates the text itself, and the destructor
  // frees it. The old directory is stored before chdir runs, so there is a place to return to. The
  // working directory belongs to the whole process, so other threads would see the change too.
  explicit InDirectory(const std::string& path) : previous_(getcwd(nullptr, 0)) {
    EXPECT_EQ(chdir(path.c_str()), 0);
  }
  ~InDirectory() {
    EXPECT_EQ(chdir(previous_), 0);
    free(previous_);
  }

 private:
  char* previous_;
};

TEST(ImportDropFileTest, AbsentOrUnknownFilesGiveTheErrorLine) {
  TempDir dir;
  // Declared after `dir` and so destroyed before it: the process has left the directory by the
  // time the TempDir ends.
  InDirectory in(dir.Path());
  dir.Write("USER.DAT", "JOHN\r\n");
  dir.Write("info.bbs.old", testing::InfoBbs());
  // A directory and a FIFO bear names of known kinds, but neither is a regular file and both count
  // as not found. Opening a FIFO for reading normally waits for a writer, so a reader that simply
  // opened it would hang the test.
  ASSERT_EQ(mkdir(dir.File("door.sys").c_str(), 0755), 0);
  ASSERT_EQ(mkfifo(dir.File("chain.txt").c_str(), 0644), 0);
  for (const char* name :
       {"missing/DOOR.SYS", "USER.DAT", "info.bbs.old", "door.sys", "chain.txt", "door.sys/"}) {
    const DropFileImport imported = ReadDropFileArgument(name);
    EXPECT_EQ(imported.refusal, "ERROR: " + Upper(name) + " not found or BBS type not recognized.");
    // The kind is -1 even where the name alone would give one, as with missing/DOOR.SYS.
    EXPECT_EQ(imported.session.DropFileKind, -1);
  }
}

TEST(ImportDropFileTest, ShortAndUnreadableFilesGiveAReportNamingFileAndKind) {
  TempDir dir;
  dir.Write("door.sys",
            testing::JoinLines({"COM1:", "38400", "8", "1", "38400", "Y", "Y", "Y", "Y", "JOHN"}));
  // The argument says DOOR.SYS but the report shows door.sys, the name found on disk; the error
  // line for files not found shows the upper-cased argument instead. Ten lines are written and the
  // next one the kind takes is 19.
  EXPECT_EQ(ReadDropFileArgument(dir.File("DOOR.SYS")).refusal,
            "ERROR: " + dir.File("door.sys") +
                ": the DOOR.SYS drop file (kind 2) cannot be used: it ended after line 10; line "
                "19 is needed.");
  dir.Write("pcboard.sys", "");
  EXPECT_EQ(ReadDropFileArgument(dir.File("pcboard.sys")).refusal,
            "ERROR: " + dir.File("pcboard.sys") +
                ": the PCBOARD.SYS drop file (kind 7) cannot be used: it is 0 bytes long; 127 "
                "are needed.");
  // Root may read a file whatever its mode bits say, so the refusal could not be brought about
  // there.
  if (geteuid() != 0) {
    dir.Write("chain.txt", testing::SynchronetChainTxt());
    ASSERT_EQ(chmod(dir.File("chain.txt").c_str(), 0), 0);
    EXPECT_EQ(ReadDropFileArgument(dir.File("chain.txt")).refusal,
              "ERROR: " + dir.File("chain.txt") +
                  ": the CHAIN.TXT drop file (kind 6) cannot be used: reading it failed: "
                  "Permission denied.");
  }
}

TEST(ImportDropFileTest, ReadingStopsAtTheLimit) {
  TempDir dir;
  // The lines the kind takes are near the start: what follows does not matter.
  dir.Write("door.sys", testing::SynchronetDoorSys() + std::string(3 << 20, 'x'));
  EXPECT_EQ(ReadDropFileArgument(dir.File("door.sys")).refusal, "");
  dir.Write("dobbs.bat", std::string(kDropFileReadLimit + 1, '7'));
  EXPECT_EQ(ReadDropFileArgument(dir.File("dobbs.bat")).refusal,
            "ERROR: " + dir.File("dobbs.bat") +
                ": the DOBBS.BAT drop file (kind 8) cannot be used: its first 1048576 bytes "
                "hold no whole line; line 1 is needed.");
}

TEST(ImportDropFileTest, SessionRefusalClearsTheScreenAndShowsTheLineAfterAnEmptyOne) {
  const std::string line = "ERROR: /NO/SUCH/DIR/DOOR.SYS not found or BBS type not recognized.\n";
  std::ostringstream piped;
  // The last argument says whether the output is a terminal. If it is, the cursor goes home and
  // the screen is cleared before the empty line; piped output gets no control sequences.
  EXPECT_FALSE(ImportDropFile("/no/such/dir/door.sys", piped, false).has_value());
  EXPECT_EQ(piped.str(), "\n" + line);
  std::ostringstream terminal;
  EXPECT_FALSE(ImportDropFile("/no/such/dir/door.sys", terminal, true).has_value());
  EXPECT_EQ(terminal.str(), "\x1B[H\x1B[2J\n" + line);
  std::ostringstream quiet;
  // A local session prints nothing, not even the clearing of the screen, although the output
  // counts as a terminal here.
  const std::optional<Session> local = ImportDropFile(std::nullopt, quiet, true);
  ASSERT_TRUE(local.has_value());
  EXPECT_EQ(local->UserName, "Unknown");
  EXPECT_EQ(quiet.str(), "");
}

TEST(CheckListingTest, EscapesControlsBackslashAndHighBytes) {
  const struct {
    // The first value is given its length of 7 because it starts with a NUL, which would otherwise
    // end it at once. Doubling the backslash keeps a control byte shown as \x1B apart from the
    // same four characters in the file. Bytes from 0x80 up become the CP437 characters in UTF-8,
    // so 0xE1 shows as ß.
    std::string cp437, shown;
  } cases[] = {
      {"plain text", "plain text"},
      {std::string("\0\x01\x1B[2J\x7F", 7), "\\x00\\x01\\x1B[2J\\x7F"},
      {"C:\\BBS\\", "C:\\\\BBS\\\\"},
      {"\x80\x81\xB0\xDB\xE1\xFE\xFF", "\u00C7\u00FC\u2591\u2588\u00DF\u25A0\u00A0"},
      {"x\r\n", "x\\x0D\\x0A"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EscapeCheckValue(c.cp437), c.shown);
  }
}

struct Check {
  int code;
  std::string out, err;
};

// `scribbler [options] --check path`.
Check RunCheck(const std::string& path, std::vector<std::string> options = {}) {
  std::vector<std::string> args = {"scribbler"};
  args.insert(args.end(), options.begin(), options.end());
  args.push_back("--check");
  args.push_back(path);
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  // The pointers lead into the strings of `args`, so that vector must not change from here until
  // the command has run. The null pointer added after them ends the list as it does for main and
  // is not part of the count.
  for (std::string& arg : args) {
    argv.push_back(arg.data());
  }
  argv.push_back(nullptr);
  std::ostringstream out, err;
  CommandLine parsed;
  const int code = RunStartupCommand(static_cast<int>(args.size()), argv.data(), out, err, parsed);
  return {code, out.str(), err.str()};
}

// The listing shows "John Q. Public", although the import itself keeps the file's "JOHN Q.
// PUBLIC".
TEST(CheckCommandTest, ListsWhatTheDoorHoldsWithTheNameProperCased) {
  TempDir dir;
  dir.Write("door.sys", testing::SynchronetDoorSys());
  const Check check = RunCheck(dir.File("door.sys"));
  EXPECT_EQ(check.code, 0);
  EXPECT_EQ(check.out, "DropFilePath: " + EscapeCheckValue(Upper(dir.File("door.sys"))) +
                           "\n"
                           "DropFileKind: 2\n"
                           "UserName: John Q. Public\n"
                           "UserLocation: Springfield, IL\n"
                           "BaudText: 38400 Baud\n"
                           "PortText: 1\n"
                           "EmulationText: 1\n"
                           "MinutesLeftText: 45\n"
                           "NodeText: 1\n"
                           "Session: a caller: the drop file names port \"1\"\n"
                           "Line: standard input and output\n");
  EXPECT_EQ(check.err, "");

  const Check missing = RunCheck(dir.File("chain.txt"));
  // A refusal is an answer of the check, not a failure of the command: it goes to standard output
  // and the exit code stays 0.
  EXPECT_EQ(missing.code, 0);
  EXPECT_EQ(missing.out,
            "ERROR: " + Upper(dir.File("chain.txt")) + " not found or BBS type not recognized.\n");

  // An empty path after --check is still a path that was given, so it produces the error and not a
  // local session.
  const Check blank = RunCheck("");
  EXPECT_EQ(blank.code, 0);
  EXPECT_EQ(blank.out, "ERROR:  not found or BBS type not recognized.\n");
}

// Which session a drop file gives, as --check says it: local only for a port that reads 0
// and no line named on the command line.
TEST(CheckCommandTest, SaysWhetherTheSessionIsLocalAndWhy) {
  TempDir dir;
  const struct {
    std::string port;  // DORINFO1.DEF line 4
    std::vector<std::string> options;
    std::string session;
    std::string line;  // empty for a local session
  } cases[] = {
      {"COM0", {}, "local: the drop file's port \"0\" says the sysop's own session", ""},
      {"COM0",
       {"--stdio"},
       "a caller: the command line names the caller's line, whatever the drop file's port says",
       "standard input and output, named on the command line"},
      {"TELNET",
       {},
       "a caller: the drop file's port \"T\" is no number, so not the sysop's session",
       "standard input and output"},
      {"COM2:",
       {},
       "a caller: the drop file's port \":\" is no number, so not the sysop's session",
       "standard input and output"},
      {"COM3", {}, "a caller: the drop file names port \"3\"", "standard input and output"},
      {"COM3",
       {"--serial"},
       "a caller: the command line names the caller's line, whatever the drop file's port says",
       "serial device /dev/ttyS2, named on the command line"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.port);
    dir.Write("DORINFO1.DEF",
              testing::JoinLines({"BBS", "THE", "SYSOP", c.port, "38400 BAUD,N,8,1", " 0", "ANNA",
                                  "LEE", "NOWHERE", "1", "100", "30"}));
    const std::string out = RunCheck(dir.File("DORINFO1.DEF"), c.options).out;
    const std::string expected =
        "Session: " + c.session + "\n" + (c.line.empty() ? "" : "Line: " + c.line + "\n");
    // The comparison covers the end of the listing, where the session and line stand. Were the
    // output shorter than expected, the subtraction below would wrap and substr would throw, so
    // the test stops here first.
    ASSERT_GE(out.size(), expected.size()) << out;
    EXPECT_EQ(out.substr(out.size() - expected.size()), expected) << out;
  }
}

}  // namespace
}  // namespace scribble

namespace scribble {
namespace {

TEST(CheckCommandTest, Door32SysAddsTheLineTheDoorWouldUse) {
  int sockets[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets), 0);
  const std::string fd = std::to_string(sockets[0]);
  TempDir dir;
  dir.Write("door32.sys", testing::MysticDoor32Sys(fd));
  // DOOR32.SYS gives no location, so the label UserLocation stands with just a blank after it.
  const std::string listed_fields =
      "DropFilePath: " + EscapeCheckValue(Upper(dir.File("door32.sys"))) +
      "\n"
      "DropFileKind: 9\n"
      "UserName: G00r00\n"
      "UserLocation: \n"
      "BaudText: 38400 Baud\n"
      "PortText: 1\n"
      "EmulationText: 1\n"
      "MinutesLeftText: 59\n"
      "NodeText: 1\n";
  const std::string door32_says = "Session: a caller: DOOR32.SYS always names a caller on a line\n";
  const std::string named =
      "Session: a caller: the command line names the caller's line, whatever the drop file's "
      "port says\n";
  // --telnet and --utf8 describe the line without naming one, so the socket of the drop file is
  // still used; --stdio and --socket replace it and change the Session text too.
  const struct {
    std::vector<std::string> options;
    std::string line;
  } cases[] = {
      {{}, "socket " + fd + ", from line 2 of the drop file"},
      {{"--telnet", "--utf8"}, "socket " + fd + ", from line 2 of the drop file, telnet, UTF-8"},
      {{"--stdio"}, "standard input and output, named on the command line"},
      {{"--socket", "9"}, "socket 9, named on the command line"},
  };
  for (const auto& c : cases) {
    const Check check = RunCheck(dir.File("door32.sys"), c.options);
    EXPECT_EQ(check.code, 0);
    const bool line_named = c.line.ends_with("named on the command line");
    EXPECT_EQ(check.out,
              listed_fields + (line_named ? named : door32_says) + "Line: " + c.line + "\n");
    EXPECT_EQ(check.err, "");
  }
  // Once closed, the number in the unchanged drop file belongs to no open socket. The check then
  // falls back to standard input and output and says why, while the other fields stay the same.
  close(sockets[0]);
  close(sockets[1]);
  EXPECT_EQ(RunCheck(dir.File("door32.sys")).out,
            listed_fields + door32_says + "Line: standard input and output; " + fd +
                " on line 2 of the drop file is no open socket here\n");
}

}  // namespace
}  // namespace scribble
