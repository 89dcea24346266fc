/*
 * Checks the reading of network addresses and of the INTERBBS.CFG text. Most tests copy
 * kGoodConfig, swap one piece of it by exact text, parse the result, and compare the config, the
 * problems or the warnings that come back. A change in the result can therefore be put down to
 * that one edit. A wrong line leaves the reading without a config, while a warning comes beside a
 * usable one. Problem texts are compared whole, so rewording a message in the parser means
 * changing it here as well.
 */
#include "ftn/interbbs_config.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace scribble {
namespace {

constexpr std::string_view kGoodConfig =
    "# Board A on fsxNet\n"
    "Address   21:1/101          # this board\n"
    "bbsname   Board A\n"
    "UPLINK    21:1/100@fsxnet\n"
    "Password  SECRET\n"
    "Outbound  /var/spool/ftn/outb\n"
    "Inbound   /var/spool/ftn/door\n"
    "Area      FSX_DAT\n"
    "Wall      IBBS.WAL\r\n";

TEST(FtnAddressTest, ReadsAddressesAndRefusesTheRest) {
  struct Case {
    std::string_view text;
    std::optional<FtnAddress> address;
  };
  // The refused ones cover a missing or zero zone, a net of 65535, a node too large for 16 bits, a
  // node or point left empty, and trailing text.
  const std::vector<Case> cases = {
      {"21:1/101", FtnAddress{21, 1, 101, 0}},
      {"21:1/100.5", FtnAddress{21, 1, 100, 5}},
      {"2:5020/1042.1@fidonet", FtnAddress{2, 5020, 1042, 1}},
      {"1/101", std::nullopt},
      {"0:1/101", std::nullopt},
      {"21:65535/1", std::nullopt},
      {"21:1/70000", std::nullopt},
      {"21:1/", std::nullopt},
      {"21:1/101.", std::nullopt},
      {"21:1/101x", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseFtnAddress(c.text), c.address) << c.text;
    if (c.address) {
      // The text form has no domain, so "2:5020/1042.1@fidonet" must come back as "2:5020/1042.1".
      // Without an '@', find gives npos and substr keeps the whole text. A point of 0 is not
      // written: "21:1/101" stays as it is.
      EXPECT_EQ(AddressText(*c.address), std::string(c.text.substr(0, c.text.find('@'))));
    }
  }
}

TEST(InterBbsConfigTest, ReadsEverySettingWithoutRegardToCase) {
  const ConfigReading reading = ParseInterBbsConfig(kGoodConfig);
  ASSERT_TRUE(reading.problems.empty()) << reading.problems.front().text;
  ASSERT_TRUE(reading.config);
  const InterBbsConfig& config = *reading.config;
  EXPECT_EQ(config.address, (FtnAddress{21, 1, 101, 0}));
  EXPECT_EQ(config.uplink, (FtnAddress{21, 1, 100, 0}));
  EXPECT_EQ(config.bbs_name, "Board A");
  EXPECT_EQ(config.password, "SECRET");
  EXPECT_EQ(config.outbound_kind, OutboundKind::Outbound);
  EXPECT_EQ(config.outbound, "/var/spool/ftn/outb");
  EXPECT_EQ(config.inbound, "/var/spool/ftn/door");
  EXPECT_EQ(config.area, "FSX_DAT");
  EXPECT_EQ(config.wall, "IBBS.WAL");
}

TEST(InterBbsConfigTest, ReportsEachWrongLineWithItsNumber) {
  struct Case {
    std::string replace;  // the setting's line in the good file
    std::string with;
    int line;
    std::string problem;
  };
  const std::vector<Case> cases = {
      {"Address   21:1/101", "Address   21-1-101", 2,
       "Address is not an address like 21:1/101 or 21:1/101.5"},
      {"Password  SECRET", "Password  TOOLONGPASS", 5, "Password is longer than 8 characters"},
      {"Password  SECRET", "Password", 5, "Password has no value"},
      {"Area      FSX_DAT", "Area      FSX DAT", 8,
       "Area is not an echo tag (one word, up to 60 characters)"},
      {"Wall      IBBS.WAL", "Wall      ../IBBS.WAL", 9,
       "Wall is not a file name in the door's directory"},
      {"Area      FSX_DAT", "Area      FSX_DAT\nColour    blue", 9,
       "no setting this file knows (the line is not shown: it might hold the password)"},
      {"Area      FSX_DAT", "Area      FSX_DAT\nPassword=SECRET", 9,
       "Password is followed by '=': write the name, a blank and the value"},
      {"Area      FSX_DAT", "Area      FSX_DAT\npassword: SECRET", 9,
       "Password is followed by ':': write the name, a blank and the value"},
      {"Area      FSX_DAT", "Area      FSX_DAT\nSECRET", 9,
       "no setting this file knows (the line is not shown: it might hold the password)"},
      {"Area      FSX_DAT", "Area      FSX_DAT\nPacketDir /tmp", 9,
       "Outbound and PacketDir are both set; one of them says where packets go"},
      {"Area      FSX_DAT", "Area      FSX_DAT\nAddress 21:1/9", 9,
       "Address is set again (first on line 2)"},
      {"UPLINK    21:1/100@fsxnet", "Uplink 21:1/101", 4, "Uplink is this board's own Address"},
      {"Inbound   /var/spool/ftn/door", "", 0, "Inbound is missing"},
      {"Outbound  /var/spool/ftn/outb", "", 0, "Outbound (or PacketDir) is missing"},
  };
  for (const Case& c : cases) {
    std::string text(kGoodConfig);
    // The text to replace must match kGoodConfig to the blank: find would otherwise give npos, and
    // replace would throw std::out_of_range.
    text.replace(text.find(c.replace), c.replace.size(), c.with);
    const ConfigReading reading = ParseInterBbsConfig(text);
    EXPECT_FALSE(reading.config) << c.with;
    // One mistake gives one problem: a Password without a value, for example, must not be reported
    // as missing too.
    ASSERT_EQ(reading.problems.size(), 1u) << c.with;
    EXPECT_EQ(reading.problems[0].line, c.line) << c.with;
    EXPECT_EQ(reading.problems[0].text, c.problem);
  }
}

TEST(InterBbsConfigTest, APacketDirInPlaceOfTheOutbound) {
  std::string text(kGoodConfig);
  text.replace(text.find("Outbound"), 8, "PacketDir");
  const ConfigReading reading = ParseInterBbsConfig(text);
  ASSERT_TRUE(reading.config);
  EXPECT_EQ(reading.config->outbound_kind, OutboundKind::PacketDir);
}

// The password may stand on any line by mistake, so the values here are made of marker words, and
// neither marker may turn up in a problem as it is shown to the sysop.
TEST(InterBbsConfigTest, TheProblemsNeverShowALinesText) {
  const ConfigReading reading = ParseInterBbsConfig(
      "Password  SECRETSECRET\nPassword OTHER x\nPassword=SECRET\nSECRET\nPassword: SECRET\n"
      "Address SECRET\nArea SECRET X\nWall SECRET/X\nInbound /x Password SECRET\n"
      "Uplink SECRET\nBbsName " +
      std::string(60, 'S') + "\nSECRET=1\n");
  // Of the twelve lines at least eleven problems must come back; with fewer, the loop below would
  // pass without having looked at much.
  EXPECT_GE(reading.problems.size(), 11u);
  for (const ConfigProblem& problem : reading.problems) {
    EXPECT_EQ(ProblemText(problem).find("SECRET"), std::string::npos) << problem.text;
    EXPECT_EQ(ProblemText(problem).find("OTHER"), std::string::npos) << problem.text;
  }
}

// A '#' inside a word belongs to the value, so AB#CD stays whole; one after a blank starts a
// comment, so "The #1 BBS" is cut to "The". The cut is only a warning, and the config is still
// given.
TEST(InterBbsConfigTest, AHashInAValueStaysAndOneThatMayHaveCutItIsSaid) {
  std::string text(kGoodConfig);
  text.replace(text.find("SECRET"), 6, "AB#CD");
  text.replace(text.find("bbsname   Board A"), 17, "BbsName The #1 BBS");
  const ConfigReading reading = ParseInterBbsConfig(text);
  ASSERT_TRUE(reading.config);
  EXPECT_EQ(reading.config->password, "AB#CD");
  EXPECT_EQ(reading.config->bbs_name, "The");
  ASSERT_EQ(reading.warnings.size(), 1u);
  EXPECT_EQ(reading.warnings[0].line, 3);
  EXPECT_EQ(ProblemText(reading.warnings[0]),
            "INTERBBS.CFG line 3: BbsName ends where a '#' after a blank starts a comment: what "
            "follows the '#' is not part of the value");
  // The comment after the address in kGoodConfig also follows a blank, yet it must not raise the
  // warning.
  EXPECT_TRUE(ParseInterBbsConfig(kGoodConfig).warnings.empty());
}

}  // namespace
}  // namespace scribble
