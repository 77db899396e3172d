/*
 * Checks the POSIX StartQuietly. It returns the child's process id without waiting for it, so the
 * test reaps the child itself with waitpid and reads its exit code. A program that cannot start
 * gives an error text that names the program and the reason.
 */
#include "core/process.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include "support/test_support.h"

namespace core {
namespace {

TEST(StartQuietlyTest, StartsWithoutWaitingAndGivesTheProcessId) {
  test::TempDir dir;
  const std::string program = dir / "exit7";
  test::WriteFile(program, "#!/bin/sh\nexit 7\n");
  chmod(program.c_str(), 0755);
  auto pid = StartQuietly(program, {"a b"});
  ASSERT_TRUE(pid.ok()) << pid.error();
  int status = 0;
  ASSERT_EQ(waitpid(*pid, &status, 0), *pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 7);
}

TEST(StartQuietlyTest, AProgramThatCannotStartFailsWithTheReason) {
  test::TempDir dir;
  const std::string plain = dir / "plain";
  test::WriteFile(plain, "#!/bin/sh\nexit 0\n");
  chmod(plain.c_str(), 0644);
  const std::string garbage = dir / "garbage";
  test::WriteFile(garbage, "not a program\n");
  chmod(garbage.c_str(), 0755);
  // These are three ways exec fails: no file at all, a script without execute permission, and an
  // executable file in no runnable format. Each error reads "fork/exec <path>: <reason>".
  const struct {
    std::string program;
    std::string error;
  } cases[] = {
      {dir / "missing", "fork/exec " + (dir / "missing") + ": no such file or directory"},
      {plain, "fork/exec " + plain + ": permission denied"},
      {garbage, "fork/exec " + garbage + ": exec format error"},
  };
  for (const auto& c : cases) {
    auto pid = StartQuietly(c.program, {});
    EXPECT_EQ(pid.error(), c.error);
  }
}

}  // namespace
}  // namespace core
