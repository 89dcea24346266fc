// The InterBBS wall run for real: a caller on board A writes on the shared wall through the
// door, `scribset ibbs send` puts it in A's outbound, binkd carries it over loopback to board
// B, and `scribset ibbs toss` puts it on B's wall; nothing comes back to A.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ftn/echomail.h"
#include "ftn/packet.h"
#include "ftn/packet_fixtures.h"
#include "records/record_file.h"
#include "support/door_driver.h"
#include "support/process.h"
#include "support/wall_files.h"

namespace scribble {
namespace {

using scribble::testing::Caller;
using scribble::testing::CallerDropFile;
using scribble::testing::DoorProcess;
using scribble::testing::ProcessOptions;
using scribble::testing::ProcessResult;
using scribble::testing::PtyProcess;
using scribble::testing::RunProgram;
using scribble::testing::TempDir;
using scribble::testing::WriteLine;
using scribble::testing::WriteOutcome;

// SCRIBSET_PATH is a macro that has to be set at compile time; it names the scribset binary which
// these tests start as a separate process.
const std::string kScribset = SCRIBSET_PATH;
const std::string kBinkd = "/usr/sbin/binkd";
constexpr std::string_view kMainMenu = scribble::testing::kMainMenuShown;

ProcessResult Ibbs(const std::string& directory, const std::string& command) {
  ProcessOptions options;
  options.directory = directory;
  return RunProgram(kScribset, {"ibbs", command}, options);
}

// The error_code form of directory_iterator does not throw: a directory that cannot be opened
// gives an empty list. An empty() check on the result therefore holds for a missing directory as
// well as for an empty one. Directory order is unspecified, so the names are sorted before tests
// compare them with a fixed list.
std::vector<std::string> Names(const std::string& path) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(path, error))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A port on 127.0.0.1 that nothing listens on just now.
int FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // sin_port is still zero from the initialiser, which asks the kernel to choose an unused port;
  // getsockname then reads the chosen number back into the same structure. The socket is closed
  // before returning, so that binkd can bind the port itself.
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), length), 0);
  EXPECT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
  close(fd);
  return ntohs(address.sin_port);
}

bool Listening(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return connected;
}

// Puts a newline after each line, the last one included, so the configuration files built from it
// end with a complete line.
std::string Lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines)
    text += line + "\n";
  return text;
}

// One board: its door directory, and its mailer's outbound, inbounds and configuration.
struct Board {
  // Makes the directories and writes the configuration of the mailer and of the door from the same
  // values, so that the two agree on address, peer, password, outbound and inbound. The members
  // hold path strings, not the directory itself, so the TempDir passed in must outlive the Board.
  Board(const TempDir& root, const std::string& name, int node, int peer_node, int port,
        int peer_port)
      : door(root.File(name + "/door")),
        outbound(root.File(name + "/outb")),
        inbound(root.File(name + "/in")),
        binkd_config(root.File(name + "/binkd.cfg")) {
    // mkdir makes one level at a time, so the empty part, which is the board's own directory, has
    // to come before the directories inside it.
    for (const char* part : {"", "/door", "/outb", "/in", "/insecure", "/tmp"})
      mkdir(root.File(name + part).c_str(), 0755);
    const std::string address = "21:1/" + std::to_string(node);
    const std::string peer = "21:1/" + std::to_string(peer_node);
    // The domain line ties fsxnet and zone 21 to the same outbound directory that INTERBBS.CFG
    // names below, which is how a packet written by `send` is found by binkd with no step between
    // them. The node line gives the peer's loopback port, so no nodelist or name lookup is needed,
    // and ends with the session password that both boards share.
    root.Write(
        name + "/binkd.cfg",
        Lines({"domain fsxnet " + outbound + " 21", "address " + address + "@fsxnet",
               "sysname \"Board " + name + "\"", "sysop \"Sysop " + name + "\"",
               "location \"Loopback\"", "nodeinfo 115200,TCP,BINKP",
               "iport " + std::to_string(port), "inbound " + inbound,
               "inbound-nonsecure " + root.File(name + "/insecure"),
               "temp-inbound " + root.File(name + "/tmp"),
               "node " + peer + "@fsxnet 127.0.0.1:" + std::to_string(peer_port) + " SECRET"}));
    // Uplink is the other board, so each of the two boards sends to its peer. Wall names the one
    // file that is shared, and Area is the echo that carries it.
    root.Write(name + "/door/INTERBBS.CFG",
               Lines({"Address   " + address, "BbsName   Board " + name, "Uplink    " + peer,
                      "Password  SECRET", "Outbound  " + outbound, "Inbound   " + inbound,
                      "Area      FSX_DAT", "Wall      MAIN.WAL"}));
  }

  std::string door;
  std::string outbound;
  std::string inbound;
  std::string binkd_config;
};

