#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "export/exported_wall.h"
#include "records/wall_settings.h"
#include "walltools/wall_list.h"

namespace scribble {

// Where the walls' web files go and what they show, from SCRIBBLE.CFG's Export, BoardName
// and ExportEntries; without BoardName the board is named as `bbs_name` (INTERBBS.CFG's
// BbsName) names it. The directory is empty when Export is not set: then there is no export.
ExportSettings ExportSettingsOf(const WallSettings& settings,
                                const std::optional<std::string>& bbs_name);

// A listed wall read for its web files: its entries and its file's time. Throws DoorError.
ExportedWall ReadExportedWall(const ListedWall& wall, const std::string& base);

// The web files of the walls of the door's directory (the current one), in the directory the
// settings name: for each wall of WALLS.DAT and the main wall BASE.html, BASE.xml and
// BASE.json, BASE its file's base name in lower case, and index.html listing them. Each file
// is written whole beside the old one and renamed over it, so a web server never serves part
// of one; one export at a time writes into the directory, so the last to write is the last to
// have read the walls.
class WallExport {
 public:
  explicit WallExport(ExportSettings settings) : settings_(std::move(settings)) {}

  const ExportSettings& Settings() const { return settings_; }

  // The files of the wall in `wall_file` (any case; nothing for a wall not exported), and
  // index.html. Throws DoorError.
  void ExportWall(const std::string& wall_file) const;

  struct Report {
    int walls = 0;
    // Walls left out, each with why: their files' name would be another's.
    std::vector<std::string> left_out;
  };
  // Every wall's files and index.html. Throws DoorError.
  Report ExportAll() const;

 private:
  struct WallToExport {
    ListedWall wall;
    std::string base;
  };
  std::vector<WallToExport> WallsToExport(std::vector<std::string>* left_out) const;
  // Returns the number of entries the files hold.
  size_t WriteWallFiles(const WallToExport& wall) const;
  // `counts` holds the entries of the walls whose files were just written (in the order of
  // `walls`); the others are counted from their files' lengths.
  void WriteIndex(const std::vector<WallToExport>& walls,
                  const std::vector<std::optional<size_t>>& counts) const;
  std::string PathOf(const std::string& name) const;

  ExportSettings settings_;
};

}  // namespace scribble
