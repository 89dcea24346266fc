/*
 * Builds the contents of sample drop files in memory, for tests of code that reads them. The text
 * formats are lists of lines put together by JoinLines, and a line's position gives it its
 * meaning, so an empty entry has to keep its place. The two PCBOARD.SYS builders instead fill a
 * 128-byte record at fixed offsets. Where a test needs to vary a value, such as a socket or the
 * minutes left, the builder takes it as a parameter.
 */
#include "door/drop_file_fixtures.h"

namespace scribble::testing {

// Puts the ending after every line, the last one included: {"a", "", "b"} with "\n" gives
// "a\n\nb\n". An empty list gives an empty string.
std::string JoinLines(const std::vector<std::string>& lines, std::string_view ending) {
  std::string text;
  for (const std::string& line : lines) {
    text += line;
    text += ending;
  }
  return text;
}

std::string SynchronetDoorSys() {
  return JoinLines({
      "COM1:",
      "38400",
      "8",
      "1",
      "38400",
      "Y",
      "Y",
      "Y",
      "Y",
      "JOHN Q. PUBLIC",
      "Springfield, IL",
      "555-555-1212",
      "555-555-1212",
      "",
      "50",
      "12",
      "01/15/24",
      "2700",
      "45",
      "GR",
      "24",
      "Y",
      "1,2,3",
      "1",
      "12/31/99",
      "5",
      "Z",
      "0",
      "3",
      "0",
      "8192",
      "03/04/75",
      "/sbbs/data/",
      "/sbbs/data/",
      "Sysop",
      "Johnny",
      "00:00",
      "Y",
      "Y",
      "Y",
      "7",
      "0",
      "01/14/24",
      "10:31",
      "09:12",
      "999",
      "0",
      "0",
      "0",
      "None",
      "0",
      "0",
  });
}

// The same 52-line layout, but with bare line feeds and four empty lines: 14, 23, 24 and 50. The
// times agree here too, 3540 seconds being 59 minutes.
std::string MysticDoorSys() {
  return JoinLines(
      {
          "COM1:",
          "115200",
          "8",
          "2",
          "115200",
          "Y",
          "Y",
          "Y",
          "Y",
          "g00r00",
          "Anytown, USA",
          "000-000-0000",
          "000-000-0000",
          "",
          "255",
          "148",
          "02/11/24",
          "3540",
          "59",
          "GR",
          "24",
          "N",
          "",
          "",
          "12/31/69",
          "1",
          "Z",
          "0",
          "0",
          "0",
          "10000",
          "01/01/80",
          "/mystic/data/",
          "/mystic/data/",
          "g00r00",
          "g00r00",
          "00:00",
          "Y",
          "Y",
          "Y",
          "15",
          "0",
          "02/11/24",
          "20:15",
          "20:15",
          "0",
          "0",
          "0",
          "0",
          "",
          "0",
          "0",
      },
      "\n");
}

// The name is split over two lines, first and last. Some numbers come with other characters: the
// speed is followed by " BAUD,N,8,1", and the sixth line starts with a space.
std::string DorinfoDef() {
  return JoinLines({"SCRIBBLE TEST BBS", "JOHN", "SYSOP", "COM1", "38400 BAUD,N,8,1", " 0", "JOHN",
                    "PUBLIC", "SPRINGFIELD, IL", "1", "50", "45", "-1"});
}

// Thirty lines, set in pairs here only to save room; the order runs across, then down. 37860 is
// 10:31 as seconds since midnight, 10 * 3600 + 31 * 60.
std::string SynchronetChainTxt() {
  return JoinLines({"12",          "Johnny",
                    "JOHN PUBLIC", "",
                    "48",          "M",
                    "0",           "01/14/24",
                    "80",          "24",
                    "50",          "0",
                    "0",           "1",
                    "1",           "2700",
                    "/sbbs/text/", "/sbbs/data/",
                    "node1.log",   "38400",
                    "1",           "Scribble Test BBS",
                    "Sysop",       "37860",
                    "300",         "0",
                    "0",           "0",
                    "0",           "8N1"});
}

// Two lines longer than the one above. The seconds left have leading spaces and a fraction, "
// 1799.5", just short of 30 minutes.
std::string WwivChainTxt() {
  return JoinLines({"1",
                    "THE SYSOP",
                    "Sysop Person",
                    "",
                    "40",
                    "M",
                    "0",
                    "02/11/24",
                    "80",
                    "25",
                    "255",
                    "1",
                    "1",
                    "1",
                    "1",
                    "  1799.5",
                    "C:\\WWIV\\GFILES\\",
                    "C:\\WWIV\\DATA\\",
                    "NODE1.LOG",
                    "57600",
                    "1",
                    "WWIV Test BBS",
                    "The Sysop",
                    "72000",
                    "10",
                    "0",
                    "0",
                    "0",
                    "0",
                    "8N1",
                    "57600",
                    "1"});
}

// Starts from spaces, so bytes not set below read as blanks. The minutes fill two bytes, which
// holds values up to 65535.
std::string PcboardSys(unsigned minutes) {
  std::string bytes(128, ' ');
  auto put = [&](size_t offset, std::string_view text) {
    // Replaces as many bytes as the text has, so the record stays 128 bytes long and later offsets
    // hold.
    bytes.replace(offset, text.size(), text);
  };
  put(0, "-1 0-1 0 -1");
  bytes[11] = 'Y';
  bytes[12] = 'A';
  put(13, "38400");
  put(18, "14400");
  // A binary number, low byte first, not the digits "12". The high byte must be cleared as well:
  // the space left there would make it 12 + 32 * 256 = 8204.
  bytes[23] = 12;
  bytes[24] = 0;
  put(25, "JOHN           ");
  put(40, "SECRET      ");
  put(56, "10:31");
  put(84, "JOHN PUBLIC");
  // Low byte first: 300 minutes become 44 and 1, since 1 * 256 + 44 = 300.
  bytes[109] = static_cast<char>(minutes & 0xFF);
  bytes[110] = static_cast<char>(minutes >> 8);
  bytes[111] = 1;
  put(112, "00:00");
  bytes[125] = '1';
  return bytes;
}

// The same record filled with zero bytes instead of spaces, so short texts end in a NUL and the
// high byte at offset 24 needs no line of its own.
std::string WwivPcboardSys() {
  std::string bytes(128, '\0');
  auto put = [&](size_t offset, std::string_view text) {
    bytes.replace(offset, text.size(), text);
  };
  put(0, "-1");
  put(2, "-1");
  put(4, " 0");
  put(6, " 0");
  bytes[8] = ' ';
  put(9, "-1");
  bytes[11] = 'Y';
  bytes[12] = 'A';
  put(13, "3840");
  put(18, "3840");
  bytes[23] = 1;
  put(25, "SYSOP");
  put(84, "SYSOP PERSON");
  // 420 is 1 * 256 + 164. The low byte is above 127, so where char is signed it reads back
  // negative unless taken as unsigned.
  bytes[109] = static_cast<char>(420 & 0xFF);
  bytes[110] = static_cast<char>(420 >> 8);
  bytes[111] = 1;
  put(112, "00:00");
  bytes[125] = '1';
  return bytes;
}

std::string CallinfoBbs(std::string_view speed, std::string_view local) {
  std::vector<std::string> lines = {"JOHN PUBLIC",
                                    std::string(speed),
                                    "SPRINGFIELD, IL",
                                    "10",
                                    "45",
                                    "COLOR",
                                    "SECRET",
                                    "12",
                                    "3",
                                    "10:31",
                                    "10:31 01-15-24",
                                    "A",
                                    "0",
                                    "999",
                                    "0",
                                    "0",
                                    "555-555-1212",
                                    "01-15-24 10:31",
                                    "NOVICE",
                                    "All",
                                    "01-14-24",
                                    "30",
                                    "0",
                                    "0",
                                    "0",
                                    "8N1",
                                    "1",
                                    std::string(local),
                                    "COM1",
                                    "01-01-75",
                                    "38400"};
  return JoinLines(lines);
}

// Twenty-five lines, read across and then down; the eighth, 37860, is 10:31 in seconds since
// midnight.
std::string SfdoorsDat() {
  return JoinLines({"12",    "JOHN PUBLIC", "SECRET", "JOHN", "2400", "2",     "45",
                    "37860", "C:\\SF\\",    "TRUE",   "50",   "3",    "7",     "60",
                    "300",   "15",          "0",      "0",    "0",    "FALSE", "0",
                    "0",     "0",           "FALSE",  "0"});
}

// The local marker is the fifth of nine lines.
std::string InfoBbs(std::string_view local) {
  return JoinLines(
      {"JOHN PUBLIC", "2400", "1", "SPRINGFIELD", std::string(local), "50", "45", "TRUE", "0"});
}

// One command line with its values as arguments, so the line ending is written out here.
std::string DobbsBat() {
  return "SCRIBBLE 2400 1\r\n";
}

// The socket is text, so a test can also pass something that is no number. The lines end in bare
// line feeds.
std::string MysticDoor32Sys(std::string_view socket) {
  return JoinLines({"2", std::string(socket), "38400", "Mystic BBS v1.12 A48", "1", "g00r00",
                    "g00r00", "255", "59", "1", "1"},
                   "\n");
}

std::string SynchronetDoor32Sys(std::string_view socket) {
  return JoinLines({"2", std::string(socket), "115200", "Synchronet 3.19c", "12", "John Q. Public",
                    "Johnny", "50", "45", "1", "1"});
}

// The byte 0xAB on its own is not valid UTF-8. The space after it also ends the hex escape.
std::string EnigmaDoor32Sys() {
  return JoinLines({"2", "-1", "115200", "Half \xAB Way BBS", "3", "Mary Ann Smith", "maryann",
                    "10", "546", "1", "2"});
}

std::string WwivDoor32Sys() {
  return JoinLines(
      {"2", "3", "57600", "WWIV 5.7.2", "1", "Sysop Person", "THE SYSOP", "255", "3600", "1", "1"});
}

// The first line is 0, a local session, so the 0 below it names no socket.
std::string MaximusDoor32Sys() {
  return JoinLines(
      {"0", "0", "38400", "Maximus 3.03", "27", "Jean-Luc O'Neil", "jl", "100", "30", "4", "3"});
}

std::string TalismanDoor32Sys() {
  return JoinLines({"2", "0", "38400", "Talisman v0.47", "8", "", "Zaphod", "20", "90", "2", "4"},
                   "\n");
}

}  // namespace scribble::testing