// Reads the entries of MAIN.WAL and fails the test if the file is not whole. The check is an
// EXPECT, so the entries read are still returned and the caller's own comparison runs too.
std::vector<WallEntryRecord> WallOf(const std::string& door) {
  std::vector<WallEntryRecord> entries;
  EXPECT_TRUE(scribble::testing::WallFileIsWhole(door + "/MAIN.WAL", &entries));
  return entries;
}

TEST(InterBbsEndToEnd, ALineWrittenOnBoardAReachesBoardBOverBinkd) {
  if (access(kBinkd.c_str(), X_OK) != 0)
    GTEST_SKIP() << "binkd is not installed (scripts/install-deps installs it)";
  TempDir root;
  // The ports are passed crosswise below: the port A listens on is the one B dials, and the
  // reverse. The node numbers cross in the same way, so A is 21:1/101 with uplink 21:1/100, and B
  // is 21:1/100 with uplink 21:1/101.
  const int port_a = FreePort(), port_b = FreePort();
  const Board a(root, "A", 101, 100, port_a, port_b);
  const Board b(root, "B", 100, 101, port_b, port_a);
  // Checking the configuration first separates a mistake in the generated INTERBBS.CFG from a
  // failure of the door or of `send` later on.
  ASSERT_EQ(Ibbs(a.door, "check").exit_code, 0);

  {
    root.Write("A/door/DORINFO1.DEF", CallerDropFile());
    DoorProcess door(a.door, {"DORINFO1.DEF"});
    // The caller belongs to the DoorProcess, so this reference is good only inside the block. The
    // block also ends the door before `send` runs.
    Caller& caller = *door.caller;
    ASSERT_TRUE(caller.WaitFor(kMainMenu)) << caller.Received();
    ASSERT_EQ(WriteLine(caller, "Hello from board A"), WriteOutcome::Done);
    // The menu coming back shows that the door has finished with the line; only then is the key
    // that quits sent.
    ASSERT_TRUE(caller.WaitFor(kMainMenu));
    caller.Send("q");
    EXPECT_EQ(door.Wait(), 0);
  }
  const ProcessResult sent = Ibbs(a.door, "send");
  ASSERT_EQ(sent.exit_code, 0) << sent.err;
  // The file name follows the outbound convention of BinkleyTerm-style mailers: net and node as
  // four hexadecimal digits each. For 21:1/100, net 1 gives 0001 and node 100 gives 0064, hence
  // 00010064.out. binkd finds the packet by this name, so a different spelling would leave it
  // lying in the outbound.
  EXPECT_EQ(sent.out, "send: 1 entry for 21:1/100 in " + a.outbound + "/00010064.out\n");
  // The password goes into the packet but must not be shown in what the command prints.
  EXPECT_EQ(sent.out.find("SECRET"), std::string::npos);
  ASSERT_EQ(Names(a.outbound), std::vector<std::string>{"00010064.out"});

  // B's mailer serves; A's polls it once and quits when the outbound is empty.
  PtyProcess server(kBinkd, {"-s", b.binkd_config});
  // binkd needs some time to open its port, and a poll made before that would fail. The loop tries
  // every 20 ms for up to 30 seconds, on the steady clock so that a change of the system time
  // cannot shorten or stretch the wait.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!Listening(port_b) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // The server's output is collected here just for the failure case, so that the assertion below
  // can print it.
  if (!Listening(port_b))
    server.Drain();
  ASSERT_TRUE(Listening(port_b)) << server.Output();
  // The poll is a whole mailer session between two processes, so it gets a limit of 60 seconds of
  // its own.
  ProcessOptions poll_options;
  poll_options.timeout = std::chrono::seconds(60);
  const ProcessResult poll =
      RunProgram(kBinkd, {"-p", "-P", "21:1/100@fsxnet", a.binkd_config}, poll_options);
  ASSERT_EQ(poll.exit_code, 0) << poll.out << poll.err;
  // The packet has to have moved, not merely been copied: it is gone from A's outbound and exactly
  // one file lies in B's inbound. A packet left behind in A's outbound would go out again at the
  // next poll.
  EXPECT_TRUE(Names(a.outbound).empty()) << poll.out << poll.err;
  ASSERT_EQ(Names(b.inbound).size(), 1u) << poll.out << poll.err;

  const ProcessResult tossed = Ibbs(b.door, "toss");
  ASSERT_EQ(tossed.exit_code, 0) << tossed.err;
  // The whole line is compared, so each counter is pinned: the one entry is new, and it is counted
  // neither as a duplicate nor as B's own.
  EXPECT_EQ(tossed.out,
            "toss: 1 packet, 1 entry added, 0 duplicate(s), 0 of our own, 0 other message(s) "
            "skipped\n");
  const std::vector<WallEntryRecord> wall_b = WallOf(b.door);
  ASSERT_EQ(wall_b.size(), 1u);
  // The toss joins the writer's name and the name of the sending board with " @ ". On A's own wall
  // the same line stands under the plain name, as the last check of this test shows.
  EXPECT_EQ(wall_b[0], WallEntryRecord("Anna Graff @ Board A", "Hello from board A"));
  EXPECT_TRUE(Names(b.inbound).empty());

  // The entry came from the network: B's send has nothing for A.
  const ProcessResult back = Ibbs(b.door, "sync");
  // `sync` tosses and then sends, and prints a line for each, so the text of the send is searched
  // for within the output instead of being compared with all of it.
  EXPECT_EQ(back.exit_code, 0) << back.err;
  EXPECT_NE(back.out.find("send: nothing queued\n"), std::string::npos) << back.out;
  EXPECT_TRUE(Names(b.outbound).empty());
  EXPECT_EQ(WallOf(a.door),
            (std::vector<WallEntryRecord>{WallEntryRecord("Anna Graff", "Hello from board A")}));
}

