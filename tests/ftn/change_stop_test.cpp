// A change of the shared wall stopped by a kill at each of its steps, in a child process:
// whoever takes the wall's lock next finds the wall as it was or as the change made it,
// every entry with its own serial and date, none lost or doubled, and the queue sends each
// waiting line once (a line the change withdrew not at all, a line it only trimmed still).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ftn/echomail.h"
#include "ftn/ftn_door_dir.h"
#include "ftn/ibbs_sender.h"
#include "ftn/packet.h"
#include "ftn/shared_wall_queue.h"
#include "platform/text.h"
#include "records/entry_stamps.h"
#include "walltools/record_file_change.h"
#include "walltools/wall_append.h"

namespace scribble {
namespace {

using testing::FtnDoorDir;

constexpr std::time_t kNow = 1798183800;

std::string Text(std::span<const uint8_t> record) {
  return std::string(TrimTrailingBlanks(std::string_view(
      reinterpret_cast<const char*>(record.data()) + WallEntryRecord::kWriterNameWidth,
      WallEntryRecord::kEntryTextWidth)));
}

struct StopCase {
  std::optional<ChangeStep> stop;  // nothing: the change runs to its end
  bool made;                       // the wall is the changed one afterwards
};

struct Removal {
  const char* name;
  EntryRemoval removal;
  bool backup;
};

class ChangeStopTest : public FtnDoorDir {
 protected:
  void Write(const std::string& writer, const std::string& text, int minute, bool queued) {
    WallAppendOptions options;
    if (queued)
      options.journal = &queue_;
    AppendWallEntry("IBBS.WAL", WallEntryRecord(writer, text),
                    EntryDate{kNow + int64_t{minute} * 60, 60}, options);
  }

  // Each entry's text with its stamp, as the dates file vouches for them.
  std::vector<std::pair<std::string, std::optional<EntryStamp>>> Wall() {
    const std::vector<WallEntryRecord> records = ListRecords<WallEntryRecord>("IBBS.WAL");
    const std::vector<std::optional<EntryStamp>> stamps = ReadEntryStamps("IBBS.WAL", 1, records);
    std::vector<std::pair<std::string, std::optional<EntryStamp>>> wall;
    for (size_t i = 0; i < records.size(); ++i)
      wall.emplace_back(Text(records[i].bytes), stamps[i]);
    return wall;
  }

  std::vector<std::string> Sent() {
    const SendReport report = SendQueued(config_, queue_, clock_);
    std::vector<std::string> sent;
    if (report.packet.empty())
      return sent;
    std::ifstream file(report.packet, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)),
                            std::istreambuf_iterator<char>());
    const PacketReading reading =
        ReadPacket(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    EXPECT_TRUE(reading.packet);
    for (const PackedMessage& message : reading.packet->messages)
      sent.push_back(std::string(ParseEchomailText(message.text).body.back()).substr(10));
    return sent;
  }

  std::vector<std::string> Leftovers() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.Path())) {
      const std::string name = entry.path().filename();
      if (name.starts_with(".scribble-"))
        names.push_back(name);
    }
    return names;
  }

  // The change, in a child that is killed at `stop`: removes the entries whose texts are in
  // `removed`.
  void RunChange(const std::set<std::string>& removed, const Removal& how,
                 std::optional<ChangeStep> stop) {
    const pid_t child = fork();
    if (child == 0) {
      try {
        RecordFileChange change("IBBS.WAL");
        change.SetStepHook([stop](ChangeStep step) {
          if (stop && step == *stop)
            kill(getpid(), SIGKILL);
        });
        const RecordSlots entries = change.Slots(WallEntryRecord::kSize);
        std::vector<size_t> kept;
        for (size_t i = 0; i < entries.size(); ++i) {
          if (removed.count(Text(entries[i])) == 0)
            kept.push_back(i);
        }
        change.ReplaceKeeping(entries, kept, how.removal, how.backup);
      } catch (...) {
        _exit(2);
      }
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    if (stop)
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    else
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }

  FixedUtcClock clock_{kNow, 3600};
  SharedWallQueue queue_{"IBBS.WAL", clock_};
};

TEST_F(ChangeStopTest, AChangeStoppedAtAnyStepLosesAndDoublesNothing) {
  const std::vector<StopCase> stops = {
      {ChangeStep::NewFileWritten, false}, {ChangeStep::DatesWritten, false},
      {ChangeStep::BackupKept, false},     {ChangeStep::Renamed, true},
      {ChangeStep::DatesRenamed, true},    {std::nullopt, true},
  };
  const std::vector<Removal> removals = {{"delete", EntryRemoval::Withdrawn, true},
                                         {"trim", EntryRemoval::Trimmed, false}};
  for (const Removal& how : removals) {
    for (const StopCase& c : stops) {
      if (!how.backup && c.stop == ChangeStep::BackupKept)
        continue;  // a trim keeps no backup
      SCOPED_TRACE(std::string(how.name) + " stopped at step " +
                   (c.stop ? std::to_string(static_cast<int>(*c.stop)) : "none"));
      for (const char* name : {"IBBS.WAL", "IBBS.WAL.DATES", "IBBS.WAL.BAK", "INTERBBS.QUE"})
        unlink(name);
      for (const std::string& packet : {config_.outbound + "/00010064.out"})
        unlink(packet.c_str());
      Write("Sysop", "sysop one", 0, false);
      Write("Anna", "caller a", 1, true);
      Write("Sysop", "sysop two", 2, false);
      Write("Bob", "caller b", 3, true);
      Write("Cy", "caller c", 4, true);
      const auto before = Wall();
      std::map<std::string, EntryStamp> stamp_of;
      for (const auto& [text, stamp] : before) {
        ASSERT_TRUE(stamp) << text;
        stamp_of[text] = *stamp;
      }

      RunChange({"sysop one", "caller a", "caller b"}, how, c.stop);
      // The next to take the wall's lock: a change that changes nothing, then a caller.
      { const RecordFileChange next("IBBS.WAL"); }
      Write("Dee", "after", 5, true);
      EXPECT_EQ(Leftovers(), std::vector<std::string>{});

      const auto after = Wall();
      std::vector<std::string> texts;
      std::set<uint64_t> serials;
      for (const auto& [text, stamp] : after) {
        texts.push_back(text);
        ASSERT_TRUE(stamp) << text << " lost its stamp";
        serials.insert(stamp->serial);
        if (text != "after") {
          EXPECT_EQ(*stamp, stamp_of[text]) << text;
        }
      }
      EXPECT_EQ(serials.size(), after.size()) << "a serial doubled";
      const std::vector<std::string> made = {"sysop two", "caller c", "after"};
      const std::vector<std::string> unmade = {"sysop one", "caller a", "sysop two",
                                               "caller b",  "caller c", "after"};
      EXPECT_EQ(texts, c.made ? made : unmade);

      // Lines withdrawn before they went stay home; lines trimmed still go; each goes once.
      const bool withdrawn = c.made && how.removal == EntryRemoval::Withdrawn;
      const std::vector<std::string> all_sent = {"caller a", "caller b", "caller c", "after"};
      const std::vector<std::string> kept_sent = {"caller c", "after"};
      EXPECT_EQ(Sent(), withdrawn ? kept_sent : all_sent);
      EXPECT_EQ(Sent(), std::vector<std::string>{});
    }
  }
}

}  // namespace
}  // namespace scribble
