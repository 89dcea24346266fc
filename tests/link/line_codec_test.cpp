#include "link/line_codec.h"

#include <gtest/gtest.h>

#include <string>

#include "link/line_test_support.h"
#include "link/telnet_filter.h"

namespace scribble {
namespace {

using namespace std::string_literals;

std::string Decode(LineCodec& codec, std::string_view wire, std::string* reply = nullptr) {
  std::string door, answer;
  codec.Decode(wire, door, answer);
  if (reply != nullptr)
    *reply = answer;
  return door;
}

TEST(EnterFilterTest, DropsTheLineFeedOrNulOfAnEnter) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"ab\rcd", "ab\rcd"},      {"ab\r\ncd", "ab\rcd"}, {"ab\r\0cd"s, "ab\rcd"},
      {"\r\r\n\r\0"s, "\r\r\r"}, {"\r\n\n", "\r\n"},  // only the one right after the CR
      {"\n\0x"s, "\n\0x"s},                           // LF and NUL on their own are keys
      {"\rx\n", "\rx\n"},
  };
  for (const Case& c : cases) {
    // Whole, and split at every offset: the Enter can arrive over two reads.
    for (size_t split = 0; split <= c.in.size(); ++split) {
      EnterFilter filter;
      std::string out;
      filter.Filter(std::string_view(c.in).substr(0, split), out);
      filter.Filter(std::string_view(c.in).substr(split), out);
      EXPECT_EQ(out, c.out) << "split at " << split;
    }
  }
}

TEST(TelnetFilterTest, AsksForCharacterModeEchoAndBinaryAtTheStart) {
  TelnetFilter filter;
  std::string wire;
  filter.Start(wire);
  EXPECT_EQ(wire,
            "\xff\xfb\x01"   // WILL ECHO
            "\xff\xfb\x03"   // WILL SGA
            "\xff\xfb\x00"s  // WILL BINARY
            "\xff\xfd\x00"s  // DO BINARY
  );
}

TEST(TelnetFilterTest, TakesCommandsOutOfTheCallersBytesSplitAnywhere) {
  // Data with a doubled 0xFF, a NOP, a refused option and a subnegotiation in between.
  const std::string wire =
      "a\xff\xff"
      "b\xff\xf1"
      "c\xff\xfb\x1f"
      "d\xff\xfa\x18\x00xterm\xff\xf0"
      "e"s;
  for (size_t split = 0; split <= wire.size(); ++split) {
    TelnetFilter filter;
    std::string data, reply;
    filter.Receive(wire.substr(0, split), data, reply);
    filter.Receive(wire.substr(split), data, reply);
    EXPECT_EQ(data,
              "a\xff"
              "bcde")
        << "split at " << split;
    EXPECT_EQ(reply, "\xff\xfe\x1f") << "split at " << split;  // DONT NAWS
  }
}

TEST(TelnetFilterTest, ACompressionCommandFromTheCallerChangesNothing) {
  // Only a server may start compressing; the door never agreed to it either way.
  TelnetFilter filter;
  std::string data, reply;
  filter.Receive(
      "a\xff\xfa\x56\xff\xf0"
      "bc\xff\xff"s,
      data, reply);
  filter.Receive("d", data, reply);
  EXPECT_EQ(data,
            "abc\xff"
            "d");
}

TEST(TelnetFilterTest, DoublesIacOnOutput) {
  TelnetFilter filter;
  std::string wire;
  filter.Send("x\xffy\r\n", wire);
  EXPECT_EQ(wire, "x\xff\xffy\r\n");
}

TEST(TelnetFilterTest, AgreesWithAPeerWithoutFurtherTalk) {
  TelnetFilter door;
  testing::TelnetPeer peer;
  std::string wire;
  door.Start(wire);
  peer.Receive(wire);
  EXPECT_EQ(peer.negotiations, "WILL 1;WILL 3;WILL 0;DO 0;");
  std::string data, reply;
  door.Receive(peer.TakeOutgoing(), data, reply);
  EXPECT_EQ(data, "");
  EXPECT_EQ(reply, "");
}

// A caller asking again and again for options the door refuses gets each refusal once; one
// that turns an agreed option off and on again is answered every time.
TEST(TelnetFilterTest, RefusesEachOptionOnceAndAnswersChangesOfAgreedOnes) {
  TelnetFilter door;
  std::string wire;
  door.Start(wire);
  const std::string flood = "\xff\xfd\x18\xff\xfb\x18\xff\xfd\x05";  // DO 24, WILL 24, DO 5
  std::string data, first;
  door.Receive(flood, data, first);
  EXPECT_EQ(first, "\xff\xfc\x18\xff\xfe\x18\xff\xfc\x05");  // WONT 24, DONT 24, WONT 5
  for (int i = 0; i < 100; ++i) {
    std::string again;
    door.Receive(flood, data, again);
    EXPECT_EQ(again, "");
  }
  EXPECT_EQ(data, "");
  // BINARY from the caller: agreed at the start, turned off, on and off again.
  using namespace std::string_literals;
  std::string replies;
  door.Receive("\xff\xfb\x00"s, data, replies);  // WILL BINARY: the door's DO stands
  door.Receive("\xff\xfc\x00"s, data, replies);  // WONT BINARY
  door.Receive("\xff\xfb\x00"s, data, replies);  // WILL BINARY
  door.Receive("\xff\xfc\x00"s, data, replies);  // WONT BINARY
  EXPECT_EQ(replies, "\xff\xfe\x00\xff\xfd\x00\xff\xfe\x00"s);
}

