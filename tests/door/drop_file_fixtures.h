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
// CALLINFO.BBS of 31 lines, as Wildcat writes it; `speed` is line 2.
std::string CallinfoBbs(std::string_view speed = "2", std::string_view local = "REMOTE");
// SFDOORS.DAT of 25 lines, as Spitfire writes it.
std::string SfdoorsDat();
// INFO.BBS of 9 lines.
std::string InfoBbs(std::string_view local = "FALSE");
// DOBBS.BAT: one line.
std::string DobbsBat();

}  // namespace scribble::testing
