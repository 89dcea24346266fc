// The walls' web files as the world reads them: loaded by a real browser (Chromium, headless),
// the pages checked by an HTML5 parser and the feeds by a feed reader's parser, polled while
// the walls change, and kept current by the door and by scribset.
//
// Chromium, python3-feedparser and python3-html5lib come from scripts/install-deps: where one
// is missing the test says so, and in CI (CI set) it fails rather than skip.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/cp437.h"
#include "platform/text.h"
#include "records/record_file.h"
#include "support/door_driver.h"
#include "support/process.h"
#include "support/wall_files.h"

namespace scribble {
namespace {

using scribble::testing::CallerDropFile;
using scribble::testing::DoorProcess;
using scribble::testing::NumberedEntries;
using scribble::testing::ProcessOptions;
using scribble::testing::ProcessResult;
using scribble::testing::RunProgram;
using scribble::testing::TempDir;
using scribble::testing::WallDirectoryBytes;
using scribble::testing::WallFileBytes;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;

const std::string kScribset = SCRIBSET_PATH;
const std::string kScribbler = SCRIBBLER_PATH;
const std::string kWebCheck = WEB_CHECK_SCRIPT;
// Debian's own Python, with Debian's feedparser and html5lib.
const std::string kPython = "/usr/bin/python3";
constexpr std::chrono::seconds kPatience{20};

#define REQUIRE_TOOL(present, what)                                              \
  do {                                                                           \
    if (!(present)) {                                                            \
      if (std::getenv("CI") != nullptr)                                          \
        FAIL() << (what) << " is missing; scripts/install-deps installs it";     \
      GTEST_SKIP() << (what) << " is missing; scripts/install-deps installs it"; \
    }                                                                            \
  } while (false)

std::optional<std::string> FindOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream directories(path ? path : "");
  for (std::string directory; std::getline(directories, directory, ':');) {
    std::string candidate = directory;
    candidate += '/';
    candidate += name;
    if (!directory.empty() && access(candidate.c_str(), X_OK) == 0)
      return candidate;
  }
  return std::nullopt;
}

bool PythonHasTheParsers() {
  return access(kPython.c_str(), X_OK) == 0 &&
         RunProgram(kPython, {"-c", "import feedparser, html5lib"}).exit_code == 0;
}

std::string ReadOrNothing(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

bool Eventually(const std::function<bool()>& ready) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!ready()) {
    if (std::chrono::steady_clock::now() >= deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

ProcessResult Scribset(const TempDir& dir, const std::vector<std::string>& args) {
  ProcessOptions options;
  options.directory = dir.Path();
  return RunProgram(kScribset, args, options);
}

// A text as the browser writes it back when it serializes the page it built.
std::string AsSerialized(std::string_view utf8) {
  std::string out;
  for (const char c : utf8) {
    if (c == '&')
      out += "&amp;";
    else if (c == '<')
      out += "&lt;";
    else if (c == '>')
      out += "&gt;";
    else
      out += c;
  }
  return out;
}

// The page as Chromium built it, scripts and all, serialized.
std::string LoadedPage(const std::string& chromium, const std::string& page) {
  TempDir profile;
  std::vector<std::string> args = {"--headless",
                                   "--disable-gpu",
                                   "--no-first-run",
                                   "--disable-background-networking",
                                   "--disable-component-update",
                                   "--disable-sync",
                                   "--user-data-dir=" + profile.Path()};
  if (geteuid() == 0)
    args.emplace_back("--no-sandbox");  // Chromium's sandbox refuses to run as root
  args.push_back("--dump-dom");
  args.push_back("file://" + page);
  ProcessOptions options;
  options.timeout = std::chrono::seconds(25);
  const ProcessResult result = RunProgram(chromium, args, options);
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_THAT(result.out, HasSubstr("</html>")) << result.err;
  return result.out;
}

// A door's directory with walls of hostile texts and CP437 art, exported into web/.
class WebPagesTest : public ::testing::Test {
 protected:
  const std::vector<WallEntryRecord> kMain = {
      {"Anna Graff", "<script>alert(1)</script>"},
      {"Bob \"B\" O'Neil", "&amp; is not & and \"quotes\" 'too'"},
      {"</title>", "</title></pre><img src=x onerror=alert(2)>"},
      {"Eve", "javascript:alert(3)"},
      {"Zed", "<b onclick=alert(4)>bold?</b> ends"},
  };
  const std::vector<WallEntryRecord> kArt = {
      {"Artist", "\xB0\xB1\xB2\xDB\xDB\xB2\xB1\xB0 shade"},
      {"Artist", "\xDA\xC4\xC4\xBF \xC9\xCD\xCD\xBB"},
      {"Artist", "\xB3  \xB3 \xBA  \xBA"},
      {"Artist", "\xC0\xC4\xC4\xD9 \xC8\xCD\xCD\xBC \x01"},
  };

  void SetUp() override {
    dir_.Write("MAIN.WAL", WallFileBytes(kMain));
    dir_.Write("ART.WAL", WallFileBytes(kArt));
    dir_.Write("WALLS.DAT", WallDirectoryBytes({{"Art </title> & <Wall>", "ART     .WAL"}}));
    dir_.Write("SCRIBBLE.CFG", "BoardName The \"Board\" <&>\n");
    std::filesystem::create_directory(dir_.File("web"));
    const ProcessResult exported = Scribset(dir_, {"export", "web"});
    ASSERT_EQ(exported.exit_code, 0) << exported.err;
  }

  // Each entry's writer and text on the page as the browser built it.
  static void ExpectEntries(const std::string& dom, const std::vector<WallEntryRecord>& entries) {
    for (const WallEntryRecord& entry : entries) {
      const std::string writer = Cp437ToUtf8(TrimTrailingBlanks(entry.WriterName()));
      const std::string text = Cp437ToUtf8(TrimTrailingBlanks(entry.EntryText()));
      EXPECT_THAT(dom, HasSubstr("<span class=\"writer\">" + AsSerialized(writer) + "</span>"));
      EXPECT_THAT(dom, HasSubstr("<pre>" + AsSerialized(text) + "</pre>"));
    }
  }

  TempDir dir_;
};

TEST_F(WebPagesTest, TheBrowserShowsEveryTextAsTextAndRunsNoScript) {
  const std::optional<std::string> chromium = FindOnPath("chromium");
  REQUIRE_TOOL(chromium, "chromium");
  const std::string main = LoadedPage(*chromium, dir_.File("web/main.html"));
  ExpectEntries(main, kMain);
  EXPECT_THAT(main, Not(HasSubstr("<script")));
  EXPECT_THAT(main, Not(HasSubstr("<img")));
  EXPECT_THAT(main, Not(HasSubstr("<b ")));
  EXPECT_THAT(main, Not(HasSubstr("href=\"javascript")));
  EXPECT_THAT(main, HasSubstr("<title>Main Graffiti Wall - The \"Board\" &lt;&amp;&gt;</title>"));
  EXPECT_THAT(main, HasSubstr("<p class=\"board\">The \"Board\" &lt;&amp;&gt;</p>"));

  const std::string art = LoadedPage(*chromium, dir_.File("web/art.html"));
  ExpectEntries(art, kArt);
  for (const char* drawn : {"░▒▓██▓▒░", "┌──┐ ╔══╗", "│  │ ║  ║", "└──┘ ╚══╝ ☺"})
    EXPECT_THAT(art, HasSubstr(drawn));
  EXPECT_THAT(art, HasSubstr("<h1>Art &lt;/title&gt; &amp; &lt;Wall&gt;</h1>"));

  const std::string index = LoadedPage(*chromium, dir_.File("web/index.html"));
  EXPECT_THAT(index,
              HasSubstr("<a href=\"main.html\">Main Graffiti Wall</a> <span>5 entries</span>"));
  EXPECT_THAT(index,
              HasSubstr("<a href=\"art.html\">Art &lt;/title&gt; &amp; &lt;Wall&gt;</a> <span>4 "
                        "entries</span>"));
  EXPECT_THAT(index, Not(HasSubstr("<script")));
}

// The page's own policy stops a script that got onto it: the same page without the policy
// runs it, so the check can see a script run.
TEST_F(WebPagesTest, ThePagesPolicyAllowsNoScript) {
  const std::optional<std::string> chromium = FindOnPath("chromium");
  REQUIRE_TOOL(chromium, "chromium");
  const std::string page = dir_.Read("web/main.html");
  const std::string script =
      "<script>document.documentElement.setAttribute('data-ran', 'yes')</script>";
  std::string injected = page;
  injected.insert(injected.find("</body>"), script);
  dir_.Write("web/injected.html", injected);
  std::string unguarded = injected;
  const size_t policy = unguarded.find("<meta http-equiv=\"Content-Security-Policy\"");
  ASSERT_NE(policy, std::string::npos);
  unguarded.erase(policy, unguarded.find('\n', policy) + 1 - policy);
  dir_.Write("web/unguarded.html", unguarded);

  EXPECT_THAT(LoadedPage(*chromium, dir_.File("web/injected.html")),
              Not(HasSubstr("data-ran=\"yes\"")));
  EXPECT_THAT(LoadedPage(*chromium, dir_.File("web/unguarded.html")),
              HasSubstr("data-ran=\"yes\""));
}

TEST_F(WebPagesTest, ThePagesAreValidHtml5) {
  REQUIRE_TOOL(PythonHasTheParsers(), "python3-feedparser or python3-html5lib");
  const ProcessResult checked =
      RunProgram(kPython, {kWebCheck, "html", dir_.File("web/main.html"), dir_.File("web/art.html"),
                           dir_.File("web/index.html")});
  EXPECT_EQ(checked.exit_code, 0) << checked.err;
  // The checker sees a fault when there is one.
  dir_.Write("web/broken.html", "<!DOCTYPE html><title>x</title><p>a<b>c</p>");
  EXPECT_EQ(RunProgram(kPython, {kWebCheck, "html", dir_.File("web/broken.html")}).exit_code, 1);
}

// Each entry of a feed as a feed reader reads it: its id and title.
std::vector<std::pair<std::string, std::string>> FeedEntries(const std::string& feed) {
  const ProcessResult checked = RunProgram(kPython, {kWebCheck, "feed", feed});
  EXPECT_EQ(checked.exit_code, 0) << checked.err;
  std::vector<std::pair<std::string, std::string>> entries;
  std::istringstream lines(checked.out);
  for (std::string line; std::getline(lines, line);) {
    const size_t tab = line.find('\t');
    entries.emplace_back(line.substr(0, tab), line.substr(tab + 1));
  }
  return entries;
}

// The feed parses as Atom 1.0 with its newest 50 entries, each titled with its text; `keep`
// trims the wall and writes the feed again, and every entry still there keeps its id.
TEST(WebFeedTest, TheFeedParsesAndItsIdsOutliveAKeep) {
  REQUIRE_TOOL(PythonHasTheParsers(), "python3-feedparser or python3-html5lib");
  TempDir dir;
  std::vector<WallEntryRecord> entries = NumberedEntries(79, "Writer");
  entries.emplace_back("Eve \"<&>\"", "<script>alert(1)</script> &amp; </title> javascript:");
  dir.Write("MAIN.WAL", WallFileBytes(entries));
  dir.Write("SCRIBBLE.CFG", "Export web\n");
  std::filesystem::create_directory(dir.File("web"));
  ASSERT_EQ(Scribset(dir, {"export"}).exit_code, 0);

  const auto before = FeedEntries(dir.File("web/main.xml"));
  ASSERT_EQ(before.size(), 50u);
  EXPECT_EQ(before[0].second, "<script>alert(1)</script> &amp; </title> javascript:");
  EXPECT_EQ(before[1].second, "Entry 79");
  EXPECT_EQ(before[49].second, "Entry 31");

  const ProcessResult kept = Scribset(dir, {"keep", "main", "--last", "30"});
  ASSERT_EQ(kept.exit_code, 0) << kept.err;
  const auto after = FeedEntries(dir.File("web/main.xml"));
  ASSERT_EQ(after.size(), 30u);
  EXPECT_EQ(after, decltype(after)(before.begin(), before.begin() + 30));
}

// A reader polling the files while 200 entries are posted, each post writing them again,
// reads every file whole every time.
TEST(WebFilesTest, AReaderPollingDuringAppendsNeverReadsPartOfAFile) {
  TempDir dir;
  dir.Write("SCRIBBLE.CFG", "Export web\n");
  std::filesystem::create_directory(dir.File("web"));
  ASSERT_EQ(Scribset(dir, {"export"}).exit_code, 0);
  struct File {
    std::string name, starts, ends;
  };
  const std::vector<File> files = {{"main.html", "<!DOCTYPE html>\n", "</html>\n"},
                                   {"main.xml", "<?xml version=\"1.0\"", "</feed>\n"},
                                   {"main.json", "[", "]\n"},
                                   {"index.html", "<!DOCTYPE html>\n", "</html>\n"}};
  std::atomic<bool> stop = false;
  std::atomic<int> reads = 0;
  std::vector<std::string> partial;
  std::set<std::string> versions;
  std::thread reader([&] {
    while (!stop) {
      for (const File& file : files) {
        const std::string bytes = ReadOrNothing(dir.File("web/" + file.name));
        ++reads;
        if (bytes.rfind(file.starts, 0) != 0 || bytes.size() < file.ends.size() ||
            bytes.compare(bytes.size() - file.ends.size(), file.ends.size(), file.ends) != 0)
          partial.push_back(file.name + ": " + bytes.substr(0, 80));
        if (file.name == "main.json")
          versions.insert(bytes);
      }
    }
  });
  constexpr int kPosts = 200;
  for (int i = 1; i <= kPosts; ++i) {
    const ProcessResult posted =
        Scribset(dir, {"post", "main", "Poster", "Line " + std::to_string(i)});
    ASSERT_EQ(posted.exit_code, 0) << posted.err;
    EXPECT_EQ(posted.err, "");
  }
  stop = true;
  reader.join();
  EXPECT_TRUE(partial.empty()) << partial.size() << " partial reads, the first " << partial[0];
  EXPECT_GT(versions.size(), 10u) << "the reader saw the files change";
  EXPECT_GT(reads, kPosts);
  const std::string json = dir.Read("web/main.json");
  EXPECT_THAT(json, HasSubstr("{\"number\": 200, \"writer\": \"Poster\", \"text\": \"Line 200\", "
                              "\"written\": \""));
  EXPECT_THAT(json, EndsWith("\"}\n]\n"));
  // No temporary file is left behind.
  size_t names = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.File("web")))
    ++names;
  EXPECT_EQ(names, 4u);
}

// The door writes the files again after each caller's line, on its own, and the caller goes
// on; the door ends as ever.
TEST(WebFilesTest, TheDoorKeepsThePageCurrent) {
  TempDir dir;
  dir.Write("DORINFO1.DEF", CallerDropFile());
  dir.Write("SCRIBBLE.CFG", "Export web\nBoardName Door Board\n");
  std::filesystem::create_directory(dir.File("web"));
  DoorProcess door(dir.Path(), {"--stdio", "DORINFO1.DEF"});
  testing::Caller& caller = *door.caller;
  ASSERT_TRUE(caller.WaitFor(scribble::testing::kMainMenuShown));
  for (const char* line : {"Seen on the web", "And <this> & that"}) {
    caller.Send("w" + std::string(line) + "\r\r");
    ASSERT_TRUE(caller.WaitFor("Done"));
    ASSERT_TRUE(caller.WaitFor(scribble::testing::kMainMenuShown));
    const std::string shown = "<pre>" + AsSerialized(line) + "</pre>";
    EXPECT_TRUE(Eventually([&] {
      return ReadOrNothing(dir.File("web/main.html")).find(shown) != std::string::npos;
    })) << line;
  }
  caller.Send("q");
  ASSERT_TRUE(caller.WaitFor("RETURNING TO BBS"));
  EXPECT_EQ(door.Wait(), 0);
  const std::string page = dir.Read("web/main.html");
  EXPECT_THAT(page, HasSubstr("<p class=\"board\">Door Board</p>"));
  EXPECT_LT(page.find("And &lt;this&gt;"), page.find("Seen on the web"));
  EXPECT_THAT(dir.Read("web/index.html"), HasSubstr("<span>2 entries</span>"));
  EXPECT_THAT(dir.Read("web/main.json"), HasSubstr("\"text\": \"And <this> & that\""));
}

// An export that cannot be written is one note in the activity log; the caller's line is on
// the wall and the caller told "Done" as ever.
TEST(WebFilesTest, AnExportThatFailsInTheDoorIsOneNote) {
  TempDir dir;
  dir.Write("DORINFO1.DEF", CallerDropFile());
  dir.Write("SCRIBBLE.CFG", "Export no-such-dir\n");
  DoorProcess door(dir.Path(), {"--stdio", "DORINFO1.DEF"});
  testing::Caller& caller = *door.caller;
  ASSERT_TRUE(caller.WaitFor(scribble::testing::kMainMenuShown));
  caller.Send("wStill written\r\r");
  ASSERT_TRUE(caller.WaitFor("Done"));
  ASSERT_TRUE(caller.WaitFor(scribble::testing::kMainMenuShown));
  caller.Send("q");
  ASSERT_TRUE(caller.WaitFor("RETURNING TO BBS"));
  EXPECT_EQ(door.Wait(), 0);
  EXPECT_EQ(dir.Read("MAIN.WAL"), scribble::testing::EntryBytes("Anna Graff", "Still written"));
  const std::string note =
      "\"Anna Graff\" web export \"MAIN.WAL\" failed: cannot export the walls to no-such-dir: No "
      "such file or directory\n";
  EXPECT_TRUE(Eventually([&] {
    return ReadOrNothing(dir.File("SCRIBBLE.LOG")).find(note) != std::string::npos;
  })) << dir.Read("SCRIBBLE.LOG");
  const std::string log = dir.Read("SCRIBBLE.LOG");
  EXPECT_EQ(log.find(note), log.rfind(note));
  EXPECT_EQ(log.find("web export", log.find(note) + note.size()), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dir.File("no-such-dir")));
}

}  // namespace
}  // namespace scribble
