/*
 * Checks the watch protocol's encoders and decoders against each other, against hand-written bad
 * bytes and against the protocol page. Encoded frames go into a WatchFrameReader as one stream and
 * come out as type and payload, and the payloads then go to the decoders or onto a TextScreen. Bad
 * input is tried at two levels: wrong types and lengths must stop the reader, while payloads with
 * wrong contents are handed straight to the decoders. The page test uses no stream and compares
 * two lists of text lines.
 */
#include "watch/watch_protocol.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace scribble {
namespace {

// Stops at the first result that is not a frame, so the caller cannot tell a stream that ran dry
// from garbage. An unfinished frame stays in the reader, ready for the next Feed.
std::vector<WatchFrame> ReadAll(WatchFrameReader& reader) {
  std::vector<WatchFrame> frames;
  WatchFrame frame;
  while (reader.Next(frame) == WatchFrameReader::Result::Frame)
    frames.push_back(frame);
  return frames;
}

// Rows 1 and 25 are filled and the rest left as constructed. The characters of row 1 change from
// column to column (0xB1, 0xB2, 0xB0, 0xB1 and so on), so cells shifted by one column would show
// in a comparison.
TextScreen ScreenWithText() {
  TextScreen screen;
  for (int column = 1; column <= TextScreen::kColumns; ++column) {
    screen.Put(1, column, static_cast<uint8_t>(0xB0 + column % 3), 0x1E);
    screen.Put(25, column, 'x', 0x70);
  }
  screen.SetCursor(12, 40);
  return screen;
}

TEST(WatchProtocolTest, FramesComeOutWholeHoweverTheStreamIsCut) {
  const TextScreen screen = ScreenWithText();
  // Blank rows first and last keep their places.
  const std::vector<std::string> banner = {"", "Sysop DOS Shell Function:", "", "Type EXIT", ""};
  // Later checks pick frames by their place here: 2 is the status, 3 the screen, 5 and 6 the keys,
  // 7 the lines. A frame put in between shifts them.
  const std::string stream = EncodeDoorHello() + EncodeWatcherHello(WatchMode::Watch) +
                             EncodeStatus({3, 4242, "J\x94rg", "Main Graffiti Wall", -2, 75}) +
                             EncodeScreen(screen.Cells(), 12, 40) +
                             EncodeRows(screen.Cells(), 1u | 1u << 24, 25, 80) +
                             EncodeKey({-0x2E, true}) + EncodeKey({0xE1, false}) +
                             EncodeLines(WatchFrameType::RunShell, banner);
  WatchFrameReader whole;
  whole.Feed(stream);
  const std::vector<WatchFrame> expected = ReadAll(whole);
  ASSERT_EQ(expected.size(), 8u);
  // Both ends are included: at cut 0 the first Feed is empty and at stream.size() the second one
  // is, and neither may disturb the reader.
  for (size_t cut = 0; cut <= stream.size(); ++cut) {
    WatchFrameReader reader;
    reader.Feed(std::string_view(stream).substr(0, cut));
    std::vector<WatchFrame> frames = ReadAll(reader);
    reader.Feed(std::string_view(stream).substr(cut));
    for (WatchFrame& frame : ReadAll(reader))
      frames.push_back(std::move(frame));
    // Has to be an ASSERT, as the loop below indexes `expected` by the positions in `frames`.
    ASSERT_EQ(frames.size(), expected.size()) << "cut at " << cut;
    for (size_t i = 0; i < frames.size(); ++i) {
      EXPECT_EQ(frames[i].type, expected[i].type);
      EXPECT_EQ(frames[i].payload, expected[i].payload);
    }
  }

  const std::optional<WatchStatus> status = DecodeStatus(expected[2].payload);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->node, 3);
  EXPECT_EQ(status->pid, 4242);
  EXPECT_EQ(status->caller, "J\x94rg");
  EXPECT_EQ(status->wall, "Main Graffiti Wall");
  EXPECT_EQ(status->minutes_left, -2);
  EXPECT_EQ(status->idle_seconds, 75);
  const std::optional<WatchKey> alt_c = DecodeKey(expected[5].payload);
  ASSERT_TRUE(alt_c);
  EXPECT_EQ(alt_c->code, -0x2E);
  EXPECT_TRUE(alt_c->alt);
  // A code above 127 must not come back with a sign: 0xE1 is 225, where a signed byte would give
  // -31.
  EXPECT_EQ(DecodeKey(expected[6].payload)->code, 0xE1);
  EXPECT_EQ(DecodeLines(expected[7].payload), banner);

