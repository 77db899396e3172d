/*
 * Checks the POSIX host functions against the machine the tests run on: that name and architecture
 * are not empty, that a real path has a size and a missing one has none, and that the executable
 * link resolves to this test binary.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/host.h"

namespace core {
namespace {

TEST(HostPosixTest, TellsTheFactsOfThisMachine) {
  const auto name = HostName();
  ASSERT_TRUE(name.has_value());
  EXPECT_FALSE(name->empty());
  const auto machine = MachineArchitecture();
  ASSERT_TRUE(machine.has_value());
  EXPECT_FALSE(machine->empty());
  EXPECT_STREQ(HomeVariable(), "HOME");
}

TEST(HostPosixTest, SizesTheFileSystemOfAPathThatExists) {
  const auto root = FileSystemSizeOf("/");
  ASSERT_TRUE(root.has_value());
  EXPECT_GT(root->blocks, 0U);
  EXPECT_GT(root->block_size, 0U);
  EXPECT_FALSE(FileSystemSizeOf("/nonexistent/tembra/path").has_value());
}

TEST(HostPosixTest, NamesTheRunningExecutableNotHowItWasInvoked) {
  std::error_code error;
  // canonical follows the /proc link to the file itself; an error here means the link could not be
  // resolved.
  const std::filesystem::path resolved = std::filesystem::canonical(RunningExecutable(), error);
  ASSERT_FALSE(error) << error.message();
  // The test binary must be named test_core for this to pass.
  EXPECT_EQ(resolved.filename(), "test_core");
  EXPECT_TRUE(resolved.is_absolute());
}

}  // namespace
}  // namespace core
