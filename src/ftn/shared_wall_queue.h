#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ftn/ftn_files.h"
#include "ftn/utc_clock.h"
#include "records/record_file.h"

namespace scribble {

// The entries written on the shared wall that are still to go out, in the door's directory.
inline constexpr const char* kInterBbsQueueFile = "INTERBBS.QUE";

// One entry waiting to be sent: the wall's record, the entry's serial on the wall (0 for an
// entry queued by an older door, which named its slot instead), and the serial its MSGID
// carries, fixed when it was queued so a packet written again after a crash carries the same
// MSGIDs and the network's duplicate checks drop the copy.
struct QueuedEntry {
  WallEntryRecord record;
  int record_number = 0;
  uint64_t entry_serial = 0;
  uint32_t serial = 0;
};

// The queue of the shared wall. As the append's journal it keeps each entry written on that
// wall, under the wall's lock: the entry is queued (and synced) before the wall record is
// written, and the queue stays locked until the record is on the disk or the write is undone,
// so a sender never sees an entry whose record is still to come. The queue names each entry
// by its serial, which no change of the wall alters, so the sysop's changes and the trims of
// a Keep setting leave it true without touching it: an entry still on the wall goes out as
// it is there; one the sysop deleted or purged before it went (the wall's dates file keeps
// those serials) stays home; one the wall no longer keeps (keep, Keep) still goes out; one
// whose record never reached the wall (the door killed in between) is told apart by the mark
// the append leaves once its record is on the disk.
//
// The file: 128-byte slots; slot 0 holds "SBQ1" and the last serial used, each slot after it
// one entry: the 115 bytes of the record, then the entry's serial and the MSGID serial, and
// in the slot's last byte whether the record was written. A slot an older door wrote has its
// record number and MSGID serial there instead, and a last byte of 0.
class SharedWallQueue : public AppendJournal {
 public:
  // `wall` is the shared wall's file name; appends to other walls pass by.
  SharedWallQueue(std::string wall, UtcClock& clock, const std::string& path = kInterBbsQueueFile);

  void RecordComing(const std::string& name, int record_number, std::span<const uint8_t> record,
                    uint64_t serial) override;
  void RecordWritten() override;
  void RecordNotWritten() noexcept override;

  // The queue, locked with its wall while it is held: its entries to send (each once), and
  // the way to empty it once they are sent.
  class Held {
   public:
    const std::vector<QueuedEntry>& Entries() const { return entries_; }
    // How many entries the file holds, sendable or not.
    int HeldCount() const { return held_count_; }
    // How many of them the sysop took off the wall before they went.
    int WithdrawnCount() const { return withdrawn_count_; }
    // Empties the queue, keeping the last serial.
    void Clear();

   private:
    friend class SharedWallQueue;
    RecordFile wall_;
    FileHandle file_;
    std::string path_;
    std::vector<QueuedEntry> entries_;
    int held_count_ = 0;
    int withdrawn_count_ = 0;
  };

  // Locks the wall (waiting for an append or change in progress, and finishing one that was
  // stopped) and the queue, and reads it.
  Held Hold();

  const std::string& Wall() const { return wall_; }

 private:
  std::string wall_;
  UtcClock& clock_;
  std::string path_;
  FileHandle pending_;  // the queue, locked, while an append to the wall is in progress
  int64_t length_before_ = 0;
  bool pending_marks_written_ = false;  // the pending entry is one the mark is given to
};

}  // namespace scribble
