// What the door notes in the activity log: the sysop's keys and every way out of a call, on
// the whole door console on fakes.
#include "door/activity_events.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "door/door_fixture.h"
#include "support/recording_log.h"

namespace scribble {
namespace {

using testing::RecordingLog;

// Both functions are empty, so Alt-C and Alt-J return at once, and the "chat" and "shell" notes
// the test expects must come from the door itself.
class NoSysopFunctions final : public SysopFunctions {
 public:
  void SysopChat() override {}
  void SysopShell(KeySource) override {}
};

constexpr int32_t kStartTicks = 1000;

// A door console on fakes for a caller with 30 minutes, noting into `log`.
struct EventRig {
  explicit EventRig(const Session& caller) {
    door.SetActivityLog(log);
    door.Input().SetSysopFunctions(&functions);
    // The door is configured from a copy, so nothing it changes there can reach the caller's
    // session, which the test uses again for each case.
    Session session = caller;
    door.ConfigureDoor(session);
  }

  TestKit kit;
  TextScreen screen;
  NoDisplay display;
  ScriptedKeyboard keyboard;
  ManualTickClock clock{kStartTicks};
  // Members are built in the order they are declared, so the five fakes passed here must stay
  // above the door. The log and the sysop functions may come after it because the constructor body
  // hands them over once all members exist.
  Door door{kit, screen, display, keyboard, clock};
  RecordingLog log;
  NoSysopFunctions functions;
};

TEST(ActivityEventsTest, TheSysopsKeysAndEachWayOutAreNoted) {
  // Each run must end in DoorExit, and events is the whole log in order, so an extra or repeated
  // note fails the case too.
  struct Case {
    std::string name;
    std::function<void(EventRig&)> run;
    std::vector<std::string> events;
  };
  const std::vector<Case> cases = {
      {"sysop keys then Alt-H",
       [](EventRig& rig) {
         // Alt-H comes last because it ends the call: the fifth poll throws, and any key queued
         // behind it would never be handled.
         for (const int key : {scan::AltEquals, scan::AltMinus, scan::AltC, scan::AltJ, scan::AltH})
           rig.keyboard.TypeAlt(key);
         for (int i = 0; i < 5; ++i)
           rig.door.Input().PollSysopKeys();
       },
       {"minute given", "minute taken", "chat", "shell", "hang-up", "exit"}},
      {"Alt-X",
       [](EventRig& rig) {
         rig.keyboard.TypeAlt(scan::AltX);
         rig.door.Input().PollSysopKeys();
       },
       {"sent back by the sysop", "exit"}},
      {"Alt-R",
       [](EventRig& rig) {
         rig.keyboard.TypeAlt(scan::AltR);
         rig.door.Input().PollSysopKeys();
       },
       {"sent back by the sysop", "exit"}},
      // On a pty of the BBS's the door cannot drop the caller, who only goes back.
      {"Alt-H on a line the BBS keeps",
       [](EventRig& rig) {
         // This has to come before the key is polled. It turns the expected "hang-up" note into
         // "sent back", while the "exit" note stays the same.
         rig.kit.KeepCallerOnHangUp();
         rig.keyboard.TypeAlt(scan::AltH);
         rig.door.Input().PollSysopKeys();
       },
       {"sent back", "exit"}},
      {"idle timeout on a line the BBS keeps",
       [](EventRig& rig) {
         rig.kit.KeepCallerOnHangUp();
         rig.door.Input().WaitForKey();
       },
       {"idle timeout", "sent back", "exit"}},
      {"time up on a line the BBS keeps",
       [](EventRig& rig) {
         rig.kit.KeepCallerOnHangUp();
         // The clock takes an absolute tick, so the start is added: 1000 + 32770 = 33770. The
         // status refresh that follows, not a key poll, is what ends the call.
         rig.clock.Set(kStartTicks + 32770);
         rig.door.Clock().UpdateStatus(StatusRefresh::TimeField);
       },
       {"time up", "sent back", "exit"}},
      {"carrier lost",
       [](EventRig& rig) {
         rig.kit.DropCarrier();
         rig.door.Input().PollSysopKeys();
       },
       {"carrier lost", "exit"}},
      {"time up",
       [](EventRig& rig) {
         rig.clock.Set(kStartTicks + 32770);  // two seconds past the 30 minutes
         rig.door.Clock().UpdateStatus(StatusRefresh::TimeField);
       },
       {"time up", "hang-up", "exit"}},
      {"idle timeout",
       [](EventRig& rig) { rig.door.Input().WaitForKey(); },
       {"idle timeout", "hang-up", "exit"}},
  };
  Session session;
  session.UserName = "JOHN DOE";
  session.UserLocation = "Nowhere";
  session.BaudText = "38400";
  session.PortText = "1";
  session.EmulationText = "1";
  session.MinutesLeftText = "30";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new rig for each case starts with an empty log and a door that has not yet been left.
    EventRig rig(session);
    bool left = false;
    try {
      c.run(rig);
    } catch (const DoorExit&) {
      // A run that returns normally leaves this false and fails the case. Exceptions of other
      // types are not caught here.
      left = true;
    }
    EXPECT_TRUE(left);
    EXPECT_EQ(rig.log.events, c.events);
  }
  // A local session has no line to drop.
  session.PortText = "0";
  // With port "0", Alt-H is noted as "sent back", just as on a line the BBS keeps, and Alt-X reads
  // the same as with a line.
  for (const int key : {scan::AltH, scan::AltX}) {
    EventRig rig(session);
    rig.keyboard.TypeAlt(key);
    EXPECT_THROW(rig.door.Input().PollSysopKeys(), DoorExit);
    EXPECT_EQ(rig.log.events,
              (std::vector<std::string>{key == scan::AltH ? "sent back" : "sent back by the sysop",
                                        "exit"}));
  }
}

TEST(ActivityEventsTest, TheNodeAndTheStartOfTheCall) {
  Session caller;
  caller.PortText = "2";
  caller.NodeText = "3";
  caller.DropFileKind = 2;
  EXPECT_EQ(ActivityLogNode(caller), "3");
  CommandLine command_line;
  command_line.line.kind = LineOptions::Kind::Socket;
  command_line.line.socket_fd = 5;
  command_line.line.named_on_command_line = true;
  EXPECT_EQ(DoorStartEvent(command_line, caller),
            "door start, DOOR.SYS, socket 5, named on the command line");
  // The command line still names socket 5, but port "0" takes precedence and the event says "local
  // session" with no mention of the socket.
  caller.PortText = "0";
  caller.DropFileKind = 0;
  EXPECT_EQ(DoorStartEvent(command_line, caller), "door start, no drop file, local session");
  // An empty node is logged as "-", so the field is never blank.
  caller.NodeText = "";
  EXPECT_EQ(ActivityLogNode(caller), "-");
}

}  // namespace
}  // namespace scribble
