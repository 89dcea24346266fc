#include "console/screen_emulator.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace scribble {
namespace {

using Action = EmulatorAction;
using State = EmulatorState;

constexpr uint8_t kBackspace = 0x08;
constexpr uint8_t kTab = 0x09;
constexpr uint8_t kLineFeed = 0x0A;
constexpr uint8_t kFormFeed = 0x0C;
constexpr uint8_t kCarriageReturn = 0x0D;
constexpr uint8_t kMusicEnd = 0x0E;
constexpr uint8_t kEscape = 0x1B;

// One row of a state's table: the bytes first..last take `action`, and the emulator goes on in
// `next` (the AVATAR layer and an abandoned sequence may move it on from there). A state's
// rows are read in order and the first that holds a byte is its row, so each table ends with
// the row for any other byte.
struct Transition {
  uint8_t first;
  uint8_t last;
  Action action;
  State next;
};

constexpr Transition kGroundTransitions[] = {
    {kAvatarLeadIn, kAvatarLeadIn, Action::Avatar, State::Ground},
    {kAvatarRepeat, kAvatarRepeat, Action::Avatar, State::Ground},
    {kFormFeed, kFormFeed, Action::FormFeed, State::Ground},
    {kEscape, kEscape, Action::Escape, State::Escape},
    {kCarriageReturn, kCarriageReturn, Action::CarriageReturn, State::Ground},
    {kLineFeed, kLineFeed, Action::LineFeed, State::Ground},
    {kBackspace, kBackspace, Action::Backspace, State::Ground},
    {kTab, kTab, Action::Tab, State::Ground},
    {0x00, 0xFF, Action::Print, State::Ground},
};

constexpr Transition kEscapeTransitions[] = {
    {'[', '[', Action::StartParameters, State::Parameters},
    {0x00, 0xFF, Action::AsGround, State::Ground},
};

// The final bytes of ESC [ sequences, each with its command.
constexpr Transition kParametersTransitions[] = {
    {'0', '9', Action::Digit, State::Parameters},
    {';', ';', Action::StoreParameter, State::Parameters},
    {'M', 'M', Action::Swallow, State::MusicStart},
    {'H', 'H', Action::CursorPosition, State::Ground},
    {'f', 'f', Action::CursorPosition, State::Ground},
    {'A', 'A', Action::CursorUp, State::Ground},
    {'B', 'B', Action::CursorDown, State::Ground},
    {'C', 'C', Action::CursorForward, State::Ground},
    {'D', 'D', Action::CursorBack, State::Ground},
    {'s', 's', Action::SavePosition, State::Ground},
    {'u', 'u', Action::RestorePosition, State::Ground},
    {'J', 'J', Action::ClearWindow, State::Ground},
    {'K', 'K', Action::BlankToEndOfLine, State::Ground},
    {'m', 'm', Action::SelectGraphicRendition, State::Ground},
    {'n', 'n', Action::PositionReport, State::Ground},
    {0x00, 0xFF, Action::AsGround, State::Ground},
};

constexpr Transition kMusicStartTransitions[] = {
    {'F', 'F', Action::Swallow, State::Music},
    {0x00, 0xFF, Action::AsGround, State::Ground},
};

// A music string is dropped whole: nothing is played or shown.
constexpr Transition kMusicTransitions[] = {
    {kMusicEnd, kMusicEnd, Action::Swallow, State::Ground},
    {kEscape, kEscape, Action::AsGround, State::Ground},
    {0x00, 0xFF, Action::Swallow, State::Music},
};

constexpr Transition kAvatarCodeTransitions[] = {
    {0x00, 0xFF, Action::AvatarCode, State::AvatarCode},
};

constexpr Transition kAvatarArgumentsTransitions[] = {
    {0x00, 0xFF, Action::AvatarArgument, State::AvatarArguments},
};

// A state's table spread out to one step for each byte, so that a byte costs one look-up.
struct Step {
  Action action = Action::Print;
  State next = State::Ground;
};
using StateSteps = std::array<Step, 256>;

template <size_t N>
constexpr StateSteps Spread(const Transition (&rows)[N]) {
  StateSteps steps{};
  std::array<bool, 256> taken{};
  for (const Transition& row : rows) {
    for (int code = row.first; code <= row.last; ++code) {
      if (!taken[code]) {
        steps[code] = {row.action, row.next};
        taken[code] = true;
      }
    }
  }
  return steps;
}

// Indexed by EmulatorState.
constexpr std::array<StateSteps, 7> kStateSteps = {
    Spread(kGroundTransitions),          Spread(kEscapeTransitions), Spread(kParametersTransitions),
    Spread(kMusicStartTransitions),      Spread(kMusicTransitions),  Spread(kAvatarCodeTransitions),
    Spread(kAvatarArgumentsTransitions),
};
static_assert(static_cast<size_t>(State::AvatarArguments) + 1 == kStateSteps.size());

constexpr const StateSteps& StepsOf(State state) {
  return kStateSteps[static_cast<size_t>(state)];
}
constexpr const StateSteps& kGround = StepsOf(State::Ground);
constexpr const StateSteps& kParameters = StepsOf(State::Parameters);

// For the runs the fast path takes in one go: the bytes whose step in `steps` is `action`,
// one byte to a flag.
constexpr std::array<bool, 256> BytesThat(const StateSteps& steps, Action action) {
  std::array<bool, 256> flags{};
  for (size_t code = 0; code < flags.size(); ++code)
    flags[code] = steps[code].action == action;
  return flags;
}
constexpr std::array<bool, 256> kPrinted = BytesThat(kGround, Action::Print);

// The fast paths tell bytes apart by their codes, eight at a time, which keeps table look-ups
// off the path from one byte to the next: a text runs until a byte below 0x20, and the
// parameters of a sequence are its digits and ";". The tables must say the same of every byte.
constexpr bool IsDigit(unsigned code) {
  return code - '0' <= 9;
}
constexpr bool TableAgrees(const StateSteps& steps, Action action, bool (*test)(unsigned)) {
  for (unsigned code = 0; code < 256; ++code) {
    if ((steps[code].action == action) != test(code))
      return false;
  }
  return true;
}
static_assert(TableAgrees(kParameters, Action::Digit, IsDigit));
static_assert(TableAgrees(kParameters, Action::StoreParameter,
                          [](unsigned code) { return code == ';'; }));
static_assert(TableAgrees(kGround, Action::Print,
                          [](unsigned code) { return code >= 0x20 || kPrinted[code]; }));
constexpr std::array<bool, 256> kOpensParameters =
    BytesThat(StepsOf(State::Escape), Action::StartParameters);

// The final commands that store the parameter being read before they act.
constexpr bool StoresParameterFirst(Action action) {
  return action == Action::CursorPosition || action == Action::CursorUp ||
         action == Action::CursorDown || action == Action::CursorForward ||
         action == Action::CursorBack;
}

// What each colour parameter does to the attribute: it becomes (attribute AND keep) OR set OR
// (ColourMap[colour] * multiplier), and then has its colours exchanged when `reverse`. 0 resets
// to grey on black, 1 brightens, 5 blinks, 7 exchanges foreground and background (bright and
// blink kept), 30-37 set the foreground and 40-47 the background; the rest change nothing.
// Every parameter from kNoColourChange on is one that changes nothing.
struct SgrEffect {
  uint8_t keep = 0xFF;
  uint8_t set = 0;
  uint8_t colour = 0;
  uint8_t multiplier = 0;
  bool reverse = false;
};

constexpr int kNoColourChange = 100;

constexpr std::array<SgrEffect, kNoColourChange + 1> kSgrEffects = [] {
  std::array<SgrEffect, kNoColourChange + 1> effects{};
  effects[0] = {0x00, 0x07, 0, 0, false};
  effects[1] = {0xFF, 0x08, 0, 0, false};
  effects[5] = {0xFF, 0x80, 0, 0, false};
  effects[7] = {0xFF, 0, 0, 0, true};
  for (uint8_t i = 0; i < 8; ++i) {
    effects[30 + i] = {0xF8, 0, i, 1, false};
    effects[40 + i] = {0x8F, 0, i, 16, false};
  }
  return effects;
}();

// One parameter of the "m" command applied to an attribute.
inline int ApplyColour(int attribute, int parameter, const std::array<int, 8>& colour_map) {
  const SgrEffect& e = kSgrEffects[std::min(parameter, kNoColourChange)];
  const int changed = (attribute & e.keep) | e.set | (colour_map[e.colour] * e.multiplier);
  if (e.reverse)
    return (changed & 0x88) | ((changed & 0x07) * 16) | ((changed & 0x70) / 16);
  return changed;
}

// The colour map the emulator is reset to, and under it each parameter's change as one number:
// the bits kept (bits 0..7), the bits set (8..15) and, in bit 16, colours exchanged afterwards.
constexpr std::array<int, 8> kAnsiColourMap = {0, 4, 2, 6, 1, 5, 3, 7};
constexpr uint32_t kExchangeColours = 1u << 16;
constexpr std::array<uint32_t, kNoColourChange + 1> kAnsiColourChanges = [] {
  std::array<uint32_t, kNoColourChange + 1> changes{};
  for (size_t parameter = 0; parameter < changes.size(); ++parameter) {
    const SgrEffect& e = kSgrEffects[parameter];
    const auto set = static_cast<uint32_t>(e.set | (kAnsiColourMap[e.colour] * e.multiplier));
    changes[parameter] = e.keep | (set << 8) | (e.reverse ? kExchangeColours : 0);
  }
  return changes;
}();

inline int ApplyColourChange(int attribute, uint32_t change) {
  attribute =
      (attribute & static_cast<int>(change & 0xFF)) | static_cast<int>((change >> 8) & 0xFF);
  if ((change & kExchangeColours) != 0) [[unlikely]]
    return (attribute & 0x88) | ((attribute & 0x07) * 16) | ((attribute & 0x70) / 16);
  return attribute;
}

// Eight bytes of a text at a time, one to a byte lane of a word, the first byte in the lowest.
constexpr uint64_t kLaneOnes = 0x0101010101010101ull;
constexpr uint64_t kLaneHighBits = 0x8080808080808080ull;
constexpr uint64_t kLaneLowBits = 0x7F7F7F7F7F7F7F7Full;

inline uint64_t LoadLanes(const uint8_t* bytes) {
  uint64_t lanes = 0;
  std::memcpy(&lanes, bytes, sizeof lanes);
  if constexpr (std::endian::native == std::endian::big)
    lanes = __builtin_bswap64(lanes);
  return lanes;
}

inline void StoreLanes(uint8_t* bytes, uint64_t lanes) {
  if constexpr (std::endian::native == std::endian::big)
    lanes = __builtin_bswap64(lanes);
  std::memcpy(bytes, &lanes, sizeof lanes);
}

// The high bit of each lane whose byte is below `limit` (1..128), and of no other: the low
// seven bits of a lane are added to without a carry into the next lane.
constexpr uint64_t LanesBelow(uint64_t lanes, uint8_t limit) {
  return ~(((lanes & kLaneLowBits) + kLaneOnes * (0x80 - limit)) | lanes) & kLaneHighBits;
}

// The high bit of the first lane whose byte is below `limit` (1..128), and perhaps of some
// after it: a lane's borrow may flag the next.
constexpr uint64_t FirstLaneBelow(uint64_t lanes, uint8_t limit) {
  return (lanes - kLaneOnes * limit) & ~lanes & kLaneHighBits;
}

constexpr uint64_t LanesEqual(uint64_t lanes, uint8_t code) {
  return LanesBelow(lanes ^ (kLaneOnes * code), 1);
}

constexpr uint64_t DigitLanes(uint64_t lanes) {
  return LanesBelow(lanes ^ (kLaneOnes * '0'), 10);
}

// The lanes' high bits gathered into the bits 0..7 of a number, lane 0 in bit 0.
constexpr unsigned LaneBits(uint64_t high_bits) {
  return static_cast<unsigned>(((high_bits >> 7) * 0x0102040810204080ull) >> 56);
}
static_assert([] {
  for (unsigned bits = 0; bits < 256; ++bits) {
    uint64_t lanes = 0;
    for (int lane = 0; lane < 8; ++lane)
      lanes |= static_cast<uint64_t>((bits >> lane) & 1) << (8 * lane + 7);
    if (LaneBits(lanes) != bits)
      return false;
  }
  return true;
}());

// Four cells of one character and attribute, as a word of lanes.
constexpr uint64_t FourCells(uint8_t character, uint8_t attribute) {
  return 0x0001000100010001ull * (character | (attribute << 8));
}

// Four bytes spread to the low bytes of four 16-bit lanes: the character bytes of four cells.
constexpr uint64_t SpreadToCells(uint64_t four) {
  four &= 0xFFFFFFFFull;
  four = (four | (four << 16)) & 0x0000FFFF0000FFFFull;
  return (four | (four << 8)) & 0x00FF00FF00FF00FFull;
}

// Sixteen bytes told apart at once, bit i of each mask for byte i: those below 0x20, the
// digits, and the digits and ";" together; with the digit pair ending at each byte (as
// PairValue reads it; byte 0's has no byte before it) and the first four bytes as cells of one
// attribute.
struct TextWindow {
  unsigned controls = 0;
  unsigned digits = 0;
  unsigned parameters = 0;
  std::array<uint8_t, 16> pairs{};
  std::array<uint8_t, 8> cells{};
};

#if defined(__SSE2__)
inline unsigned MaskOf(__m128i lanes) {
  return static_cast<unsigned>(_mm_movemask_epi8(lanes));
}

// Bytes at most `limit`, unsigned, as lanes of all ones.
inline __m128i AtMost(__m128i bytes, uint8_t limit) {
  return _mm_cmpeq_epi8(_mm_min_epu8(bytes, _mm_set1_epi8(static_cast<char>(limit))), bytes);
}

inline void ReadTextWindow(const uint8_t* bytes, uint8_t attribute, TextWindow& window) {
  const __m128i lanes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
  const __m128i digits = AtMost(_mm_sub_epi8(lanes, _mm_set1_epi8('0')), 9);
  window.controls = MaskOf(AtMost(lanes, 0x1F));
  window.digits = MaskOf(digits);
  window.parameters = MaskOf(_mm_or_si128(digits, _mm_cmpeq_epi8(lanes, _mm_set1_epi8(';'))));
  const __m128i nibbles = _mm_and_si128(lanes, _mm_set1_epi8(0x0F));
  // Within a 16-bit lane a nibble shifted up by four stays in its byte.
  const __m128i pairs = _mm_or_si128(nibbles, _mm_slli_epi16(_mm_slli_si128(nibbles, 1), 4));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(window.pairs.data()), pairs);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(window.cells.data()),
                   _mm_unpacklo_epi8(lanes, _mm_set1_epi8(static_cast<char>(attribute))));
}
#else
inline void ReadTextWindow(const uint8_t* bytes, uint8_t attribute, TextWindow& window) {
  const uint64_t low = LoadLanes(bytes);
  const uint64_t high = LoadLanes(bytes + 8);
  auto mask = [](uint64_t low_bits, uint64_t high_bits) {
    return LaneBits(low_bits) | (LaneBits(high_bits) << 8);
  };
  window.controls = mask(LanesBelow(low, 0x20), LanesBelow(high, 0x20));
  window.digits = mask(DigitLanes(low), DigitLanes(high));
  window.parameters = window.digits | mask(LanesEqual(low, ';'), LanesEqual(high, ';'));
  const uint64_t low_nibbles = low & (kLaneOnes * 0x0F);
  const uint64_t high_nibbles = high & (kLaneOnes * 0x0F);
  StoreLanes(window.pairs.data(), (low_nibbles << 12) | low_nibbles);
  StoreLanes(window.pairs.data() + 8, (high_nibbles << 12) | high_nibbles | (low_nibbles >> 52));
  StoreLanes(window.cells.data(), SpreadToCells(low) | FourCells(0, attribute));
}
#endif

