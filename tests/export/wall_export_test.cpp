#include "export/wall_export.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "export/wall_json.h"
#include "platform/door_error.h"
#include "support/process.h"
#include "support/wall_files.h"
#include "walltools/wall_append.h"

namespace scribble {
namespace {

using ::testing::HasSubstr;
using testing::NumberedEntries;
using testing::TempDir;
using testing::WallDirectoryBytes;
using testing::WallFileBytes;

std::vector<std::string> Names(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory))
    names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// A door's directory with a main wall of three entries and WALLS.DAT listing two more walls,
// and the export directory "web" in it.
class WallExportTest : public ::testing::Test {
 protected:
  WallExportTest() {
    EXPECT_NE(getcwd(saved_, sizeof saved_), nullptr);
    EXPECT_EQ(chdir(dir_.Path().c_str()), 0);
    dir_.Write("MAIN.WAL", WallFileBytes(NumberedEntries(3, "Anna")));
    dir_.Write("art.wal", WallFileBytes({{"Zed", "\xB0\xB1\xB2\xDB"}}));
    dir_.Write("WALLS.DAT",
               WallDirectoryBytes({{"Art Wall", "ART     .WAL"}, {"Chat", "CHAT.WAL"}}));
    std::filesystem::create_directory(dir_.File("web"));
  }
  ~WallExportTest() override { EXPECT_EQ(chdir(saved_), 0); }

  ExportSettings Settings() const {
    return {.directory = "web", .board_name = "Board", .page_entries = 200};
  }

