/*
 * Runs the built door as a child process and compares its exit code, standard output and standard
 * error with exact text. Each test writes its drop files into a temporary directory and starts the
 * door there through RunDoor, either with --check, which prints what was read and the session it
 * would give, or as a real session. Listing and SessionListing build the expected --check output,
 * so a change of the door's wording has to be made in them and in the tables. A wrong command line
 * ends with 2, while a drop file that cannot be used still ends with 0 and is reported on standard
 * output.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "door/drop_file_fixtures.h"
#include "support/process.h"

namespace scribble {
namespace {

using testing::JoinLines;
using testing::ProcessResult;
using testing::RunProgram;
using testing::TempDir;

// The program under test; SCRIBBLE_E2E_SCRIBBLER points the tests at another build of it.
std::string Scribbler() {
  // A variable that is set but empty counts as unset, so the built-in path is used then too.
  const char* other = std::getenv("SCRIBBLE_E2E_SCRIBBLER");
  return other != nullptr && *other != '\0' ? other : SCRIBBLER_PATH;
}

// Runs the door in `dir`, so that drop files are named by relative paths.
ProcessResult RunDoor(const TempDir& dir, const std::vector<std::string>& args) {
  testing::ProcessOptions options;
  options.directory = dir.Path();
  return RunProgram(Scribbler(), args, options);
}

// The version line is compared whole. The help is matched by its first line and two of its
// options, so its other text can change without breaking this test.
TEST(StartupTest, VersionAndHelp) {
  TempDir dir;
  const ProcessResult version = RunDoor(dir, {"--version"});
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_EQ(version.out, "scribbler (Scribbleboard) v 1.00\n");
  EXPECT_EQ(version.err, "");

  const ProcessResult help = RunDoor(dir, {"--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_TRUE(help.out.starts_with("Usage: scribbler [options] [DROPFILE]\n")) << help.out;
  EXPECT_NE(help.out.find("--check DROPFILE"), std::string::npos);
  EXPECT_NE(help.out.find("--utf8"), std::string::npos);
  EXPECT_EQ(help.err, "");
}

TEST(StartupTest, WrongCommandLineIsOneUsageLineAndExitTwo) {
  TempDir dir;
  // The drop file exists and is readable, so the cases that name it fail for their command line
  // and not for a missing file.
  dir.Write("door.sys", testing::SynchronetDoorSys());
  // An unknown option, options without their value, and a word where --socket wants a number. An
  // option after the drop file is refused as well, and so is a second drop file.
  const std::vector<std::vector<std::string>> cases = {
      {"--bogus"},
      {"--socket"},
      {"--socket", "fd", "door.sys"},
      {"--device"},
      {"--check"},
      {"door.sys", "--stdio"},
      {"door.sys", "chain.txt"},
      {"--serial", "--socket", "3", "door.sys"},
  };
  for (const auto& args : cases) {
    // Every case needs at least one argument, since the first one labels it. Two labels occur
    // twice, "--socket" and "door.sys", so a failure there is told apart by its message.
    SCOPED_TRACE(args[0]);
    const ProcessResult result = RunDoor(dir, args);
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_EQ(result.out, "");
    // On empty output find gives npos and size() - 1 wraps round to the same value, so the
    // one-line check below would pass. This stops the test before that.
    ASSERT_FALSE(result.err.empty());
    EXPECT_TRUE(result.err.starts_with("scribbler: ")) << result.err;
    // The first newline must be the last byte, which means exactly one finished line: "scribbler:
    // x\n" has 13 bytes and its newline at index 12.
    EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err;
  }
}

// The lines stand in the order the door prints them, and a field without a value still has its
// label and the space after it. Location is the last parameter but the fourth line. It and node
// default to empty for the formats whose listing has none.
std::string Listing(std::string_view path, int kind, std::string_view name, std::string_view baud,
                    std::string_view port, std::string_view emulation, std::string_view minutes,
                    std::string_view node = "", std::string_view location = "") {
  return "DropFilePath: " + std::string(path) + "\nDropFileKind: " + std::to_string(kind) +
         "\nUserName: " + std::string(name) + "\nUserLocation: " + std::string(location) +
         "\nBaudText: " + std::string(baud) + "\nPortText: " + std::string(port) +
         "\nEmulationText: " + std::string(emulation) +
         "\nMinutesLeftText: " + std::string(minutes) + "\nNodeText: " + std::string(node) + "\n";
}

// The listing and the session it gives, for a drop file that names its port as most do.
std::string SessionListing(std::string_view path, int kind, std::string_view name,
                           std::string_view baud, std::string_view port, std::string_view emulation,
                           std::string_view minutes, std::string_view node = "",
                           std::string_view location = "") {
  // Port "0" is the sysop's own session and has no "Line:" row. Any other port is a caller, on
  // standard input and output because these tests pass no --socket.
  const std::string session =
      port == "0" ? "Session: local: the drop file's port \"0\" says the sysop's own session\n"
                  : "Session: a caller: the drop file names port \"" + std::string(port) +
                        "\"\nLine: standard input and output\n";
  return Listing(path, kind, name, baud, port, emulation, minutes, node, location) + session;
}

TEST(StartupTest, CheckShowsWhatTheDoorReadsFromRealDropFiles) {
  std::string pcboard = testing::PcboardSys(300);
  // The new name is 10 bytes and 15 spaces, exactly the 25 it replaces, so the fields behind it
  // keep their offsets. In code page 437 the bytes 0x94 and 0x8E are o and A with umlauts. The
  // expected listing has them as UTF-8, the name in mixed case and the backslash doubled.
  pcboard.replace(84, 25, "J\x94RG \x8E\\LSE" + std::string(15, ' '));
  // Where written and named differ in case, the door must find the file regardless of case, and
  // DropFilePath shows the path in capitals. The last case has a two-digit port, COM10: giving 10,
  // an ESC in the name that is listed as the text \x1B, and "NG", which leaves the emulation
  // empty.
  const struct {
    std::string written, named, bytes, expected;
  } cases[] = {
      {"node1/door.sys", "node1/door.sys", testing::SynchronetDoorSys(),
       SessionListing("NODE1/DOOR.SYS", 2, "John Q. Public", "38400 Baud", "1", "1", "45", "1",
                      "Springfield, IL")},
      {"temp1/door.sys", "TEMP1/DOOR.SYS", testing::MysticDoorSys(),
       SessionListing("TEMP1/DOOR.SYS", 2, "G00r00", "115200 Baud", "1", "1", "59", "2",
                      "Anytown, USA")},
      {"DORINFO1.DEF", "dorinfo1.def", testing::DorinfoDef(),
       SessionListing("DORINFO1.DEF", 1, "John Public", "38400 BAUD,N,8,1", "1", "1", "45", "1",
                      "SPRINGFIELD, IL")},
      {"chain.txt", "chain.txt", testing::SynchronetChainTxt(),
       SessionListing("CHAIN.TXT", 6, "John Public", "38400", "1", "1", "45")},
      {"CHAIN.TXT", "Chain.Txt", testing::WwivChainTxt(),
       SessionListing("CHAIN.TXT", 6, "Sysop Person", "57600", "1", "1", "30")},
      {"PCBOARD.SYS", "pcboard.sys", pcboard,
       SessionListing("PCBOARD.SYS", 7, "J\u00F6rg \u00C4\\\\lse", "14400", "1", "1", "300", "1")},
      // WWIV's: its text fields padded with NULs, the seconds left where the minutes go.
      {"pcboard.sys", "PCBOARD.SYS", testing::WwivPcboardSys(),
       SessionListing("PCBOARD.SYS", 7, "Sysop Person", "3840", "1", "1", "420", "1")},
      {"callinfo.bbs", "CALLINFO.BBS", testing::CallinfoBbs("2"),
       SessionListing("CALLINFO.BBS", 4, "John Public", "1200 Baud", "1", "1", "45", "",
                      "SPRINGFIELD, IL")},
      {"sfdoors.dat", "sfdoors.dat", testing::SfdoorsDat(),
       SessionListing("SFDOORS.DAT", 5, "John Public", "2400 Baud", "2", "1", "45")},
      {"info.bbs", "info.bbs", testing::InfoBbs("TRUE"),
       SessionListing("INFO.BBS", 3, "John Public", "2400", "0", "1", "45")},
      {"dobbs.bat", "dobbs.bat", testing::DobbsBat(),
       SessionListing("DOBBS.BAT", 8, "Unknown", "2400", "1", "1", "180")},
      {"door.sys", "door.sys",
       JoinLines({"COM10:", "19200", "", "", "", "", "", "", "",   "mary\x1B[5m",
                  "",       "",      "", "", "", "", "", "", "30", "NG"},
                 "\n"),
       SessionListing("DOOR.SYS", 2, "Mary\\x1B[5m", "19200 Baud", "10", "", "30")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.named);
    // A new directory for each case: chain.txt and CHAIN.TXT, left side by side, would both match
    // a name looked up without regard to case.
    TempDir dir;
    // Handles one directory level: in "node1/door.sys" the slash is at 5, so "node1" is made first
    // and the file is then written into it.
    const size_t slash = c.written.find('/');
    if (slash != std::string::npos) {
      ASSERT_EQ(mkdir(dir.File(c.written.substr(0, slash)).c_str(), 0755), 0);
    }
    dir.Write(c.written, c.bytes);
    const ProcessResult result = RunDoor(dir, {"--check", c.named});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, c.expected);
    EXPECT_EQ(result.err, "");
  }
}

TEST(StartupTest, CheckOfDoor32SysShowsTheLineTheDoorWouldUseAfterTheListing) {
  // The caller's socket as a BBS hands it on: inherited by the door under its number.
  int sockets[2];
  // Made without SOCK_CLOEXEC, so the descriptor stays open across exec.
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sockets), 0);
  const std::string fd = std::to_string(sockets[0]);
  const std::string no_socket = "standard input and output";
  const struct {
    std::string named, bytes, listing, line;
  } cases[] = {
      {"temp1/door32.sys", testing::MysticDoor32Sys(fd),
       Listing("TEMP1/DOOR32.SYS", 9, "G00r00", "38400 Baud", "1", "1", "59", "1"),
       "socket " + fd + ", from line 2 of the drop file"},
      // Standard I/O mode: the number stays the BBS's own.
      {"node1/DOOR32.SYS", testing::SynchronetDoor32Sys("999"),
       Listing("NODE1/DOOR32.SYS", 9, "John Q. Public", "115200 Baud", "1", "1", "45", "1"),
       no_socket + "; 999 on line 2 of the drop file is no open socket here"},
      {"door32.sys", testing::EnigmaDoor32Sys(),
       Listing("DOOR32.SYS", 9, "Mary Ann Smith", "115200 Baud", "1", "1", "546", "2"), no_socket},
      {"Door32.Sys", testing::MaximusDoor32Sys(),
       Listing("DOOR32.SYS", 9, "Jean-Luc O'Neil", "38400 Baud", "1", "1", "30", "3"), no_socket},
      {"DOOR32.SYS", testing::TalismanDoor32Sys(),
       Listing("DOOR32.SYS", 9, "Zaphod", "38400 Baud", "1", "2", "90", "4"),
       no_socket + "; 0 on line 2 of the drop file is no open socket here"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.named);
    TempDir dir;
    const size_t slash = c.named.find('/');
    if (slash != std::string::npos) {
      ASSERT_EQ(mkdir(dir.File(c.named.substr(0, slash)).c_str(), 0755), 0);
    }
    dir.Write(c.named, c.bytes);
    const ProcessResult result = RunDoor(dir, {"--check", c.named});
    EXPECT_EQ(result.exit_code, 0);
    // The session line is the same for every case, whatever the port, so the cases use Listing and
    // not SessionListing.
    EXPECT_EQ(result.out, c.listing +
                              "Session: a caller: DOOR32.SYS always names a caller on a line\n" +
                              "Line: " + c.line + "\n");
    EXPECT_EQ(result.err, "");
  }
  // Closed after the loop, because the first case holds only while its number is an open socket.
  close(sockets[0]);
  close(sockets[1]);
}

// One directory serves all cases, as each file has its own name. A file that was found is reported
// under its name on disk, so asking for DORINFO1.DEF gives "dorinfo1.def"; one that was not is
// reported in capitals as asked for.
TEST(StartupTest, CheckOfRefusedFilesGivesTheSessionsLineAndExitZero) {
  TempDir dir;
  // Ten lines, while the next one the door needs is 19, the minutes left.
  dir.Write("door.sys",
            JoinLines({"COM1:", "38400", "8", "1", "38400", "Y", "Y", "Y", "Y", "JOHN PUBLIC"}));
  dir.Write("dorinfo1.def", "");
  dir.Write("pcboard.sys", testing::PcboardSys().substr(0, 100));
  // 57600 is above 32767, the most a signed 16-bit number holds.
  dir.Write("callinfo.bbs", testing::CallinfoBbs("57600"));
  // This file exists, but its name is no known drop file's, and the door answers as it does for a
  // missing one.
  dir.Write("user.dat", "JOHN PUBLIC\r\n");
  // A directory with a drop file's name counts as not found.
  ASSERT_EQ(mkdir(dir.File("chain.txt").c_str(), 0755), 0);
  dir.Write("door32.sys", JoinLines({"2", "5", "38400", "BBS", "1", "JOHN", "", "10", "45"}));
  const struct {
    std::string named, line;
  } cases[] = {
      {"door32.sys",
       "ERROR: door32.sys: the DOOR32.SYS drop file (kind 9) cannot be used: it ended after "
       "line 9; line 10 is needed."},
      {"door.sys",
       "ERROR: door.sys: the DOOR.SYS drop file (kind 2) cannot be used: it ended after line "
       "10; line 19 is needed."},
      {"DORINFO1.DEF",
       "ERROR: dorinfo1.def: the DORINFOx.DEF drop file (kind 1) cannot be used: it is empty; "
       "line 4 is needed."},
      {"pcboard.sys",
       "ERROR: pcboard.sys: the PCBOARD.SYS drop file (kind 7) cannot be used: it is 100 bytes "
       "long; 127 are needed."},
      {"callinfo.bbs",
       "ERROR: callinfo.bbs: the CALLINFO.BBS drop file (kind 4) cannot be used: line 2, the "
       "speed, reads \"57600\", which does not fit a 16-bit number."},
      {"user.dat", "ERROR: USER.DAT not found or BBS type not recognized."},
      {"chain.txt", "ERROR: CHAIN.TXT not found or BBS type not recognized."},
      {"nowhere/door.sys", "ERROR: NOWHERE/DOOR.SYS not found or BBS type not recognized."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.named);
    const ProcessResult result = RunDoor(dir, {"--check", c.named});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, c.line + "\n");
    EXPECT_EQ(result.err, "");
  }
}

TEST(StartupTest, SessionWithARefusedDropFileEndsWithItsLineAndExitZero) {
  TempDir dir;
  dir.Write("door.sys", "COM1:\r\n");
  // The second case shows that the refusal goes to standard output even when the command line
  // names a socket.
  const struct {
    std::vector<std::string> args;
    std::string line;
  } cases[] = {
      {{"missing/DOOR.SYS"}, "ERROR: MISSING/DOOR.SYS not found or BBS type not recognized."},
      {{"--socket", "9", "--telnet", "door.sys"},
       "ERROR: door.sys: the DOOR.SYS drop file (kind 2) cannot be used: it ended after line 1; "
       "line 2 is needed."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const ProcessResult result = RunDoor(dir, c.args);
    EXPECT_EQ(result.exit_code, 0);
    // No signal: the door ended by itself.
    EXPECT_EQ(result.signal, 0);
    // Unlike --check, a session puts an empty line before the message.
    EXPECT_EQ(result.out, "\n" + c.line + "\n");
    EXPECT_EQ(result.err, "");
  }
}

}  // namespace
}  // namespace scribble