// A parameter of one or two digits named by its digit pair: the low four bits of the byte
// before its last digit, times 16, plus those of its last digit. The byte before is the tens
// digit, or the ";" or "[" before a one-digit parameter, both 0xB in their low bits. kNoPair
// (of no digits) stands for a parameter slot left unused.
constexpr uint8_t kNoPair = 0xBB;
constexpr int PairValue(unsigned pair) {
  const unsigned tens = pair >> 4;
  const unsigned ones = pair & 0x0F;
  if (ones > 9 || (tens > 9 && tens != 0xB))
    return kNoColourChange;
  return static_cast<int>(tens == 0xB ? ones : tens * 10 + ones);
}

constexpr std::array<uint8_t, 256> kPairValues = [] {
  std::array<uint8_t, 256> values{};
  for (unsigned pair = 0; pair < values.size(); ++pair)
    values[pair] = static_cast<uint8_t>(PairValue(pair));
  return values;
}();
static_assert(kPairValues[0x47] == 47 && kPairValues[0xB5] == 5 && kPairValues[0x07] == 7);

constexpr std::array<uint32_t, 256> kPairColourChanges = [] {
  std::array<uint32_t, 256> changes{};
  for (unsigned pair = 0; pair < changes.size(); ++pair)
    changes[pair] = kAnsiColourChanges[PairValue(pair)];
  return changes;
}();
static_assert(kPairColourChanges[kNoPair] == kAnsiColourChanges[kNoColourChange]);

