#pragma once

#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "ftn/interbbs_config.h"
#include "support/process.h"

namespace scribble::testing {

// A door's directory, made the current one, with an inbound and an outbound beside the walls,
// and the settings of board A (21:1/101, uplink 21:1/100) sharing IBBS.WAL.
class FtnDoorDir : public ::testing::Test {
 protected:
  FtnDoorDir() {
    EXPECT_NE(getcwd(saved_, sizeof saved_), nullptr);
    EXPECT_EQ(chdir(dir_.Path().c_str()), 0);
    mkdir("in", 0755);
    mkdir("outb", 0755);
    config_.address = {21, 1, 101, 0};
    config_.bbs_name = "Board A";
    config_.uplink = {21, 1, 100, 0};
    config_.password = "SECRET";
    config_.outbound = dir_.File("outb");
    config_.inbound = dir_.File("in");
    config_.area = "FSX_DAT";
    config_.wall = "IBBS.WAL";
  }
  ~FtnDoorDir() override { EXPECT_EQ(chdir(saved_), 0); }

  TempDir dir_;
  InterBbsConfig config_;
  char saved_[PATH_MAX];
};

}  // namespace scribble::testing
