#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "ftn/bundle.h"
#include "ftn/bundle_fixtures.h"
#include "ftn/ibbs_tosser.h"
#include "ftn/toss_fixture.h"
#include "support/process.h"

namespace scribble {
namespace {

using scribble::testing::FixtureBytes;
using scribble::testing::FixturePacket;
using scribble::testing::IbbsTossTest;
using scribble::testing::LinkMember;
using scribble::testing::Member;
using scribble::testing::Names;
using scribble::testing::Numbered;
using scribble::testing::NumberedLines;
using scribble::testing::Oneliner;
using scribble::testing::PacketOf;
using scribble::testing::ProcessOptions;
using scribble::testing::RunProgram;
using scribble::testing::ZerosMember;
using scribble::testing::ZipBytes;

TEST(BundleTest, BundlesAreToldByTheirDayAndNumber) {
  for (const char* name : {"0badf00d.su0", "0BADF00D.MO1", "x.fra", "00000001.th9", "a.wez"})
    EXPECT_TRUE(IsBundleName(name)) << name;
  for (const char* name :
       {"0badf00d.pkt", ".su0", "0badf00d.xx0", "0badf00d.su", "a.su00", "a.su-", "su0"})
    EXPECT_FALSE(IsBundleName(name)) << name;
}

class IbbsBundleTest : public IbbsTossTest {
 protected:
  std::string Packet(int first, int count) { return FixtureBytes(Numbered(first, count)); }
};

// A bundle as Debian's zip packs it: its packets are tossed, the rest of it left out, and
// the bundle goes.
TEST_F(IbbsBundleTest, ABundleZipMadeIsTossed) {
  const std::string zip = "/usr/bin/zip";
  if (access(zip.c_str(), X_OK) != 0)
    GTEST_SKIP() << "zip is not installed (scripts/install-deps installs it)";
  mkdir("pack", 0755);
  dir_.Write("pack/00000001.pkt", Packet(1, 3));
  dir_.Write("pack/00000002.PKT", Packet(4, 2));
  dir_.Write("pack/readme.txt", "not a packet");
  ProcessOptions options;
  options.directory = dir_.File("pack");
  const auto zipped = RunProgram(
      zip, {"-q", dir_.File("in/0badf00d.su0"), "00000001.pkt", "00000002.PKT", "readme.txt"},
      options);
  ASSERT_EQ(zipped.exit_code, 0) << zipped.err;

  const TossReport report = TossInbound(config_);
  EXPECT_EQ(report.bundles, 1);
  EXPECT_EQ(report.packets, 2);
  EXPECT_EQ(report.entries, 5);
  EXPECT_EQ(report.notes,
            std::vector<std::string>{config_.inbound + "/0badf00d.su0: readme.txt: not a packet, "
                                                       "left out"});
  EXPECT_EQ(Wall(), NumberedLines(1, 5));
  EXPECT_TRUE(Names("in").empty());
  EXPECT_TRUE(Names("unpacked").empty());
}

// Bundles made to harm: no name a bundle gives is followed as a path, no link in it is made,
// and one that unpacks past the caps, is damaged or of another kind goes aside whole with
// none of its packets tossed.
TEST_F(IbbsBundleTest, HostileBundlesAreReadSafelyOrSetAsideWhole) {
  dir_.Write("secret.txt", "the sysop's own");
  const std::string good = Packet(1, 1);
  const std::string whole = ZipBytes({Member("a.pkt", good), Member("b.pkt", Packet(2, 1))});
  struct Case {
    std::string name;
    std::string bytes;
    std::string outcome;  // the reason it went aside, or empty when it was tossed
    std::vector<std::string> wall;
    std::string note = "";
  };
  const std::vector<Case> cases = {
      {"paths.mo1",
       ZipBytes({Member("../x.pkt", good), Member("/tmp/abs.pkt", Packet(2, 1)),
                 Member("sub/dir/y.pkt", Packet(3, 1))}),
       "", NumberedLines(1, 3)},
      {"link.tu0", ZipBytes({LinkMember("link.pkt", "../secret.txt"), Member("a.pkt", good)}), "",
       NumberedLines(1, 1), "link.pkt: not a plain file (a link or a device), left out"},
      {"bomb.we0",
       ZipBytes({Member("a.pkt", good), ZerosMember("bomb.pkt", 40u << 20)}),
       "a packet in it unpacks to more than 16 MiB",
       {}},
      {"many.th0",
       ZipBytes({ZerosMember("1.pkt", 15u << 20), ZerosMember("2.pkt", 15u << 20),
                 ZerosMember("3.pkt", 15u << 20), ZerosMember("4.pkt", 15u << 20),
                 ZerosMember("5.pkt", 15u << 20)}),
       "its packets unpack to more than 64 MiB",
       {}},
      {"cut.fr0", whole.substr(0, whole.size() / 2), "damaged: ", {}},
      {"old.sa0",
       std::string("\x60\xEA", 2) + std::string(100, 'x'),
       "not a ZIP archive (bundles of ARC, ARJ, LZH and the like are not read)",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* file : {"IBBS.WAL", "INTERBBS.DUP"})
      unlink(file);
    dir_.Write("in/" + c.name, c.bytes);
    const TossReport report = TossInbound(config_);
    EXPECT_EQ(Wall(), c.wall);
    if (c.outcome.empty()) {
      EXPECT_TRUE(report.refused.empty());
      EXPECT_EQ(report.bundles, 1);
    } else {
      ASSERT_EQ(report.refused.size(), 1u);
      EXPECT_EQ(report.refused[0].packet, "bad/" + c.name);
      EXPECT_EQ(report.refused[0].reason.substr(0, c.outcome.size()), c.outcome);
    }
    if (!c.note.empty()) {
      ASSERT_EQ(report.notes.size(), 1u);
      EXPECT_EQ(report.notes[0], config_.inbound + "/" + c.name + ": " + c.note);
    }
    EXPECT_TRUE(Names("in").empty());
    EXPECT_TRUE(Names("unpacked").empty());
    // Nothing of the bundles' own naming was made, here or above.
    EXPECT_EQ(access("x.pkt", F_OK), -1);
    EXPECT_EQ(access("../x.pkt", F_OK), -1);
    EXPECT_EQ(access("/tmp/abs.pkt", F_OK), -1);
    EXPECT_EQ(access("link.pkt", F_OK), -1);
    EXPECT_EQ(access("sub", F_OK), -1);
  }
}

// A bundle's packet refused on its own goes aside under the bundle's name; the rest of the
// bundle is tossed, and the bundle goes.
TEST_F(IbbsBundleTest, ARefusedPacketOfABundleGoesAsideAlone) {
  FixturePacket wrong = Numbered(10, 1);
  wrong.password = "GUESS";
  FixturePacket elsewhere = Numbered(11, 1);
  elsewhere.dest_node = 999;
  dir_.Write("in/0badf00d.su0",
             ZipBytes({Member("good.pkt", Packet(1, 2)), Member("wrong.pkt", FixtureBytes(wrong)),
                       Member("../\x1b[2J.pkt", FixtureBytes(elsewhere))}));
  const TossReport report = TossInbound(config_);
  EXPECT_EQ(Wall(), NumberedLines(1, 2));
  ASSERT_EQ(report.refused.size(), 2u);
  EXPECT_EQ(report.refused[0].packet, "bad/0badf00d.su0-wrong.pkt");
  EXPECT_EQ(report.refused[0].reason, "wrong password");
  EXPECT_EQ(report.refused[1].packet, "bad/0badf00d.su0-__2J.pkt");
  EXPECT_EQ(report.refused[1].reason, "addressed to 21:1/999, not to this board");
  EXPECT_TRUE(Names("in").empty());
  struct stat info {};
  ASSERT_EQ(stat("bad/0badf00d.su0-wrong.pkt", &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// The bundle goes only after its packets are tossed: a toss stopped at any step leaves it,
// or its entries, so that the next toss puts each message on the wall once.
TEST_F(IbbsBundleTest, ABundleOfATossStoppedAtAnyStepIsTossedOnce) {
  for (const TossStep stop : {TossStep::KeysNoted, TossStep::EntriesWritten, TossStep::KeysKept,
                              TossStep::PacketsGone, TossStep::Done}) {
    SCOPED_TRACE(static_cast<int>(stop));
    for (const char* file : {"IBBS.WAL", "INTERBBS.DUP"})
      unlink(file);
    dir_.Write("in/0badf00d.su0",
               ZipBytes({Member("a.pkt", Packet(1, 300)), Member("b.pkt", Packet(301, 5))}));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      TossInbound(config_, [stop](TossStep step) {
        if (step == stop)
          _exit(0);
      });
      _exit(1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(Names("in").empty(), stop >= TossStep::PacketsGone);
    TossInbound(config_);
    EXPECT_TRUE(Wall() == NumberedLines(1, 305));
    EXPECT_TRUE(Names("in").empty());
    EXPECT_TRUE(Names("unpacked").empty());
  }
}

}  // namespace
}  // namespace scribble