// How the parameters of an ESC [ sequence lie in the bytes after the "[" when the sequence is
// short: at most three parameters, each of one or two digits, and the final byte among the
// first nine. A shape is indexed by its digits' bits (bit i for byte i) below the final byte's
// position, with that position's bit set. `last_digits` gives the byte of each parameter's
// last digit, where its digit pair is read; the slots after the parameters stored read
// kNoPairAt, and the first reads kZeroAt (a 0) when none is. Parameters are stored as the
// parameter rows store them, empty ones skipped; `count` is kUnreadShape for a shape with a
// longer parameter or more of them, left to those rows.
struct ParameterShape {
  static constexpr uint8_t kUnreadShape = 0xFF;
  static constexpr uint8_t kNoPairAt = 8;
  static constexpr uint8_t kZeroAt = 9;
  static constexpr int kMaxParameters = 3;
  uint8_t count = kUnreadShape;
  std::array<uint8_t, kMaxParameters> last_digits{};
};

constexpr ParameterShape ShapeOf(unsigned key) {
  ParameterShape shape;
  const int final_at = std::bit_width(key) - 1;
  int digits = 0;
  int count = 0;
  std::array<uint8_t, 4> last_digits{};
  for (int at = 0; at <= final_at; ++at) {
    if (at < final_at && ((key >> at) & 1) != 0) {
      if (++digits > 2)
        return shape;
      last_digits[count] = static_cast<uint8_t>(at);
    } else if (digits > 0) {  // a ";" or the final byte stores the parameter read
      ++count;
      digits = 0;
    }
  }
  if (count > ParameterShape::kMaxParameters)
    return shape;
  shape.count = static_cast<uint8_t>(count);
  for (int i = 0; i < ParameterShape::kMaxParameters; ++i)
    shape.last_digits[i] = i < count ? last_digits[i] : ParameterShape::kNoPairAt;
  if (count == 0)
    shape.last_digits[0] = ParameterShape::kZeroAt;
  return shape;
}

