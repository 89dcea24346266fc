/*
 * Checks the file helpers against real files in temporary directories, and against /dev/full and a
 * small pipe where a write must fail or stop part way. Reads are tried at and around their size
 * cap, replacements by what the name holds before and after each commit. For writes in pieces,
 * PiecesOf and Joined turn one list of strings into the input and the bytes expected.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/door_error.h"
#include "support/process.h"

namespace scribble {
namespace {

TEST(FilesTest, ReadsUpToTheCapAndTellsWhetherThereIsMore) {
  testing::TempDir dir;
  dir.Write("ten", "0123456789");
  struct Case {
    size_t limit;
    std::string bytes;
    bool truncated;
  };
  // The file holds ten bytes: a limit of 10 takes them all and is no truncation, while 9 leaves
  // one byte over and 0 leaves all ten.
  const Case cases[] = {
      {100, "0123456789", false}, {10, "0123456789", false}, {9, "012345678", true}, {0, "", true}};
  for (const Case& c : cases) {
    const std::optional<FilePrefix> read = ReadFileUpTo(dir.File("ten"), c.limit);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->bytes, c.bytes) << c.limit;
    EXPECT_EQ(read->truncated, c.truncated) << c.limit;
  }
  // Here the cap is a hard bound: ten bytes pass at 10, and at 9 the call throws instead of giving
  // a part. A missing file is nullopt, distinct from an empty one.
  EXPECT_EQ(ReadWholeFile(dir.File("ten"), 10), "0123456789");
  EXPECT_THROW(ReadWholeFile(dir.File("ten"), 9), DoorError);
  EXPECT_EQ(ReadWholeFile(dir.File("absent"), 10), std::nullopt);
  dir.Write("empty", "");
  EXPECT_EQ(ReadWholeFile(dir.File("empty"), 0), "");
}

TEST(FilesTest, ANameThatIsNoRegularFileIsAnErrorAndNeverWaits) {
  testing::TempDir dir;
  // Opening a fifo for reading normally blocks until a writer comes, and none does here, so a read
  // that waited would hang the test.
  ASSERT_EQ(mkfifo(dir.File("fifo").c_str(), 0600), 0);
  ASSERT_EQ(mkdir(dir.File("dir").c_str(), 0700), 0);
  for (const char* name : {"fifo", "dir"}) {
    try {
      ReadFileUpTo(dir.File(name), 100);
      ADD_FAILURE() << name << " was read";
    } catch (const DoorError& error) {
      EXPECT_EQ(error.Name(), dir.File(name));
    }
  }
}

TEST(FilesTest, ReplacingAFileLeavesTheNewBytesAndNoTemporary) {
  testing::TempDir dir;
  dir.Write("file", "old");
  ReplaceFileDurably(dir.File("file"), "new bytes");
  EXPECT_EQ(dir.Read("file"), "new bytes");
  EXPECT_NE(access(dir.File("file.tmp").c_str(), F_OK), 0);
  EXPECT_THROW(ReplaceFileDurably(dir.File("no/such/file"), "x"), DoorError);
}

// The old file stays whole until the new one takes its name; two replacements at once each
// write a temporary file of their own; one not committed leaves nothing behind.
TEST(FilesTest, AReplacementTakesTheNameWholeWhenCommitted) {
  testing::TempDir dir;
  dir.Write("page.html", "old");
  {
    FileReplacement first(dir.File("page.html"));
    FileReplacement second(dir.File("page.html"));
    // The writes are interleaved, so a temporary file shared by the two would show up as mixed
    // contents.
    first.Write("first, ");
    second.Write("second");
    first.Write("in two writes");
    EXPECT_EQ(dir.Read("page.html"), "old");
    first.Commit();
    EXPECT_EQ(dir.Read("page.html"), "first, in two writes");
    // The last commit wins the name. A replacement commits once: a second Commit on it throws and
    // leaves the page alone.
    second.Commit();
    EXPECT_THROW(second.Commit(), DoorError);
  }
  EXPECT_EQ(dir.Read("page.html"), "second");
  struct stat info {};
  ASSERT_EQ(stat(dir.File("page.html").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);
  {
    FileReplacement abandoned(dir.File("page.html"));
    abandoned.Write("never");
  }
  EXPECT_EQ(dir.Read("page.html"), "second");
  size_t names = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
    EXPECT_EQ(entry.path().filename(), "page.html");
    ++names;
  }
  EXPECT_EQ(names, 1u);
  try {
    FileReplacement nowhere(dir.File("no/such/page.html"));
    ADD_FAILURE() << "a file in no directory";
  } catch (const DoorError& error) {
    EXPECT_EQ(std::string(error.what()),
              "cannot write " + dir.File("no/such/page.html") + ": No such file or directory");
  }
}

TEST(FilesTest, TheDirectoryOfAPath) {
  // A bare name lies in the current directory, and a file under the root gives the slash itself,
  // not an empty string.
  EXPECT_EQ(DirectoryOf("MAIN.WAL"), ".");
  EXPECT_EQ(DirectoryOf("/MAIN.WAL"), "/");
  EXPECT_EQ(DirectoryOf("/bbs/doors/MAIN.WAL"), "/bbs/doors");
  EXPECT_EQ(DirectoryOf("doors/"), "doors");
}

TEST(FilesTest, WritesGoOutWholeOrSayWhy) {
  testing::TempDir dir;
  FileHandle file(open(dir.File("out").c_str(), O_WRONLY | O_CREAT, 0600));
  ASSERT_TRUE(file.IsOpen());
  // WriteAll goes on from the file's own position; PWriteAll is given its offset, 6, the length of
  // "hello ", so the texts meet without a gap.
  WriteAll(file.Fd(), "hello ", "out");
  PWriteAll(file.Fd(), "world", 6, "out");
  file.Close();
  EXPECT_EQ(dir.Read("out"), "hello world");
  // On Linux every write to /dev/full fails with ENOSPC: WriteAllBytes returns false and leaves
  // errno to the caller, WriteAll throws.
  FileHandle full(open("/dev/full", O_WRONLY));
  ASSERT_TRUE(full.IsOpen());
  EXPECT_FALSE(WriteAllBytes(full.Fd(), "x"));
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_THROW(WriteAll(full.Fd(), "x", "/dev/full"), DoorError);
}

// The spans point into the strings and own nothing, so texts must stay alive and unchanged until
// the write is over.
std::vector<std::span<const uint8_t>> PiecesOf(const std::vector<std::string>& texts) {
  std::vector<std::span<const uint8_t>> pieces;
  pieces.reserve(texts.size());
  for (const std::string& text : texts)
    pieces.emplace_back(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  return pieces;
}

std::string Joined(const std::vector<std::string>& texts) {
  std::string joined;
  for (const std::string& text : texts)
    joined += text;
  return joined;
}

// Pieces are written one after another, also more of them, or larger ones, than one system
// call takes.
TEST(FilesTest, PiecesGoOutInOrder) {
  std::vector<std::string> many;
  many.reserve(2500);
  for (int i = 0; i < 2500; ++i)
    many.push_back(i % 7 == 0 ? ""
                              : std::to_string(i) + std::string(static_cast<size_t>(i % 13), '.'));
  // Pieces larger than one call takes, one of them cut twice; no two stretches alike.
  std::vector<std::string> large = {std::string(1500000, '\0'), "b", std::string(2500000, '\0'),
                                    std::string(40000, '\0')};
  for (std::string& piece : large) {
    // The pattern repeats every 251 bytes, a prime, so losing or repeating a power-of-two block
    // within a piece shifts what follows and shows in the comparison.
    for (size_t i = 0; i < piece.size(); ++i)
      piece[i] = static_cast<char>(i * 7 % 251);
  }
  const std::vector<std::vector<std::string>> cases = {
      {}, {"", ""}, {"one"}, {"", "a", "", "bc", ""}, many, large};
  for (const std::vector<std::string>& texts : cases) {
    testing::TempDir dir;
    FileHandle file(open(dir.File("out").c_str(), O_WRONLY | O_CREAT, 0600));
    ASSERT_TRUE(file.IsOpen());
    EXPECT_TRUE(WriteAllPieces(file.Fd(), PiecesOf(texts)));
    file.Close();
    const std::string written = dir.Read("out");
    EXPECT_TRUE(written == Joined(texts))
        << texts.size() << " pieces: " << written.size() << " bytes written";
  }
  FileHandle full(open("/dev/full", O_WRONLY));
  ASSERT_TRUE(full.IsOpen());
  EXPECT_FALSE(WriteAllPieces(full.Fd(), PiecesOf({"x", "y"})));
  EXPECT_EQ(errno, ENOSPC);
}

// A write a signal cuts short goes on from the byte where it stopped, inside a piece or at
// its end.
TEST(FilesTest, PiecesGoOnWhereAnInterruptedWriteStopped) {
  struct sigaction ignore {};
  struct sigaction saved {};
  ignore.sa_handler = [](int) {};  // no SA_RESTART: the write returns what it took so far
  ASSERT_EQ(sigaction(SIGUSR1, &ignore, &saved), 0);
  // A writer that went wrong and writes on once the reading stops fails instead of waiting.
  const sighandler_t saved_pipe = signal(SIGPIPE, SIG_IGN);
  int ends[2] = {-1, -1};
  ASSERT_EQ(pipe(ends), 0);
  FileHandle reader(ends[0]);
  FileHandle writer(ends[1]);
  // The kernel may round the size up; F_SETPIPE_SZ returns the real capacity, which sizes the
  // pieces and tells when the pipe is full.
  const int capacity = fcntl(writer.Fd(), F_SETPIPE_SZ, 4096);
  ASSERT_GT(capacity, 0);
  std::vector<std::string> texts;
  texts.reserve(40);
  // At a capacity of 4096 the pieces are 1365, 1366, 1367 bytes and so on: three make 4098, so the
  // pipe first fills inside the third. All forty make 55380 bytes, more than thirteen pipes full.
  for (int i = 0; i < 40; ++i)
    texts.push_back(std::string(static_cast<size_t>(capacity) / 3 + static_cast<size_t>(i),
                                static_cast<char>('a' + i % 26)));
  const std::string expected = Joined(texts);
  bool written = false;
  std::thread writing([&] { written = WriteAllPieces(writer.Fd(), PiecesOf(texts)); });
  std::string got;
  std::vector<char> buffer(static_cast<size_t>(capacity));
  for (int round = 0; got.size() < expected.size() && round < 100000; ++round) {
    // Each time the pipe is full the writer waits inside its write: the signal ends that
    // write part way.
    int queued = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Waits for a full pipe or for the last bytes, which may not fill it; the deadline gives up on
    // a stalled writer.
    while (ioctl(reader.Fd(), FIONREAD, &queued) == 0 && queued < capacity &&
           got.size() + static_cast<size_t>(queued) < expected.size() &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::yield();
    // Aimed at the writing thread, since a signal to the whole process could land on this one. The
    // handle stays valid until the join.
    pthread_kill(writing.native_handle(), SIGUSR1);
    const ssize_t n = read(reader.Fd(), buffer.data(), buffer.size());
    if (n <= 0)
      break;
    got.append(buffer.data(), static_cast<size_t>(n));
  }
  // Close before joining: a writer still blocked on a full pipe then fails with EPIPE and returns,
  // where joining first would wait for ever.
  reader.Close();
  writing.join();
  sigaction(SIGUSR1, &saved, nullptr);
  signal(SIGPIPE, saved_pipe);
  EXPECT_TRUE(written);
  EXPECT_EQ(got.size(), expected.size());
  EXPECT_TRUE(got == expected);
}

}  // namespace
}  // namespace scribble
