// scribset run for real: scripted through pipes, and typed at a pseudo-terminal.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/small_disk.h"
#include "support/wall_files.h"

namespace scribble {
namespace {

using scribble::testing::ProcessOptions;
using scribble::testing::ProcessResult;
using scribble::testing::PtyProcess;
using scribble::testing::RunProgram;
using scribble::testing::SmallDisk;
using scribble::testing::TempDir;

// The program under test is the binary whose path the build passes in as SCRIBSET_PATH, so these
// tests need it built first.
const std::string kScribset = SCRIBSET_PATH;
// Two ANSI sequences, cursor to the top left and then erase the screen. The scripted test's exact
// output has neither, so they belong to terminal sessions alone.
const std::string kClear = "\x1b[H\x1b[2J";

// Builds the 62 bytes expected of one record: the title filled with spaces to column 50, then the
// file name filled to 12. resize() also cuts, so a title over 50 characters would lose its end.
// The zero bytes between records are not part of it; tests add or check those themselves.
std::string Wall(const std::string& title, const std::string& file_name) {
  std::string record = title;
  record.resize(50, ' ');
  record += file_name;
  record.resize(62, ' ');
  return record;
}

// Without arguments scribset holds its dialogue, reading one answer per line from the pipe. The
// input must therefore hold a line for every question: title, its confirmation, file name, its
// confirmation. One line short and the run ends in the end-of-input error.
ProcessResult Scribset(const TempDir& dir, const std::string& input) {
  ProcessOptions options;
  options.directory = dir.Path();
  options.input = input;
  return RunProgram(kScribset, {}, options);
}

// Records start every 128 bytes but the last one is not padded, so the size after n walls is (n -
// 1) * 128 + 62: 62, then 190, then 318. An empty line at a [Y/n] question counts as yes.
TEST(ScribsetTest, ScriptedThroughAPipeItAppendsEachWall) {
  TempDir dir;
  const ProcessResult first = Scribset(dir, "My Wall\n\nMYWALL\n\n");
  EXPECT_EQ(first.exit_code, 0) << first.err;
  EXPECT_EQ(first.err, "");
  EXPECT_EQ(first.out,
            "Scribbleboard  v 1.00        by the Scribbleboard developers\n"
            "\n"
            "Wall Adding Utility\n"
            "\n"
            "                                                 max\n"
            "Enter Name Of Wall(Max 50 Chrs.)                  ^\n"
            ">\n"
            "\n"
            "My Wall                                           \n"
            "Is this ok [Y/n]? \n"
            "\n"
            "Enter Name of Wall's Graffiti File(NO EXTENTION)\n"
            ">\n"
            "\n"
            "MYWALL  .WAL\n"
            "Is this ok [Y/n]? \n"
            "Writing to WALLS.DAT.....\n"
            "Note: WALLS.DAT does not list MAIN.WAL, the wall every caller starts on, so a\n"
            "caller who leaves it for another wall cannot come back to it. To list it first:\n"
            "    scribset add 'Main Graffiti Wall' MAIN && scribset move-wall MAIN 1\n"
            "DONE\n");
  // The name typed without an extension is stored filled to eight characters before .WAL, so
  // MYWALL gets two spaces.
  EXPECT_EQ(dir.Read("WALLS.DAT"), Wall("My Wall", "MYWALL  .WAL"));

  // An explicit yes is taken in either case, here Y for the title and y for the file.
  EXPECT_EQ(Scribset(dir, "Second Wall\nY\nSECOND\ny\n").exit_code, 0);
  EXPECT_EQ(dir.Read("WALLS.DAT").size(), 190u);
  // Lines ending in CR LF must work like plain ones: a carriage return left on an answer would
  // show up in the stored title or file name.
  EXPECT_EQ(Scribset(dir, "Third\r\n\r\nTEST\r\n\r\n").exit_code, 0);
  const std::string walls = dir.Read("WALLS.DAT");
  ASSERT_EQ(walls.size(), 318u);
  EXPECT_EQ(walls.substr(128, 62), Wall("Second Wall", "SECOND  .WAL"));
  // Adding the third wall fills the second one's slot with zeros, from byte 190 up to 256, where
  // the new record starts.
  EXPECT_EQ(walls.substr(190, 66), std::string(66, '\0'));
  EXPECT_EQ(walls.substr(256), Wall("Third", "TEST    .WAL"));
}

TEST(ScribsetTest, TheEleventhWallIsAddedWithANote) {
  TempDir dir;
  std::string walls;
  for (int i = 1; i <= 10; ++i) {
    // Pads the previous record to its full slot before the next is added. For i = 1 the size is 0;
    // for i = 2 the 62 bytes grow to 128. After ten walls the file is 9 * 128 + 62 = 1214 bytes
    // long.
    walls.resize((i - 1) * 128, '\0');
    // MAIN.WAL is listed first so that the note about a missing main wall stays away and the note
    // on wall 11 directly follows the "Writing" line.
    walls += i == 1 ? Wall("Main Graffiti Wall", "MAIN.WAL")
                    : Wall("Wall " + std::to_string(i), "WALL" + std::to_string(i) + ".WAL");
  }
  // The lower-case name checks that an existing directory is found whatever its case: the new
  // record must land in walls.dat, at 10 * 128 = 1280.
  dir.Write("walls.dat", walls);
  const ProcessResult result = Scribset(dir, "Eleven\n\nELEVEN\n\n");
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_NE(result.out.find("Writing to WALLS.DAT.....\n"
                            "Note: this is wall 11 in WALLS.DAT; callers are offered only the "
                            "first 10.\n"
                            "DONE\n"),
            std::string::npos);
  EXPECT_EQ(dir.Read("walls.dat").substr(1280), Wall("Eleven", "ELEVEN  .WAL"));
}

// A scripted dialogue that names a file WALLS.DAT lists already is told so and asked again,
// and one whose other answer then ends the input writes nothing.
TEST(ScribsetTest, AFileListedAlreadyIsAskedForAgain) {
  TempDir dir;
  const std::string walls = Wall("Main Graffiti Wall", "MAIN    .WAL");
  dir.Write("WALLS.DAT", walls);
  // The typed name is lower case and unpadded while the listed one is MAIN, four spaces and .WAL,
  // so the match has to ignore both case and padding.
  const ProcessResult again = Scribset(dir, "Other\n\nmain\n");
  EXPECT_EQ(again.exit_code, 1);
  EXPECT_NE(again.out.find(">\nWALLS.DAT lists MAIN.WAL already, as wall 1 \"Main Graffiti "
                           "Wall\"; give the new wall a file of its own.\n\nEnter Name of "
                           "Wall's Graffiti File(NO EXTENTION)\n>\n"),
            std::string::npos)
      << again.out;
  EXPECT_EQ(again.err, "scribset: end of input before the wall was added; nothing was written\n");
  EXPECT_EQ(dir.Read("WALLS.DAT"), walls);
}

TEST(ScribsetTest, EndOfInputBeforeTheEndIsAnErrorAndWritesNothing) {
  TempDir dir;
  // The input stops at the very last question, the confirmation of the file name. Even with both
  // answers given, WALLS.DAT must not be created.
  const ProcessResult result = Scribset(dir, "My Wall\n\nMYWALL\n");
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.err, "scribset: end of input before the wall was added; nothing was written\n");
  EXPECT_EQ(access(dir.File("WALLS.DAT").c_str(), F_OK), -1);
  EXPECT_EQ(Scribset(dir, "").exit_code, 1);
  EXPECT_EQ(access(dir.File("WALLS.DAT").c_str(), F_OK), -1);
}

TEST(ScribsetTest, AWallDirectoryThatCannotBeWrittenIsNamedWithTheReason) {
  TempDir dir;
  // A directory in the file's place makes opening it for writing fail for root as well, so this
  // half needs no change of user.
  ASSERT_EQ(mkdir(dir.File("WALLS.DAT").c_str(), 0755), 0);
  const ProcessResult directory = Scribset(dir, "W\n\nX\n\n");
  EXPECT_EQ(directory.exit_code, 1);
  EXPECT_EQ(directory.err, "scribset: cannot open WALLS.DAT: Is a directory\n");
  ASSERT_EQ(rmdir(dir.File("WALLS.DAT").c_str()), 0);

  // Root may write anything: the read-only file is tried as nobody then.
  const std::string walls = Wall("One", "ONE     .WAL");
  dir.Write("WALLS.DAT", walls);
  ASSERT_EQ(chmod(dir.File("WALLS.DAT").c_str(), 0444), 0);
  // With the directory open to everyone, the file's own 0444 mode is what refuses the write.
  ASSERT_EQ(chmod(dir.Path().c_str(), 0777), 0);
  ProcessOptions options;
  options.directory = dir.Path();
  options.input = "W\n\nX\n\n";
  const ProcessResult read_only =
      geteuid() == 0
          ? RunProgram("/usr/bin/setpriv",
                       {"--reuid=65534", "--regid=65534", "--clear-groups", kScribset}, options)
          : RunProgram(kScribset, {}, options);
  EXPECT_EQ(read_only.exit_code, 1);
  EXPECT_EQ(read_only.err, "scribset: cannot write WALLS.DAT: Permission denied\n");
  // The failure comes after the "Writing" line is out, so DONE is what tells success from failure
  // in the output.
  EXPECT_NE(read_only.out.find("Writing to WALLS.DAT.....\n"), std::string::npos);
  EXPECT_EQ(read_only.out.find("DONE"), std::string::npos);
  EXPECT_EQ(dir.Read("WALLS.DAT"), walls);
}

TEST(ScribsetTest, AWriteBeyondTheFileSizeLimitIsReportedAndLeavesTheDirectoryWhole) {
  TempDir dir;
  const std::string first = Wall("My Wall", "MYWALL  .WAL");
  dir.Write("WALLS.DAT", first);
  ProcessOptions options;
  options.directory = dir.Path();
  options.input = "Second\n\nSECOND\n\n";
  // The second record would end at byte 190.
  options.in_child = [] {
    // The limit falls inside the new record, which would take bytes 128 to 190, so a write could
    // stop partway. The file must still come out as its first 62 bytes, without padding or a piece
    // of the record.
    const rlimit limit{150, 150};
    setrlimit(RLIMIT_FSIZE, &limit);
  };
  const ProcessResult result = RunProgram(kScribset, {}, options);
  // Going over RLIMIT_FSIZE raises SIGXFSZ, which kills a process by default. No signal here means
  // scribset got the error back from the write and could report it.
  EXPECT_EQ(result.signal, 0);
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.err, "scribset: cannot write WALLS.DAT: File too large\n");
  EXPECT_EQ(dir.Read("WALLS.DAT"), first);
}