// A packet from a writer that is not ours: crashwrite, from Debian's crashmail.
TEST(InterBbsEndToEnd, APacketCrashwriteWroteIsTossed) {
  const std::string crashwrite = "/usr/bin/crashwrite";
  if (access(crashwrite.c_str(), X_OK) != 0)
    GTEST_SKIP() << "crashwrite is not installed (scripts/install-deps installs crashmail)";
  TempDir root;
  // No mailer runs in this test, so the two ports merely fill in binkd.cfg. This B is 21:1/101
  // with uplink 21:1/100, the other way round from the test above.
  const Board b(root, "B", 101, 100, FreePort(), FreePort());
  // The body carries the three labelled lines that a toss reads. "|14" is a colour code, there to
  // show that it does not reach the wall: "Written by |14crashwrite" is expected as "Written by
  // crashwrite".
  root.Write("body.txt",
             "Author: Zed Zebra\nSource: Crash BBS\nOneliner: Written by |14crashwrite\n");
  ProcessOptions options;
  options.directory = root.Path();
  // The message and the packet have different senders. The oneliner was written at 21:1/102, while
  // the packet comes from 21:1/100, which is B's uplink, and carries the password agreed with it.
  // This is how mail looks that a hub passes on from another node.
  const ProcessResult written = RunProgram(
      crashwrite,
      {"DIR",         b.inbound,   "FROMNAME",  "Zed Zebra", "FROMADDR", "21:1/102",
       "TONAME",      "IBBS1LINE", "TOADDR",    "21:1/101",  "SUBJECT",  "InterBBS Oneliner",
       "AREA",        "FSX_DAT",   "ORIGIN",    "Crash BBS", "TEXT",     root.File("body.txt"),
       "PKTFROMADDR", "21:1/100",  "PKTTOADDR", "21:1/101",  "PASSWORD", "SECRET"},
      options);
  ASSERT_EQ(written.exit_code, 0) << written.out << written.err;
  ASSERT_EQ(Names(b.inbound).size(), 1u);

  const ProcessResult tossed = Ibbs(b.door, "toss");
  ASSERT_EQ(tossed.exit_code, 0) << tossed.err;
  // The name comes from Author and Source in the body, joined in the same form as for a line
  // written by another scribset.
  EXPECT_EQ(WallOf(b.door), (std::vector<WallEntryRecord>{WallEntryRecord(
                                "Zed Zebra @ Crash BBS", "Written by crashwrite")}));
  EXPECT_TRUE(Names(b.inbound).empty());
}

