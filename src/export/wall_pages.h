#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "export/exported_wall.h"

namespace scribble {

// The web files of the walls, each made whole as text: UTF-8, every text of a wall, a caller
// or a board escaped, so none of it becomes markup.

// The wall's page: HTML5 without a script, whose Content-Security-Policy allows none; a
// viewport and a small stylesheet of its own for phones; the board's and the wall's names;
// the newest `settings.page_entries` entries, the newest first, each with its writer, its
// date when known, and its text in a monospace font.
std::string WallPage(const ExportedWall& wall, const ExportSettings& settings);

// The wall's Atom 1.0 feed of its newest kFeedEntries entries, the newest first: each
// titled with its text, by its writer, updated at its date (the wall file's time when it
// has none), with a stable id.
std::string WallFeed(const ExportedWall& wall, const ExportSettings& settings);

// A wall as index.html lists it.
struct IndexedWall {
  std::string title;  // CP437
  std::string base;   // its files' name
  size_t entries = 0;
};

// index.html: the walls by title, in their order, with their entry counts and links to
// their pages and feeds.
std::string IndexPage(const std::vector<IndexedWall>& walls, const ExportSettings& settings);

}  // namespace scribble
