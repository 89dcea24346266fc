/*
 * Carries out scribset's wall commands. ParseScribsetArguments sorts the command line into words
 * and options; RunWallCommand finds the first word in kCommands, checks the operands and options
 * against that row and calls the WallCommands method it points to. Methods refuse bad arguments by
 * throwing, and RunWallCommand turns that into one line and exit status 1. A command that changes
 * a wall or WALLS.DAT makes the change first, then logs it and calls WallChanged. delete, purge
 * and keep share RemoveEntries, while remove-wall, rename-wall and move-wall share
 * ChangeDirectory; both take the differing part as a function.
 */
#include "tools/scribset/wall_commands.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <functional>
#include <iomanip>
#include <set>
#include <stdexcept>
#include <tuple>
#include <utility>

#include "export/wall_export.h"
#include "export/wall_json.h"
#include "platform/cp437.h"
#include "platform/door_error.h"
#include "platform/dos_names.h"
#include "platform/impossible.h"
#include "platform/text.h"
#include "records/entry_stamps.h"
#include "records/record_file.h"
#include "records/wall_append.h"
#include "records/wall_settings.h"
#include "tools/scribset/add_wall_dialogue.h"
#include "walltools/record_file_change.h"
#include "walltools/wall_append.h"
#include "walltools/wall_list.h"

namespace scribble {
namespace {

// Options a command accepts besides the global ones.
enum CommandOption : unsigned {
  // Options are single bits, so that a command's accepted options combine into one number: show
  // takes 2 | 4 = 6, and --dry-run is refused there because 6 & 1 is 0. A new option needs the
  // next free power of two and an entry in both arrays of RunWallCommand.
  kNoOptions = 0,
  kDryRunOption = 1,
  kJsonOption = 2,
  kLastOption = 4,
  kWriterOption = 8,
};

// WallFileArgument pads to this width, so a stored name is 8 + 4 = 12 characters with its
// extension.
constexpr size_t kBaseNameWidth = 8;
constexpr std::string_view kWallExtension = ".WAL";
// Characters DOS allows in a file name besides letters and digits.
constexpr std::string_view kDosNameMarks = "_-!#$%&'()@^{}~";
// Widths of the listings' right-aligned columns.
constexpr int kNumberColumns = 5;
constexpr int kEntriesColumns = 7;
constexpr int kBytesColumns = 9;
// A change's log line lists the entry numbers it removed up to this many.
constexpr size_t kMaxLoggedNumbers = 20;
// A JSON listing goes out in pieces of about this size.
constexpr size_t kJsonPieceBytes = 64 * 1024;
// `show` reads and prints this many entries at a time.
constexpr int kShowBlockEntries = 1024;
// The width of a date in `show`'s listing: "2027-01-02 13:05".
constexpr size_t kShortDateColumns = 16;

// A command that could not do its work, past the checks of its arguments: its one line.
class CommandFailed : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One command's run, built by RunWallCommand for a single call. It keeps references to the
// arguments, streams, log and change listener, which must outlive it; journal and web are pointers
// because they may be null. The command methods return nothing: they finish, throw, or set status_
// when their output is complete but the exit status must not be 0.
class WallCommands {
 public:
  WallCommands(const ScribsetArguments& arguments, WallCommandOutput output, ActivityLog& log,
               AppendJournal* journal, WallChanges& changes, const ExportSettings* web)
      : arguments_(arguments),
        out_(output.out),
        err_(output.err),
        utf8_(output.utf8_terminal),
        log_(log),
        journal_(journal),
        changes_(changes),
        web_(web) {}

  // The exit status, once the command has run.
  int Status() const { return status_; }

  void Walls();
  void Check();
  void Show();
  void Delete();
  void Purge();
  void Keep();
  void Post();
  void Add();
  void RemoveWall();
  void RenameWall();
  void MoveWall();
  void Export();

 private:
  using Selection = std::function<std::vector<size_t>(const RecordSlots&)>;

  const std::vector<std::string>& Words() const { return arguments_.words; }
  ListedWall FindNamedWall(const std::string& argument) const;
  std::string Shown(std::string_view field) const {
    return VisibleText(TrimTrailingBlanks(field), utf8_);
  }
  void PrintEntry(size_t number, std::span<const uint8_t> entry, size_t writer_width,
                  std::string_view date = {});
  size_t WriterWidth(const RecordSlots& entries, const std::vector<size_t>& indexes) const;
  void RemoveEntries(const std::string& command, const Selection& select);
  // What a change of WALLS.DAT tells the sysop, notes in the activity log, and the file of the
  // wall it changed.
  struct DirectoryChange {
    std::string said;
    std::string event;
    std::string wall_file;
  };
  void ChangeDirectory(
      const std::function<DirectoryChange(std::vector<WallDirectoryRecord>&)>& edit);

