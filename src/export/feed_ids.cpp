#include "export/feed_ids.h"

#include <nettle/sha1.h>
#include <uuid/uuid.h>

#include <array>
#include <cstring>
#include <unordered_map>

namespace scribble {
namespace {

// The name space of every Scribbleboard feed's id.
constexpr std::array<unsigned char, 16> kFeedNameSpace = {
    0x1d, 0x6c, 0xd2, 0x97, 0x08, 0x1a, 0x47, 0x33, 0x97, 0x93, 0xe6, 0xea, 0x96, 0x78, 0x2e, 0xd5};

constexpr size_t kUuidTextLength = 36;

std::string UrnOf(const uuid_t uuid) {
  std::array<char, kUuidTextLength + 1> text{};
  uuid_unparse_lower(uuid, text.data());
  return "urn:uuid:" + std::string(text.data(), kUuidTextLength);
}

// A name-based UUID (version 5): the SHA-1 of the name space and the name, marked as such.
// Nettle's SHA-1 uses the processor's own instructions where it has them, some three times
// as fast as libuuid's, and a feed hashes one name for each of its entries.
void NameUuid(const uuid_t space, std::string_view name, uuid_t uuid) {
  sha1_ctx context{};
  sha1_init(&context);
  sha1_update(&context, sizeof(uuid_t), space);
  sha1_update(&context, name.size(), reinterpret_cast<const uint8_t*>(name.data()));
  std::array<uint8_t, SHA1_DIGEST_SIZE> digest{};
  sha1_digest(&context, digest.size(), digest.data());
  std::memcpy(uuid, digest.data(), sizeof(uuid_t));
  uuid[6] = static_cast<unsigned char>((uuid[6] & 0x0f) | 0x50);
  uuid[8] = static_cast<unsigned char>((uuid[8] & 0x3f) | 0x80);
}

std::string_view BytesOf(const ExportedWall& wall, size_t index) {
  const WallEntryRecord& entry = wall.entries[index];
  return {reinterpret_cast<const char*>(entry.bytes.data()), entry.bytes.size()};
}

// A cheap fingerprint of a record: a few of its words, where entries mostly differ (the
// writer's and the text's first characters, the text's middle). Equal records have equal
// fingerprints; a match is then checked byte for byte.
uint64_t FingerprintOf(std::string_view bytes) {
  uint64_t fingerprint = 0;
  for (const size_t at :
       {size_t{0}, WallEntryRecord::kWriterNameWidth, WallEntryRecord::kWriterNameWidth + 8,
        WallEntryRecord::kWriterNameWidth + 32}) {
    uint64_t word = 0;
    std::memcpy(&word, bytes.data() + at, sizeof word);
    fingerprint = (fingerprint ^ word) * 0x100000001B3ULL;
    fingerprint ^= fingerprint >> 29;
  }
  return fingerprint;
}

// Whether the entry's id is its serial's: an entry that came with its date has had its serial
// since it was written. One from before its wall had a dates file is given a serial only
// when the file is made, and its id must not change then.
bool KeyedBySerial(const ExportedWall& wall, size_t index) {
  const EntryFacts* facts = wall.FactsOf(index);
  return facts && facts->serial && facts->date;
}

const EntryDate* DateOf(const ExportedWall& wall, size_t index) {
  const EntryFacts* facts = wall.FactsOf(index);
  return facts && facts->date ? &*facts->date : nullptr;
}

bool SameDate(const EntryDate* a, const EntryDate* b) {
  if (!a || !b)
    return a == b;
  return a->utc_seconds == b->utc_seconds && a->offset_minutes == b->offset_minutes;
}

}  // namespace

FeedIds::FeedIds(std::string_view board_name, std::string_view base) {
  std::string name = "wall\n";
  name += board_name;
  name += '\n';
  name += base;
  NameUuid(kFeedNameSpace.data(), name, space_);
  feed_id_ = UrnOf(space_);
}

std::string FeedIds::IdOf(std::string_view name) const {
  uuid_t uuid;
  NameUuid(space_, name, uuid);
  return UrnOf(uuid);
}

std::vector<std::string> FeedIds::EntryIds(const ExportedWall& wall, size_t first) const {
  std::vector<std::string> ids;
  const size_t count = wall.entries.size();
  if (first >= count)
    return ids;
  // The entries asked for without a serial, by their fingerprints; then every entry's
  // fingerprint is looked up, and a record matched byte for byte, to count the identical
  // ones before each.
  std::unordered_map<uint64_t, std::vector<size_t>> wanted;
  for (size_t i = first; i < count; ++i) {
    if (!KeyedBySerial(wall, i))
      wanted[FingerprintOf(BytesOf(wall, i))].push_back(i);
  }
  std::vector<size_t> before(count - first, 0);
  for (size_t i = 0; i < count && !wanted.empty(); ++i) {
    if (KeyedBySerial(wall, i))
      continue;
    const std::string_view bytes = BytesOf(wall, i);
    const auto found = wanted.find(FingerprintOf(bytes));
    if (found == wanted.end())
      continue;
    for (const size_t later : found->second) {
      if (later > i && bytes == BytesOf(wall, later) &&
          SameDate(DateOf(wall, i), DateOf(wall, later)))
        ++before[later - first];
    }
  }
  ids.reserve(count - first);
  for (size_t i = first; i < count; ++i) {
    if (KeyedBySerial(wall, i)) {
      ids.push_back(IdOf("serial " + std::to_string(*wall.FactsOf(i)->serial)));
      continue;
    }
    std::string name = "entry ";
    name += BytesOf(wall, i);
    if (const EntryDate* date = DateOf(wall, i)) {
      name += '\0';
      name += std::to_string(date->utc_seconds);
      name += ' ';
      name += std::to_string(date->offset_minutes);
    }
    name += '\n';
    name += std::to_string(before[i - first]);
    ids.push_back(IdOf(name));
  }
  return ids;
}

}  // namespace scribble
