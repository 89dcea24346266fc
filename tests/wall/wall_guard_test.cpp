/*
 * Checks how lists of blocked phrases and banned names are read and matched. ListFileItems turns a
 * file's text into items, WallGuard matches against two such lists, and Load fills them from
 * BLOCKED.TXT and BANNED.TXT in the current directory. Lists and tested texts are in CP437.
 */
#include "wall/wall_guard.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "support/process.h"

namespace scribble {
namespace {

TEST(WallGuardTest, ListFilesHoldOneItemALine) {
  // Blanks and line ends are trimmed before a line is judged, so an indented # still starts a
  // comment, while the # in "#1" belongs to its item. The UTF-8 é (c3 a9) becomes the CP437 byte
  // \x82.
  EXPECT_EQ(ListFileItems("# phrases the sysop keeps off\n"
                          "  buy now  \r\n"
                          "\n"
                          "   # an indented comment\n"
                          "caf\xc3\xa9 #1\n"
                          "\t\r\n"
                          "last without a line end"),
            (std::vector<std::string>{"buy now", "caf\x82 #1", "last without a line end"}));
  EXPECT_TRUE(ListFileItems("").empty());
}

TEST(WallGuardTest, PhrasesAndNamesMatchWithoutRegardToCase) {
  // In CP437 \x8e is Ä and \x84 ä, \x90 É and \x82 é, \xe4 Σ and \xe5 σ, \x99 Ö and \x94 ö.
  const WallGuard guard({"Buy Now", "caf\x82", "\x8erger", "\xe4igma"}, {"Spam King", "J\x94rg"});
  // phrase is the spelling in the guard's list, not the one found in the text.
  struct Case {
    std::string text;
    std::optional<std::string> phrase;
  };
  const Case cases[] = {
      {"cheap pills, BUY NOW!", "Buy Now"},
      {"buy  now", std::nullopt},
      {"to the caf\x82 at noon", "caf\x82"},
      {"to the cafe at noon", std::nullopt},
      {"CAF\x90 au lait", "caf\x82"},
      {"so ein \x84rger", "\x8erger"},
      {"ARGER and aerger", std::nullopt},
      {"\xe5IGMA", "\xe4igma"},
      {"", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(guard.BlockedPhrase(c.text), c.phrase) << c.text;
  EXPECT_TRUE(guard.Banned("SPAM KING"));
  // Blanks at the end are ignored, but the whole name must match: "Spam Kingdom" passes.
  EXPECT_TRUE(guard.Banned("spam king   "));
  EXPECT_FALSE(guard.Banned("Spam Kingdom"));
  EXPECT_TRUE(guard.Banned("J\x99RG"));
  EXPECT_FALSE(guard.Banned("Jorg"));
  EXPECT_FALSE(WallGuard().Banned("Anyone"));
  EXPECT_EQ(WallGuard().BlockedPhrase("anything"), std::nullopt);
}

TEST(WallGuardTest, LoadsBothFilesAndTakesMissingOnesAsEmpty) {
  testing::TempDir dir;
  char saved[4096];
  ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
  ASSERT_EQ(chdir(dir.Path().c_str()), 0);
  EXPECT_EQ(WallGuard::Load().BlockedPhrase("spam"), std::nullopt);
  dir.Write("BLOCKED.TXT", "spam\n");
  dir.Write("BANNED.TXT", "# nobody yet\nBob\n");
  // Loaded again, now that both files exist.
  const WallGuard guard = WallGuard::Load();
  EXPECT_EQ(guard.BlockedPhrase("more SPAM"), "spam");
  EXPECT_TRUE(guard.Banned("bob"));
  ASSERT_EQ(chdir(saved), 0);
}

}  // namespace
}  // namespace scribble