  const ScribsetArguments& arguments_;
  std::ostream& out_;
  std::ostream& err_;
  bool utf8_;
  // Check alone raises this; the other commands signal failure by throwing.
  int status_ = 0;
  ActivityLog& log_;
  AppendJournal* journal_;
  WallChanges& changes_;
  // Null is allowed: Export then starts from default settings.
  const ExportSettings* web_;
  // PrintEntry's buffer, kept between calls so that a long listing reuses its memory.
  std::string line_;
};

// The operand limits leave out the command's own name: 'delete MAIN 3' has two operands.
struct Command {
  std::string_view name;
  size_t least_operands;
  size_t most_operands;
  unsigned options;
  void (WallCommands::*run)();
};

// Stands for "no upper limit"; it just has to be larger than any count of operands in real use.
constexpr size_t kAnyNumber = 1000000;

// The operand counts are what lets the methods use Words()[1] and beyond without a test of their
// own, so a row and its method must change together: post reads up to Words()[3] and therefore
// demands exactly 3. The array's size is written out and has to grow with a new row.
constexpr std::array<Command, 12> kCommands = {{
    {"walls", 0, 0, kNoOptions, &WallCommands::Walls},
    {"check", 0, 0, kNoOptions, &WallCommands::Check},
    {"show", 1, 1, kJsonOption | kLastOption, &WallCommands::Show},
    {"delete", 2, kAnyNumber, kDryRunOption, &WallCommands::Delete},
    {"purge", 1, 1, kDryRunOption | kWriterOption, &WallCommands::Purge},
    {"keep", 1, 1, kDryRunOption | kLastOption, &WallCommands::Keep},
    {"post", 3, 3, kNoOptions, &WallCommands::Post},
    {"add", 2, 2, kNoOptions, &WallCommands::Add},
    {"remove-wall", 1, 1, kNoOptions, &WallCommands::RemoveWall},
    {"rename-wall", 2, 2, kNoOptions, &WallCommands::RenameWall},
    {"move-wall", 2, 2, kNoOptions, &WallCommands::MoveWall},
    {"export", 0, 1, kNoOptions, &WallCommands::Export},
}};

// A field of a record's bytes without the blanks at its end.
std::string_view TrimmedView(std::span<const uint8_t> bytes, size_t offset, size_t width) {
  // The view points into the caller's bytes and lasts no longer than they do. offset + width must
  // lie within them, as nothing here checks it.
  return TrimTrailingBlanks(
      std::string_view(reinterpret_cast<const char*>(bytes.data()) + offset, width));
}

// How many columns a UTF-8 text takes on a terminal of single-width characters.
size_t Columns(std::string_view utf8) {
  // Continuation bytes of UTF-8 have the form 10xxxxxx and are not counted: é is C3 A9, where C3 &
  // C0 = C0 counts and A9 & C0 = 80 does not, which gives 1.
  return static_cast<size_t>(std::count_if(
      utf8.begin(), utf8.end(), [](char c) { return (static_cast<uint8_t>(c) & 0xC0) != 0x80; }));
}

std::string Plural(size_t count, std::string_view one, std::string_view many) {
  return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

int EntryCountArgument(const std::string& option, const std::string& value) {
  const std::optional<int> number = WholeNumber(value);
  if (!number)
    throw std::invalid_argument(option + " needs a number of entries, not '" + value + "'");
  return *number;
}

// A text from the command line as a record field stores it: CP437, at most `width`
// characters, no control characters.
std::string FieldArgument(std::string_view what, const std::string& utf8, size_t width) {
  if (HasControlBytes(utf8))
    throw std::invalid_argument(std::string(what) + " holds a control character");
  // Converting there and back shows whether anything was lost: a character that CP437 lacks cannot
  // come back as it was, so the text is refused instead of being stored altered.
  std::string cp437 = Utf8ToCp437(utf8);
  if (Cp437ToUtf8(cp437) != utf8)
    throw std::invalid_argument(std::string(what) + " holds characters code page 437 lacks");
  // Measured after the conversion, when a character is one byte: 30 times é is 60 bytes of UTF-8
  // but 30 here.
  if (cp437.size() > width) {
    throw std::invalid_argument(std::string(what) + " is " + std::to_string(cp437.size()) +
                                " characters long; the most is " + std::to_string(width));
  }
  return cp437;
}

// A wall file's base name as the add-wall dialogue stores it, blank-padded to 8 and ".WAL".
std::string WallFileArgument(std::string file) {
  // main.wal becomes main. The strict comparison leaves a bare '.WAL' as it is, so that it is
  // refused below for its dot.
  if (file.size() > kWallExtension.size() &&
      SameNameIgnoringCase(file.substr(file.size() - kWallExtension.size()), kWallExtension)) {
    file.resize(file.size() - kWallExtension.size());
  }
  const bool plain = std::all_of(file.begin(), file.end(), [](char c) {
    // The cast keeps bytes from 0x80 up from reaching isalnum as negative numbers, for which it is
    // not defined.
    return std::isalnum(static_cast<unsigned char>(c)) != 0 ||
           kDosNameMarks.find(c) != std::string_view::npos;
  });
  if (file.empty() || file.size() > kBaseNameWidth || !plain) {
    throw std::invalid_argument("'" + file +
                                "' is not a wall file's base name: 1 to 8 letters, digits or "
                                "DOS name characters, with or without .WAL");
  }
  // The blanks go before the dot: MAIN becomes MAIN, four blanks and .WAL.
  file.resize(kBaseNameWidth, ' ');
  return file + std::string(kWallExtension);
}

// Entry numbers for a log line: all of them when few, else how many.
std::string LoggedNumbers(const std::vector<size_t>& indexes) {
  if (indexes.size() > kMaxLoggedNumbers)
    return Plural(indexes.size(), "entry", "entries");
  // Indexes count from 0 and the numbers a sysop sees from 1, so {1, 4} reads '2 5'. With 21
  // indexes the branch above has already given '21 entries'.
  std::string numbers;
  for (const size_t index : indexes)
    numbers += (numbers.empty() ? "" : " ") + std::to_string(index + 1);
  return numbers;
}

// The dates of a listing: a dates file that cannot be read leaves the entries without them.
std::vector<std::optional<EntryStamp>> StampsOrNone(const std::string& wall_file, int first,
                                                    const std::vector<WallEntryRecord>& entries) {
  try {
    return ReadEntryStamps(wall_file, first, entries);
  } catch (const DoorError&) {
    // The list is as long as entries, because Show reads both with the same index.
    return std::vector<std::optional<EntryStamp>>(entries.size());
  }
}

ListedWall WallCommands::FindNamedWall(const std::string& argument) const {
  const std::vector<ListedWall> walls = ListWalls(ReadWallDirectory());
  return FindWall(walls, argument);
}

// Takes the widest writer's name among the given entries alone, in screen columns, so that a
// removal's listing is no wider than it needs to be. Without indexes the width is 0.
size_t WallCommands::WriterWidth(const RecordSlots& entries,
                                 const std::vector<size_t>& indexes) const {
  size_t width = 0;
  for (const size_t index : indexes)
    width = std::max(
        width,
        VisibleColumns(TrimmedView(entries[index], 0, WallEntryRecord::kWriterNameWidth), utf8_));
  return width;
}

// One line of a listing, built in one buffer: a wall may have 32,767 of them.
void WallCommands::PrintEntry(size_t number, std::span<const uint8_t> entry, size_t writer_width,
                              std::string_view date) {
  const std::string_view writer = TrimmedView(entry, 0, WallEntryRecord::kWriterNameWidth);
  const std::string_view text =
      TrimmedView(entry, WallEntryRecord::kWriterNameWidth, WallEntryRecord::kEntryTextWidth);
  const std::string digits = std::to_string(number);
  // assign also empties the reused buffer. Entry 42 gets 5 - 2 = 3 blanks; a number of more than 5
  // digits gets none, where the bare subtraction would wrap round in size_t.
  line_.assign(digits.size() < kNumberColumns ? kNumberColumns - digits.size() : 0, ' ');
  line_ += digits;
  line_ += "  ";
  // An empty date leaves the column out altogether. For an undated entry among dated ones Show
  // passes 16 blanks instead, which keeps the columns in line.
  if (!date.empty()) {
    line_ += date;
    line_ += "  ";
  }
  AppendVisibleText(line_, writer, utf8_);
  // The padding is reckoned in screen columns, as bytes may be more. A name of 4 in a column of 10
  // is followed by 10 - 4 + 2 = 8 blanks. The min keeps the unsigned subtraction from wrapping
  // should a name be wider than the column.
  line_.append(writer_width - std::min(writer_width, VisibleColumns(writer, utf8_)) + 2, ' ');
  AppendVisibleText(line_, text, utf8_);
  line_ += '\n';
  out_.write(line_.data(), static_cast<std::streamsize>(line_.size()));
}

void WallCommands::Walls() {
  const std::vector<ListedWall> walls = ListWalls(ReadWallDirectory());
  constexpr size_t kTitleColumns = WallDirectoryRecord::kTitleWidth;
  constexpr size_t kFileColumns = WallDirectoryRecord::kFileNameWidth;
  // setw holds for the next item alone, but left stays in force; right has to be put back for the
  // number columns here and in the rows below.
  out_ << std::setw(kNumberColumns) << "No."
       << "  " << std::left << std::setw(kTitleColumns) << "Title"
       << "  " << std::setw(kFileColumns) << "File" << std::right << "  "
       << std::setw(kEntriesColumns) << "Entries"
       << "  " << std::setw(kBytesColumns) << "Bytes"
       << "  Last change\n";
  for (const ListedWall& wall : walls) {
    // Number 0 is the door's own main wall when WALLS.DAT does not list it.
    const std::string number = wall.number > 0 ? std::to_string(wall.number) : "-";
    const std::string title = Shown(wall.record.WallTitle());
    const std::string file =
        wall.file ? *wall.file : VisibleText(TrimTrailingBlanks(wall.record.WallFileName()), utf8_);
    std::string entries = "-";
    std::string bytes = "-";
    // These starting values stand when stat does not succeed: a wall whose file does not exist yet
    // shows 'never', and a name that cannot be opened shows the reason.
    std::string changed = wall.file ? "never" : "(" + wall.file_error + ")";
    struct stat info {};
    if (wall.file && stat(ResolveDosPath(*wall.file).c_str(), &info) == 0) {
      bytes = std::to_string(info.st_size);
      changed = LocalTimeText(info.st_mtime);
      // One wall that cannot be read does not hide the others.
      try {
        // Opened without create, since a listing must not bring a file into being. A failure here
        // costs only the count: the size and date found by stat are still shown.
        entries = std::to_string(WholeRecordCount(OpenRecordFile(*wall.file, /*create=*/false)));
      } catch (const DoorError& error) {
        entries = "?";
        changed += " (" + error.Reason() + ")";
      }
    }
    // Title and file are padded by hand because setw counts bytes, and a UTF-8 text can have more
    // bytes than columns. A text wider than its column gets no padding instead of a wrapped-round
    // length.
    out_ << std::setw(kNumberColumns) << number << "  " << title
         << std::string(kTitleColumns - std::min(kTitleColumns, Columns(title)), ' ') << "  "
         << file << std::string(kFileColumns - std::min(kFileColumns, Columns(file)), ' ') << "  "
         << std::setw(kEntriesColumns) << entries << "  " << std::setw(kBytesColumns) << bytes
         << "  " << changed << '\n';
  }
}

// SCRIBBLE.CFG's wrong lines, each by its number (never shown: a line is the sysop's to
// read).
void WallCommands::Check() {
  const WallSettingsReading reading = ReadWallSettings();
  for (const WallSettingsProblem& problem : reading.problems)
    err_ << WallSettingsProblemText(problem) << '\n';
  if (!reading.problems.empty()) {
    err_ << kWallSettingsFile << ": " << Plural(reading.problems.size(), "problem", "problems")
         << "; those lines are left out\n";
    // Set and not thrown, because the problems are already printed and RunWallCommand would add a
    // line of its own for an exception.
    status_ = 1;
    return;
  }
  // A missing file is a normal state with exit status 0; it is told apart from a correct one for
  // the wording alone.
  if (!RecordFileExists(kWallSettingsFile)) {
    out_ << kWallSettingsFile << " is absent: every wall keeps all its entries, read oldest "
         << "first, without dates\n";
    return;
  }
  const WallSettings& settings = reading.settings;
  out_ << kWallSettingsFile << " is right: ";
  if (settings.keep)
    out_ << "every wall keeps its newest " << *settings.keep;
  else
    out_ << "walls keep all their entries";
  for (const WallSettings::WallKeep& wall : settings.wall_keeps)
    out_ << ", " << wall.file << " its newest " << wall.keep;
  out_ << "; read " << (settings.reading == ReadingOrder::Newest ? "newest" : "oldest")
       << " first, " << (settings.dates ? "with" : "without") << " dates\n";
}

void WallCommands::Show() {
  const ListedWall wall = FindNamedWall(Words()[1]);
  if (!wall.file)
    throw std::invalid_argument("wall " + Words()[1] + " has no file to open: " + wall.file_error);
  const std::string& wall_file = *wall.file;
  RecordFile file;
  int count = 0;
  // A wall whose file does not exist yet counts as empty: count stays 0, the block loop does not
  // run, and file is not read.
  if (RecordFileExists(wall_file)) {
    file = OpenRecordFile(wall_file, /*create=*/false);
    count = WholeRecordCount(file);
  }
  int first = 1;
  if (arguments_.last) {
    const int last = EntryCountArgument("--last", *arguments_.last);
    // With 2500 entries, --last 10 gives 2500 - 10 + 1 = 2491, and --last 5000 is cut to 2500 and
    // gives 1. A last of 0 gives 2501, past the end, so no entry is shown.
    first = count - std::min(count, last) + 1;
  }
  // The entries go out a block at a time, read from the block's slots alone: a whole wall is
  // never held, and --last reads only the slots it shows.
  const auto each_block =
      [&](const std::function<void(int, const std::vector<WallEntryRecord>&,
                                   const std::vector<std::optional<EntryStamp>>&)>& take) {
        // Entry numbers count from 1. For 2500 entries the blocks start at 1, 1025 and 2049, the
        // last holding min(1024, 2500 - 2049 + 1) = 452. count was taken once, so entries appended
        // meanwhile are not shown.
        for (int block = first; block <= count; block += kShowBlockEntries) {
          const std::vector<WallEntryRecord> entries =
              ReadEntryRange(file, block, std::min(kShowBlockEntries, count - block + 1));
          if (entries.empty())
            break;
          take(block, entries, StampsOrNone(wall_file, block, entries));
        }
      };
  // This branch stands before the test for an empty wall, so an empty wall still gives a finished
  // JSON text and not a sentence.
  if (arguments_.json) {
    std::string piece;
    // The writer puts its text into piece, which the loop below sends out and clears whenever it
    // is large enough. piece must therefore be declared first and outlive the writer.
    WallJsonWriter json(piece);
    each_block([&](int block, const std::vector<WallEntryRecord>& entries,
                   const std::vector<std::optional<EntryStamp>>& stamps) {
      for (size_t i = 0; i < entries.size(); ++i) {
        json.Add(static_cast<size_t>(block) + i, entries[i],
                 stamps[i] ? stamps[i]->written : std::nullopt);
        if (piece.size() >= kJsonPieceBytes) {
          out_.write(piece.data(), static_cast<std::streamsize>(piece.size()));
          piece.clear();
        }
      }
    });
    // Whatever stayed below the 64 KiB limit is still in piece, along with anything Finish adds,
    // so the write after it is needed for a short wall too.
    json.Finish();
    out_.write(piece.data(), static_cast<std::streamsize>(piece.size()));
    return;
  }
  if (count == 0) {
    out_ << wall_file << " has no entries.\n";
    return;
  }
  // A first pass finds the writers' column and whether any entry has a date.
  size_t width = 0;
  bool dated = false;
  each_block([&](int, const std::vector<WallEntryRecord>& entries,
                 const std::vector<std::optional<EntryStamp>>& stamps) {
    for (size_t i = 0; i < entries.size(); ++i) {
      width = std::max(
          width, VisibleColumns(TrimmedView(entries[i].bytes, 0, WallEntryRecord::kWriterNameWidth),
                                utf8_));
      dated = dated || (stamps[i] && stamps[i]->written);
    }
  });
  // The blocks are read a second time instead of being remembered from the first pass, which keeps
  // the memory in use to one block.
  each_block([&](int block, const std::vector<WallEntryRecord>& entries,
                 const std::vector<std::optional<EntryStamp>>& stamps) {
    for (size_t i = 0; i < entries.size(); ++i) {
      std::string date;
      if (dated) {
        // Both tests are needed: an entry may have no stamp, or a stamp without a written time.
        date = stamps[i] && stamps[i]->written ? EntryDateShortText(*stamps[i]->written)
                                               : std::string(kShortDateColumns, ' ');
      }
      PrintEntry(static_cast<size_t>(block) + i, entries[i].bytes, width, date);
    }
  });
}

// The entries `select` picks go; the rest keep their order. With the wall locked from the
// reading to the rename, an append waiting meanwhile goes into the new file.
void WallCommands::RemoveEntries(const std::string& command, const Selection& select) {
  const ListedWall wall = FindNamedWall(Words()[1]);
  if (!wall.file)
    throw std::invalid_argument("wall " + Words()[1] + " has no file to open: " + wall.file_error);
  const std::string& file = *wall.file;
  // The locked wall is looked at where it lies; a dry run reads a copy.
  std::optional<RecordFileChange> change;
  // entries is only a view, so the bytes under it must outlive it: copy in a dry run, and in a
  // real one first change and later mapping. They are declared at this level to last until the
  // listing at the end is printed.
  std::string copy;
  FileMapping mapping;
  RecordSlots entries;
  // A missing file takes the reading branch as well, so that no change is opened on a wall that
  // has no file.
  if (RecordFileExists(file) && !arguments_.dry_run) {
    change.emplace(file);
    entries = change->Slots(WallEntryRecord::kSize);
  } else {
    copy = RecordFileBytes(ReadWallEntries(file));
    entries = RecordSlots(std::span(reinterpret_cast<const uint8_t*>(copy.data()), copy.size()),
                          WallEntryRecord::kSize);
  }
  // The indexes must be ascending and without repeats, because the merge below relies on it. In a
  // real run select sees the entries under the lock, so the indexes still fit when the file is
  // replaced. A throw from it, as for an entry number that does not exist, ends the command before
  // anything is replaced.
  const std::vector<size_t> removed = select(entries);
  // Leaving before ReplaceKeeping means no new file, no log line and no export; 'keep' with --last
  // 100 on a wall of 20 entries ends here.
  if (removed.empty()) {
    out_ << "Nothing to remove from " << file << ".\n";
    return;
  }
  const size_t left = entries.size() - removed.size();
  if (change) {
    std::vector<size_t> kept;
    kept.reserve(left);
    // Walks both lists in step: with 5 entries and {1, 3} removed, next moves on at 1 and at 3,
    // and kept becomes {0, 2, 4}. Given {3, 1} instead, the loop would keep entry 1.
    size_t next = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
      if (next < removed.size() && removed[next] == i)
        ++next;
      else
        kept.push_back(i);
    }
    // What the sysop deletes or purges is withdrawn from the boards a shared wall goes to;
    // what a keep drops only leaves this wall.
    change->ReplaceKeeping(entries, kept,
                           command == "keep" ? EntryRemoval::Trimmed : EntryRemoval::Withdrawn);
    // The wall is let go; what it held stays mapped for the listing below.
    mapping = change->TakeMapping();
    change.reset();
    // Logging and the web export come after the lock is gone, so that callers do not wait for
    // them.
    log_.Note("wall changed " + QuotedLogText(file) + " by " + command + ": removed " +
              LoggedNumbers(removed) + ", " + std::to_string(left) + " left");
    changes_.WallChanged(file);
  }
  out_ << (arguments_.dry_run ? "Would remove from " : "Removed from ") << file << ":\n";
  const size_t width = WriterWidth(entries, removed);
  // The numbers are those from before the removal, as 'show' gave them; the entries left behind
  // may have new ones by now.
  for (const size_t i : removed)
    PrintEntry(i + 1, entries[i], width);
  if (arguments_.dry_run) {
    out_ << Plural(removed.size(), "entry", "entries") << " would go, " << left
         << " would be left; nothing was changed.\n";
  } else {
    out_ << Plural(removed.size(), "entry", "entries") << " removed, " << left
         << " left; the wall as it was is " << file << kBackupSuffix << ".\n";
  }
}

void WallCommands::Delete() {
  std::vector<int> numbers;
  // Word 0 is the command and word 1 the wall, so the numbers start at 2. Their form is checked
  // before the wall is opened, their range once its entries are at hand.
  for (size_t i = 2; i < Words().size(); ++i) {
    const std::optional<int> number = WholeNumber(Words()[i]);
    if (!number || *number < 1)
      throw std::invalid_argument("'" + Words()[i] + "' is not an entry number");
    numbers.push_back(*number);
  }
  RemoveEntries("delete", [&](const RecordSlots& entries) {
    // The set sorts and drops repeats, as RemoveEntries needs: 'delete MAIN 5 2 5' picks {1, 4}.
    // One number past the end refuses the whole command, so a list is never carried out in part.
    std::set<size_t> picked;
    for (const int number : numbers) {
      if (static_cast<size_t>(number) > entries.size()) {
        throw std::invalid_argument("there is no entry " + std::to_string(number) + ": wall " +
                                    Words()[1] + " has " +
                                    Plural(entries.size(), "entry", "entries"));
      }
      picked.insert(static_cast<size_t>(number) - 1);
    }
    return std::vector<size_t>(picked.begin(), picked.end());
  });
}

void WallCommands::Purge() {
  if (!arguments_.writer)
    throw std::invalid_argument("purge needs --writer NAME");
  const std::string writer = Utf8ToCp437(*arguments_.writer);
  // Without this test a blank name would match the entries whose writer field is blank.
  if (TrimTrailingBlanks(writer).empty())
    throw std::invalid_argument("--writer needs a name");
  RemoveEntries("purge", [&](const RecordSlots& entries) {
    std::vector<size_t> picked;
    for (size_t i = 0; i < entries.size(); ++i) {
      // Both sides are compared in CP437 and without trailing blanks, because the stored field is
      // padded to its width and the argument is not.
      if (SameNameIgnoringCase(TrimmedView(entries[i], 0, WallEntryRecord::kWriterNameWidth),
                               TrimTrailingBlanks(writer)))
        picked.push_back(i);
    }
    return picked;
  });
}

void WallCommands::Keep() {
  if (!arguments_.last)
    throw std::invalid_argument("keep needs --last N");
  const auto last = static_cast<size_t>(EntryCountArgument("--last", *arguments_.last));
  RemoveEntries("keep", [&](const RecordSlots& entries) {
    std::vector<size_t> picked;
    // Written as a sum because entries.size() - last would wrap round on a wall shorter than last.
    // Of five entries, --last 2 picks 0, 1 and 2, --last 10 picks none and --last 0 picks all
    // five.
    for (size_t i = 0; i + last < entries.size(); ++i)
      picked.push_back(i);
    return picked;
  });
}

void WallCommands::Post() {
  const ListedWall wall = FindNamedWall(Words()[1]);
  if (!wall.file)
    throw std::invalid_argument("wall " + Words()[1] + " has no file to open: " + wall.file_error);
  const std::string writer = FieldArgument("WRITER", Words()[2], WallEntryRecord::kWriterNameWidth);
  if (TrimTrailingBlanks(writer).empty())
    throw std::invalid_argument("WRITER is empty");
  const std::string text = FieldArgument("TEXT", Words()[3], WallEntryRecord::kEntryTextWidth);
  WallAppendOptions append;
  // KeepFor is given the file because SCRIBBLE.CFG can set a limit for a single wall. The append
  // applies it, so a post to a full wall also drops old entries.
  append.keep = ReadWallSettings().settings.KeepFor(*wall.file);
  append.journal = journal_;
  const int number =
      AppendWallEntry(*wall.file, WallEntryRecord(writer, text), EntryDateNow(), append)
          .record_number;
  // Noted after the append, whose entry number it needs; an append that throws leaves no line in
  // the log.
  log_.Note("wall written " + QuotedLogText(*wall.file) + " " + std::to_string(number) + " " +
            QuotedLogText(TrimTrailingBlanks(text)) + " by " + QuotedLogText(writer));
  out_ << "Posted entry " << number << " to " << *wall.file << ".\n";
  changes_.WallChanged(*wall.file);
}

void WallCommands::Add() {
  const std::string title = FieldArgument("TITLE", Words()[1], WallDirectoryRecord::kTitleWidth);
  const std::string file = WallFileArgument(Words()[2]);
  const WallDirectoryRecord record(title, file);
  AddedWall added;
  try {
    added = AddWall(record);
  } catch (const WallRefused& refused) {
    // The refusal may quote a title in CP437, and RunWallCommand prints an invalid_argument text
    // as it stands, so it is made readable here.
    throw std::invalid_argument(VisibleText(refused.what(), utf8_));
  }
  const std::string opened = WallFileNameToOpen(record);
  log_.Note(WallAddedEvent(added.number, record));
  out_ << "Added wall " << added.number << ": " << VisibleText(title, utf8_) << " (" << opened
       << ").\n";
  changes_.WallChanged(opened);
  // Wall 10 is still offered and wall 11 is the first to get this note; it has been added all the
  // same.
  if (added.number > AddWallDialogue::kWallsOffered) {
    out_ << "Note: this is wall " << added.number
         << " in WALLS.DAT; callers are offered only the first " << AddWallDialogue::kWallsOffered
         << ".\n";
  }
  if (!added.main_wall_listed) {
    for (const std::string& line : MainWallUnlistedNote())
      out_ << line << '\n';
  }
}

// `edit` changes WALLS.DAT's records, with the file locked as the dialogue's appends lock it,
// and gives what to say about it.
void WallCommands::ChangeDirectory(
    const std::function<DirectoryChange(std::vector<WallDirectoryRecord>&)>& edit) {
  if (!RecordFileExists(kWallDirectoryFile)) {
    std::vector<WallDirectoryRecord> none;
    // The edits look their wall up before they do anything else, and without records that lookup
    // is what throws the sysop's message. The line after this one is reached only by an edit that
    // breaks the rule.
    edit(none);
    ImpossiblePath("a wall changed in a directory without walls");
  }
  DirectoryChange done;
  {
    // The inner scope lets the lock go before the log line and the web export. An edit that throws
    // leaves it before Replace, and WALLS.DAT stays as it was.
    RecordFileChange change(kWallDirectoryFile);
    std::vector<WallDirectoryRecord> records = change.Records<WallDirectoryRecord>();
    done = edit(records);
    change.Replace(RecordFileBytes(records));
  }
  log_.Note(done.event);
  out_ << done.said << ".\n";
  changes_.WallChanged(done.wall_file);
}

// The wall of WALLS.DAT an argument names; its record is at number - 1.
ListedWall ListedWallOf(const std::vector<WallDirectoryRecord>& records,
                        const std::string& argument) {
  // Meant to be called inside an edit, on the records read under the lock, so that number - 1 is
  // still the right index when the record is changed. The unlisted main wall has number 0 and
  // would give index -1, hence the refusal.
  ListedWall wall = FindWall(ListWalls(records), argument);
  if (wall.number == 0) {
    throw std::invalid_argument(std::string(kMainWallFile) +
                                " is the door's own wall; WALLS.DAT does not list it");
  }
  return wall;
}

// The file a listed wall's record names, as it reads when it cannot be opened.
std::string FileOf(const ListedWall& wall) {
  return wall.file ? *wall.file : std::string(TrimTrailingBlanks(wall.record.WallFileName()));
}

std::string WallNamed(const ListedWall& wall) {
  return "wall " + std::to_string(wall.number) + " " +
         QuotedLogText(TrimTrailingBlanks(wall.record.WallTitle()));
}

// The event's words for a wall of WALLS.DAT, as "wall added" names one: its number and title.
std::string WallEvent(std::string_view what, const ListedWall& wall) {
  return "wall " + std::string(what) + " " + std::to_string(wall.number) + " " +
         QuotedLogText(TrimTrailingBlanks(wall.record.WallTitle()));
}

void WallCommands::RemoveWall() {
  ChangeDirectory([&](std::vector<WallDirectoryRecord>& records) {
    const ListedWall wall = ListedWallOf(records, Words()[1]);
    const std::string file = FileOf(wall);
    // The walls behind it move up by one number: after wall 2 is removed, the former wall 3 is
    // wall 2.
    records.erase(records.begin() + (wall.number - 1));
    return DirectoryChange{
        "Removed " + WallNamed(wall) + " from WALLS.DAT; its file " + file + " is left in place",
        WallEvent("removed", wall) + " " + QuotedLogText(file), file};
  });
}

void WallCommands::RenameWall() {
  const std::string title = FieldArgument("TITLE", Words()[2], WallDirectoryRecord::kTitleWidth);
  ChangeDirectory([&](std::vector<WallDirectoryRecord>& records) {
    const ListedWall wall = ListedWallOf(records, Words()[1]);
    // WallNamed below is to give the old title, which holds as long as ListedWall has its own copy
    // of the record and not a reference into records.
    records[wall.number - 1].SetWallTitle(title);
    return DirectoryChange{"Renamed " + WallNamed(wall) + " to " + QuotedLogText(title),
                           WallEvent("renamed", wall) + " to " + QuotedLogText(title),
                           FileOf(wall)};
  });
}

void WallCommands::MoveWall() {
  const std::optional<int> position = WholeNumber(Words()[2]);
  if (!position || *position < 1)
    throw std::invalid_argument("'" + Words()[2] + "' is not a position in WALLS.DAT");
  ChangeDirectory([&](std::vector<WallDirectoryRecord>& records) {
    const ListedWall wall = ListedWallOf(records, Words()[1]);
    if (static_cast<size_t>(*position) > records.size()) {
      throw std::invalid_argument("there is no position " + Words()[2] + ": WALLS.DAT lists " +
                                  Plural(records.size(), "wall", "walls"));
    }
    // With walls A B C D, moving 2 to 4 leaves A C D and inserts at index 3, giving A C D B;
    // moving 4 to 1 gives D A B C. The position was checked against the length before the erase,
    // so the highest one inserts exactly at the end of the shortened list.
    records.erase(records.begin() + (wall.number - 1));
    records.insert(records.begin() + (*position - 1), wall.record);
    return DirectoryChange{"Moved " + WallNamed(wall) + " to position " + std::to_string(*position),
                           WallEvent("moved", wall) + " to " + std::to_string(*position),
                           FileOf(wall)};
  });
}

// Every wall's web files, by hand: into the directory named, else SCRIBBLE.CFG's.
void WallCommands::Export() {
  // A copy, so that a directory from the command line replaces the configured one for this run
  // while the other settings stay.
  ExportSettings settings = web_ ? *web_ : ExportSettings{};
  if (Words().size() > 1)
    settings.directory = Words()[1];
  if (settings.directory.empty()) {
    throw std::invalid_argument(
        "export needs a directory: 'scribset export DIR', or Export DIR in SCRIBBLE.CFG");
  }
  const WallExport exporter(settings);
  WallExport::Report report;
  try {
    report = exporter.ExportAll();
  } catch (const DoorError& error) {
    // Rethrown under another type to escape the words 'nothing was changed' that RunWallCommand
    // adds to a DoorError: some walls may have been exported before the failure.
    throw CommandFailed(error.what());
  }
  for (const std::string& left_out : report.left_out)
    out_ << left_out << ".\n";
  out_ << "Exported " << Plural(static_cast<size_t>(report.walls), "wall", "walls") << " to "
       << settings.directory << ".\n";
}

}  // namespace

// Shared by the dialogue and by 'add', so that both ways of adding a wall leave the same log line.
std::string WallAddedEvent(int number, const WallDirectoryRecord& record) {
  std::string file;
  try {
    file = WallFileNameToOpen(record);
  } catch (const DoorError&) {
    // The dialogue stores any name; the log shows the field.
    file = TrimTrailingBlanks(record.WallFileName());
  }
  return "wall added " + std::to_string(number) + " " +
         QuotedLogText(TrimTrailingBlanks(record.WallTitle())) + " " + QuotedLogText(file);
}

// Splits options from words without knowing the commands; whether an option fits its command is
// tested later. Options may stand before, between or after the words, and one given twice keeps
// its last value. An unknown option or a missing value throws std::invalid_argument.
ScribsetArguments ParseScribsetArguments(const std::vector<std::string>& args) {
  ScribsetArguments parsed;
  bool options_end = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // The test for an empty argument must come before arg[0]. After '--' the rest are words
    // whatever they begin with, which lets an entry start with a dash: post MAIN Bob -- -hi.
    if (options_end || arg.empty() || arg[0] != '-' || arg == "-") {
      parsed.words.push_back(arg);
      continue;
    }
    const auto value = [&](std::optional<std::string>& into) {
      if (i + 1 >= args.size())
        throw std::invalid_argument(arg + " needs a value");
      // The next argument is taken whatever it looks like, so '--log -' works. Moving i on keeps
      // the loop from reading the value again as a word.
      into = args[++i];
    };
    if (arg == "--") {
      options_end = true;
    } else if (arg == "--help" || arg == "-h") {
      parsed.help = true;
    } else if (arg == "--version" || arg == "-V") {
      parsed.version = true;
    } else if (arg == "--dry-run" || arg == "-n") {
      parsed.dry_run = true;
    } else if (arg == "--json") {
      parsed.json = true;
    } else if (arg == "--dir") {
      value(parsed.directory);
    } else if (arg == "--log") {
      value(parsed.log);
    } else if (arg == "--last") {
      value(parsed.last);
    } else if (arg == "--writer") {
      value(parsed.writer);
    } else {
      throw std::invalid_argument("unknown argument '" + arg + "'");
    }
  }
  return parsed;
}