constexpr std::array<ParameterShape, 512> kParameterShapes = [] {
  std::array<ParameterShape, 512> shapes{};
  for (unsigned key = 1; key < shapes.size(); ++key)
    shapes[key] = ShapeOf(key);
  return shapes;
}();
// "12;34;5" and then the final byte.
static_assert(kParameterShapes[0b11011011].count == 3 &&
              kParameterShapes[0b11011011].last_digits[1] == 4 &&
              kParameterShapes[0b11011011].last_digits[2] == 6);
// ";5" and then the final byte: one parameter, and the slots after it unused.
static_assert(kParameterShapes[0b110].count == 1 && kParameterShapes[0b110].last_digits[0] == 1 &&
              kParameterShapes[0b110].last_digits[1] == ParameterShape::kNoPairAt);
// Three digits in a row: left to the parameter rows.
static_assert(kParameterShapes[0b1111].count == ParameterShape::kUnreadShape);

// The digit pairs of the parameters a sequence of `shape` stores, from `pairs`, the pair that
// ends at each byte of the sequence. The pairs of an unused slot and of a 0 are put where the
// shape looks for them, past the final byte, which is no parameter's last digit.
[[gnu::always_inline]] inline void TakePairs(
    uint8_t* pairs, const ParameterShape& shape,
    std::array<uint8_t, ParameterShape::kMaxParameters>& taken) {
  pairs[ParameterShape::kNoPairAt] = kNoPair;
  pairs[ParameterShape::kZeroAt] = 0xB0;
#pragma GCC unroll 3
  for (int i = 0; i < ParameterShape::kMaxParameters; ++i)
    taken[i] = pairs[shape.last_digits[i]];
}

constexpr bool IsFinalCommand(Action action) {
  return action >= Action::CursorPosition && action <= Action::PositionReport;
}

}  // namespace

ScreenEmulator::ScreenEmulator(TextScreen& screen) : screen_(screen) {
  UpdateCellOffset();
}

void ScreenEmulator::ResetEmulator(int window_rows) {
  state_.Attribute = 7;
  state_.State = EmulatorState::Ground;
  state_.ColourMap = kAnsiColourMap;
  SetWindow(1, 1, TextScreen::kColumns, window_rows);
}

void ScreenEmulator::SetWindow(int left, int top, int right, int bottom) {
  state_.PageOffset = 0;
  state_.RowBytes = TextScreen::kRowBytes;
  state_.WindowLeft = 1;
  state_.WindowTop = 1;
  state_.WindowRight = TextScreen::kColumns;
  state_.WindowBottom = TextScreen::kRows;
  // The lower bounds are checked too: a window that starts at row or column 0 would write
  // before the first cell.
  if (left >= 1 && top >= 1 && left <= right && top <= bottom && right <= TextScreen::kColumns &&
      bottom <= TextScreen::kRows) {
    state_.WindowLeft = left;
    state_.WindowTop = top;
    state_.WindowRight = right;
    state_.WindowBottom = bottom;
  }
  state_.CursorRow = state_.SavedRow = state_.WindowTop;
  state_.CursorColumn = state_.SavedColumn = state_.WindowLeft;
  UpdateCellOffset();
}

void ScreenEmulator::UpdateCellOffset() {
  state_.CellOffset =
      (state_.CursorRow - 1) * state_.RowBytes + (state_.CursorColumn - 1) * 2 + state_.PageOffset;
}

void ScreenEmulator::ClampToWindow(int& column, int& row) const {
  column = std::max<int>(std::min<int>(column, state_.WindowRight), state_.WindowLeft);
  row = std::max<int>(std::min<int>(row, state_.WindowBottom), state_.WindowTop);
}

void ScreenEmulator::ClearWindow() {
  const ConsoleState& s = state_;
  if (s.WindowLeft == 1 && s.WindowRight == TextScreen::kColumns) {
    BlankRows(s.WindowTop, s.WindowBottom, s.Attribute);
  } else {
    ScrollArea(0, s.WindowTop, s.WindowLeft, s.WindowBottom, s.WindowRight, 0, s.Attribute);
  }
  state_.CursorRow = state_.WindowTop;
  state_.CursorColumn = state_.WindowLeft;
  UpdateCellOffset();
}

void ScreenEmulator::ScrollWindowUp() {
  const ConsoleState& s = state_;
  if (s.WindowLeft != 1 || s.WindowRight != TextScreen::kColumns) {
    ScrollArea(0, s.WindowTop, s.WindowLeft, s.WindowBottom, s.WindowRight, 1, s.Attribute);
    return;
  }
  // Rows of the full width lie end to end: one move for the whole window.
  uint8_t* top = screen_.Cells() + TextScreen::Offset(s.WindowTop, 1);
  const int moved_rows = s.WindowBottom - s.WindowTop;
  std::memmove(top, top + TextScreen::kRowBytes, moved_rows * TextScreen::kRowBytes);
  BlankRows(s.WindowBottom, s.WindowBottom, s.Attribute);
  screen_.MarkRowsDirty(s.WindowTop, s.WindowBottom);
  work_ += static_cast<uint64_t>(moved_rows) * TextScreen::kColumns;
}

