#include "export/feed_ids.h"

#include <uuid/uuid.h>

#include <array>
#include <cstring>
#include <unordered_map>

namespace scribble {
namespace {

// The name space of every Scribbleboard feed's id.
constexpr std::array<unsigned char, 16> kFeedNameSpace = {0x1d, 0x6c, 0xd2, 0x97, 0x08, 0x1a,
                                                          0x47, 0x33, 0x97, 0x93, 0xe6, 0xea,
                                                          0x96, 0x78, 0x2e, 0xd5};

constexpr size_t kUuidTextLength = 36;

std::string UrnOf(const uuid_t uuid) {
  std::array<char, kUuidTextLength + 1> text{};
  uuid_unparse_lower(uuid, text.data());
  return "urn:uuid:" + std::string(text.data(), kUuidTextLength);
}

// What an entry without a serial is told apart by: its record's bytes and its date.
std::string ContentKey(const ExportedWall& wall, size_t index) {
  const WallEntryRecord& entry = wall.entries[index];
  std::string key(reinterpret_cast<const char*>(entry.bytes.data()), entry.bytes.size());
  if (const EntryFacts* facts = wall.FactsOf(index); facts && facts->date) {
    key += '\0';
    key += std::to_string(facts->date->moment);
    key += ' ';
    key += std::to_string(facts->date->utc_offset_minutes);
  }
  return key;
}

}  // namespace

FeedIds::FeedIds(std::string_view board_name, std::string_view base) {
  std::string name = "wall\n";
  name += board_name;
  name += '\n';
  name += base;
  uuid_generate_sha1(space_, kFeedNameSpace.data(), name.data(), name.size());
  feed_id_ = UrnOf(space_);
}

std::string FeedIds::IdOf(std::string_view name) const {
  uuid_t uuid;
  uuid_generate_sha1(uuid, space_, name.data(), name.size());
  return UrnOf(uuid);
}

std::vector<std::string> FeedIds::EntryIds(const ExportedWall& wall, size_t first) const {
  std::vector<std::string> ids;
  const size_t count = wall.entries.size();
  if (first >= count)
    return ids;
  // Only the entries asked for need their identical predecessors counted.
  std::unordered_map<std::string, size_t> occurrences;
  std::vector<std::string> keys(count - first);
  for (size_t i = first; i < count; ++i) {
    const EntryFacts* facts = wall.FactsOf(i);
    if (!facts || !facts->serial)
      occurrences.try_emplace(keys[i - first] = ContentKey(wall, i), 0);
  }
  for (size_t i = 0; i < first && !occurrences.empty(); ++i) {
    const EntryFacts* facts = wall.FactsOf(i);
    if (facts && facts->serial)
      continue;
    if (const auto found = occurrences.find(ContentKey(wall, i)); found != occurrences.end())
      ++found->second;
  }
  ids.reserve(count - first);
  for (size_t i = first; i < count; ++i) {
    const EntryFacts* facts = wall.FactsOf(i);
    if (facts && facts->serial) {
      ids.push_back(IdOf("serial " + std::to_string(*facts->serial)));
      continue;
    }
    std::string& key = keys[i - first];
    const size_t before = occurrences[key]++;
    key += '\n';
    key += std::to_string(before);
    ids.push_back(IdOf("entry " + key));
  }
  return ids;
}

}  // namespace scribble