// words must not be empty: at(0) would throw std::out_of_range, which no handler here catches.
// journal, changes and web may be null. Exceptions other than the three kinds handled below pass
// through to the caller.
int RunWallCommand(const ScribsetArguments& arguments, WallCommandOutput output, ActivityLog& log,
                   AppendJournal* journal, WallChanges* changes, const ExportSettings* web) {
  try {
    const std::string& name = arguments.words.at(0);
    const auto command = std::find_if(kCommands.begin(), kCommands.end(),
                                      [&](const Command& c) { return c.name == name; });
    if (command == kCommands.end())
      throw std::invalid_argument("unknown command '" + name + "'");
    const size_t operands = arguments.words.size() - 1;
    if (operands < command->least_operands || operands > command->most_operands) {
      throw std::invalid_argument("wrong number of arguments for '" + name +
                                  "' (see 'scribset --help')");
    }
    // The order must match kOptionNames, since one index serves both arrays.
    const std::array<std::pair<bool, CommandOption>, 4> given = {{
        {arguments.dry_run, kDryRunOption},
        {arguments.json, kJsonOption},
        {arguments.last.has_value(), kLastOption},
        {arguments.writer.has_value(), kWriterOption},
    }};
    constexpr std::array<std::string_view, 4> kOptionNames = {"--dry-run", "--json", "--last",
                                                              "--writer"};
    for (size_t i = 0; i < given.size(); ++i) {
      if (given[i].first && (command->options & given[i].second) == 0) {
        throw std::invalid_argument(std::string(kOptionNames[i]) + " does not go with '" + name +
                                    "'");
      }
    }
    // Declared before commands, which keeps a reference to it when changes is null.
    NoWallChanges no_changes;
    WallCommands commands(arguments, output, log, journal, changes ? *changes : no_changes, web);
    (commands.*(command->run))();
    output.out << std::flush;
    if (commands.Status() != 0)
      return commands.Status();
  } catch (const std::invalid_argument& error) {
    // Flushed first, here and in the other handlers, so that output already given stands ahead of
    // the error line when both streams go to one place.
    output.out << std::flush;
    output.err << "scribset: " << error.what() << '\n';
    return 1;
  } catch (const CommandFailed& error) {
    output.out << std::flush;
    output.err << "scribset: " << error.what() << '\n';
    return 1;
  } catch (const DoorError& error) {
    output.out << std::flush;
    // Past the rename the change is made, only perhaps not yet on the disk.
    const bool unchanged = error.Operation() != kSyncOperation;
    output.err << "scribset: " << error.what() << (unchanged ? "; nothing was changed\n" : "\n");
    return 1;
  }
  return 0;
}

}  // namespace scribble