// Whole rows blanked in the attribute, four cells to a word.
void ScreenEmulator::BlankRows(int first, int last, int attribute) {
  const uint64_t blanks = FourCells(' ', static_cast<uint8_t>(attribute));
  uint8_t* const from = screen_.Cells() + TextScreen::Offset(first, 1);
  uint8_t* const to = screen_.Cells() + TextScreen::Offset(last + 1, 1);
  for (uint8_t* cells = from; cells != to; cells += sizeof blanks)
    StoreLanes(cells, blanks);
  screen_.MarkRowsDirty(first, last);
  work_ += static_cast<uint64_t>(last - first + 1) * TextScreen::kColumns;
}

void ScreenEmulator::ScrollArea(int direction, int top, int left, int bottom, int right, int lines,
                                int attribute) {
  // Clipped to the window, so that no caller can reach the status rows; a rectangle upside
  // down after clipping changes nothing (TextScreen's rule).
  top = std::max<int>(top, state_.WindowTop);
  left = std::max<int>(left, state_.WindowLeft);
  bottom = std::min<int>(bottom, state_.WindowBottom);
  right = std::min<int>(right, state_.WindowRight);
  if (top > bottom || left > right)
    return;
  // A count of 0 blanks; so does one of at least the height.
  if (lines == 0)
    lines = state_.WindowBottom;
  work_ += static_cast<uint64_t>(bottom - top + 1) * (right - left + 1);
  const auto fill = static_cast<uint8_t>(attribute);
  if (direction == 1) {
    screen_.ScrollDown(top, left, bottom, right, lines, fill);
  } else {
    screen_.ScrollUp(top, left, bottom, right, lines, fill);
  }
}

void ScreenEmulator::EmulateByte(uint8_t code) {
  const Step& step = StepsOf(state_.State)[code];
  state_.State = step.next;
  Act(step.action, code);
}

void ScreenEmulator::Act(EmulatorAction action, uint8_t code) {
  switch (action) {
    case Action::Print:
      PutCharacter(code);
      break;
    case Action::Avatar:
      StartAvatar(code);
      break;
    case Action::FormFeed:
      state_.Attribute = 3;
      ClearWindow();
      break;
    case Action::Escape:
      state_.AvatarNeed = 0;
      break;
    case Action::CarriageReturn:
      state_.CursorColumn = state_.WindowLeft;
      UpdateCellOffset();
      break;
    case Action::LineFeed:
      LineFeed();
      break;
    case Action::Backspace:
      Backspace();
      break;
    case Action::Tab:
      state_.CursorColumn = std::min<int>((state_.CursorColumn / 8) * 8 + 8, state_.WindowRight);
      UpdateCellOffset();
      break;
    case Action::StartParameters:
      StartParameters();
      break;
    case Action::AsGround:
      OnGround(code);
      break;
    case Action::Digit:
      // A parameter already at 199 abandons the sequence, and the digit is shown.
      if (state_.NumberSoFar < 199) {
        state_.NumberSoFar = state_.NumberSoFar * 10 + (code - '0');
        state_.DigitSeen = true;
      } else {
        OnGround(code);
      }
      break;
    case Action::StoreParameter:
      StoreParameter();
      break;
    case Action::CursorPosition:
    case Action::CursorUp:
    case Action::CursorDown:
    case Action::CursorForward:
    case Action::CursorBack:
    case Action::SavePosition:
    case Action::RestorePosition:
    case Action::ClearWindow:
    case Action::BlankToEndOfLine:
    case Action::SelectGraphicRendition:
    case Action::PositionReport:
      FinalCommand(action);
      break;
    case Action::Swallow:
      break;
    case Action::AvatarCode:
      OnAvatarCode(code);
      break;
    case Action::AvatarArgument:
      OnAvatarArgument(code);
      break;
  }
}

void ScreenEmulator::OnGround(uint8_t code) {
  state_.State = EmulatorState::Ground;
  EmulateByte(code);
}

// Runs of plain text, short ESC [ sequences and the parameters of longer ones taken several
// bytes at a step, each as the state tables take it byte by byte.
void ScreenEmulator::Emulate(std::string_view bytes) {
  const auto* next = reinterpret_cast<const uint8_t*>(bytes.data());
  const uint8_t* const end = next + bytes.size();
  // Colour changes are worked out in one step under the colour map the emulator is reset to.
  const bool ansi_colours = state_.ColourMap == kAnsiColourMap;
  while (next != end) {
    if (state_.State == EmulatorState::Ground) {
      const uint8_t* const after = GroundRun(next, end, ansi_colours);
      if (after != next) {
        next = after;
        continue;
      }
    } else if (state_.State == EmulatorState::Parameters) {
      next = ReadParameters(next, end);
      if (next == end)
        break;
    }
    EmulateByte(*next++);
  }
}

// The ground state's commonest bytes in one loop, with the cursor and the attribute kept at
// hand: runs of text (unless in insert mode), CR, LF and short ESC [ sequences. Stops before
// any other byte. A line feed that scrolls a window of the full width is put off: the new row
// is written aside, and the window is moved once for all of them (FlushScrolls) before
// anything else is done.
const uint8_t* ScreenEmulator::GroundRun(const uint8_t* next, const uint8_t* const end,
                                         bool ansi_colours) {
  ConsoleState& s = state_;
  // Neither changes while the loop runs.
  const bool insert_mode = s.InsertMode;
  const int left = s.WindowLeft;
  const int right = s.WindowRight;
  Pen pen = TakePen();
  while (next != end) {
    const Action action = kGround[*next].action;
    if (action == Action::Print) {
      if (insert_mode)
        break;
      if (ShortSequence sequence; TextThenSequence(next, end, right, pen, sequence)) {
        next = sequence.after;
        OnShortSequence(sequence, pen, ansi_colours);
        continue;
      }
      next = PutText(next, end, right, pen);
      if (pen.column > right) {  // the wrap, right after the last column
        pen.cell -= (pen.column - left) * 2;
        pen.column = left;
        NewLine(pen);
      }
      continue;
    }
    if (action == Action::Escape) {
      ShortSequence sequence;
      if (end - next < 2 || !kOpensParameters[next[1]] ||
          !ReadShortSequence(next + 2, end, sequence))
        break;
      next = sequence.after;
      OnShortSequence(sequence, pen, ansi_colours);
      continue;
    }
    if (action == Action::CarriageReturn) {
      pen.cell -= (pen.column - left) * 2;
      pen.column = left;
    } else if (action == Action::LineFeed) {
      NewLine(pen);
    } else {
      break;
    }
    ++next;
  }
  GivePen(pen);
  return next;
}