// The door as a point of the board's own tosser: `send` writes a plain packet into the
// tosser's inbound, and crashmail, a tosser not ours, takes it into its FSX_DAT area; a
// oneliner from another node that crashmail exports to the door's point, into the door's
// inbound, is tossed onto the wall. crashmail puts every link's packets in one directory, so
// the door also finds those for the other node there, and leaves them alone.
TEST(InterBbsEndToEnd, ThePacketDirSetUpWithCrashmailAsTheBoardsTosser) {
  const std::string crashmail = "/usr/bin/crashmail";
  if (access(crashmail.c_str(), X_OK) != 0)
    GTEST_SKIP() << "crashmail is not installed (scripts/install-deps installs it)";
  TempDir root;
  // Parents stand before their children in the list, since mkdir does not make missing levels.
  for (const char* part :
       {"door", "door/in", "in", "outb", "tmp", "msg", "msg/FSX_DAT", "msg/BAD", "msg/NETMAIL"})
    mkdir(root.File(part).c_str(), 0755);
  // The door is point 7 of 21:1/100 and has the board's own node as its uplink. PacketDir stands
  // here in place of Outbound: the packet is put as it is into a directory, and that directory is
  // the inbound of crashmail.
  root.Write(
      "door/INTERBBS.CFG",
      Lines({"Address   21:1/100.7", "BbsName   Board A", "Uplink    21:1/100",
             "Password  DOORPASS", "PacketDir " + root.File("in"),
             "Inbound   " + root.File("door/in"), "Area      FSX_DAT", "Wall      MAIN.WAL"}));
  // The directories mirror those of INTERBBS.CFG: INBOUND is the door's PacketDir, and PACKETDIR
  // is the door's Inbound. The password for 21:1/100.7 has to be the door's DOORPASS, while
  // 21:1/102 has another one. EXPORT stands after the FSX_DAT area and names the links which
  // receive its messages.
  root.Write(
      "crashmail.prefs",
      Lines({"SYSOP \"Sysop\"", "LOGFILE \"" + root.File("crashmail.log") + "\"",
             "DUPEFILE \"" + root.File("dupes") + "\" 200", "DEFAULTZONE 21",
             "INBOUND \"" + root.File("in") + "\"", "OUTBOUND \"" + root.File("outb") + "\"",
             "TEMPDIR \"" + root.File("tmp") + "\"", "CREATEPKTDIR \"" + root.File("tmp") + "\"",
             // Packets for the links, the door's point among them, go to the door's inbound.
             "PACKETDIR \"" + root.File("door/in") + "\"", "AKA 21:1/100",
             "NODE 21:1/100.7 \"\" \"DOORPASS\"", "NODE 21:1/102.0 \"\" \"OTHER\"",
             "NETMAIL \"NETMAIL\" 21:1/100 MSG \"" + root.File("msg/NETMAIL") + "\"",
             "AREA \"BAD\" 21:1/100 MSG \"" + root.File("msg/BAD") + "\"",
             "AREA \"FSX_DAT\" 21:1/100 MSG \"" + root.File("msg/FSX_DAT") + "\"",
             "EXPORT 21:1/100.7 21:1/102.0"}));
  {
    root.Write("door/DORINFO1.DEF", CallerDropFile());
    DoorProcess door(root.File("door"), {"DORINFO1.DEF"});
    ASSERT_TRUE(door.caller->WaitFor(kMainMenu));
    ASSERT_EQ(WriteLine(*door.caller, "Hello to the tosser"), WriteOutcome::Done);
    // Waiting for the menu makes sure the line is written before the door is told to quit, so
    // `send` has it to send.
    ASSERT_TRUE(door.caller->WaitFor(kMainMenu));
    door.caller->Send("q");
    EXPECT_EQ(door.Wait(), 0);
  }
  const ProcessResult sent = Ibbs(root.File("door"), "send");
  ASSERT_EQ(sent.exit_code, 0) << sent.err;
  // Exactly one packet must lie in crashmail's inbound before it runs; otherwise the empty inbound
  // checked afterwards would prove nothing.
  ASSERT_EQ(Names(root.File("in")).size(), 1u);

  ProcessOptions options;
  options.directory = root.Path();
  const ProcessResult tossed =
      RunProgram(crashmail, {"TOSS", "SETTINGS", root.File("crashmail.prefs")}, options);
  EXPECT_EQ(tossed.exit_code, 0) << tossed.out << tossed.err;
  // crashmail has taken the packet, and the empty BAD area shows that it did not set the message
  // aside there. The message must then be the single one stored under FSX_DAT.
  EXPECT_TRUE(Names(root.File("in")).empty()) << tossed.out;
  EXPECT_TRUE(Names(root.File("msg/BAD")).empty()) << tossed.out;
  const std::vector<std::string> stored = Names(root.File("msg/FSX_DAT"));
  ASSERT_EQ(stored.size(), 1u) << tossed.out;
  const std::string message = root.Read("msg/FSX_DAT/" + stored[0]);
  // The lines are looked for one by one because the stored file also holds a header and other
  // control lines. Body lines are matched with their closing carriage return, so a longer text
  // would not pass. The MSGID is matched up to the blank after the address, which leaves its
  // serial open. In "\x01MSGID" the escape ends before M, as M is no hexadecimal digit.
  for (const std::string_view line :
       {"\x01MSGID: 21:1/100.7 ", "Author: Anna Graff\r", "Source: Board A\r",
        "Oneliner: Hello to the tosser\r", " * Origin: Board A (21:1/100.7)\r"})
    EXPECT_NE(message.find(line), std::string::npos) << line;

  root.Write("body.txt", "Author: Zed Zebra\nSource: Other BBS\nOneliner: Hello, point\n");
  // This packet comes straight from 21:1/102 to the board's node, so packet and message have the
  // same sender and the password is that link's OTHER, not the door's.
  const ProcessResult written = RunProgram(
      "/usr/bin/crashwrite",
      {"DIR",         root.File("in"), "FROMNAME",  "Zed Zebra", "FROMADDR", "21:1/102",
       "TONAME",      "IBBS1LINE",     "TOADDR",    "21:1/100",  "SUBJECT",  "InterBBS Oneliner",
       "AREA",        "FSX_DAT",       "ORIGIN",    "Other BBS", "TEXT",     root.File("body.txt"),
       "PKTFROMADDR", "21:1/102",      "PKTTOADDR", "21:1/100",  "PASSWORD", "OTHER"},
      options);
  ASSERT_EQ(written.exit_code, 0) << written.out << written.err;
  // The same TOSS command now takes the message in and exports it to the door's point, which puts
  // a packet into door/in for the toss that follows.
  const ProcessResult exported =
      RunProgram(crashmail, {"TOSS", "SETTINGS", root.File("crashmail.prefs")}, options);
  EXPECT_EQ(exported.exit_code, 0) << exported.out << exported.err;
  const ProcessResult door_toss = Ibbs(root.File("door"), "toss");
  EXPECT_EQ(door_toss.exit_code, 0) << door_toss.err;
  // Both lines are expected in the order in which they came: the caller's own under the plain
  // name, then the one from the network with its board. The door's inbound is not expected to be
  // empty here, because the packets for 21:1/102 stay in it.
  EXPECT_EQ(
      WallOf(root.File("door")),
      (std::vector<WallEntryRecord>{WallEntryRecord("Anna Graff", "Hello to the tosser"),
                                    WallEntryRecord("Zed Zebra @ Other BBS", "Hello, point")}))
      << door_toss.out;
}

