#include "ftn/msgid_history.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <functional>

#include "platform/door_error.h"
#include "platform/dos_names.h"
#include "platform/text.h"

namespace scribble {
namespace {

// The keys kept when the file is cut back; it is cut back when it has grown to twice as many
// lines.
constexpr size_t kRememberedMsgids = 10000;
// More than is read of the file: its newest part only. With keys of at most kMaxKeyLength
// bytes the file stays below it.
constexpr size_t kMaxSeenFileBytes = 4 * 1024 * 1024;
constexpr size_t kMaxKeyLength = 80;

constexpr std::string_view kComingMark = "\x01toss";
constexpr std::string_view kKeptMark = "\x01kept";
constexpr std::string_view kDoneMark = "\x01done";

// FNV-1a: a hash that is the same from build to build, for keys kept in a file.
uint64_t StableHash(std::string_view text) {
  uint64_t hash = 0xcbf29ce484222325ull;
  for (const char c : text) {
    hash ^= static_cast<uint8_t>(c);
    hash *= 0x100000001b3ull;
  }
  return hash;
}

// The lines of the file's text as the marks make them count: `counted` is called for each key
// that counts, oldest first; `lines` and `unfinished` say how many lines it has and whether
// its last toss is still open.
template <typename Counted>
void TakeLines(std::string_view text, Counted counted, size_t& lines, bool& unfinished) {
  std::vector<std::string_view> coming;
  bool in_coming = false;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!line.empty() && line.back() == '\r')
      line.remove_suffix(1);
    if (line.empty())
      continue;
    ++lines;
    if (line == kComingMark) {
      coming.clear();
      in_coming = true;
      unfinished = true;
    } else if (line == kKeptMark) {
      for (const std::string_view key : coming)
        counted(key);
      coming.clear();
      in_coming = false;
    } else if (line == kDoneMark) {
      unfinished = false;
    } else if (in_coming) {
      coming.push_back(line);
    } else {
      counted(line);
    }
  }
}

// The file's newest part, up to the cap (from a line's start); `cut` when there was more.
std::string ReadNewest(const std::string& path, bool& cut) {
  FileHandle file(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!file.IsOpen()) {
    if (errno == ENOENT)
      return {};
    throw DoorError::FromErrno("read", path, errno);
  }
  struct stat info {};
  if (fstat(file.Fd(), &info) != 0)
    throw DoorError::FromErrno("read", path, errno);
  if (!S_ISREG(info.st_mode))
    throw DoorError("read", path, "not a regular file");
  const auto size = static_cast<size_t>(info.st_size);
  cut = size > kMaxSeenFileBytes;
  if (!cut)
    return ReadOpenFileUpTo(file.Fd(), path, kMaxSeenFileBytes).bytes;
  std::string text(kMaxSeenFileBytes, '\0');
  text.resize(PReadUpTo(file.Fd(), text.data(), text.size(),
                        static_cast<int64_t>(size - kMaxSeenFileBytes), path));
  const size_t line_end = text.find('\n');
  text.erase(0, line_end == std::string::npos ? text.size() : line_end + 1);
  return text;
}

}  // namespace

void MsgidKey(std::string_view msgid, std::string& key) {
  if (msgid.size() <= kMaxKeyLength && !HasControlBytes(msgid)) {
    key.assign(msgid);
    return;
  }
  char hashed[24];
  std::snprintf(hashed, sizeof hashed, "~%016llx",
                static_cast<unsigned long long>(StableHash(msgid)));
  key.assign(hashed);
}

std::string MsgidKey(std::string_view msgid) {
  std::string key;
  MsgidKey(msgid, key);
  return key;
}

uint64_t MsgidHistory::HashOf(std::string_view key) {
  // 64-bit hashes of the keys, not the keys: at the numbers a history holds, two keys share a
  // hash with odds far below one in a billion.
  return std::hash<std::string_view>()(key);
}

