#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/text_screen.h"

namespace scribble {

// Where the local screen emulator is inside a sequence: between sequences (Ground), after an
// ESC, reading the parameters of ESC [, after ESC [ M, inside an ANSI music string, awaiting an
// AVATAR command's code or its argument bytes. Each has its table of transitions.
enum class EmulatorState : uint8_t {
  Ground,
  Escape,
  Parameters,
  MusicStart,
  Music,
  AvatarCode,
  AvatarArguments,
};

// The AVATAR lead-in, which starts a command, and the repeat character.
inline constexpr uint8_t kAvatarLeadIn = 0x16;
inline constexpr uint8_t kAvatarRepeat = 0x19;

// What the emulator does with one byte, as a state's table gives it.
enum class EmulatorAction : uint8_t {
  Print,     // put the character
  Avatar,    // an AVATAR lead-in: the AVATAR layer reads the command
  FormFeed,  // clear the window in attribute 3
  Escape,    // an ESC: a sequence may begin
  CarriageReturn,
  LineFeed,
  Backspace,
  Tab,
  StartParameters,  // ESC [
  AsGround,         // the sequence is dropped and the byte handled as in Ground
  Digit,            // a parameter's digit
  StoreParameter,   // ";"
  // The final commands of ESC [ sequences.
  CursorPosition,
  CursorUp,
  CursorDown,
  CursorForward,
  CursorBack,
  SavePosition,
  RestorePosition,
  ClearWindow,
  BlankToEndOfLine,
  SelectGraphicRendition,
  PositionReport,  // never answered
  Swallow,         // the byte is taken and nothing changes but the state
  AvatarCode,      // an AVATAR command's code
  AvatarArgument,  // one of its argument bytes
};

// The console's record of the caller's screen: what the local emulator has drawn, and so
// what the caller's terminal holds. Rows and columns count from 1.
struct ConsoleState {
  // 0 plain text, 1 ANSI, 2 or more AVATAR.
  int Emulation = 0;
  // PC attribute: bits 0..3 foreground (3 = bright), 4..6 background, 7 blink.
  int Attribute = 7;
  int CursorRow = 1;
  int CursorColumn = 1;
  int WindowLeft = 1;
  int WindowTop = 1;
  int WindowRight = TextScreen::kColumns;
  int WindowBottom = TextScreen::kRows;

  // ESC [ s / ESC [ u.
  int SavedRow = 1;
  int SavedColumn = 1;
  // The TextScreen the emulator was given stands for the video segment.
  int RowBytes = TextScreen::kRowBytes;
  int PageOffset = 0;
  // Byte offset of the cursor cell in TextScreen::Cells().
  int CellOffset = 0;
  // ANSI colour index to PC colour.
  std::array<int, 8> ColourMap = {0, 4, 2, 6, 1, 5, 3, 7};

  EmulatorState State = EmulatorState::Ground;
  // ESC [ parameters while a sequence is read: slots 0..9 are stored, slot 10 is a spare
  // that stays 1. A short sequence read whole from one text may leave them as they were, or
  // set slots 0..2 only: between sequences they mean nothing.
  std::array<int, 11> Params = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
  int ParamCount = 0;
  int NumberSoFar = 0;
  bool DigitSeen = false;

  // False: the bytes 0x16 and 0x19 are dropped and what follows shows as text.
  bool AvatarLocal = true;
  // Argument bytes an AVATAR command still awaits in total (AvatarArguments), else 0.
  int AvatarNeed = 0;
  // The command collecting arguments: an AVATAR code, or 26 repeat character, 27 pattern
  // bytes, 28 pattern count.
  int AvatarCommand = 0;
  bool InsertMode = false;
  std::array<uint8_t, 255> AvatarBytes{};
  int AvatarByteCount = 0;
  // A repeat pattern as received, while its count byte is awaited.
  std::array<uint8_t, 255> AvatarPattern{};
  int AvatarPatternLength = 0;
};

// Renders the caller's byte stream (plain text, control bytes, ANSI sequences, ANSI music and
// AVATAR commands) into the text window of a TextScreen, as the caller's terminal shows it.
// Nothing outside the window is ever written; the rows changed are marked dirty.
class ScreenEmulator {
 public:
  // Internal codes of the multi-step AVATAR commands.
  static constexpr int kRepeatCharacter = 26;
  static constexpr int kPatternBytes = 27;
  static constexpr int kPatternCount = 28;

  // Caps on repeat patterns, which a caller can type into the line editor: the size a
  // pattern may grow to by its nested repeats, how deep repeat commands completed inside a
  // pattern may stack, and the work (bytes fed, cells written, cells scrolled) one repeat
  // command may cause before the rest of it is dropped.
  static constexpr size_t kMaxPatternBytes = 32 * 1024;
  static constexpr int kMaxRepeatDepth = 8;
  static constexpr uint64_t kRepeatWorkLimit = 256u << 10;

  explicit ScreenEmulator(TextScreen& screen);

  // Attribute 7, ground state, the ANSI colour map, and the window columns 1..80, rows
  // 1..window_rows (the full screen when window_rows is out of range).
  void ResetEmulator(int window_rows);
  // The window, when it lies on the screen (else the full screen); cursor and saved position
  // at its top-left corner.
  void SetWindow(int left, int top, int right, int bottom);