// A short ESC [ sequence read whole, the ESC's own step included.
inline void ScreenEmulator::OnShortSequence(const ShortSequence& sequence, Pen& pen,
                                            bool ansi_colours) {
  state_.AvatarNeed = 0;
  if (sequence.action == Action::SelectGraphicRendition && ansi_colours) {
#pragma GCC unroll 3
    for (uint8_t pair : sequence.pairs)
      pen.attribute = ApplyColourChange(pen.attribute, kPairColourChanges[pair]);
  } else if (!OnCursorRow(sequence, pen)) {
    GivePen(pen);
    RunShortSequence(sequence);
    pen = TakePen();
  }
}

// The final commands of short sequences that stay on the cursor row, which may be one written
// aside: the cursor forward and back, and the row blanked from the cursor. False for others.
bool ScreenEmulator::OnCursorRow(const ShortSequence& sequence, Pen& pen) {
  const ConsoleState& s = state_;
  const int column = pen.column;
  const int first = kPairValues[sequence.pairs[0]];
  const int n = sequence.count == 0 || first == 0 ? 1 : first;
  switch (sequence.action) {
    case Action::CursorForward:
      pen.column = std::min<int>(pen.column + n, s.WindowRight);
      break;
    case Action::CursorBack:
      pen.column = std::max<int>(pen.column - n, s.WindowLeft);
      break;
    case Action::BlankToEndOfLine: {
      const uint64_t blanks = FourCells(' ', static_cast<uint8_t>(pen.attribute));
      uint8_t* const row_end = pen.cell + (s.WindowRight - pen.column + 1) * 2;
      uint8_t* cell = pen.cell;
      for (; row_end - cell >= 8; cell += 8)
        StoreLanes(cell, blanks);
      for (; cell != row_end; cell += 2) {
        cell[0] = ' ';
        cell[1] = static_cast<uint8_t>(pen.attribute);
      }
      row_written_ = true;
      return true;
    }
    default:
      return false;
  }
  pen.cell += (pen.column - column) * 2;
  return true;
}

// The final command of a short sequence, with the parameters stored as the parameter rows
// would have stored them.
void ScreenEmulator::RunShortSequence(const ShortSequence& sequence) {
  ConsoleState& s = state_;
#pragma GCC unroll 3
  for (int i = 0; i < ParameterShape::kMaxParameters; ++i)
    s.Params[i] = i < sequence.count ? kPairValues[sequence.pairs[i]] : 1;
  s.ParamCount = sequence.count;
  s.NumberSoFar = 0;
  s.DigitSeen = false;
  FinalCommand(sequence.action);
}

// A line feed: the next row, or on the window's last row a scroll, put off when the window has
// the full width.
void ScreenEmulator::NewLine(Pen& pen) {
  ConsoleState& s = state_;
  if (row_written_ && scrolls_put_off_ == 0)
    screen_.MarkRowDirty(s.CursorRow);
  row_written_ = false;
  const int column_bytes = (pen.column - 1) * 2;
  if (s.CursorRow < s.WindowBottom) {
    ++s.CursorRow;
    pen.cell += TextScreen::kRowBytes;
  } else if (s.WindowLeft == 1 && s.WindowRight == TextScreen::kColumns) {
    const int height = s.WindowBottom - s.WindowTop + 1;
    if (scrolls_put_off_ == std::min(height, kScrollsPutOff))
      FlushScrolls(pen);
    uint8_t* const row = put_off_rows_.data() + scrolls_put_off_ * TextScreen::kRowBytes;
    ++scrolls_put_off_;
    const uint64_t blanks = FourCells(' ', static_cast<uint8_t>(pen.attribute));
    for (int at = 0; at < TextScreen::kRowBytes; at += sizeof blanks)
      StoreLanes(row + at, blanks);
    pen.cell = row + column_bytes;
  } else {
    s.Attribute = pen.attribute;
    ScrollWindowUp();
  }
}

// The scrolls put off, done: the window's rows move up by their number and the rows written
// aside come in below them, the cursor's row last.
void ScreenEmulator::FlushScrolls(Pen& pen) {
  if (scrolls_put_off_ == 0)
    return;
  const ConsoleState& s = state_;
  const int scrolls = scrolls_put_off_;
  const int height = s.WindowBottom - s.WindowTop + 1;
  uint8_t* const top = screen_.Cells() + TextScreen::Offset(s.WindowTop, 1);
  const int kept = height - scrolls;
  std::memmove(top, top + scrolls * TextScreen::kRowBytes, kept * TextScreen::kRowBytes);
  std::memcpy(top + kept * TextScreen::kRowBytes, put_off_rows_.data(),
              scrolls * TextScreen::kRowBytes);
  screen_.MarkRowsDirty(s.WindowTop, s.WindowBottom);
  work_ += static_cast<uint64_t>(scrolls) * height * TextScreen::kColumns;
  pen.cell = screen_.Cells() + TextScreen::Offset(s.WindowBottom, pen.column);
  scrolls_put_off_ = 0;
  row_written_ = false;
}

ScreenEmulator::Pen ScreenEmulator::TakePen() const {
  return {screen_.Cells() + state_.CellOffset, state_.CursorColumn, state_.Attribute};
}

void ScreenEmulator::GivePen(Pen& pen) {
  FlushScrolls(pen);
  state_.CellOffset = static_cast<int>(pen.cell - screen_.Cells());
  state_.CursorColumn = pen.column;
  state_.Attribute = pen.attribute;
  if (row_written_)
    screen_.MarkRowDirty(state_.CursorRow);
  row_written_ = false;
}