  TextScreen shown;
  ASSERT_TRUE(ApplyScreenFrame(expected[3].type, expected[3].payload, shown));
  EXPECT_EQ(std::memcmp(shown.Cells(), screen.Cells(), TextScreen::kRows * TextScreen::kRowBytes),
            0);
  EXPECT_EQ(shown.CursorRow(), 12);
  EXPECT_EQ(shown.CursorColumn(), 40);
}

// The cases spell out the three header bytes: the type, then the length with its high byte first.
// "\x12\x20\x01" announces 0x2001 = 8193 bytes, "\x05\x00\x52" 82 bytes. The explicit 3 keeps the
// zero bytes, at which a plain literal would end.
TEST(WatchProtocolTest, StreamThatCannotBeFramesIsGarbageForGood) {
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"unknown type", std::string("\x7F\x00\x00", 3)},
      {"payload too long", std::string("\x12\x20\x01", 3)},
      {"text where a frame belongs", "GET / HTTP/1.0\r\n"},
      // Lengths its type never has: the frame is not even taken.
      {"a key of four bytes", std::string("\x12\x00\x04", 3) + "abcd"},
      {"a short screen", std::string("\x04\x00\x64", 3) + std::string(100, 'a')},
      {"half a row", std::string("\x05\x00\x52", 3) + std::string(82, 'a')},
      {"a status without its texts", std::string("\x03\x00\x0C", 3) + std::string(12, 'a')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WatchFrameReader reader;
    reader.Feed(c.bytes);
    WatchFrame frame;
    EXPECT_EQ(reader.Next(frame), WatchFrameReader::Result::Garbage);
    // A well-formed key after the bad bytes must not revive the reader: it does not look for the
    // next frame boundary.
    reader.Feed(EncodeKey({'a', false}));
    EXPECT_EQ(reader.Next(frame), WatchFrameReader::Result::Garbage);
  }
}

TEST(WatchProtocolTest, PayloadsThatDoNotHoldTheirTypeAreRefused) {
  // A key is two bytes of code, high byte first, and one of alt: "\x01\x00\x00" is code 256, one
  // more than the largest allowed.
  EXPECT_FALSE(DecodeKey(std::string("\x00\x00\x00", 3)));      // no key
  EXPECT_FALSE(DecodeKey(std::string("\x01\x00\x00", 3)));      // past 255
  EXPECT_FALSE(DecodeKey(std::string("\x00\x61\x02", 3)));      // alt neither 0 nor 1
  EXPECT_FALSE(DecodeKey(std::string("\x00\x61\x00\x00", 4)));  // a byte too many
  const std::string version(1, static_cast<char>(kWatchProtocolVersion));
  EXPECT_FALSE(DecodeHello(WatchFrameType::WatcherHello, "SCRX" + version + "\x02"));
  EXPECT_FALSE(DecodeHello(WatchFrameType::WatcherHello, "SCRW" + version + "\x07"));
  EXPECT_FALSE(DecodeHello(WatchFrameType::WatcherHello, "SCRW" + version + "\x02\x02"));
  EXPECT_FALSE(DecodeHello(WatchFrameType::DoorHello, "SCRW" + version + "\x02"));
  EXPECT_FALSE(DecodeStatus("\x00"));
  // A hello of another version is read as far as its version, whatever follows.
  const std::optional<WatchHello> future =
      DecodeHello(WatchFrameType::WatcherHello, "SCRW\x09 anything at all");
  ASSERT_TRUE(future);
  EXPECT_EQ(future->version, 9);

  // A refused frame must leave the screen as it was. The last case shows why checking rows while
  // writing them would fail: its row 2 is whole and would already be drawn when the two-byte row 3
  // turns out short.
  const TextScreen before = ScreenWithText();
  // The cursor at 1,1 and a full row of cells are valid, so the row number alone can be the reason
  // for the refusal.
  std::string row_payload = "\x01\x01";
  row_payload += '\x1A';  // row 26
  row_payload += std::string(TextScreen::kRowBytes, 'z');
  const struct {
    const char* name;
    WatchFrameType type;
    std::string payload;
  } screens[] = {
      {"cursor off the screen", WatchFrameType::Rows, std::string("\x1A\x01", 2)},
      {"short screen", WatchFrameType::Screen, std::string("\x01\x01", 2) + std::string(100, 'a')},
      {"row 26", WatchFrameType::Rows, row_payload},
      {"short row after a whole one", WatchFrameType::Rows,
       std::string("\x01\x01\x02", 3) + std::string(TextScreen::kRowBytes, 'q') + "\x03" + "ab"},
  };
  for (const auto& c : screens) {
    SCOPED_TRACE(c.name);
    TextScreen screen = before;
    EXPECT_FALSE(ApplyScreenFrame(c.type, c.payload, screen));
    EXPECT_EQ(
        std::memcmp(screen.Cells(), before.Cells(), TextScreen::kRows * TextScreen::kRowBytes), 0);
    EXPECT_EQ(screen.CursorRow(), before.CursorRow());
  }
}

