#include "core/process_args.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

namespace core {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// An argument vector in writable memory laid out as the kernel lays out
// main's: the strings one after another, each ended by a NUL.
class ArgvTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::size_t at = 0;
    for (const char* arg : {"tembra", "login", "-p", "hunter2", "--password=abc"}) {
      std::strcpy(memory_ + at, arg);
      argv_[argc_++] = memory_ + at;
      at += std::strlen(arg) + 1;
    }
    used_ = at;
    SetProcessArgs(argc_, argv_);
  }
  void TearDown() override { SetProcessArgs(0, nullptr); }

  // The memory as /proc/<pid>/cmdline shows it, NULs as "|".
  std::string CommandLine() const {
    std::string line(memory_, used_);
    for (char& c : line) {
      if (c == '\0') c = '|';
    }
    return line;
  }

  char memory_[64] = {};
  char* argv_[6] = {};
  int argc_ = 0;
  std::size_t used_ = 0;
};

TEST_F(ArgvTest, ReadsTheArgumentsAfterTheProgramName) {
  EXPECT_THAT(ProcessArgs(), ElementsAre("login", "-p", "hunter2", "--password=abc"));
}

TEST_F(ArgvTest, MasksInPlaceAndNeverBeyondTheArgument) {
  MaskProcessArg(2, 0, 7);
  MaskProcessArg(3, 11, 100);  // longer than what is left: stops at the NUL
  MaskProcessArg(9, 0, 3);     // no such argument
  MaskProcessArg(0, 5, 1);     // past the end of "login"
  EXPECT_EQ(CommandLine(), "tembra|login|-p|xxxxxxx|--password=xxx|");
  EXPECT_THAT(ProcessArgs(), ElementsAre("login", "-p", "xxxxxxx", "--password=xxx"));
}

TEST_F(ArgvTest, WithoutKeptArgumentsNothingHappens) {
  SetProcessArgs(0, nullptr);
  EXPECT_THAT(ProcessArgs(), IsEmpty());
  MaskProcessArg(2, 0, 7);
  EXPECT_EQ(CommandLine(), "tembra|login|-p|hunter2|--password=abc|");
}

}  // namespace
}  // namespace core
