/*
 * Checks the HTML page, the Atom feed, the index page and the JSON text made from walls built in
 * memory, so no test here reads or writes a file. A test builds an ExportedWall, changes its
 * entries or facts, hands it to the function that makes the text, and compares pieces cut from the
 * returned string. Entries and facts are parallel lists, oldest first and paired by index, while
 * pages and feeds show the newest entry first, so the last index of a wall is the front of what a
 * test cuts out. Much of the rest guards feed ids, which must stay the same from one export to the
 * next.
 */
#include "export/wall_pages.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "export/feed_ids.h"
#include "export/wall_json.h"

namespace scribble {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The two times are hours apart, so a time in a feed shows whether it came from an entry's own
// date or from the wall file.
constexpr std::time_t kChristmas = 1798175050;  // 2026-12-25 05:04:10 UTC
constexpr std::time_t kFileTime = 1798200000;   // 2026-12-25 12:00:00 UTC

// Entry i stands at index i - 1. The facts are left empty, so a test that wants dates or serials
// first resizes them to the number of entries.
ExportedWall Wall(int count) {
  ExportedWall wall;
  wall.title = "Main Graffiti Wall";
  wall.file = "MAIN.WAL";
  wall.base = "main";
  wall.file_time = kFileTime;
  for (int i = 1; i <= count; ++i)
    wall.entries.emplace_back("Writer " + std::to_string(i), "Entry " + std::to_string(i) + ".");
  return wall;
}

// The same wall with its oldest `trimmed` entries gone, as a trim leaves it.
ExportedWall Trimmed(const ExportedWall& wall, size_t trimmed) {
  // `trimmed` must not be more than the number of entries, or the erase runs past the end.
  ExportedWall after = wall;
  after.entries.erase(after.entries.begin(), after.entries.begin() + trimmed);
  // Facts go in step with the entries; otherwise each entry left would take the date and serial of
  // an older one. A wall without facts has nothing to erase.
  if (!after.facts.empty())
    after.facts.erase(after.facts.begin(), after.facts.begin() + trimmed);
  return after;
}

// The default name holds an apostrophe and angle brackets, so tests that look for it also see that
// it is escaped.
ExportSettings Board(std::string name = "Anna's <BBS>") {
  return {.directory = "web", .board_name = std::move(name), .page_entries = 200};
}

// The search goes on one character after the last match began, so overlapping matches count too:
// "aa" is in "aaa" twice.
size_t Count(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++count;
  return count;
}

// What lies between each `open` and the `close` after it, in order.
std::vector<std::string> Between(const std::string& text, const std::string& open,
                                 const std::string& close) {
  std::vector<std::string> found;
  for (size_t at = text.find(open); at != std::string::npos; at = text.find(open, at)) {
    at += open.size();
    // Without a `close` this is npos: the piece is then the rest of the text, and the next find
    // from npos ends the loop.
    const size_t end = text.find(close, at);
    found.push_back(text.substr(at, end - at));
    at = end;
  }
  return found;
}

TEST(WallPageTest, TheNewestEntriesFirstUpToTheSetting) {
  const ExportedWall wall = Wall(250);
  const std::string page = WallPage(wall, Board());
  const std::vector<std::string> texts = Between(page, "<pre>", "</pre>");
  // Stops the test here if the count is wrong, as front() and back() need a list that is not
  // empty.
  ASSERT_EQ(texts.size(), 200u);
  EXPECT_EQ(texts.front(), "Entry 250.");
  // 250 entries less the 200 shown leave 50 out, so the oldest on the page is number 51.
  EXPECT_EQ(texts.back(), "Entry 51.");
  EXPECT_EQ(Between(page, "<span class=\"writer\">", "</span>").front(), "Writer 250");
  EXPECT_THAT(page, HasSubstr("The newest 200 of 250 entries."));

  ExportSettings few = Board();
  few.page_entries = 3;
  EXPECT_EQ(Between(WallPage(wall, few), "<pre>", "</pre>"),
            (std::vector<std::string>{"Entry 250.", "Entry 249.", "Entry 248."}));
  EXPECT_THAT(WallPage(Wall(1), Board()), HasSubstr("<p>1 entry. <a href=\"main.xml\">"));
  EXPECT_THAT(WallPage(Wall(2), Board()), HasSubstr("<p>2 entries, the newest first. "));
  const std::string empty = WallPage(Wall(0), Board());
  EXPECT_THAT(empty, HasSubstr("No entries yet."));
  EXPECT_THAT(empty, Not(HasSubstr("<ol>")));
}

// A page for phones without a script: its policy allows none, and nothing a writer, a wall's
// title or the board's name holds becomes markup.
TEST(WallPageTest, NoScriptAndEveryTextEscaped) {
  ExportedWall wall = Wall(0);
  wall.title = "</title><script>alert(1)</script>";
  wall.entries.emplace_back("<b onmouseover=\"x\">", "<script>alert(1)</script> &amp; 'q'");
  wall.entries.emplace_back("javascript:alert(1)", "</pre></li></ol><img src=x onerror=alert(1)>");
  const std::string page = WallPage(wall, Board("<i>Board</i> & \"Co\""));
  EXPECT_THAT(page, HasSubstr("<meta http-equiv=\"Content-Security-Policy\" content=\"default-src "
                              "'none'; style-src 'unsafe-inline'; base-uri 'none'; "
                              "form-action 'none'\">"));
  EXPECT_THAT(page, HasSubstr("<meta name=\"viewport\" content=\"width=device-width, "
                              "initial-scale=1\">"));
  EXPECT_THAT(page, HasSubstr("<meta charset=\"utf-8\">"));
  // The tag is left open in the search so that one with attributes would be found as well.
  EXPECT_EQ(Count(page, "<script"), 0u);
  EXPECT_EQ(Count(page, "<img"), 0u);
  EXPECT_EQ(Count(page, "<title>"), 1u);
  EXPECT_EQ(Count(page, "</title>"), 1u);
  // One for each of the two entries. The second entry's text holds a closing tag of its own, which
  // would make the count below 3 if it came through as markup.
  EXPECT_EQ(Count(page, "<pre>"), 2u);
  EXPECT_EQ(Count(page, "</pre>"), 2u);
  EXPECT_THAT(page, HasSubstr("<title>&lt;/title&gt;&lt;script&gt;alert(1)&lt;/script&gt; - "
                              "&lt;i&gt;Board&lt;/i&gt; &amp; &quot;Co&quot;</title>"));
  EXPECT_THAT(page, HasSubstr("<p class=\"board\">&lt;i&gt;Board&lt;/i&gt; &amp; &quot;Co&quot;"));
  // An entity the writer typed is escaped again, so a browser shows the characters as they were
  // typed.
  EXPECT_THAT(page, HasSubstr("<pre>&lt;script&gt;alert(1)&lt;/script&gt; &amp;amp; "
                              "&#39;q&#39;</pre>"));
  EXPECT_THAT(page, HasSubstr("<span class=\"writer\">&lt;b onmouseover=&quot;x&quot;&gt;</span>"));
  EXPECT_THAT(page, HasSubstr("<pre>&lt;/pre&gt;&lt;/li&gt;&lt;/ol&gt;&lt;img src=x "
                              "onerror=alert(1)&gt;</pre>"));
  // No board, no board's line.
  EXPECT_THAT(WallPage(Wall(1), Board("")), Not(HasSubstr("class=\"board\"")));
  EXPECT_THAT(WallPage(Wall(1), Board("")), HasSubstr("<title>Main Graffiti Wall</title>"));
}

TEST(WallPageTest, DatesShowWhereTheyAreKnownAtTheWritersOffset) {
  ExportedWall wall = Wall(3);
  wall.facts.resize(3);
  // The offset is in minutes: 60 turns 05:04:10 UTC into 06:04:10+01:00.
  wall.facts[1].date = EntryDate{kChristmas, 60};
  wall.facts[2].date = EntryDate{kChristmas, 99999};  // an offset no place has
  const std::string page = WallPage(wall, Board());
  // The opening tag is cut before its attributes, so the piece holds both the exact time and the
  // one shown. A single piece also proves that the entry without a date and the one with the
  // impossible offset show no time.
  EXPECT_EQ(Between(page, "<time", "</time>"),
            (std::vector<std::string>{" datetime=\"2026-12-25T06:04:10+01:00\">2026-12-25 06:04"}));
}

TEST(WallFeedTest, TheNewestFiftyAsAtomEntries) {
  ExportedWall wall = Wall(60);
  wall.facts.resize(60);
  // Index 59 is entry 60, the newest. Its offset of -300 minutes puts 05:04:10 UTC at
  // 00:04:10-05:00.
  wall.facts[59].date = EntryDate{kChristmas, -300};
  const std::string feed = WallFeed(wall, Board());
  // rfind from position 0 can match only at the very start, so this asks whether the feed begins
  // with these lines.
  EXPECT_EQ(
      feed.rfind("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<feed xmlns=\"http://www.w3.org/"
                 "2005/Atom\">\n",
                 0),
      0u);
  EXPECT_EQ(Count(feed, "<entry>"), 50u);
  // The feed's own title has no type attribute, so only the entries' titles are found: 50, not 51.
  const std::vector<std::string> titles = Between(feed, "<title type=\"text\">", "</title>");
  ASSERT_EQ(titles.size(), 50u);
  EXPECT_EQ(titles.front(), "Entry 60.");
  EXPECT_EQ(titles.back(), "Entry 11.");
  EXPECT_EQ(Between(feed, "<content type=\"text\">", "</content>"), titles);
  const std::vector<std::string> authors = Between(feed, "<author><name>", "</name>");
  ASSERT_EQ(authors.size(), 51u);
  EXPECT_EQ(authors[0], "Anna&#39;s &lt;BBS&gt;");  // the feed's own: the board
  EXPECT_EQ(authors[1], "Writer 60");
  const std::vector<std::string> updated = Between(feed, "<updated>", "</updated>");
  ASSERT_EQ(updated.size(), 51u);
  EXPECT_EQ(updated[0], "2026-12-25T12:00:00Z");  // the file's time
  EXPECT_EQ(updated[1], "2026-12-25T00:04:10-05:00");
  // Entry 59 has no date and falls back on the file's time.
  EXPECT_EQ(updated[2], "2026-12-25T12:00:00Z");
  EXPECT_THAT(feed,
              HasSubstr("<link rel=\"self\" type=\"application/atom+xml\" href=\"main.xml\"/>"));
  EXPECT_THAT(feed, HasSubstr("<link rel=\"alternate\" type=\"text/html\" href=\"main.html\"/>"));
  EXPECT_THAT(feed, HasSubstr("<title>Main Graffiti Wall - Anna&#39;s &lt;BBS&gt;</title>"));
  // Without a board the wall is the feed's author; without entries the feed stands alone.
  const std::string empty = WallFeed(Wall(0), Board(""));
  EXPECT_THAT(empty, HasSubstr("<author><name>Main Graffiti Wall</name></author>"));
  EXPECT_EQ(Count(empty, "<entry>"), 0u);
  EXPECT_EQ(empty.substr(empty.size() - 8), "</feed>\n");
}

// Ids come in the feed's order, newest first and 50 at most, so front() belongs to the wall's last
// entry. The feed's own id has to come before the entries' for the right one to be dropped.
std::vector<std::string> FeedEntryIds(const ExportedWall& wall) {
  const std::string feed = WallFeed(wall, Board());
  std::vector<std::string> ids = Between(feed, "<id>", "</id>");
  ids.erase(ids.begin());  // the feed's own
  return ids;
}

// The feed's ids never change when older entries go: from the serials of entries that came
// with their dates, else from what each entry is.
TEST(FeedIdsTest, EntryIdsOutliveTrims) {
  ExportedWall plain = Wall(80);
  ExportedWall serials = Wall(80);
  serials.facts.resize(80);
  for (size_t i = 0; i < 80; ++i) {
    serials.facts[i].serial = 1000 + i;
    // A serial makes the id only with a date beside it; the mended wall below has serials alone
    // and keeps the ids of the plain one.
    serials.facts[i].date = EntryDate{kChristmas + static_cast<int64_t>(i), 0};
  }
  for (const ExportedWall* wall : {&plain, &serials}) {
    const std::vector<std::string> before = FeedEntryIds(*wall);
    const std::vector<std::string> after = FeedEntryIds(Trimmed(*wall, 50));
    ASSERT_EQ(before.size(), 50u);
    ASSERT_EQ(after.size(), 30u);
    // The feed of 80 entries shows 80 down to 31. With the oldest 50 gone it shows 80 down to 51,
    // which must be the first 30 ids of before.
    EXPECT_EQ(std::vector<std::string>(before.begin(), before.begin() + 30), after);
    EXPECT_EQ(std::set<std::string>(before.begin(), before.end()).size(), 50u);
    for (const std::string& id : before)
      EXPECT_THAT(id, ::testing::MatchesRegex("urn:uuid:[0-9a-f]{8}-[0-9a-f]{4}-5[0-9a-f]{3}-"
                                              "[89ab][0-9a-f]{3}-[0-9a-f]{12}"));
  }
  // A serial is the entry's, whatever its text.
  ExportedWall edited = serials;
  edited.entries[79] = WallEntryRecord("Someone", "Else");
  EXPECT_EQ(FeedEntryIds(edited).front(), FeedEntryIds(serials).front());
  EXPECT_NE(FeedEntryIds(plain).front(), FeedEntryIds(serials).front());
  // Entries from before the wall kept dates are given serials (and no dates) when its dates
  // file is made: their ids stay what they were.
  ExportedWall mended = plain;
  mended.facts.resize(80);
  for (size_t i = 0; i < 80; ++i)
    mended.facts[i].serial = 5000 + i;
  EXPECT_EQ(FeedEntryIds(mended), FeedEntryIds(plain));
}

// The ids are what every export before gave, so a reader never sees its entries as new: the
// feed's, an entry's by its serial, one by its text and the identical ones before it.
TEST(FeedIdsTest, IdsAreThoseOfEveryEarlierExport) {
  ExportedWall wall = Wall(3);
  // Repeats entry 3 exactly, so its id can differ only by the count of identical entries before
  // it.
  wall.entries.emplace_back("Writer 3", "Entry 3.");
  wall.facts.resize(4);
  wall.facts[1].serial = 77;
  wall.facts[1].date = EntryDate{kChristmas, 60};
  const FeedIds ids("Board", "main");
  // The ids are written out because comparing two calls of the same code would not notice a change
  // in how ids are made.
  EXPECT_EQ(ids.FeedId(), "urn:uuid:512a4268-9dde-5b1e-8b9b-9285185be6ec");
  EXPECT_THAT(ids.EntryIds(wall, 0),
              ::testing::ElementsAre("urn:uuid:dc109042-50c4-50f5-9634-c1b2786f4a92",
                                     "urn:uuid:6ca8e10a-244a-5080-9685-7737c8ebf23b",
                                     "urn:uuid:ba64bb10-f5b5-513c-98be-035dda306ec9",
                                     "urn:uuid:c1ae7d0a-4af7-588b-a377-0967f680eb30"));
}

// Identical entries without serials are told apart by how many come before them: a new one
// gets an id of its own, the older ones keep theirs.
TEST(FeedIdsTest, IdenticalEntriesHaveIdsOfTheirOwn) {
  ExportedWall wall = Wall(0);
  for (int i = 0; i < 3; ++i)
    wall.entries.emplace_back("Zed", "hi");
  const std::vector<std::string> three = FeedEntryIds(wall);
  EXPECT_EQ(std::set<std::string>(three.begin(), three.end()).size(), 3u);
  wall.entries.emplace_back("Zed", "hi");
  const std::vector<std::string> four = FeedEntryIds(wall);
  // The new entry comes first in the feed, so the three older ones follow from the second place
  // on.
  EXPECT_EQ(std::vector<std::string>(four.begin() + 1, four.end()), three);
  // An entry dated apart is another entry.
  wall.facts.resize(4);
  wall.facts[3].date = EntryDate{kChristmas, 0};
  EXPECT_NE(FeedEntryIds(wall).front(), four.front());
}

TEST(FeedIdsTest, EachBoardAndWallHasAFeedOfItsOwn) {
  std::set<std::string> ids;
  // The last pair has the words of the one before it all in the board's name, so board and wall
  // must not be run together into one id.
  for (const auto& [board, base] : std::initializer_list<std::pair<const char*, const char*>>{
           {"", "main"}, {"", "art"}, {"Board", "main"}, {"Board", "art"}, {"Board\nart", ""}})
    ids.insert(FeedIds(board, base).FeedId());
  EXPECT_EQ(ids.size(), 5u);
  EXPECT_EQ(FeedIds("Board", "main").FeedId(), FeedIds("Board", "main").FeedId());
}

TEST(IndexPageTest, TheWallsByTitleWithCountsAndLinks) {
  // Walls stand in the order given, not sorted. In a link the space and the # of a base are
  // percent-encoded, as a bare # would cut the address short there, while titles are escaped as
  // HTML.
  const std::string index = IndexPage(
      {{"Main Graffiti Wall", "main", 12}, {"Art & <Pics>", "my art#1", 1}, {"Empty", "e", 0}},
      Board());
  EXPECT_THAT(index, HasSubstr("<li><a href=\"main.html\">Main Graffiti Wall</a> <span>12 "
                               "entries</span> <a href=\"main.xml\">feed</a></li>\n"
                               "<li><a href=\"my%20art%231.html\">Art &amp; &lt;Pics&gt;</a> "
                               "<span>1 entry</span> <a href=\"my%20art%231.xml\">feed</a></li>\n"
                               "<li><a href=\"e.html\">Empty</a> <span>0 entries</span>"));
  EXPECT_THAT(index, HasSubstr("<title>Walls - Anna&#39;s &lt;BBS&gt;</title>"));
  EXPECT_THAT(index, HasSubstr("<p>3 walls.</p>"));
  EXPECT_EQ(Count(index, "<script"), 0u);
}

TEST(WallJsonWriterTest, OneObjectALine) {
  std::string out;
  WallJsonWriter none(out);
  none.Finish();
  EXPECT_EQ(out, "[]\n");
  // The second writer gets the same string, so the first one's empty list is cleared away.
  out.clear();
  WallJsonWriter json(out);
  // Numbers are the caller's and may have gaps, here 7 and then 9. The quote, the backslash and
  // the control character need escapes to be valid JSON.
  json.Add(7, WallEntryRecord("Anna \"A\"", "x\\y \x01"));
  // Byte DB is the full block in code page 437 and comes out as UTF-8.
  json.Add(9, WallEntryRecord("Bob", "\xDB"));
  json.Finish();
  EXPECT_EQ(out,
            "[\n"
            "  {\"number\": 7, \"writer\": \"Anna \\\"A\\\"\", \"text\": \"x\\\\y \\u0001\"},\n"
            "  {\"number\": 9, \"writer\": \"Bob\", \"text\": \"█\"}\n"
            "]\n");
}

}  // namespace
}  // namespace scribble
