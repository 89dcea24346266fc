#pragma once

#include <archive.h>
#include <archive_entry.h>

#include <memory>
#include <string>
#include <vector>

namespace scribble::testing {

// Members of a ZIP bundle as a hub (or an attacker) might pack them: any name, a link, or a
// member of zeros that compresses to next to nothing.
struct ZipMember {
  std::string name;
  std::string bytes;
  std::string link_target;  // a symbolic link to this, in place of bytes
  size_t zeros = 0;         // bytes of zeros after `bytes`
};

inline ZipMember Member(std::string name, std::string bytes) {
  return {std::move(name), std::move(bytes), "", 0};
}
inline ZipMember LinkMember(std::string name, std::string target) {
  return {std::move(name), "", std::move(target), 0};
}
inline ZipMember ZerosMember(std::string name, size_t zeros) {
  return {std::move(name), "", "", zeros};
}

// The ZIP archive of the members, written by libarchive (deflated).
inline std::string ZipBytes(const std::vector<ZipMember>& members) {
  std::string out;
  const std::unique_ptr<archive, decltype(&archive_write_free)> writer(archive_write_new(),
                                                                       archive_write_free);
  archive_write_set_format_zip(writer.get());
  archive_write_set_bytes_in_last_block(writer.get(), 1);
  archive_write_open(
      writer.get(), &out, nullptr,
      [](archive*, void* data, const void* buffer, size_t length) -> la_ssize_t {
        static_cast<std::string*>(data)->append(static_cast<const char*>(buffer), length);
        return static_cast<la_ssize_t>(length);
      },
      nullptr);
  const std::string zeros(1024 * 1024, '\0');
  for (const ZipMember& member : members) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, member.name.c_str());
    archive_entry_set_mtime(entry, 1798183800, 0);
    if (!member.link_target.empty()) {
      archive_entry_set_filetype(entry, AE_IFLNK);
      archive_entry_set_perm(entry, 0777);
      archive_entry_set_symlink(entry, member.link_target.c_str());
      archive_entry_set_size(entry, 0);
    } else {
      archive_entry_set_filetype(entry, AE_IFREG);
      archive_entry_set_perm(entry, 0644);
      archive_entry_set_size(entry, static_cast<la_int64_t>(member.bytes.size() + member.zeros));
    }
    archive_write_header(writer.get(), entry);
    archive_write_data(writer.get(), member.bytes.data(), member.bytes.size());
    for (size_t left = member.zeros; left > 0; left -= std::min(left, zeros.size()))
      archive_write_data(writer.get(), zeros.data(), std::min(left, zeros.size()));
    archive_entry_free(entry);
  }
  archive_write_close(writer.get());
  return out;
}

}  // namespace scribble::testing