// An ESC [ sequence whose parameters and final byte lie in the nine bytes after the "[", read
// in one step: the parameters as the parameter rows would store them, and the final command.
// False for a sequence left to the parameter rows from the "[" on: a longer one, one not
// complete in this text, or one the rows abandon.
inline bool ScreenEmulator::ReadShortSequence(const uint8_t* next, const uint8_t* end,
                                              ShortSequence& sequence) {
  if (end - next < kShortSequenceBytes) [[unlikely]]
    return ReadShortSequenceAtEnd(next, end, sequence);
  return ReadShortSequenceFrom(next, next, sequence);
}

// At the end of a text the bytes are read from a copy, after which come zeros, which are
// neither parameters nor a final byte.
bool ScreenEmulator::ReadShortSequenceAtEnd(const uint8_t* next, const uint8_t* end,
                                            ShortSequence& sequence) {
  std::array<uint8_t, 16> copy{};
  std::memcpy(copy.data(), next, end - next);
  return ReadShortSequenceFrom(copy.data(), next, sequence);
}

// The sequence from `next` on, its first nine bytes read from `bytes`.
inline bool ScreenEmulator::ReadShortSequenceFrom(const uint8_t* bytes, const uint8_t* next,
                                                  ShortSequence& sequence) {
  const uint64_t lanes = LoadLanes(bytes);
  const uint64_t digits = DigitLanes(lanes);
  const int final_at = std::countr_zero(~(digits | LanesEqual(lanes, ';')) & kLaneHighBits) / 8;
  sequence.action = kParameters[bytes[final_at]].action;
  if (!IsFinalCommand(sequence.action))
    return false;
  const auto final_bit = 1u << final_at;
  const ParameterShape& shape = kParameterShapes[(LaneBits(digits) & (final_bit - 1)) | final_bit];
  if (shape.count == ParameterShape::kUnreadShape)
    return false;
  // The digit pair ending at each byte, the "[" standing before the first.
  std::array<uint8_t, 10> pairs{};
  const uint64_t nibbles = lanes & (kLaneOnes * 0x0F);
  StoreLanes(pairs.data(), (nibbles << 12) | 0xB0 | nibbles);
  TakePairs(pairs.data(), shape, sequence.pairs);
  sequence.count = shape.count;
  sequence.after = next + final_at + 1;
  return true;
}

// One to four characters of text that stay on the row, and then a short ESC [ sequence, read
// from the sixteen bytes at `next`: the text is written, and the sequence is given as
// ReadShortSequence gives it. Every byte is classified at once, so that where the text ends
// and where the sequence ends are found one right after the other, not each from a load of
// its own. False, with nothing written, for anything else.
inline bool ScreenEmulator::TextThenSequence(const uint8_t* next, const uint8_t* end, int right,
                                             Pen& pen, ShortSequence& sequence) {
  if (end - next < kTextWindowBytes)
    return false;
  TextWindow window;
  ReadTextWindow(next, static_cast<uint8_t>(pen.attribute), window);
  // The text's bytes are all above 0x1F, which Ground prints.
  const int text = std::countr_zero(window.controls);
  if (text < 1 || text > kTextBeforeSequence || text > right - pen.column ||
      kGround[next[text]].action != Action::Escape || !kOpensParameters[next[text + 1]])
    return false;
  const int first = text + 2;  // the byte after the "["
  const int final_at = std::countr_zero(~(window.parameters >> first));
  if (final_at >= kShortSequenceBytes)
    return false;
  sequence.action = kParameters[next[first + final_at]].action;
  if (!IsFinalCommand(sequence.action))
    return false;
  const auto final_bit = 1u << final_at;
  const ParameterShape& shape =
      kParameterShapes[((window.digits >> first) & (final_bit - 1)) | final_bit];
  if (shape.count == ParameterShape::kUnreadShape)
    return false;
  static_assert(kTextBeforeSequence + 2 + ParameterShape::kZeroAt < kTextWindowBytes);
  TakePairs(window.pairs.data() + first, shape, sequence.pairs);
  sequence.count = shape.count;
  sequence.after = next + first + final_at + 1;

  // Written as four cells with the last one repeated, as PutText writes a short run.
  const int last = 2 * (text - 1);
#pragma GCC unroll 4
  for (int at = 0; at < 8; at += 2)
    std::memcpy(pen.cell + std::min(at, last), window.cells.data() + std::min(at, last), 2);
  pen.cell += 2 * text;
  pen.column += text;
  row_written_ = true;
  return true;
}

// The Parameters rows for digits and ";" over a run of bytes, up to the first byte that is
// neither (or a digit that would abandon the sequence), which is left for EmulateByte.
const uint8_t* ScreenEmulator::ReadParameters(const uint8_t* next, const uint8_t* end) {
  ConsoleState& s = state_;
  int number = s.NumberSoFar;
  bool digit_seen = s.DigitSeen;
  int count = s.ParamCount;
  for (; next != end; ++next) {
    const Action action = kParameters[*next].action;
    if (action == Action::Digit) {
      if (number >= 199)
        break;
      number = number * 10 + (*next - '0');
      digit_seen = 1;
    } else if (action == Action::StoreParameter) {
      if (count < 10 && digit_seen == 1) {  // as StoreParameter
        s.Params[count++] = number;
        number = 0;
        digit_seen = 0;
      }
    } else {
      break;
    }
  }
  s.NumberSoFar = number;
  s.DigitSeen = digit_seen;
  s.ParamCount = count;
  return next;
}