TEST(LineCodecTest, TelnetEnterAsCrNulOrCrLfIsOneCr) {
  LineCodec codec(/*telnet=*/true, /*utf8=*/false);
  EXPECT_EQ(Decode(codec, "a\r\0b\r\nc\r"s), "a\rb\rc\r");
  EXPECT_EQ(Decode(codec, "\0d"s), "d");
}

TEST(LineCodecTest, PlainLinesCarryEveryByteAsItIs) {
  LineCodec codec(/*telnet=*/false, /*utf8=*/false);
  std::string reply;
  EXPECT_EQ(Decode(codec, "\xff\xfb\x01z"s, &reply), "\xff\xfb\x01z"s);
  EXPECT_EQ(reply, "");
  std::string wire;
  codec.Start(wire);
  codec.Encode("\xff\x00"s, wire);
  EXPECT_EQ(wire, "\xff\x00"s);
}

TEST(LineCodecTest, Utf8CallerSeesGlyphsAndControlsStayControls) {
  LineCodec codec(/*telnet=*/false, /*utf8=*/true);
  std::string wire;
  codec.Encode("\x1b[1m\xc9\xcd\xbb\r\n\xdb\x82\x07"s, wire);
  EXPECT_EQ(wire, "\x1b[1m\u2554\u2550\u2557\r\n\u2588\u00e9\x07");
}

TEST(LineCodecTest, Utf8TypedArrivesAsCp437WhateverTheSplit) {
  // e acute, a euro sign (no CP437 character: dropped), a half, Enter as CR LF, an arrow key.
  const std::string typed = "\u00e9\u20ac\u00bd\r\n\x1b[A";
  for (size_t split = 0; split <= typed.size(); ++split) {
    LineCodec codec(/*telnet=*/true, /*utf8=*/true);
    std::string door, reply;
    codec.Decode(typed.substr(0, split), door, reply);
    codec.Decode(typed.substr(split), door, reply);
    EXPECT_EQ(door, "\x82\xab\r\x1b[A") << "split at " << split;
  }
}

// A caller who types UTF-8 into a door that sends CP437: the characters typed arrive as
// CP437, whatever the split, through telnet; the door's output is sent as it is.
TEST(LineCodecTest, Utf8InputArrivesAsCp437AndOutputIsUntouched) {
  const std::string typed = "Gr\u00fc\u00dfe\u20ac\r\n\x1b[A";
  for (size_t split = 0; split <= typed.size(); ++split) {
    LineCodec codec(/*telnet=*/true, /*utf8=*/false, /*utf8_input=*/true);
    std::string door, reply;
    codec.Decode(typed.substr(0, split), door, reply);
    codec.Decode(typed.substr(split), door, reply);
    EXPECT_EQ(door,
              "Gr\x81\xE1"
              "e\r\x1b[A")
        << "split at " << split;
    EXPECT_FALSE(codec.HoldingInput());
  }
  LineCodec codec(/*telnet=*/false, /*utf8=*/false, /*utf8_input=*/true);
  std::string wire;
  codec.Encode("\xC9\xCD\xBB\x82", wire);
  EXPECT_EQ(wire, "\xC9\xCD\xBB\x82");
}

// A lone high byte is the caller's CP437; one that could start a character is held until the
// next byte shows it does not, or until it is released, Enter rule and all.
TEST(LineCodecTest, Utf8InputKeepsLoneHighBytesAsCp437) {
  LineCodec codec(/*telnet=*/false, /*utf8=*/false, /*utf8_input=*/true);
  EXPECT_EQ(Decode(codec, "\x81\xE1"), "\x81");
  EXPECT_TRUE(codec.HoldingInput());
  EXPECT_EQ(Decode(codec, "x"), "\xE1x");
  EXPECT_EQ(Decode(codec, "\r\xC9"), "\r");
  std::string door;
  codec.ReleaseInput(door);
  EXPECT_EQ(door, "\xC9");
  EXPECT_FALSE(codec.HoldingInput());

  LineCodec plain(/*telnet=*/false, /*utf8=*/false);
  EXPECT_EQ(Decode(plain, "\xC3\xBC"), "\xC3\xBC");
  EXPECT_FALSE(plain.HoldingInput());
}

}  // namespace
}  // namespace scribble
