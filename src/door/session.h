#pragma once

#include <cstdint>
#include <string>

namespace scribble {

// The caller and the line as the drop file gives them. Filled once at start-up; the
// configuration then proper-cases UserName, and everything else only reads it.
struct Session {
  std::string UserName;
  // Where the caller is calling from, as DORINFO (line 9), DOOR.SYS (line 11) and
  // CALLINFO.BBS (line 3) give it; empty from the other kinds, "Nowhere" in a local session.
  std::string UserLocation;
  std::string BaudText;
  // "0" means a local session with no line.
  std::string PortText;
  // Decimal 0 (or empty) plain text, 1 ANSI, 2 or more AVATAR.
  std::string EmulationText;
  std::string MinutesLeftText;
  // The path as named on the command line, leading blanks removed and a-z upper-cased;
  // the kind tests and the error line use it.
  std::string DropFilePath;
  // 1 to 9 a recognised kind, 0 a local session, -1 not recognised.
  int16_t DropFileKind = 0;
  // DOOR32.SYS only: its line 1, the connection type (0 local, 1 serial, 2 telnet), and
  // line 2, the connection's handle (a socket's number for telnet), as the file gives them.
  // The caller's line is chosen from them when the command line names none.
  std::string CommTypeText;
  std::string CommHandleText;
  // The BBS's node number, where the kind holds one (DORINFOn.DEF's n, DOOR.SYS line 4,
  // DOOR32.SYS line 11, PCBOARD.SYS's node byte); empty otherwise. The door's watch socket
  // is named by it.
  std::string NodeText;
};

// The built-in values of a session run by the sysop without a drop file.
Session LocalSession();

}  // namespace scribble
