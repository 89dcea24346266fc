#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace scribble::testing {

// Drop files as BBS software writes them. Each is built from its lines, joined by the line
// ending the BBS uses.
std::string JoinLines(const std::vector<std::string>& lines, std::string_view ending = "\r\n");

// DOOR.SYS of 52 lines as Synchronet writes it for a telnet caller on node 1.
std::string SynchronetDoorSys();
// DOOR.SYS as Mystic writes it (LF endings, emulation "GR", user alias).
std::string MysticDoorSys();
// DORINFO1.DEF of 13 lines.
std::string DorinfoDef();
// CHAIN.TXT of 30 lines, as Synchronet writes it.
std::string SynchronetChainTxt();
// CHAIN.TXT of 32 lines, as WWIV writes it, seconds with a fraction.
std::string WwivChainTxt();
// PCBOARD.SYS of 128 bytes, as PCBoard writes it; `minutes` goes into the 16-bit field.
std::string PcboardSys(unsigned minutes = 45);
// PCBOARD.SYS as WWIV 5 writes it: a zeroed record whose text fields are C strings, each cut
// to leave room for its NUL (the speed 38400 is "3840" and a NUL), and the seconds left (420
// for 7 minutes) in the minutes' field.
std::string WwivPcboardSys();
// CALLINFO.BBS of 31 lines, as Wildcat writes it; `speed` is line 2.
std::string CallinfoBbs(std::string_view speed = "2", std::string_view local = "REMOTE");
// SFDOORS.DAT of 25 lines, as Spitfire writes it.
std::string SfdoorsDat();
// INFO.BBS of 9 lines.
std::string InfoBbs(std::string_view local = "FALSE");
// DOBBS.BAT: one line.
std::string DobbsBat();

// DOOR32.SYS of 11 lines as the Linux BBSes write it. `socket` is line 2 where the BBS hands
// the door the caller's socket.
// Mystic: LF endings, the caller's socket, real name and alias alike.
std::string MysticDoor32Sys(std::string_view socket = "5");
// Synchronet: the socket also in its Standard I/O mode, where the door never gets it.
std::string SynchronetDoor32Sys(std::string_view socket = "7");
// ENiGMA: telnet with no handle (-1), a fixed 546 minutes, CP437 in the BBS name.
std::string EnigmaDoor32Sys();
// WWIV: the seconds left on line 9.
std::string WwivDoor32Sys();
// Maximus: a door on standard input and output written as local (0) with handle 0, and
// emulation 4, the terminal's best.
std::string MaximusDoor32Sys();
// Talisman: LF endings, telnet with handle 0 for standard input, no real name given, AVATAR.
std::string TalismanDoor32Sys();

}  // namespace scribble::testing
