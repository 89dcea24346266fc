#include "ftn/ibbs_command.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>
#include <string>

#include "ftn/ftn_door_dir.h"
#include "ftn/shared_wall_queue.h"
#include "records/record_file.h"

namespace scribble {
namespace {

using scribble::testing::FtnDoorDir;

class IbbsCommandTest : public FtnDoorDir {
 protected:
  int Run(const std::string& command) {
    out_.str("");
    err_.str("");
    return RunIbbsCommand({command}, out_, err_, log_, clock_);
  }
  std::string Config(const std::string& inbound) const {
    return "Address 21:1/101\nBbsName Board A\nUplink 21:1/100\nPassword SECRET\n"
           "Outbound " +
           config_.outbound + "\nInbound " + inbound + "\nArea FSX_DAT\nWall IBBS.WAL\n";
  }

  FixedUtcClock clock_{1798183800, 0};
  NoActivityLog log_;
  std::ostringstream out_, err_;
};

TEST_F(IbbsCommandTest, CheckNamesTheLinesOfPlacesThatAreNotThere) {
  dir_.Write("INTERBBS.CFG", Config(dir_.File("nowhere")));
  EXPECT_EQ(Run("check"), 1);
  EXPECT_EQ(err_.str(),
            "INTERBBS.CFG line 6: Inbound names a directory that does not exist\n"
            "INTERBBS.CFG line 8: Wall is neither MAIN.WAL nor a wall WALLS.DAT lists\n"
            "INTERBBS.CFG: 2 problems: no wall is shared\n");

  dir_.Write("INTERBBS.CFG", Config(config_.inbound));
  AppendRecord(kWallDirectoryFile, WallDirectoryRecord("InterBBS Wall", "IBBS    .WAL").bytes);
  EXPECT_EQ(Run("check"), 0) << err_.str();
  EXPECT_EQ(out_.str(),
            "INTERBBS.CFG is right: IBBS.WAL is shared in FSX_DAT as 21:1/101, through "
            "21:1/100\n");
  EXPECT_EQ(out_.str().find("SECRET"), std::string::npos);
}

TEST_F(IbbsCommandTest, SyncTossesThenSendsAndSaysWhatItDid) {
  dir_.Write("INTERBBS.CFG", Config(config_.inbound));
  EXPECT_EQ(Run("sync"), 0) << err_.str();
  EXPECT_EQ(out_.str(),
            "toss: 0 packets, 0 entries added, 0 duplicate(s), 0 of our own, 0 other message(s) "
            "skipped\n"
            "send: nothing queued\n");
  // An outbound that is gone: the reason, and status 1.
  rmdir("outb");
  SystemUtcClock system_clock;
  SharedWallQueue queue("IBBS.WAL", system_clock);
  AppendRecord("IBBS.WAL", WallEntryRecord("Anna", "queued").bytes, &queue);
  EXPECT_EQ(Run("send"), 1);
  EXPECT_NE(err_.str().find("scribset: cannot "), std::string::npos) << err_.str();
  EXPECT_EQ(Run("toss"), 0);
  EXPECT_EQ(Run("mail"), 2);
  EXPECT_EQ(err_.str(), kIbbsUsage);
}

}  // namespace
}  // namespace scribble