// How the protocol page writes a type's payload lengths.
std::string LengthsText(const WatchPayloadLengths& lengths) {
  // Comes before the step check, so a fixed length is written as one number whatever its step is.
  if (lengths.least == lengths.most)
    return std::to_string(lengths.least);
  // With least 2, step 10 and most 52 this gives "2 + 10 a row, up to 52".
  if (lengths.step > 1) {
    return std::to_string(lengths.least) + " + " + std::to_string(lengths.step) + " a row, up to " +
           std::to_string(lengths.most);
  }
  return std::to_string(lengths.least) + " to " + std::to_string(lengths.most);
}

// docs/watch-protocol.md lists the frame types the code reads, with the same codes, names,
// senders and lengths, and no others.
TEST(WatchProtocolTest, ThePagesFrameTypesAreTheCodesTable) {
  std::ifstream page(WATCH_PROTOCOL_PAGE);
  ASSERT_TRUE(page) << WATCH_PROTOCOL_PAGE;
  std::string title;
  std::getline(page, title);
  EXPECT_EQ(title, "# The watch protocol, version " + std::to_string(kWatchProtocolVersion));
  std::vector<std::string> listed;
  // The heading last seen; it goes into each listed row, so a type under the wrong sender's
  // heading fails the comparison.
  std::string side;
  for (std::string line; std::getline(page, line);) {
    if (line == "From the door:" || line == "From the watcher:")
      side = line;
    // Skips prose and also the table's own heading and rule lines, which do not start with a code.
    if (!line.starts_with("| 0x"))
      continue;
    std::vector<std::string> cells;
    // Without its leading bar the row starts with the first cell rather than an empty one. Each
    // cell then loses one character at either end, " 0x12 " becoming "0x12", so the page has to
    // pad its cells with exactly one space.
    std::stringstream row(line.substr(1));
    for (std::string cell; std::getline(row, cell, '|');)
      cells.push_back(cell.substr(1, cell.size() - 2));
    ASSERT_GE(cells.size(), 3u) << line;
    listed.push_back(side + " " + cells[0] + " " + cells[1] + " " + cells[2]);
  }
  std::vector<std::string> table;
  for (const WatchFrameKind& kind : kWatchFrameKinds) {
    char code[8];
    std::snprintf(code, sizeof code, "0x%02X", static_cast<unsigned>(kind.type));
    table.push_back(
        std::string(kind.side == WatchSide::Door ? "From the door:" : "From the watcher:") + " " +
        code + " " + std::string(kind.name) + " " + LengthsText(kind.lengths));
  }
  // Compares in order too: the page must list the types in the sequence of kWatchFrameKinds.
  EXPECT_EQ(listed, table);
}

}  // namespace
}  // namespace scribble
