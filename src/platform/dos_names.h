#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace scribble {

// DOS file names are not case-sensitive; Linux names are. These find the existing file a DOS
// name means, so that MAIN.WAL opens an existing main.wal. Only ASCII letters fold.

// Whether two names are the same but for the case of ASCII letters.
bool SameNameIgnoringCase(std::string_view a, std::string_view b);

// The name of the entry of `directory` ("" for the current one) that matches `name` ignoring
// case: `name` itself when it exists as written, else the first matching entry in byte order;
// nothing when no entry matches or the directory cannot be read.
std::optional<std::string> FindEntryIgnoringCase(const std::string& directory,
                                                 std::string_view name);

// The path to use for `path`: the path itself when it exists as written; otherwise each
// component that does not exist as written is replaced by an entry that matches it ignoring
// case. From the first component that matches nothing on, the path is kept as written, so a
// file about to be created gets the name as written.
std::string ResolveDosPath(const std::string& path);

}  // namespace scribble
