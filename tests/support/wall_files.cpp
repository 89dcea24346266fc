/*
 * Builds the bytes of record files for tests and checks wall files read back from disk. The
 * builders share one template, which starts each record on a slot boundary and stops right after
 * the last one. The checker walks the same layout in the other direction, from file to records, so
 * a file that WallFileBytes made from plain text entries passes it and yields those entries again.
 */
#include "support/wall_files.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace scribble {

void PrintTo(const WallEntryRecord& record, std::ostream* out) {
  *out << "{\"" << record.WriterName() << "\", \"" << record.EntryText() << "\"}";
}

}  // namespace scribble

namespace scribble::testing {

std::string EntryBytes(std::string_view writer_name, std::string_view entry_text) {
  const WallEntryRecord record(writer_name, entry_text);
  return std::string(record.bytes.begin(), record.bytes.end());
}

namespace {

template <typename Record>
std::string RecordFileBytes(const std::vector<Record>& records) {
  std::string bytes;
  for (const Record& record : records) {
    // Padding goes in before a record, not after it, which leaves the last slot unpadded. An empty
    // string stays empty, so the first record starts at 0; with 115 bytes present the size grows
    // to 128.
    bytes.resize((bytes.size() + kRecordSlotSize - 1) / kRecordSlotSize * kRecordSlotSize, '\0');
    bytes.append(record.bytes.begin(), record.bytes.end());
  }
  return bytes;
}

}  // namespace

std::string WallFileBytes(const std::vector<WallEntryRecord>& entries) {
  return RecordFileBytes(entries);
}

std::string WallDirectoryBytes(const std::vector<WallDirectoryRecord>& walls) {
  return RecordFileBytes(walls);
}

std::vector<WallEntryRecord> NumberedEntries(int count, std::string_view writer_name) {
  std::vector<WallEntryRecord> entries;
  for (int i = 1; i <= count; ++i)
    entries.emplace_back(writer_name, "Entry " + std::to_string(i));
  return entries;
}

::testing::AssertionResult WallFileIsWhole(const std::string& path,
                                           std::vector<WallEntryRecord>* entries) {
  std::error_code error;
  if (!std::filesystem::exists(path, error)) {
    if (entries != nullptr)
      entries->clear();
    return ::testing::AssertionSuccess();
  }
  std::ifstream file(path, std::ios::binary);
  std::ostringstream content;
  content << file.rdbuf();
  const std::string bytes = content.str();
  const size_t slot = kRecordSlotSize;
  const size_t width = WallEntryRecord::kSize;
  // Rounds up so that a last slot without its padding still counts: 499 bytes make (499 + 127) /
  // 128 = 4 slots.
  const size_t count = (bytes.size() + slot - 1) / slot;
  if (bytes.size() % slot != 0 && bytes.size() % slot != width) {
    return ::testing::AssertionFailure()
           << path << " is " << bytes.size() << " bytes long: its last slot holds "
           << bytes.size() % slot << " bytes, neither a whole record (" << width
           << ") nor a whole slot (" << slot << ")";
  }
  std::vector<WallEntryRecord> records(count);
  for (size_t k = 0; k < count; ++k) {
    const std::string_view record = std::string_view(bytes).substr(k * slot, width);
    for (size_t i = 0; i < width; ++i) {
      // Unsigned, because a byte such as 0x82 would be negative in a signed char and be taken for
      // a control byte.
      const auto byte = static_cast<uint8_t>(record[i]);
      if (byte < 0x20 || byte == 0x7F) {
        return ::testing::AssertionFailure()
               << path << ": record " << k + 1 << " of " << count << " holds byte "
               << static_cast<int>(byte) << " at " << i << ": \"" << record << "\"";
      }
    }
    std::copy(record.begin(), record.end(), records[k].bytes.begin());
  }
  // Reached only once each record has passed, so a failure leaves `entries` as it was.
  if (entries != nullptr)
    *entries = std::move(records);
  return ::testing::AssertionSuccess();
}

}  // namespace scribble::testing