MsgidHistory MsgidHistory::Read(std::vector<std::string>& notes) {
  MsgidHistory history;
  history.path_ = ResolveDosPath(kInterBbsSeenFile);
  const std::string name = kInterBbsSeenFile;
  std::string text;
  try {
    text = ReadNewest(history.path_, history.cut_back_);
  } catch (const DoorError& error) {
    notes.push_back(name + " cannot be read (" + error.Reason() +
                    "): the whole wall is checked for what is on it already");
    history.unfinished_ = true;
    history.cut_back_ = true;
    return history;
  }
  if (history.cut_back_)
    notes.push_back(name + " is larger than " + std::to_string(kMaxSeenFileBytes / (1024 * 1024)) +
                    " MiB: its newest part is read, and the file is cut back");
  history.ends_in_line_ = text.empty() || text.back() == '\n';
  history.seen_.reserve(text.size() / 16);
  TakeLines(
      text,
      // A line of an earlier version may hold a whole MSGID of any length.
      [&history](std::string_view line) { history.seen_.insert(HashOf(MsgidKey(line))); },
      history.lines_, history.unfinished_);
  if (history.unfinished_)
    notes.push_back(
        "the last toss stopped before it ended: the whole wall is checked for what "
        "is on it already");
  return history;
}

bool MsgidHistory::Write(std::string_view text, bool synced, std::vector<std::string>& notes) {
  if (failed_)
    return false;
  try {
    if (!file_.IsOpen()) {
      file_ = FileHandle(open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
      if (!file_.IsOpen())
        throw DoorError::FromErrno("write", kInterBbsSeenFile, errno);
    }
    WriteAll(file_.Fd(), ends_in_line_ ? text : "\n" + std::string(text), kInterBbsSeenFile);
    ends_in_line_ = true;
    if (synced && fdatasync(file_.Fd()) != 0)
      throw DoorError::FromErrno("write", kInterBbsSeenFile, errno);
  } catch (const DoorError& error) {
    notes.push_back(std::string(error.what()) + ": the MSGIDs of this toss are not remembered");
    failed_ = true;
    return false;
  }
  return true;
}

void MsgidHistory::NoteComing(std::string_view keys, std::vector<std::string>& notes) {
  std::string text(kComingMark);
  text += '\n';
  text += keys;
  // On the disk before the entries are: a toss stopped after them finds their keys here.
  Write(text, true, notes);
  lines_ += static_cast<size_t>(std::count(keys.begin(), keys.end(), '\n')) + 1;
}

void MsgidHistory::NoteKept(std::vector<std::string>& notes) {
  Write(std::string(kKeptMark) + "\n", false, notes);
  ++lines_;
}

void MsgidHistory::NoteDone(std::vector<std::string>& notes) {
  if (lines_ >= 2 * kRememberedMsgids || cut_back_) {
    CutBack(notes);
    return;
  }
  // Not synced: should it be lost, the next toss only checks the whole wall once.
  Write(std::string(kDoneMark) + "\n", false, notes);
}

// The file read again as it now is, and replaced by the newest keys that count.
void MsgidHistory::CutBack(std::vector<std::string>& notes) {
  file_.Close();
  try {
    bool cut = false;
    const std::string text = ReadNewest(path_, cut);
    std::vector<std::string_view> keys;
    size_t lines = 0;
    bool unfinished = false;
    TakeLines(
        text, [&keys](std::string_view key) { keys.push_back(key); }, lines, unfinished);
    // The newest keys, each once, in the order they came.
    std::vector<std::string> newest;
    std::unordered_set<uint64_t> taken;
    for (auto key = keys.rbegin(); key != keys.rend() && newest.size() < kRememberedMsgids; ++key) {
      std::string counted = MsgidKey(*key);
      if (taken.insert(HashOf(counted)).second)
        newest.push_back(std::move(counted));
    }
    std::string kept;
    for (auto key = newest.rbegin(); key != newest.rend(); ++key) {
      kept += *key;
      kept += '\n';
    }
    ReplaceFileDurably(path_, kept);
  } catch (const DoorError& error) {
    if (!failed_)
      notes.push_back(std::string(error.what()) + ": it is not cut back");
    failed_ = true;
  }
}

}  // namespace scribble