// Doors writing on the shared wall and killed at random moments, with `send` run while they
// write: every line on the wall goes out exactly once, and nothing goes out that is not on
// the wall.
TEST(InterBbsEndToEnd, DoorsKilledWhileWritingSendEachLineOnTheWallOnce) {
  // Four doors in each of three rounds give twelve killed processes. `send` runs once before each
  // kill and once more at the end, thirteen times in all.
  constexpr int kDoors = 4;
  constexpr int kRounds = 3;
  TempDir dir;
  mkdir(dir.File("pkt").c_str(), 0755);
  mkdir(dir.File("in").c_str(), 0755);
  // With PacketDir each packet stays in a directory that no mailer empties, so at the end all that
  // was ever sent can be read back and compared with the wall.
  dir.Write("INTERBBS.CFG", Lines({"Address 21:1/101", "BbsName Board A", "Uplink 21:1/100",
                                   "Password SECRET", "PacketDir " + dir.File("pkt"),
                                   "Inbound " + dir.File("in"), "Area FSX_DAT", "Wall MAIN.WAL"}));
  dir.Write("DORINFO1.DEF", CallerDropFile());
  // The seed is random, and the trace prints it when a check fails. It fixes the delays before the
  // kills, but not how the processes and threads are scheduled.
  const unsigned seed = std::random_device()();
  std::mt19937 random(seed);
  SCOPED_TRACE("seed " + std::to_string(seed));

  for (int round = 0; round < kRounds; ++round) {
    // The writer threads use this vector by reference, so it is filled completely before the first
    // of them starts and is not changed until all have been joined.
    std::vector<std::unique_ptr<DoorProcess>> doors;
    doors.reserve(kDoors);
    for (int d = 0; d < kDoors; ++d)
      doors.push_back(
          std::make_unique<DoorProcess>(dir.Path(), std::vector<std::string>{"DORINFO1.DEF"}));
    std::vector<std::thread> writers;
    writers.reserve(kDoors);
    for (int d = 0; d < kDoors; ++d) {
      // d and round are captured by value, because the loop variable d moves on while the thread
      // runs. Each thread works with the caller of its own door and with no other.
      writers.emplace_back([&doors, d, round] {
        Caller& caller = *doors[d]->caller;
        if (!caller.WaitFor(kMainMenu))
          return;
        for (int line = 0;; ++line) {
          const std::string text = "Round " + std::to_string(round) + " door " + std::to_string(d) +
                                   " line " + std::to_string(line);
          if (WriteLine(caller, text) != WriteOutcome::Done || !caller.WaitFor(kMainMenu))
            return;
        }
      });
    }
    // Each turn waits 50 to 600 ms, sends, and then kills one door, so the doors not yet killed
    // may be writing during the send. Door 0 is killed after one such wait and door 3 after four,
    // which spreads the kills over different stages of the writing.
    for (int d = 0; d < kDoors; ++d) {
      std::this_thread::sleep_for(
          std::chrono::milliseconds(std::uniform_int_distribution<int>(50, 600)(random)));
      const ProcessResult sent = Ibbs(dir.Path(), "send");
      EXPECT_EQ(sent.exit_code, 0) << sent.err;
      doors[d]->Signal(SIGKILL);
    }
    // The threads are joined before the doors are waited for and destroyed, as they still use the
    // callers inside them. The exit status is not checked, since a killed door has no normal one.
    for (std::thread& writer : writers)
      writer.join();
    for (auto& door : doors)
      door->Wait();
  }
  // With no writer left, this send picks up the lines that reached the wall after the last send of
  // the loop, or whose door was killed before one ran. Without it the two sides could rightly
  // differ.
  const ProcessResult last = Ibbs(dir.Path(), "send");
  EXPECT_EQ(last.exit_code, 0) << last.err;

  // Multisets keep repeats, so a line sent twice counts as two against one on the wall and the
  // comparison fails. Plain sets would hide that.
  std::multiset<std::string> on_wall, sent;
  for (const WallEntryRecord& entry : WallOf(dir.Path())) {
    std::string text = entry.EntryText();
    // Entry text may end in padding blanks, which the sent line is compared without. For a text of
    // blanks alone find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole string is
    // erased.
    text.erase(text.find_last_not_of(' ') + 1);
    on_wall.insert(text);
  }
  for (const std::string& name : Names(dir.File("pkt"))) {
    const std::string bytes = dir.Read("pkt/" + name);
    const PacketReading reading =
        ReadPacket(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    ASSERT_TRUE(reading.packet) << name << ": " << reading.error;
    for (const PackedMessage& message : reading.packet->messages) {
      const EchomailText text = ParseEchomailText(message.text);
      ASSERT_FALSE(text.body.empty());
      sent.insert(std::string(text.body.back().substr(std::string_view("Oneliner: ").size())));
    }
  }
  // Two empty collections would be equal as well, so at least one line must have been written for
  // the comparison to mean anything.
  EXPECT_GT(on_wall.size(), 0u);
  EXPECT_EQ(sent, on_wall);
  // The comparison above would also pass if a line stood twice on the wall and went out twice. The
  // set drops repeats, so equal sizes show that each line is there once.
  EXPECT_EQ(std::set<std::string>(on_wall.begin(), on_wall.end()).size(), on_wall.size());
}

// The sysop's `scribset post` on the shared wall goes out to the network as a caller's line
// does; a post on another wall stays at home.
TEST(InterBbsEndToEnd, ASysopsPostOnTheSharedWallIsSentToo) {
  TempDir dir;
  mkdir(dir.File("pkt").c_str(), 0755);
  mkdir(dir.File("in").c_str(), 0755);
  dir.Write("INTERBBS.CFG", Lines({"Address 21:1/101", "BbsName Board A", "Uplink 21:1/100",
                                   "Password SECRET", "PacketDir " + dir.File("pkt"),
                                   "Inbound " + dir.File("in"), "Area FSX_DAT", "Wall MAIN.WAL"}));
  ProcessOptions options;
  options.directory = dir.Path();
  EXPECT_EQ(RunProgram(kScribset, {"post", "MAIN", "Sysop", "Welcome to the shared wall"}, options)
                .exit_code,
            0);
  // The second wall is made by `add` with the short name LOCAL, which the next post uses.
  // INTERBBS.CFG names only MAIN.WAL, so this wall is not shared.
  EXPECT_EQ(RunProgram(kScribset, {"add", "Local Wall", "LOCAL"}, options).exit_code, 0);
  EXPECT_EQ(
      RunProgram(kScribset, {"post", "LOCAL", "Sysop", "Only for this board"}, options).exit_code,
      0);
  const ProcessResult sent = Ibbs(dir.Path(), "send");
  ASSERT_EQ(sent.exit_code, 0) << sent.err;
  // The body lines of all messages in all packets go into one list. A message that came from the
  // LOCAL wall would add its lines to it and break the exact comparison below.
  std::vector<std::string> bodies;
  for (const std::string& name : Names(dir.File("pkt"))) {
    const std::string bytes = dir.Read("pkt/" + name);
    const PacketReading reading =
        ReadPacket(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    ASSERT_TRUE(reading.packet) << name << ": " << reading.error;
    for (const PackedMessage& message : reading.packet->messages)
      for (const std::string_view line : ParseEchomailText(message.text).body)
        bodies.emplace_back(line);
  }
  EXPECT_EQ(bodies, (std::vector<std::string>{"Author: Sysop", "Source: Board A",
                                              "Oneliner: Welcome to the shared wall"}));
}

TEST(InterBbsEndToEnd, WithAWrongConfigurationTheDoorSharesNothingButRunsAsEver) {
  TempDir dir;
  // The second line is the faulty one: "nowhere" has no zone, net or node. The error is expected
  // to name the file, the line number and the key.
  dir.Write("INTERBBS.CFG", "Address 21:1/101\nUplink nowhere\n");
  const ProcessResult check = Ibbs(dir.Path(), "check");
  EXPECT_EQ(check.exit_code, 1);
  EXPECT_NE(check.err.find("INTERBBS.CFG line 2: Uplink is not an address"), std::string::npos)
      << check.err;
  // The message says which key is wrong without repeating the value that was given.
  EXPECT_EQ(check.err.find("nowhere"), std::string::npos) << check.err;
  dir.Write("DORINFO1.DEF", CallerDropFile());
  DoorProcess door(dir.Path(), {"DORINFO1.DEF"});
  ASSERT_TRUE(door.caller->WaitFor(kMainMenu));
  ASSERT_EQ(WriteLine(*door.caller, "Still here"), WriteOutcome::Done);
  ASSERT_TRUE(door.caller->WaitFor(kMainMenu));
  door.caller->Send("q");
  EXPECT_EQ(door.Wait(), 0);
  // The file is compared byte for byte with a single entry, so the faulty configuration must leave
  // no trace in what the door writes.
  EXPECT_EQ(dir.Read("MAIN.WAL"), scribble::testing::EntryBytes("Anna Graff", "Still here"));
  // No INTERBBS.QUE may appear either: with no wall shared, the door has nothing to note down for
  // sending.
  EXPECT_EQ(access(dir.File("INTERBBS.QUE").c_str(), F_OK), -1);
  // Unlike the door, `send` has nothing it can do without a valid configuration, so it fails with
  // exit code 1 and gives the reason.
  const ProcessResult send = Ibbs(dir.Path(), "send");
  EXPECT_EQ(send.exit_code, 1);
  EXPECT_NE(send.err.find("no wall is shared"), std::string::npos);
}

// --dir and --log stand before ibbs as before every command of scribset; a bundle Debian's
// zip made is tossed, and what toss and send did is in the activity log.
TEST(InterBbsEndToEnd, ABundleTossedFromAnotherDirectoryWithItsLog) {
  const std::string zip = "/usr/bin/zip";
  if (access(zip.c_str(), X_OK) != 0)
    GTEST_SKIP() << "zip is not installed (scripts/install-deps installs it)";
  TempDir root;
  for (const char* part : {"door", "in", "pkt", "pack"})
    mkdir(root.File(part).c_str(), 0755);
  root.Write("door/INTERBBS.CFG",
             Lines({"Address 21:1/101", "BbsName Board A", "Uplink 21:1/100", "Password SECRET",
                    "PacketDir " + root.File("pkt"), "Inbound " + root.File("in"), "Area FSX_DAT",
                    "Wall MAIN.WAL"}));
  scribble::testing::FixturePacket packet;
  // The two messages have MSGIDs of their own, "21:1/102 one" and "21:1/102 two", so the second is
  // not taken for a duplicate of the first.
  for (const std::string text : {"one", "two"})
    packet.messages.push_back({.text = scribble::testing::OnelinerFixtureText(
                                   "FSX_DAT", "21:1/102 " + text, "CP437 2", "Zed Zebra",
                                   "Other BBS", {"Bundled " + text})});
  root.Write("pack/00000001.pkt", scribble::testing::FixtureBytes(packet));
  ProcessOptions in_pack;
  in_pack.directory = root.File("pack");
  // zip runs inside pack so that the packet is stored under its bare name, without a directory. It
  // adds .zip only to an archive name that has no extension, so the bundle keeps its name
  // 0badf00d.su0.
  ASSERT_EQ(
      RunProgram(zip, {"-q", root.File("in/0badf00d.su0"), "00000001.pkt"}, in_pack).exit_code, 0);

  // The working directory is the root and not the door's directory, so --dir has to lead to the
  // configuration and the wall. The relative log name, by contrast, is taken from the working
  // directory: ibbs.log is read back from the root.
  ProcessOptions in_root;
  in_root.directory = root.Path();
  const ProcessResult synced = RunProgram(
      kScribset, {"--dir", root.File("door"), "--log", "ibbs.log", "ibbs", "sync"}, in_root);
  ASSERT_EQ(synced.exit_code, 0) << synced.err;
  // The line is kept in a variable because the same text is expected twice, on standard output and
  // in the log. The packet inside the bundle counts as a packet, and the bundle is counted
  // separately at the end.
  const std::string tossed =
      "toss: 1 packet, 2 entries added, 0 duplicate(s), 0 of our own, 0 other message(s) "
      "skipped, 1 bundle(s) unpacked";
  EXPECT_EQ(synced.out, tossed + "\nsend: nothing queued\n");
  EXPECT_EQ(
      WallOf(root.File("door")),
      (std::vector<WallEntryRecord>{WallEntryRecord("Zed Zebra @ Other BBS", "Bundled one"),
                                    WallEntryRecord("Zed Zebra @ Other BBS", "Bundled two")}));
  EXPECT_TRUE(Names(root.File("in")).empty());
  const std::string log = root.Read("ibbs.log");
  EXPECT_NE(log.find(" - \"scribset\" ibbs " + tossed + "\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" - \"scribset\" ibbs send: nothing queued\n"), std::string::npos) << log;
  // With --log the lines go to the named file instead of the door's own log, which must not even
  // be created.
  EXPECT_EQ(access(root.File("door/SCRIBBLE.LOG").c_str(), F_OK), -1);

  // Without --log the lines go to the door's own SCRIBBLE.LOG; --json goes with no ibbs.
  EXPECT_EQ(RunProgram(kScribset, {"--dir", root.File("door"), "ibbs", "toss"}, in_root).exit_code,
            0);
  // The earlier sync has emptied the inbound, so this toss finds 0 packets and still writes its
  // line to the log.
  EXPECT_NE(root.Read("door/SCRIBBLE.LOG").find("ibbs toss: 0 packets,"), std::string::npos);
  EXPECT_EQ(RunProgram(kScribset, {"--dir", root.File("door"), "--json", "ibbs", "toss"}, in_root)
                .exit_code,
            1);
}

// libarchive is loaded only when a bundle is read: the other commands run without it, and
// where it cannot be loaded the toss says so and the bundle waits in the inbound, whole, for
// the next toss.
TEST(InterBbsEndToEnd, ABundleWaitsWhereTheZipLibraryCannotBeLoaded) {
  const std::string zip = "/usr/bin/zip";
  if (access(zip.c_str(), X_OK) != 0)
    GTEST_SKIP() << "zip is not installed (scripts/install-deps installs it)";
  TempDir root;
  for (const char* part : {"door", "in", "pkt", "pack", "lib"})
    mkdir(root.File(part).c_str(), 0755);
  root.Write("door/INTERBBS.CFG",
             Lines({"Address 21:1/101", "BbsName Board A", "Uplink 21:1/100", "Password SECRET",
                    "PacketDir " + root.File("pkt"), "Inbound " + root.File("in"), "Area FSX_DAT",
                    "Wall MAIN.WAL"}));
  scribble::testing::FixturePacket packet;
  packet.messages.push_back(
      {.text = scribble::testing::OnelinerFixtureText("FSX_DAT", "21:1/102 one", "CP437 2",
                                                      "Zed Zebra", "Other BBS", {"Bundled"})});
  root.Write("pack/00000001.pkt", scribble::testing::FixtureBytes(packet));
  ProcessOptions in_pack;
  in_pack.directory = root.File("pack");
  // The bundle is a good one, made in the same way as in the test above, so the refusal below can
  // come only from the library.
  ASSERT_EQ(
      RunProgram(zip, {"-q", root.File("in/0badf00d.su0"), "00000001.pkt"}, in_pack).exit_code, 0);
  // The name found first is no library at all.
  root.Write("lib/libarchive.so.13", "not a library");

  ProcessOptions broken;
  // The dynamic loader searches LD_LIBRARY_PATH before the system directories, so it meets the
  // text file first and fails on it.
  broken.environment = {"LD_LIBRARY_PATH=" + root.File("lib")};
  // `walls` succeeds in the same broken environment. Were the library linked in the usual way, the
  // loader would stop the program before it reached main.
  EXPECT_EQ(RunProgram(kScribset, {"--dir", root.File("door"), "walls"}, broken).exit_code, 0);
  const ProcessResult refused =
      RunProgram(kScribset, {"--dir", root.File("door"), "--log", "-", "ibbs", "toss"}, broken);
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_NE(refused.err.find("cannot load libarchive.so.13: "), std::string::npos) << refused.err;
  // The bundle must still lie in the inbound under its own name, with nothing else beside it, and
  // nothing of it may be on the wall. That is what makes a second try possible.
  EXPECT_EQ(Names(root.File("in")), std::vector<std::string>{"0badf00d.su0"});
  EXPECT_TRUE(WallOf(root.File("door")).empty());

  // The same command without the changed environment finds the real library. It tosses the bundle
  // that was left, which shows that the failed run did not damage it or mark it as seen.
  const ProcessResult tossed =
      RunProgram(kScribset, {"--dir", root.File("door"), "--log", "-", "ibbs", "toss"});
  EXPECT_EQ(tossed.exit_code, 0) << tossed.err;
  EXPECT_EQ(WallOf(root.File("door")),
            std::vector<WallEntryRecord>{WallEntryRecord("Zed Zebra @ Other BBS", "Bundled")});
  EXPECT_TRUE(Names(root.File("in")).empty());
}

TEST(InterBbsEndToEnd, ACommandLineOfAnotherShapeGetsTheUsage) {
  TempDir dir;
  ProcessOptions options;
  options.directory = dir.Path();
  // `ibbs` without a command is a mistake in the command line and ends with exit code 2, apart
  // from the 1 that the tests above expect when a well-formed command fails.
  const ProcessResult none = RunProgram(kScribset, {"ibbs"}, options);
  EXPECT_EQ(none.exit_code, 2);
  EXPECT_NE(
      none.err.find("Usage: scribset [--dir DIR] [--log FILE|-] ibbs check | send | toss | sync"),
      std::string::npos);
  // A missing INTERBBS.CFG gets a plain statement on standard output, unlike a faulty one, which
  // is reported on standard error.
  EXPECT_EQ(Ibbs(dir.Path(), "check").out, "INTERBBS.CFG is absent: no wall is shared\n");
}

}  // namespace
}  // namespace scribble
