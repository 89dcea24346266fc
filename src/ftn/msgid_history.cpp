#include "ftn/msgid_history.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

// Duplicate checks keep 64-bit hashes of the keys, not the keys: at the numbers a history
// holds, two keys share a hash with odds far below one in a billion.
uint64_t SeenHash(std::string_view key) {
  return std::hash<std::string_view>()(key);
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

std::string MsgidKey(std::string_view msgid) {
  if (msgid.size() <= kMaxKeyLength && !HasControlBytes(msgid))
    return std::string(msgid);
  char key[24];
  std::snprintf(key, sizeof key, "~%016llx", static_cast<unsigned long long>(StableHash(msgid)));
  return key;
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
  history.Take(text);
  if (history.unfinished_)
    notes.push_back("the last toss stopped before it ended: the whole wall is checked for what "
                    "is on it already");
  return history;
}

void MsgidHistory::Take(std::string_view text) {
  bool coming = false;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!line.empty() && line.back() == '\r')
      line.remove_suffix(1);
    if (line.empty())
      continue;
    ++lines_;
    if (line == kComingMark) {
      coming_.clear();
      coming = true;
      unfinished_ = true;
    } else if (line == kKeptMark) {
      for (const std::string& key : coming_)
        TakeKey(key);
      coming_.clear();
      coming = false;
    } else if (line == kDoneMark) {
      unfinished_ = false;
    } else if (coming) {
      coming_.push_back(MsgidKey(line));
    } else {
      // A line of an earlier version may hold a whole MSGID of any length.
      TakeKey(MsgidKey(line));
    }
  }
  coming_.clear();
}

void MsgidHistory::TakeKey(std::string_view key) {
  if (seen_.insert(SeenHash(key)).second)
    keys_.emplace_back(key);
}

bool MsgidHistory::Seen(std::string_view key) const {
  return seen_.contains(SeenHash(key));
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

void MsgidHistory::NoteComing(const std::vector<std::string>& keys,
                              std::vector<std::string>& notes) {
  std::string text(kComingMark);
  text += '\n';
  for (const std::string& key : keys) {
    text += key;
    text += '\n';
  }
  // On the disk before the entries are: a toss stopped after them finds their keys here.
  Write(text, true, notes);
  lines_ += keys.size() + 1;
  coming_ = keys;
}

void MsgidHistory::NoteKept(std::vector<std::string>& notes) {
  Write(std::string(kKeptMark) + "\n", false, notes);
  ++lines_;
  for (const std::string& key : coming_)
    TakeKey(key);
  coming_.clear();
}

void MsgidHistory::NoteDone(std::vector<std::string>& notes) {
  if (lines_ >= 2 * kRememberedMsgids || cut_back_) {
    CutBack(notes);
    return;
  }
  // Not synced: should it be lost, the next toss only checks the whole wall once.
  Write(std::string(kDoneMark) + "\n", false, notes);
}

void MsgidHistory::CutBack(std::vector<std::string>& notes) {
  std::string text;
  const size_t from = keys_.size() > kRememberedMsgids ? keys_.size() - kRememberedMsgids : 0;
  for (size_t i = from; i < keys_.size(); ++i) {
    text += keys_[i];
    text += '\n';
  }
  file_.Close();
  try {
    ReplaceFileDurably(path_, text);
  } catch (const DoorError& error) {
    if (!failed_)
      notes.push_back(std::string(error.what()) + ": it is not cut back");
    failed_ = true;
  }
}

}  // namespace scribble
