/*
 * Builds three documents as strings in memory: a wall's HTML page, its Atom feed and the index of
 * the walls. The page and the index share AppendHead, which leaves the header element open, so
 * that each adds its own line and closes it. Wall titles, writers and texts stay CP437 until
 * AppendMarkupText converts and escapes them, while the board's name is UTF-8 already and goes
 * through AppendMarkupUtf8; swapping the two would garble characters past ASCII. Entries are held
 * oldest first, so the page and the feed walk them from the end.
 */
#include "export/wall_pages.h"

#include <algorithm>
#include <string_view>

#include "export/feed_ids.h"
#include "export/web_text.h"
#include "platform/text.h"

namespace scribble {
namespace {

// Scripts, frames, fonts, images, forms and plugins are all refused; only the page's own
// stylesheet applies.
constexpr std::string_view kContentSecurityPolicy =
    "default-src 'none'; style-src 'unsafe-inline'; base-uri 'none'; form-action 'none'";

// The door's colours: names in green, texts in yellow, titles in cyan, on black. Art keeps
// its columns and scrolls sideways on a narrow screen.
constexpr std::string_view kStyleSheet =
    "body{margin:0 auto;max-width:52em;padding:.5em 1em;background:#000;color:#ccc;"
    "font-family:sans-serif;line-height:1.4}\n"
    "a{color:#5ff}\n"
    "h1{color:#5ff;font-size:1.5em;margin:.2em 0}\n"
    ".board{color:#5f5;margin:0}\n"
    "ol,ul{list-style:none;margin:0;padding:0}\n"
    "li{border-top:1px solid #333;padding:.4em 0}\n"
    ".writer{color:#5f5}\n"
    "time{color:#888;font-size:.85em;margin-left:.6em}\n"
    "pre{margin:.1em 0 0;color:#ff5;font-family:\"DejaVu Sans Mono\",Menlo,Consolas,monospace;"
    "line-height:1.2;white-space:pre;overflow-x:auto}\n";

// Pages link to the index by this name, so it must match the file that WriteIndex writes.
constexpr std::string_view kIndexFile = "index.html";

// The result points into the record's own bytes, so it must not outlive `entry`.
std::string_view Field(const WallEntryRecord& entry, size_t offset, size_t width) {
  return TrimTrailingBlanks(
      std::string_view(reinterpret_cast<const char*>(entry.bytes.data()) + offset, width));
}
std::string_view WriterOf(const WallEntryRecord& entry) {
  return Field(entry, 0, WallEntryRecord::kWriterNameWidth);
}
std::string_view TextOf(const WallEntryRecord& entry) {
  return Field(entry, WallEntryRecord::kWriterNameWidth, WallEntryRecord::kEntryTextWidth);
}

// `one` is for exactly 1, so 0 takes the plural: "0 walls."
std::string Counted(size_t count, std::string_view one, std::string_view many) {
  return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

// "Wall - Board", escaped.
void AppendTitle(std::string& out, std::string_view title_cp437, const ExportSettings& settings) {
  AppendMarkupText(out, title_cp437);
  // Without a board name the title stands alone, with no separator after it.
  if (!settings.board_name.empty()) {
    out += " - ";
    AppendMarkupUtf8(out, settings.board_name);
  }
}

// From the doctype to the body's start; `feed` is the href of the page's feed, if it has one.
void AppendHead(std::string& out, std::string_view title_cp437, const ExportSettings& settings,
                const std::string& feed) {
  out += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
  // A policy in a meta element governs only what comes after it, so it stands before the
  // stylesheet.
  out += "<meta http-equiv=\"Content-Security-Policy\" content=\"";
  out += kContentSecurityPolicy;
  out += "\">\n<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>";
  AppendTitle(out, title_cp437, settings);
  out += "</title>\n";
  // `feed` goes into the attribute as it is, so callers must pass it percent-encoded, free of
  // quotes and markup characters.
  if (!feed.empty()) {
    out += "<link rel=\"alternate\" type=\"application/atom+xml\" href=\"" + feed + "\" title=\"";
    AppendMarkupText(out, title_cp437);
    out += "\">\n";
  }
  out += "<style>\n";
  out += kStyleSheet;
  out += "</style>\n</head>\n<body>\n<header>\n";
  if (!settings.board_name.empty()) {
    out += "<p class=\"board\">";
    AppendMarkupUtf8(out, settings.board_name);
    out += "</p>\n";
  }
  out += "<h1>";
  AppendMarkupText(out, title_cp437);
  out += "</h1>\n";
}

// One list item. Without facts, without a date, or with a date that Rfc3339Time cannot write, it
// just has no time element. The cuts at 0 and 11 rely on the year having exactly four digits,
// which Rfc3339Time ensures.
void AppendEntry(std::string& out, const WallEntryRecord& entry, const EntryFacts* facts) {
  out += "<li><span class=\"writer\">";
  AppendMarkupText(out, WriterOf(entry));
  out += "</span>";
  if (facts && facts->date) {
    if (const std::optional<std::string> time =
            Rfc3339Time(facts->date->utc_seconds, facts->date->offset_minutes)) {
      // "2026-12-25 05:04", at the writer's own offset.
      out += " <time datetime=\"" + *time + "\">" + time->substr(0, 10) + " " +
             time->substr(11, 5) + "</time>";
    }
  }
  out += "\n<pre>";
  AppendMarkupText(out, TextOf(entry));
  out += "</pre></li>\n";
}

}  // namespace

std::string WallPage(const ExportedWall& wall, const ExportSettings& settings) {
  // Percent-encoding leaves only letters, digits and "-._~%", so the name needs no escaping in an
  // href: "a&b" becomes "a%26b".
  const std::string base = UrlPathSegment(wall.base);
  const size_t total = wall.entries.size();
  // A negative setting counts as 0; cast directly to size_t it would become huge and show every
  // entry.
  const size_t shown = std::min(total, static_cast<size_t>(std::max(settings.page_entries, 0)));
  std::string out;
  out.reserve(4096 + shown * 256);
  AppendHead(out, wall.title, settings, base + ".xml");
  out += "<p>";
  // The empty wall is tested first, or it would read "0 entries, the newest first." With a setting
  // of 0, a wall of 7 reads "The newest 0 of 7 entries." and gets no list.
  if (total == 0)
    out += "No entries yet.";
  else if (shown < total)
    out += "The newest " + std::to_string(shown) + " of " + std::to_string(total) + " entries.";
  else
    out += Counted(total, "entry.", "entries, the newest first.");
  out += " <a href=\"" + base + ".xml\">Atom feed</a> &middot; <a href=\"" + base +
         ".json\">JSON</a> &middot; <a href=\"" + std::string(kIndexFile) +
         "\">All walls</a></p>\n</header>\n<main>\n";
  if (shown > 0) {
    out += "<ol>\n";
    // The test compares before it decrements: with 500 entries and 100 shown, the body runs from
    // index 499 down to 400. When all are shown it ends at index 0, and the wrapped value is never
    // used.
    for (size_t i = total; i-- > total - shown;)
      AppendEntry(out, wall.entries[i], wall.FactsOf(i));
    out += "</ol>\n";
  }
  out += "</main>\n</body>\n</html>\n";
  return out;
}

std::string WallFeed(const ExportedWall& wall, const ExportSettings& settings) {
  const std::string base = UrlPathSegment(wall.base);
  const size_t total = wall.entries.size();
  // The smaller of the two is subtracted, so a wall shorter than kFeedEntries starts at 0 instead
  // of wrapping around.
  const size_t first = total - std::min(total, kFeedEntries);
  // The ids come from the board's name and the plain base, not its URL form. Changing either
  // changes every id, and feed readers would then take old entries for new ones.
  const FeedIds ids(settings.board_name, wall.base);
  // The whole wall is passed, not just the newest part, because an entry's id may depend on
  // identical entries before `first`.
  const std::vector<std::string> entry_ids = ids.EntryIds(wall, first);
  const std::string file_time = Rfc3339UtcTime(wall.file_time);
  std::string out;
  out.reserve(2048 + (total - first) * 512);
  out +=
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<feed xmlns=\"http://www.w3.org/2005/Atom\">\n";
  out += "<id>" + ids.FeedId() + "</id>\n<title>";
  AppendTitle(out, wall.title, settings);
  out += "</title>\n<updated>" + file_time + "</updated>\n";
  // A feed names an author whenever an entry might not; the board, or else the wall.
  out += "<author><name>";
  if (settings.board_name.empty())
    AppendMarkupText(out, wall.title);
  else
    AppendMarkupUtf8(out, settings.board_name);
  out += "</name></author>\n";
  out += "<link rel=\"self\" type=\"application/atom+xml\" href=\"" + base + ".xml\"/>\n";
  out += "<link rel=\"alternate\" type=\"text/html\" href=\"" + base + ".html\"/>\n";
  out += "<generator>Scribbleboard</generator>\n";
  for (size_t i = total; i-- > first;) {
    const WallEntryRecord& entry = wall.entries[i];
    const EntryFacts* facts = wall.FactsOf(i);
    // Atom requires an updated time in each entry, so one whose date is missing or cannot be
    // written takes the file's time. Such an entry looks updated whenever the wall file changes,
    // though its id does not follow that time.
    std::optional<std::string> updated;
    if (facts && facts->date)
      updated = Rfc3339Time(facts->date->utc_seconds, facts->date->offset_minutes);
    out += "<entry>\n<id>";
    // The ids start at entry `first`: if that is 10, entry 59 has the id at position 49.
    out += entry_ids[i - first];
    out += "</id>\n<title type=\"text\">";
    AppendMarkupText(out, TextOf(entry));
    out += "</title>\n<author><name>";
    AppendMarkupText(out, WriterOf(entry));
    out += "</name></author>\n<updated>";
    out += updated ? *updated : file_time;
    out += "</updated>\n<content type=\"text\">";
    AppendMarkupText(out, TextOf(entry));
    out += "</content>\n</entry>\n";
  }
  out += "</feed>\n";
  return out;
}

std::string IndexPage(const std::vector<IndexedWall>& walls, const ExportSettings& settings) {
  std::string out;
  out.reserve(4096 + walls.size() * 256);
  // The index has no feed of its own, and the empty name leaves out the link to one.
  AppendHead(out, "Walls", settings, "");
  out += "<p>" + Counted(walls.size(), "wall.", "walls.") + "</p>\n</header>\n<main>\n";
  if (!walls.empty()) {
    out += "<ul>\n";
    for (const IndexedWall& wall : walls) {
      const std::string base = UrlPathSegment(wall.base);
      out += "<li><a href=\"" + base + ".html\">";
      AppendMarkupText(out, wall.title);
      out += "</a> <span>" + Counted(wall.entries, "entry", "entries") + "</span> <a href=\"" +
             base + ".xml\">feed</a></li>\n";
    }
    out += "</ul>\n";
  }
  out += "</main>\n</body>\n</html>\n";
  return out;
}

}  // namespace scribble