TEST(ScribsetTest, AnswersHelpAndVersion) {
  const ProcessResult help = RunProgram(kScribset, {"--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_TRUE(help.out.starts_with("Usage: scribset [--dir DIR] [--log FILE|-]"));
  EXPECT_NE(help.out.find("WALLS.DAT"), std::string::npos);
  // Each command's line says all it means.
  EXPECT_NE(help.out.find("  post WALL WRITER TEXT         append the entry TEXT signed WRITER, "
                          "as the door\n                                appends a caller's line\n"),
            std::string::npos)
      << help.out;
  const ProcessResult version = RunProgram(kScribset, {"--version"});
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_EQ(version.out, "scribset (Scribbleboard) v 1.00\n");
  const ProcessResult wrong = RunProgram(kScribset, {"--wall"});
  EXPECT_EQ(wrong.exit_code, 1);
  EXPECT_EQ(wrong.err,
            "scribset: unknown argument '--wall'\nTry 'scribset --help' for more information.\n");
  EXPECT_EQ(wrong.out, "");
}

// At a terminal: the screen is cleared, typing is edited and echoed by the terminal, UTF-8 is
// stored as CP437 and shown back as UTF-8.
TEST(ScribsetTest, TypedAtATerminal) {
  TempDir dir;
  ProcessOptions options;
  options.directory = dir.Path();
  PtyProcess sysop(kScribset, {}, options);
  ASSERT_TRUE(sysop.WaitFor("^\r\n>"));
  EXPECT_TRUE(sysop.Output().starts_with(kClear + "Scribbleboard  v 1.00"));
  sysop.Send("Oops\r");
  ASSERT_TRUE(sysop.WaitFor("Is this ok [Y/n]? "));
  // The first screen's output is dropped, so that the clear sequence and the title prompt looked
  // for next can come only from the second round.
  sysop.ClearOutput();
  sysop.Send("n\r");
  ASSERT_TRUE(sysop.WaitFor("^\r\n>"));
  EXPECT_NE(sysop.Output().find(kClear), std::string::npos);
  sysop.ClearOutput();
  sysop.Send("Wände ☺x\x7f\r");  // DEL is the terminal's erase key
  ASSERT_TRUE(sysop.WaitFor("Is this ok [Y/n]? "));
  // The title is filled by characters, not bytes: "Wände ☺" has 7, hence 43 spaces to reach 50,
  // although it takes 10 bytes in UTF-8. The x is gone because the terminal erased it before
  // scribset read the line.
  EXPECT_NE(sysop.Output().find("\r\nWände ☺" + std::string(43, ' ') + "\r\n"), std::string::npos);
  sysop.Send("\r");
  ASSERT_TRUE(sysop.WaitFor("(NO EXTENTION)\r\n>"));
  // A comma in the file name gets "Redo from start" and a new prompt, without reaching the
  // confirmation.
  sysop.Send("a,b\r");
  ASSERT_TRUE(sysop.WaitFor("Redo from start\r\n>"));
  sysop.Send("  wand  \r");
  ASSERT_TRUE(sysop.WaitFor("wand    .WAL\r\nIs this ok [Y/n]? "));
  // The whole word NO is expected to accept the name and finish with DONE, unlike the single n
  // that brought the title question back above.
  sysop.Send("NO\r");
  ASSERT_TRUE(sysop.WaitFor("DONE\r\n"));
  EXPECT_EQ(sysop.Wait(), 0);
  // In CP437 ä is the byte 0x84 and ☺ is 0x01, so the stored title is 7 bytes before its padding.
  // The file name has lost its outer spaces but kept its lower case.
  EXPECT_EQ(dir.Read("WALLS.DAT"), Wall("W\x84nde \x01", "wand    .WAL"));
}

TEST(ScribsetTest, CtrlDAtATerminalEndsWithAnError) {
  TempDir dir;
  ProcessOptions options;
  options.directory = dir.Path();
  PtyProcess sysop(kScribset, {}, options);
  ASSERT_TRUE(sysop.WaitFor("^\r\n>"));
  // Ctrl-D on an empty line makes the terminal report end of input, so this takes the same path as
  // a pipe that runs dry.
  sysop.Send("\x04");
  ASSERT_TRUE(sysop.WaitFor("scribset: end of input before the wall was added"));
  EXPECT_EQ(sysop.Wait(), 1);
  // The message must start on a line of its own, not directly after the prompt's ">".
  EXPECT_NE(sysop.Output().find(">\r\nscribset: end of input"), std::string::npos);
  EXPECT_EQ(access(dir.File("WALLS.DAT").c_str(), F_OK), -1);
}

// Runs one scribset command rather than the dialogue. The options are taken by value, so the
// directory can be set here while a caller's in_child is kept.
ProcessResult Command(const TempDir& dir, const std::vector<std::string>& args,
                      ProcessOptions options = {}) {
  options.directory = dir.Path();
  return RunProgram(kScribset, args, options);
}

// A copy of scribset that another user may run. The build tree may lie under a directory
// only its owner can enter (root's home is 0700), so the copy goes into a directory of its own
// under /tmp that everyone may search.
class ProgramForAnotherUser {
 public:
  explicit ProgramForAnotherUser(const std::string& program) {
    // mkdtemp writes the chosen name over the X's in place, so it needs a string that can be
    // modified. It creates the directory with mode 0700, which is why the permissions are widened
    // below.
    std::string pattern = "/tmp/scribble-program-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr)
      throw std::runtime_error("mkdtemp failed");
    directory_ = pattern;
    path_ = directory_ + "/" + std::filesystem::path(program).filename().string();
    std::filesystem::copy_file(program, path_);
    std::filesystem::permissions(directory_, std::filesystem::perms(0755));
    std::filesystem::permissions(path_, std::filesystem::perms(0755));
  }
  ~ProgramForAnotherUser() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
  }
  // A copy would remove the same directory a second time, and the first to go would take the
  // program away from the other.
  ProgramForAnotherUser(const ProgramForAnotherUser&) = delete;
  ProgramForAnotherUser& operator=(const ProgramForAnotherUser&) = delete;
  const std::string& Path() const { return path_; }

 private:
  std::string directory_;
  std::string path_;
};

// Lists the directory so that tests can show no temporary file was left behind. It is sorted
// because directory_iterator gives no fixed order.
std::vector<std::string> Names(const TempDir& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
    names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ScribsetCommandTest, CommandsWorkInTheDirectoryNamedAndRefuseWrongArguments) {
  TempDir dir;
  TempDir elsewhere;
  dir.Write("MAIN.WAL", scribble::testing::WallFileBytes({{"Anna Graff", "Hello"}}));
  // Started in an empty directory, so the entry can be found only through --dir.
  const ProcessResult shown = Command(elsewhere, {"--dir", dir.Path(), "show", "main"});
  EXPECT_EQ(shown.exit_code, 0) << shown.err;
  EXPECT_EQ(shown.out, "    1  Anna Graff  Hello\n");

  // err holds just the first line of the message; the hint to try --help is the same for each case
  // and is added in the loop.
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"--bogus"}, "scribset: unknown argument '--bogus'\n"},
      {{"show", "main", "--last"}, "scribset: --last needs a value\n"},
      {{"--dir", dir.File("nowhere"), "walls"},
       "scribset: cannot use the directory " + dir.File("nowhere") +
           ": No such file or directory\n"},
      {{"--dry-run"}, "scribset: an option of a command, without the command\n"},
  };
  for (const Case& c : cases) {
    const ProcessResult refused = Command(dir, c.args);
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_EQ(refused.err, c.err + "Try 'scribset --help' for more information.\n");
    EXPECT_EQ(refused.out, "");
  }
  // A well-formed command that fails on the wall's contents gets its reason alone, without the
  // --help hint.
  const ProcessResult missing = Command(dir, {"delete", "main", "2"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.err, "scribset: there is no entry 2: wall main has 1 entry\n");
  EXPECT_EQ(Names(dir), std::vector<std::string>{"MAIN.WAL"});

  const ProcessResult help = Command(dir, {"--help"});
  for (const char* command :
       {"walls", "show WALL [--last N] [--json]", "delete WALL N [N...]",
        "purge WALL --writer NAME", "keep WALL --last N", "post WALL WRITER TEXT", "add TITLE FILE",
        "remove-wall WALL", "rename-wall WALL TITLE", "move-wall WALL POSITION", "--dry-run"}) {
    EXPECT_NE(help.out.find(command), std::string::npos) << command;
  }
}