// Plain text in the ground state, straight into the cells up to the window's right edge.
inline const uint8_t* ScreenEmulator::PutText(const uint8_t* next, const uint8_t* end, int right,
                                              Pen& pen) {
  const auto attribute = static_cast<uint8_t>(pen.attribute);
  const uint8_t* const row_end = next + std::min<ptrdiff_t>(right - pen.column + 1, end - next);
  const uint8_t* const first = next;
  uint8_t* cell = pen.cell;
  // Eight bytes at a step, up to the first byte below 0x20 (which may be a character all the
  // same; the loop below takes it) or the row's end. A run of fewer than eight is written as
  // eight cells with the last one repeated, so that neither the run's length nor the cells
  // after it, which the run before may have written a moment ago, are waited for.
  const uint64_t attributes = FourCells(0, attribute);
  while (end - next >= 8) {
    const uint64_t text = LoadLanes(next);
    const ptrdiff_t room = row_end - next;
    const auto taken = std::min<ptrdiff_t>(std::countr_zero(FirstLaneBelow(text, 0x20)) / 8, room);
    if (taken == 8) {
      StoreLanes(cell, SpreadToCells(text) | attributes);
      StoreLanes(cell + 8, SpreadToCells(text >> 32) | attributes);
      next += 8;
      cell += 16;
      continue;
    }
    if (taken > 0) {
      std::array<uint8_t, 16> cells{};
      StoreLanes(cells.data(), SpreadToCells(text) | attributes);
      const auto last = static_cast<int>(2 * (taken - 1));
      if (taken <= 4) {
#pragma GCC unroll 4
        for (int at = 0; at < 8; at += 2)
          std::memcpy(cell + std::min(at, last), cells.data() + std::min(at, last), 2);
      } else {
        StoreLanes(cells.data() + 8, SpreadToCells(text >> 32) | attributes);
#pragma GCC unroll 8
        for (int at = 0; at < 16; at += 2)
          std::memcpy(cell + std::min(at, last), cells.data() + std::min(at, last), 2);
      }
      next += taken;
      cell += 2 * taken;
    }
    break;
  }
  while (next != row_end && kPrinted[*next]) {
    cell[0] = *next++;
    cell[1] = attribute;
    cell += 2;
  }
  pen.cell = cell;
  pen.column += static_cast<int>(next - first);
  row_written_ = true;
  return next;
}

void ScreenEmulator::Backspace() {
  if (state_.CursorColumn > state_.WindowLeft) {
    --state_.CursorColumn;
    UpdateCellOffset();
    uint8_t* cell = screen_.Cells() + state_.CellOffset;
    cell[0] = ' ';
    cell[1] = static_cast<uint8_t>(state_.Attribute);
    screen_.MarkRowDirty(state_.CursorRow);
  }
}

void ScreenEmulator::StartParameters() {
  static constexpr std::array<int, 11> kOnes = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
  state_.Params = kOnes;
  state_.ParamCount = 0;
  state_.NumberSoFar = 0;
  state_.DigitSeen = false;
  state_.State = EmulatorState::Parameters;
}

void ScreenEmulator::PutCharacter(uint8_t code) {
  uint8_t* cell = screen_.Cells() + state_.CellOffset;
  if (state_.InsertMode) {
    std::memmove(cell + 2, cell, (state_.WindowRight - state_.CursorColumn) * 2);
  }
  cell[0] = code;
  cell[1] = static_cast<uint8_t>(state_.Attribute);
  screen_.MarkRowDirty(state_.CursorRow);
  state_.CellOffset += 2;
  if (++state_.CursorColumn > state_.WindowRight) {
    state_.CursorColumn = state_.WindowLeft;
    LineFeed();
  }
}

void ScreenEmulator::LineFeed() {
  if (++state_.CursorRow > state_.WindowBottom) {
    state_.CursorRow = state_.WindowBottom;
    ScrollWindowUp();
  }
  UpdateCellOffset();
}

void ScreenEmulator::StoreParameter() {
  if (state_.ParamCount < 10 && state_.DigitSeen) {
    state_.Params[state_.ParamCount++] = state_.NumberSoFar;
    state_.NumberSoFar = 0;
    state_.DigitSeen = false;
  }
}

void ScreenEmulator::FinalCommand(EmulatorAction command) {
  ConsoleState& s = state_;
  if (StoresParameterFirst(command))
    StoreParameter();
  const int n = s.Params[0] == 0 ? 1 : s.Params[0];
  switch (command) {
    case Action::CursorPosition: {
      const int m = s.Params[1] == 0 ? 1 : s.Params[1];
      s.CursorRow = std::min<int>(n + s.WindowTop - 1, s.WindowBottom);
      s.CursorColumn = std::min<int>(m + s.WindowLeft - 1, s.WindowRight);
      break;
    }
    case Action::CursorUp:
      s.CursorRow = std::max<int>(s.CursorRow - n, s.WindowTop);
      break;
    case Action::CursorDown:
      s.CursorRow = std::min<int>(s.CursorRow + n, s.WindowBottom);
      break;
    case Action::CursorForward:
      s.CursorColumn = std::min<int>(s.CursorColumn + n, s.WindowRight);
      break;
    case Action::CursorBack:
      s.CursorColumn = std::max<int>(s.CursorColumn - n, s.WindowLeft);
      break;
    case Action::SavePosition:
      s.SavedColumn = s.CursorColumn;
      s.SavedRow = s.CursorRow;
      break;
    case Action::RestorePosition:
      s.CursorColumn = s.SavedColumn;
      s.CursorRow = s.SavedRow;
      break;
    case Action::ClearWindow:
      ClearWindow();
      break;
    case Action::BlankToEndOfLine:
      BlankToEndOfLine();
      break;
    case Action::SelectGraphicRendition:
      SelectGraphicRendition();
      return;
    default:  // the position report is never answered
      break;
  }
  UpdateCellOffset();
}

void ScreenEmulator::SelectGraphicRendition() {
  ConsoleState& s = state_;
  StoreParameter();
  if (s.ParamCount == 0) {
    s.Params[0] = 0;
    s.ParamCount = 1;
  }
  int attribute = s.Attribute;
  for (int i = 0; i < s.ParamCount; ++i)
    attribute = ApplyColour(attribute, s.Params[i], s.ColourMap);
  s.Attribute = attribute;
}

void ScreenEmulator::BlankToEndOfLine() {
  uint8_t* cell = screen_.Cells() + state_.CellOffset;
  const auto attribute = static_cast<uint8_t>(state_.Attribute);
  for (int column = state_.CursorColumn; column <= state_.WindowRight; ++column) {
    cell[0] = ' ';
    cell[1] = attribute;
    cell += 2;
  }
  screen_.MarkRowDirty(state_.CursorRow);
}

}  // namespace scribble
