#include "ftn/bundle.h"

#include <archive.h>
#include <archive_entry.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <type_traits>

#include "platform/door_error.h"
#include "platform/dos_names.h"
#include "platform/files.h"
#include "platform/text.h"

namespace scribble {
namespace {

constexpr std::array<std::string_view, 7> kWeekDays = {"mo", "tu", "we", "th", "fr", "sa", "su"};
constexpr size_t kReadBlock = 65536;

// libarchive is opened the first time a bundle is read, not as the program starts: the
// libraries it brings along (XML, ICU, the compressors) take longer to load than most of
// scribset's commands take to run, and only a toss reads bundles. Its calls are typed by its
// own header; version 3 is the library of that name.
static_assert(ARCHIVE_VERSION_NUMBER >= 3000000 && ARCHIVE_VERSION_NUMBER < 4000000);
constexpr const char* kArchiveLibrary = "libarchive.so.13";

struct ArchiveCalls {
  decltype(&archive_read_new) read_new;
  decltype(&archive_read_free) read_free;
  decltype(&archive_read_support_format_zip) support_format_zip;
  decltype(&archive_read_open_fd) open_fd;
  decltype(&archive_read_next_header) next_header;
  decltype(&archive_read_data) read_data;
  decltype(&archive_error_string) error_string;
  decltype(&archive_entry_pathname) entry_pathname;
  decltype(&archive_entry_filetype) entry_filetype;
  decltype(&archive_entry_hardlink) entry_hardlink;
};

struct ArchiveLibrary {
  ArchiveCalls calls{};
  std::string missing;  // why it could not be loaded; empty once it is
};

ArchiveLibrary LoadArchiveLibrary() {
  ArchiveLibrary library;
  void* handle = dlopen(kArchiveLibrary, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* reason = dlerror();
    library.missing = reason ? reason : "not found";
    return library;
  }
  const auto find = [&](const char* name, auto& call) {
    call = reinterpret_cast<std::remove_reference_t<decltype(call)>>(dlsym(handle, name));
    if (call == nullptr && library.missing.empty())
      library.missing = std::string("it has no ") + name;
  };
  ArchiveCalls& calls = library.calls;
  find("archive_read_new", calls.read_new);
  find("archive_read_free", calls.read_free);
  find("archive_read_support_format_zip", calls.support_format_zip);
  find("archive_read_open_fd", calls.open_fd);
  find("archive_read_next_header", calls.next_header);
  find("archive_read_data", calls.read_data);
  find("archive_error_string", calls.error_string);
  find("archive_entry_pathname", calls.entry_pathname);
  find("archive_entry_filetype", calls.entry_filetype);
  find("archive_entry_hardlink", calls.entry_hardlink);
  return library;
}

// The library's calls, loaded once. Throws DoorError where it cannot be (an installation
// without it): the toss stops, and its bundles wait in the inbound for the next one.
const ArchiveCalls& Archive() {
  static const ArchiveLibrary library = LoadArchiveLibrary();
  if (!library.missing.empty())
    throw DoorError("load", kArchiveLibrary, library.missing);
  return library.calls;
}

using ArchiveReader = std::unique_ptr<archive, decltype(&archive_read_free)>;

bool IsAsciiLetterOrDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// A ZIP archive starts with a local file header, or is an empty one's end record.
bool LooksLikeZip(int fd) {
  std::array<char, 4> magic{};
  if (pread(fd, magic.data(), magic.size(), 0) != static_cast<ssize_t>(magic.size()))
    return false;
  const std::string_view start(magic.data(), magic.size());
  return start == std::string_view("PK\x03\x04", 4) || start == std::string_view("PK\x05\x06", 4);
}

std::string MiB(size_t bytes) {
  return std::to_string(bytes / (1024 * 1024)) + " MiB";
}

std::string ArchiveReason(archive* reader) {
  const char* text = Archive().error_string(reader);
  return text ? text : "unreadable";
}

// The part of a member's name after its last separator, for telling a packet by its name.
std::string_view BaseName(std::string_view name) {
  const size_t separator = name.find_last_of("/\\");
  return separator == std::string_view::npos ? name : name.substr(separator + 1);
}

bool IsPacketName(std::string_view name) {
  const std::string_view base = BaseName(name);
  return base.size() > 4 && SameNameIgnoringCase(base.substr(base.size() - 4), ".pkt");
}

// Unpacks the current member into a new file of the work directory; false, with the
// refusal set, when the archive fails or a cap is passed. `total` counts every byte
// unpacked from the bundle.
bool UnpackMember(archive* reader, int work_fd, const std::string& file, size_t max_packet_bytes,
                  size_t& total, BundleContents& contents) {
  FileHandle out(
      openat(work_fd, file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out.IsOpen()) {
    contents.refusal = std::string("cannot unpack it: ") + std::strerror(errno);
    return false;
  }
  std::string block(kReadBlock, '\0');
  size_t size = 0;
  for (;;) {
    const la_ssize_t got = Archive().read_data(reader, block.data(), block.size());
    if (got < 0) {
      contents.refusal = "damaged: " + ArchiveReason(reader);
      return false;
    }
    if (got == 0)
      return true;
    size += static_cast<size_t>(got);
    total += static_cast<size_t>(got);
    if (size > max_packet_bytes) {
      contents.refusal = "a packet in it unpacks to more than " + MiB(max_packet_bytes);
      return false;
    }
    if (total > kMaxBundleBytes) {
      contents.refusal = "its packets unpack to more than " + MiB(kMaxBundleBytes);
      return false;
    }
    if (!WriteAllBytes(out.Fd(), std::string_view(block).substr(0, static_cast<size_t>(got)))) {
      contents.refusal = std::string("cannot unpack it: ") + std::strerror(errno);
      return false;
    }
  }
}

// Takes one member: a packet is unpacked, anything else is left out with its reason.
bool TakeMember(archive* reader, archive_entry* entry, int work_fd, const std::string& prefix,
                size_t max_packet_bytes, size_t& total, BundleContents& contents) {
  const char* path = Archive().entry_pathname(entry);
  const std::string member = path ? path : "";
  const auto type = Archive().entry_filetype(entry);
  if (type == AE_IFDIR)
    return true;
  if (type != AE_IFREG || Archive().entry_hardlink(entry) != nullptr) {
    contents.left_out.push_back(member + ": not a plain file (a link or a device), left out");
    return true;
  }
  if (!IsPacketName(member)) {
    contents.left_out.push_back(member + ": not a packet, left out");
    return true;
  }
  if (contents.packets.size() == kMaxBundleMembers) {
    contents.refusal = "more than " + std::to_string(kMaxBundleMembers) + " packets";
    return false;
  }
  char number[16];
  std::snprintf(number, sizeof number, "%04zu.pkt", contents.packets.size() + 1);
  UnpackedPacket packet{member, prefix + number};
  contents.packets.push_back(packet);
  return UnpackMember(reader, work_fd, packet.file, max_packet_bytes, total, contents);
}

}  // namespace

bool IsBundleName(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || name.size() - dot != 4)
    return false;
  const std::string day = LowerAscii(name.substr(dot + 1, 2));
  return std::find(kWeekDays.begin(), kWeekDays.end(), day) != kWeekDays.end() &&
         IsAsciiLetterOrDigit(name[dot + 3]);
}

BundleContents UnpackBundle(int fd, int work_fd, const std::string& prefix,
                            size_t max_packet_bytes) {
  BundleContents contents;
  if (!LooksLikeZip(fd)) {
    contents.refusal = "not a ZIP archive (bundles of ARC, ARJ, LZH and the like are not read)";
    return contents;
  }
  const ArchiveCalls& calls = Archive();
  ArchiveReader reader(calls.read_new(), calls.read_free);
  if (!reader || calls.support_format_zip(reader.get()) != ARCHIVE_OK ||
      calls.open_fd(reader.get(), fd, kReadBlock) != ARCHIVE_OK) {
    contents.refusal = "damaged: " + (reader ? ArchiveReason(reader.get()) : "out of memory");
    return contents;
  }
  size_t total = 0;
  for (;;) {
    archive_entry* entry = nullptr;
    const int status = calls.next_header(reader.get(), &entry);
    if (status == ARCHIVE_EOF)
      break;
    if ((status != ARCHIVE_OK && status != ARCHIVE_WARN) ||
        !TakeMember(reader.get(), entry, work_fd, prefix, max_packet_bytes, total, contents)) {
      if (contents.refusal.empty())
        contents.refusal = "damaged: " + ArchiveReason(reader.get());
      break;
    }
  }
  if (!contents.refusal.empty()) {
    for (const UnpackedPacket& packet : contents.packets)
      unlinkat(work_fd, packet.file.c_str(), 0);
    contents.packets.clear();
  }
  return contents;
}

}  // namespace scribble
