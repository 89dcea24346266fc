#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "platform/files.h"

namespace scribble {

// The MSGIDs of the messages already tossed, in the door's directory.
inline constexpr const char* kInterBbsSeenFile = "INTERBBS.DUP";

// The key a MSGID is remembered by: the MSGID itself when it is a plain line of up to 80
// bytes, otherwise "~" and 16 hex digits of a hash of it, so that no MSGID can make the file
// grow past its bound. Empty for no MSGID.
std::string MsgidKey(std::string_view msgid);
// The same into `key`, whose room is used again.
void MsgidKey(std::string_view msgid, std::string& key);

// INTERBBS.DUP: one key a line. A toss marks its own keys, so that one stopped at any point
// is told apart on the next toss:
//
//   \x01toss    the keys that follow are of a toss about to put entries on the wall (synced
//               before the wall's entries are written)
//   \x01kept    the entries are on the wall: the keys above count from now on
//   \x01done    the toss's packets are gone from the inbound
//
// Keys of a toss that never reached "kept" do not count: the wall, not the history, says
// whether their messages are there. Keys outside marks (files of earlier versions, and the
// file as it is cut back) count. Reading never fails: a file that cannot be read, or holds
// anything, gives what can be taken from it and a note.
class MsgidHistory {
 public:
  // Reads the file in the current directory; notes what was wrong with it.
  static MsgidHistory Read(std::vector<std::string>& notes);

  // The hash a key is looked up by.
  static uint64_t HashOf(std::string_view key);
  // Whether a message of this key (by its hash) was tossed before.
  bool Seen(uint64_t key_hash) const { return seen_.contains(key_hash); }
  // The last toss stopped before its packets were gone: the next one checks the whole wall.
  bool LastTossUnfinished() const { return unfinished_; }

  // Each step writes its mark (and the keys) at the file's end; one that cannot be written
  // is noted once, and the toss goes on without remembering. `keys` are lines, each ending
  // in a line end.
  void NoteComing(std::string_view keys, std::vector<std::string>& notes);
  void NoteKept(std::vector<std::string>& notes);
  // Marks the toss done, or, once the file has grown to twice the keys it keeps, replaces it
  // with the newest of them.
  void NoteDone(std::vector<std::string>& notes);

 private:
  bool Write(std::string_view text, bool synced, std::vector<std::string>& notes);
  void CutBack(std::vector<std::string>& notes);

  std::string path_;
  std::unordered_set<uint64_t> seen_;  // the hashes of the keys that count
  size_t lines_ = 0;
  bool unfinished_ = false;
  bool ends_in_line_ = true;
  bool cut_back_ = false;  // the file was larger than is read, or could not be read: replace it
  bool failed_ = false;
  FileHandle file_;
};

}  // namespace scribble
