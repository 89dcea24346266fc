/*
 * Checks the tables between CP437 and Unicode and the two decoders that take UTF-8 in pieces. The
 * tables are compared with written-out glyphs, with iconv and by round trip. The decoders get the
 * same bytes split at each offset and must give the same result. They differ on malformed input:
 * Utf8ToCp437Decoder drops it, while Utf8InputDecoder passes it on as CP437.
 */
#include "platform/cp437.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <string>

namespace scribble {
namespace {

// The string is built in byte order, so each glyph's place is its code: 0 shows as a space, 1 as
// the smiley, and 0x7F is appended last as the house.
TEST(Cp437Test, LowBytesShowAsThePcGlyphs) {
  std::string low;
  for (int byte = 0; byte < 32; ++byte)
    low += static_cast<char>(byte);
  low += '\x7F';
  EXPECT_EQ(Cp437ToUtf8(low), " ☺☻♥♦♣♠•◘○◙♂♀♪♫☼►◄↕‼¶§▬↨↑↓→←∟↔▲▼⌂");
  EXPECT_EQ(Cp437ToUtf8("Hi ~"), "Hi ~");
}

// The upper half agrees with the C library's converter for the IBM PC code page.
TEST(Cp437Test, UpperHalfMatchesTheSystemConverter) {
  iconv_t converter = iconv_open("UTF-8", "IBM437");
  // NOLINTNEXTLINE(performance-no-int-to-ptr): iconv_open's own mark for failure.
  if (converter == reinterpret_cast<iconv_t>(-1))
    GTEST_SKIP() << "no IBM437 converter";
  for (int byte = 0x80; byte < 0x100; ++byte) {
    char in[1] = {static_cast<char>(byte)};
    char out[8] = {};
    char* in_ptr = in;
    char* out_ptr = out;
    size_t in_left = 1, out_left = sizeof out;
    // iconv moves out_ptr past what it wrote, so the distance from out is the length of the UTF-8
    // character, which differs from byte to byte.
    ASSERT_NE(iconv(converter, &in_ptr, &in_left, &out_ptr, &out_left), static_cast<size_t>(-1));
    EXPECT_EQ(Cp437ToUtf8(std::string(1, static_cast<char>(byte))), std::string(out, out_ptr))
        << "byte " << byte;
  }
  iconv_close(converter);
}

// Zero is left out because it is shown as a space and would come back as 0x20.
TEST(Cp437Test, EveryByteButZeroRoundTrips) {
  for (int byte = 1; byte < 256; ++byte) {
    const std::string cp437(1, static_cast<char>(byte));
    EXPECT_EQ(Utf8ToCp437(Cp437ToUtf8(cp437)), cp437) << "byte " << byte;
  }
  // ASCII controls stay what they are: typed Enter and Backspace must reach the door.
  EXPECT_EQ(Utf8ToCp437("\r\b\x1b"), "\r\b\x1b");
  // 0xFF is the no-break space in CP437, a different byte from the ordinary space.
  EXPECT_EQ(UnicodeToCp437(U'\u00A0'), 0xFF);
}

struct DecodeCase {
  const char* name;
  std::string utf8;
  std::string cp437;
};

class Utf8DecodeTest : public ::testing::TestWithParam<DecodeCase> {};

// Whole, byte by byte and split at every offset, the result is the same.
TEST_P(Utf8DecodeTest, DecodesTheSameHoweverTheBytesArrive) {
  const DecodeCase& c = GetParam();
  EXPECT_EQ(Utf8ToCp437(c.utf8), c.cp437);
  Utf8ToCp437Decoder one_by_one;
  std::string out;
  // Feed gives a value only on the byte that completes a character CP437 has. For ü it returns
  // nothing on 0xC3 and 0x81 on 0xBC.
  for (char byte : c.utf8) {
    if (auto decoded = one_by_one.Feed(static_cast<uint8_t>(byte)))
      out += static_cast<char>(*decoded);
  }
  EXPECT_EQ(out, c.cp437);
  // Splits at 0 and at the full length are included, so an empty piece before or after the text
  // must change nothing.
  for (size_t split = 0; split <= c.utf8.size(); ++split) {
    Utf8ToCp437Decoder decoder;
    std::string pieces;
    decoder.Decode(c.utf8.substr(0, split), pieces);
    decoder.Decode(c.utf8.substr(split), pieces);
    EXPECT_EQ(pieces, c.cp437) << "split at " << split;
  }
}

// A byte that breaks a sequence off is not lost with it. In CutShortByLead, E2 95 waits for a
// third byte, C3 arrives instead, the first two are dropped and C3 starts a new character that A9
// completes as é, 0x82.
INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8DecodeTest,
    ::testing::Values(DecodeCase{"Ascii", "My Wall, 1", "My Wall, 1"},
                      DecodeCase{"Accents", "Müll für Café", "M\x81ll f\x81r Caf\x82"},
                      DecodeCase{"BoxAndGreek", "╔═╗ αß", "\xC9\xCD\xBB \xE0\xE1"},
                      DecodeCase{"Glyphs", "☺⌂", "\x01\x7F"},
                      DecodeCase{"NotInCp437Dropped", "a€b日c😀d", "abcd"},
                      DecodeCase{"StrayContinuation",
                                 "a\x80\xBF"
                                 "b",
                                 "ab"},
                      DecodeCase{"CutShortByAscii",
                                 "a\xC3"
                                 "b",
                                 "ab"},
                      DecodeCase{"CutShortByLead", "\xE2\x95\xC3\xA9", "\x82"},
                      DecodeCase{"Overlong",
                                 "\xC0\xAF\xE0\x80\xAF\xF0\x80\x80\xAF"
                                 "x",
                                 "x"},
                      DecodeCase{"Surrogate",
                                 "\xED\xA0\x80"
                                 "y",
                                 "y"},
                      DecodeCase{"PastUnicode",
                                 "\xF4\x90\x80\x80\xFF"
                                 "z",
                                 "z"},
                      DecodeCase{"Nul", std::string("a\0b", 3), std::string("a\0b", 3)}),
    [](const ::testing::TestParamInfo<DecodeCase>& info) { return info.param.name; });

TEST(Utf8DecoderTest, TellsWhenACharacterIsPartlyIn) {
  Utf8ToCp437Decoder decoder;
  EXPECT_FALSE(decoder.Feed(0xC3));
  EXPECT_TRUE(decoder.InSequence());
  // Reset forgets the C3, so the A9 that follows is a stray continuation byte and gives nothing,
  // where together they would have been é. The A then shows that the decoder is ready for new
  // text.
  decoder.Reset();
  EXPECT_FALSE(decoder.InSequence());
  EXPECT_FALSE(decoder.Feed(0xA9));  // the tail of a dropped character
  EXPECT_EQ(decoder.Feed('A'), 'A');
}

// What a caller types, as UTF-8 or CP437, and the CP437 the door takes: whole, and split at
// every offset, with what is still held at the end released.
TEST(Utf8InputDecoderTest, Utf8SequencesAreCharactersOtherHighBytesCp437) {
  const struct {
    const char* name;
    // Bytes that cannot be UTF-8 are kept as typed. In the Cp437 case E1 could start a sequence
    // and is held, then e rules that out, so E1 comes out first and e after it. Well-formed
    // characters that CP437 lacks are still dropped.
    std::string typed;
    std::string cp437;
  } cases[] = {
      {"Ascii", "My Wall, 1\r", "My Wall, 1\r"},
      {"Utf8", "Gr\u00fc\u00dfe \u2554\u2550\u2557",
       "Gr\x81\xE1"
       "e \xC9\xCD\xBB"},
      {"Cp437",
       "Gr\x81\xE1"
       "e \xC9!",
       "Gr\x81\xE1"
       "e \xC9!"},
      // CP437 that happens to be well-formed UTF-8 (a double line and a corner, U+037B) is
      // taken as UTF-8.
      {"Cp437ThatIsUtf8", "\xCD\xBB", ""},
      {"NotInCp437Dropped",
       "a\u20ac"
       "b\U0001F600"
       "c",
       "abc"},
      {"BrokenOffByAscii",
       "\xE2\x95"
       "x",
       "\xE2\x95"
       "x"},
      {"BrokenOffByALead", "\xE2\x95\xC3\xA9", "\xE2\x95\x82"},
      {"OverlongIsCp437", "\xC0\xAF\xE0\x80", "\xC0\xAF\xE0\x80"},
      {"SurrogateIsCp437", "\xED\xA0\x80", "\xED\xA0\x80"},
      {"PastUnicodeIsCp437", "\xF4\x90\x80\x80", "\xF4\x90\x80\x80"},
      {"LeadAtTheEnd", "x\xE1", "x\xE1"},
      {"Controls", std::string("\x1B[A\0\x7F", 5), std::string("\x1B[A\0\x7F", 5)},
  };
  for (const auto& c : cases) {
    for (size_t split = 0; split <= c.typed.size(); ++split) {
      SCOPED_TRACE(::testing::Message() << c.name << ", split at " << split);
      Utf8InputDecoder decoder;
      std::string cp437;
      decoder.Decode(c.typed.substr(0, split), cp437);
      decoder.Decode(c.typed.substr(split), cp437);
      // Without this a lead byte at the very end would stay held: in LeadAtTheEnd the x comes out
      // of Decode, but the E1 only here.
      decoder.Release(cp437);
      EXPECT_EQ(cp437, c.cp437);
      EXPECT_FALSE(decoder.Holding());
    }
  }
}

// Decode appends to its output, so the string grows over the whole test. DropHeld throws away the
// held E2 95, where Release would have passed both bytes on, and the z after it is read as a fresh
// character.
TEST(Utf8InputDecoderTest, HoldsTheStartOfASequenceUntilItsRest) {
  Utf8InputDecoder decoder;
  std::string cp437;
  decoder.Decode("\xC3", cp437);
  EXPECT_TRUE(decoder.Holding());
  EXPECT_EQ(cp437, "");
  decoder.Decode("\xA9", cp437);
  EXPECT_FALSE(decoder.Holding());
  EXPECT_EQ(cp437, "\x82");
  decoder.Decode("\xE2\x95", cp437);
  decoder.DropHeld();
  decoder.Decode("z", cp437);
  EXPECT_EQ(cp437, "\x82z");
}

}  // namespace
}  // namespace scribble