  void EmulateByte(uint8_t code);
  // Every byte as EmulateByte would take it, with runs of plain text written in one go.
  void Emulate(std::string_view bytes);

  ConsoleState& State() { return state_; }
  const ConsoleState& State() const { return state_; }
  TextScreen& Screen() { return screen_; }
  const TextScreen& Screen() const { return screen_; }

  void ClampToWindow(int& column, int& row) const;
  void UpdateCellOffset();
  void ClearWindow();
  void ScrollWindowUp();
  // direction 1 scrolls down, anything else up; a line count of 0 blanks the rectangle.
  void ScrollArea(int direction, int top, int left, int bottom, int right, int lines,
                  int attribute);

 private:
  struct RepeatFrame {
    std::vector<uint8_t> pattern;  // a copy, sized kMaxPatternBytes on first use
    size_t length = 0;
    size_t position = 0;
    int repetitions_left = 0;
  };

  void Act(EmulatorAction action, uint8_t code);
  // The byte handled as in Ground, whatever the state was.
  void OnGround(uint8_t code);
  void OnAvatarCode(uint8_t code);
  void OnAvatarArgument(uint8_t code);

  void PutCharacter(uint8_t code);
  // What the ground state's fast path keeps at hand while it runs: the cursor cell (in a row
  // written aside while scrolls are put off), its column and the attribute.
  struct Pen {
    uint8_t* cell;
    int column;
    int attribute;
  };
  // A short ESC [ sequence as read in one step: where it ends, its final command, and its
  // parameters stored, each as its digit pair (slots past `count` hold a pair of no digits).
  struct ShortSequence {
    const uint8_t* after = nullptr;
    EmulatorAction action = EmulatorAction::Print;
    int count = 0;
    std::array<uint8_t, 3> pairs{};
  };

  const uint8_t* GroundRun(const uint8_t* next, const uint8_t* end, bool ansi_colours);
  [[gnu::always_inline]] void OnShortSequence(const ShortSequence& sequence, Pen& pen,
                                              bool ansi_colours);
  bool OnCursorRow(const ShortSequence& sequence, Pen& pen);
  void RunShortSequence(const ShortSequence& sequence);
  void NewLine(Pen& pen);
  void FlushScrolls(Pen& pen);
  Pen TakePen() const;
  void GivePen(Pen& pen);
  [[gnu::always_inline]] const uint8_t* PutText(const uint8_t* next, const uint8_t* end, int right,
                                                Pen& pen);
  // The bytes after ESC [ that a short sequence's parameters and final byte lie in.
  static constexpr int kShortSequenceBytes = 9;
  // A few characters of text and the short sequence after them, read from one window of
  // bytes: the most text taken so, and the window's size.
  static constexpr int kTextBeforeSequence = 4;
  static constexpr int kTextWindowBytes = 16;
  static_assert(kTextBeforeSequence + 2 + kShortSequenceBytes <= kTextWindowBytes);
  [[gnu::always_inline]] bool TextThenSequence(const uint8_t* next, const uint8_t* end, int right,
                                               Pen& pen, ShortSequence& sequence);
  [[gnu::always_inline]] static bool ReadShortSequence(const uint8_t* next, const uint8_t* end,
                                                       ShortSequence& sequence);
  [[gnu::noinline, gnu::cold]] static bool ReadShortSequenceAtEnd(const uint8_t* next,
                                                                  const uint8_t* end,
                                                                  ShortSequence& sequence);
  [[gnu::always_inline]] static bool ReadShortSequenceFrom(const uint8_t* bytes,
                                                           const uint8_t* next,
                                                           ShortSequence& sequence);
  const uint8_t* ReadParameters(const uint8_t* next, const uint8_t* end);
  void LineFeed();
  void BlankRows(int first, int last, int attribute);
  void StartParameters();
  void StoreParameter();
  void Backspace();
  void FinalCommand(EmulatorAction command);
  void SelectGraphicRendition();
  void BlankToEndOfLine();
  void StartAvatar(uint8_t code);
  void RunAvatarCommand(uint8_t code);
  void CompleteAvatarCommand();
  void RepeatCharacter(uint8_t character, int count);
  void FillArea(int attribute, uint8_t character, int rows, int columns);
  void DeleteCharacter();
  void RepeatPattern(const uint8_t* pattern, size_t length, int count);
  bool ExpandNestedRepeat(RepeatFrame& frame);
  void WalkPatterns();

  // At most this many scrolls are put off, their rows written aside.
  static constexpr int kScrollsPutOff = 8;

  TextScreen& screen_;
  ConsoleState state_;
  std::array<uint8_t, kScrollsPutOff * TextScreen::kRowBytes> put_off_rows_{};
  // While the ground state's fast path runs: the scrolls it has put off, and whether it has
  // written into the cursor row since the row was last marked dirty.
  int scrolls_put_off_ = 0;
  bool row_written_ = false;
  std::array<RepeatFrame, kMaxRepeatDepth> frames_;
  int frame_count_ = 0;
  bool walking_ = false;
  // Work done since the repeat command being walked began.
  uint64_t work_ = 0;
};

}  // namespace scribble