// A change the disk refuses, or the directory: the wall stays as it was, nothing is left
// beside it, and scribset says why.
TEST(ScribsetCommandTest, AChangeThatCannotBeWrittenLeavesTheWall) {
  const std::string wall =
      scribble::testing::WallFileBytes(scribble::testing::NumberedEntries(100, "Writer"));
  {
    TempDir dir;
    dir.Write("MAIN.WAL", wall);
    ProcessOptions options;
    options.in_child = [] {
      // The 50 entries kept must still take more than 4096 bytes. With fewer or shorter ones the
      // new wall would fit under the limit and the command would succeed.
      const rlimit limit{4096, 4096};
      setrlimit(RLIMIT_FSIZE, &limit);
    };
    const ProcessResult result = Command(dir, {"keep", "main", "--last", "50"}, options);
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, "scribset: cannot write MAIN.WAL: File too large; nothing was changed\n");
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(dir.Read("MAIN.WAL"), wall);
    EXPECT_EQ(Names(dir), std::vector<std::string>{"MAIN.WAL"});
  }
  {
    // Root may write into any directory, so then scribset runs as nobody, who may enter the
    // wall's directory (0555) but not write into it.
    TempDir dir;
    dir.Write("MAIN.WAL", wall);
    // The file itself is writable by everyone, so the refusal can come only from the directory.
    ASSERT_EQ(chmod(dir.File("MAIN.WAL").c_str(), 0666), 0);
    ASSERT_EQ(chmod(dir.Path().c_str(), 0555), 0);
    const ProgramForAnotherUser scribset(kScribset);
    ProcessOptions options;
    options.directory = dir.Path();
    options.in_child = [] {
      // The group goes first, since a process that has given up root may no longer change it.
      // _exit ends the child without running the test program's exit handlers, and its code 2
      // fails the check for 1 below.
      if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
        _exit(2);
    };
    const ProcessResult result = RunProgram(scribset.Path(), {"delete", "MAIN", "1", "2"}, options);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err,
              "scribset: cannot write MAIN.WAL: Permission denied; nothing was changed\n");
    // Write permission comes back before the checks, as removing the files inside needs it when
    // the tests do not run as root.
    ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);
    EXPECT_EQ(dir.Read("MAIN.WAL"), wall);
    EXPECT_EQ(Names(dir), std::vector<std::string>{"MAIN.WAL"});
  }
}

TEST(ScribsetCommandTest, AFullDiskLeavesTheWall) {
  TempDir dir;
  // Declared after dir, so it is destroyed first, while the directory it covers still exists.
  SmallDisk disk(dir.Path(), 64 * 1024);
  if (!disk.Mounted())
    GTEST_SKIP() << "no file system of its own for the full disk (" << disk.Reason() << ")";
  const std::string wall =
      scribble::testing::WallFileBytes(scribble::testing::NumberedEntries(100, "Writer"));
  // The wall is written after mounting, since a mount hides what the directory held before, and
  // ahead of the filler, which leaves no room.
  dir.Write("MAIN.WAL", wall);
  SmallDisk::Fill(dir.File("FILLER"));
  // Keeping 60 of 100 entries makes the wall smaller, yet it must fail here: the new contents need
  // space while the old wall is still in place.
  const ProcessResult result = Command(dir, {"keep", "main", "--last", "60"});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.err,
            "scribset: cannot write MAIN.WAL: No space left on device; nothing was changed\n");
  EXPECT_EQ(dir.Read("MAIN.WAL"), wall);
  EXPECT_EQ(Names(dir), (std::vector<std::string>{"FILLER", "MAIN.WAL"}));
}

}  // namespace
}  // namespace scribble