  TempDir dir_;
  char saved_[PATH_MAX] = {};
};

// An entry appended with its date has it on its page, in its feed and in its JSON;
// one from before the wall kept dates has none.
TEST_F(WallExportTest, TheDatesFileGivesEachEntryItsDate) {
  const EntryDate christmas{1798175050, 60};  // 2026-12-25 06:04:10 at UTC+1
  AppendWallEntry("MAIN.WAL", WallEntryRecord("Bob", "dated"), christmas);
  WallExport(Settings()).ExportAll();
  const std::string json = dir_.Read("web/main.json");
  EXPECT_THAT(json, HasSubstr("{\"number\": 3, \"writer\": \"Anna\", \"text\": \"Entry 3\"}"));
  EXPECT_THAT(json, HasSubstr("{\"number\": 4, \"writer\": \"Bob\", \"text\": \"dated\", "
                              "\"written\": \"2026-12-25T06:04:10+01:00\"}"));
  EXPECT_THAT(dir_.Read("web/main.html"), HasSubstr("2026-12-25T06:04:10+01:00"));
  EXPECT_THAT(dir_.Read("web/main.xml"), HasSubstr("<updated>2026-12-25T06:04:10+01:00</updated>"));
}

TEST_F(WallExportTest, EveryWallsThreeFilesAndTheIndex) {
  const WallExport::Report report = WallExport(Settings()).ExportAll();
  EXPECT_EQ(report.walls, 3);
  EXPECT_TRUE(report.left_out.empty());
  EXPECT_EQ(
      Names(dir_.File("web")),
      (std::vector<std::string>{"art.html", "art.json", "art.xml", "chat.html", "chat.json",
                                "chat.xml", "index.html", "main.html", "main.json", "main.xml"}));
  // Files for the web server to read, whoever it runs as.
  for (const std::string& name : Names(dir_.File("web"))) {
    struct stat info {};
    ASSERT_EQ(stat(dir_.File("web/" + name).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u) << name;
  }
  EXPECT_EQ(dir_.Read("web/art.json"),
            "[\n  {\"number\": 1, \"writer\": \"Zed\", \"text\": \"░▒▓█\"}\n]\n");
  EXPECT_THAT(dir_.Read("web/art.html"), HasSubstr("<pre>░▒▓█</pre>"));
  EXPECT_THAT(dir_.Read("web/main.xml"), HasSubstr("<title type=\"text\">Entry 3</title>"));
  EXPECT_THAT(dir_.Read("web/index.html"),
              HasSubstr("<li><a href=\"main.html\">Main Graffiti Wall</a> <span>3 entries</span>"));
  EXPECT_THAT(dir_.Read("web/index.html"),
              HasSubstr("<li><a href=\"art.html\">Art Wall</a> <span>1 entry</span>"));
  EXPECT_THAT(dir_.Read("web/index.html"),
              HasSubstr("<li><a href=\"chat.html\">Chat</a> <span>0 entries</span>"));
  // Nothing of the door's directory changed: no wall file made for the empty wall.
  EXPECT_FALSE(std::filesystem::exists(dir_.File("CHAT.WAL")));
}

// A change writes its wall's files and the index (whose counts it changed), and no other's.
TEST_F(WallExportTest, AChangedWallAndTheIndex) {
  const WallExport exporter(Settings());
  exporter.ExportWall("ART.WAL");
  EXPECT_EQ(Names(dir_.File("web")),
            (std::vector<std::string>{"art.html", "art.json", "art.xml", "index.html"}));
  dir_.Write("art.wal", WallFileBytes({{"Zed", "one"}, {"Zed", "two"}}));
  exporter.ExportWall("art.WAL");
  EXPECT_THAT(dir_.Read("web/art.html"), HasSubstr("<pre>two</pre>"));
  EXPECT_THAT(dir_.Read("web/index.html"), HasSubstr("<span>2 entries</span>"));
  // A wall not listed anywhere has no files; the index is written all the same.
  std::filesystem::remove(dir_.File("web/index.html"));
  exporter.ExportWall("OTHER.WAL");
  EXPECT_EQ(Names(dir_.File("web")),
            (std::vector<std::string>{"art.html", "art.json", "art.xml", "index.html"}));
}

// The JSON is the wall as `scribset show --json` lists it, however long.
TEST_F(WallExportTest, TheJsonHoldsEveryEntry) {
  const std::vector<WallEntryRecord> entries = NumberedEntries(3000, "Writer");
  dir_.Write("MAIN.WAL", WallFileBytes(entries));
  WallExport(Settings()).ExportWall("MAIN.WAL");
  std::string expected;
  WallJsonWriter json(expected);
  for (size_t i = 0; i < entries.size(); ++i)
    json.Add(i + 1, entries[i]);
  json.Finish();
  EXPECT_EQ(dir_.Read("web/main.json"), expected);
}

TEST_F(WallExportTest, AMissingOrReadOnlyDirectoryIsAnErrorAndLeavesNothing) {
  ExportSettings missing = Settings();
  missing.directory = "no/such/dir";
  try {
    WallExport(missing).ExportAll();
    ADD_FAILURE() << "no error";
  } catch (const DoorError& error) {
    EXPECT_STREQ(error.what(), "cannot export the walls to no/such/dir: No such file or directory");
  }
  ASSERT_EQ(chmod(dir_.Path().c_str(), 0755), 0);
  ASSERT_EQ(chmod(dir_.File("web").c_str(), 0555), 0);
  const std::string result = testing::AsUnprivileged([&] {
    try {
      WallExport(Settings()).ExportWall("MAIN.WAL");
    } catch (const DoorError& error) {
      return std::string(error.what());
    }
    return std::string("no error");
  });
  chmod(dir_.File("web").c_str(), 0755);
  EXPECT_EQ(result, "cannot write web/main.json: Permission denied");
  EXPECT_TRUE(Names(dir_.File("web")).empty());
}

// Two walls whose files would have one name, or a wall whose page would be the index: the
// first listed keeps the name, and the rest are left out, saying why.
TEST_F(WallExportTest, WallsWhoseFilesWouldTakeAnothersNameAreLeftOut) {
  dir_.Write("WALLS.DAT",
             WallDirectoryBytes(
                 {{"Art Wall", "ART     .WAL"}, {"Index", "INDEX.WAL"}, {"Art again", "ART.TXT"}}));
  const WallExport::Report report = WallExport(Settings()).ExportAll();
  EXPECT_EQ(report.walls, 2);
  EXPECT_EQ(report.left_out,
            (std::vector<std::string>{"INDEX.WAL is left out: its page would be index.html",
                                      "ART.TXT is left out: its files would have the names of "
                                      "ART.WAL's"}));
  EXPECT_THAT(dir_.Read("web/index.html"), ::testing::Not(HasSubstr("Art again")));
  EXPECT_THAT(dir_.Read("web/index.html"), HasSubstr("<a href=\"main.html\">"));
}

TEST(ExportSettingsTest, BoardNameElseTheInterBbsNameElseNone) {
  WallSettings settings;
  EXPECT_EQ(ExportSettingsOf(settings, "Other").directory, "");
  settings.export_dir = "/srv/www/walls";
  settings.export_entries = 25;
  ExportSettings exported = ExportSettingsOf(settings, std::nullopt);
  EXPECT_EQ(exported.directory, "/srv/www/walls");
  EXPECT_EQ(exported.board_name, "");
  EXPECT_EQ(exported.page_entries, 25);
  EXPECT_EQ(ExportSettingsOf(settings, "The \x82lite BBS").board_name, "The élite BBS");
  settings.board_name = "Caf\xC3\xA9 Board";
  EXPECT_EQ(ExportSettingsOf(settings, "Other").board_name, "Café Board");
}

}  // namespace
}  // namespace scribble
