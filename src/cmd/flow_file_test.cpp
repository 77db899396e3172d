/*
 * Tests SaveFlowFile on a fresh temporary directory per test and reads the results back through
 * ModeOf and Names. The cases cover modes under several masks, kept permissions on replace,
 * symlink targets, a stale temporary file, a directory in the way, a write cut short by a
 * file-size limit, nested directory creation and a file blocking the directory path. Umask
 * restores the process mask when it leaves scope.
 */
#include "cmd/flow_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "support/test_support.h"

namespace cmd {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  // Masking with 07777 drops the file-type bits and keeps the permission and special bits, so a
  // result compares directly with values like 0640.
  return st.st_mode & 07777;
}

std::set<std::string> Names(const std::string& dir) {
  std::set<std::string> names;
  // The set is sorted and unique, so ElementsAre with one name proves no temporary file remains.
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.insert(entry.path().filename());
  return names;
}

// Sets the process's file-creation mask for the scope.
class Umask {
 public:
  // umask returns the previous mask, which is kept so the destructor can restore it.
  explicit Umask(mode_t mask) : old_(::umask(mask)) {}
  ~Umask() { ::umask(old_); }

 private:
  mode_t old_;
};

class SaveFlowFileTest : public ::testing::Test {
 protected:
  test::TempDir dir_;
  // Members are initialized in declaration order, so dir_ exists before path_ is built from it.
  const std::string path_ = dir_ / "flow.yaml";
};

TEST_F(SaveFlowFileTest, ANewFileIsReadableAndWritableByAllBeforeTheMask) {
  // For example, mask 022 gives 0666 & ~022 = 0644, mask 077 gives 0600 and mask 0 gives 0666. The
  // file is removed on each pass so every save creates it new.
  for (mode_t mask : {mode_t{022}, mode_t{0}, mode_t{077}}) {
    std::filesystem::remove(path_);
    const Umask scoped(mask);
    ASSERT_TRUE(SaveFlowFile(path_, "a: 1\n", std::nullopt).ok());
    EXPECT_EQ(ModeOf(path_), 0666 & ~mask) << std::oct << mask;
    EXPECT_EQ(test::ReadFile(path_), "a: 1\n");
  }
}

TEST_F(SaveFlowFileTest, AReplacedFileKeepsItsPermissionsAndLeavesNothingBeside) {
  test::WriteFile(path_, "old content that is longer\n");
  // With mask 0 a new file would get 0666, so a result of 0640 shows the old bits were kept.
  ASSERT_EQ(::chmod(path_.c_str(), 0640), 0);
  const Umask scoped(0);
  ASSERT_TRUE(SaveFlowFile(path_, "new\n", std::nullopt).ok());
  EXPECT_EQ(test::ReadFile(path_), "new\n");
  EXPECT_EQ(ModeOf(path_), 0640);
  EXPECT_THAT(Names(dir_.path()), ElementsAre("flow.yaml"));
}

TEST_F(SaveFlowFileTest, ASymlinkStaysAndItsTargetIsReplaced) {
  const std::string target = dir_ / "real.yaml";
  test::WriteFile(target, "old\n");
  std::filesystem::create_symlink(target, path_);
  ASSERT_TRUE(SaveFlowFile(path_, "new\n", std::nullopt).ok());
  EXPECT_TRUE(std::filesystem::is_symlink(path_));
  EXPECT_EQ(test::ReadFile(target), "new\n");
}

TEST_F(SaveFlowFileTest, ATemporaryFileLeftByAKilledProcessIsNoObstacle) {
  // The leftover uses this process's pid, which is the exact per-process temporary name the save
  // will use.
  test::WriteFile(dir_ / (".flow.yaml.tmp." + std::to_string(::getpid())), "half");
  ASSERT_TRUE(SaveFlowFile(path_, "whole\n", std::nullopt).ok());
  EXPECT_EQ(test::ReadFile(path_), "whole\n");
  EXPECT_THAT(Names(dir_.path()), ElementsAre("flow.yaml"));
}

TEST_F(SaveFlowFileTest, ADirectoryInTheWayFails) {
  std::filesystem::create_directory(path_);
  const core::Status status = SaveFlowFile(path_, "x", std::nullopt);
  EXPECT_EQ(status.error(), "open " + path_ + ": is a directory");
  EXPECT_THAT(status.hints(), ElementsAre("Plase ensure the file is not in use and try again"));
}

// A write that fails half-way (here the file size limit of the process)
// leaves the old file whole and no temporary file.
TEST_F(SaveFlowFileTest, AWriteThatFailsHalfWayLeavesTheOldFile) {
  test::WriteFile(path_, "old\n");
  struct rlimit old_limit {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  // Going past RLIMIT_FSIZE raises SIGXFSZ, which would end the process by default. Ignored, the
  // write fails instead with "file too large".
  struct sigaction ignore {
  }, old_action{};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &old_action), 0);
  struct rlimit small = old_limit;
  // The 4096-byte limit is below the 64 KiB written, so the write fails part-way.
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // The limit and the handler are restored right after the call, before any check, so later tests
  // run without the limit.
  const core::Status status = SaveFlowFile(path_, std::string(64 * 1024, 'x'), std::nullopt);
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  ::sigaction(SIGXFSZ, &old_action, nullptr);

  EXPECT_EQ(status.error(), "write " + path_ + ": file too large");
  EXPECT_EQ(test::ReadFile(path_), "old\n");
  EXPECT_THAT(Names(dir_.path()), ElementsAre("flow.yaml"));
}

TEST(SaveFlowFileDirectoryTest, MakesOnlyWhatIsMissing) {
  test::TempDir dir;
  const Umask scoped(022);
  const std::string nested = dir / "a/b/c";
  ASSERT_TRUE(SaveFlowFile(nested + "/flow.yaml", "x", std::nullopt).ok());
  EXPECT_EQ(test::ReadFile(nested + "/flow.yaml"), "x");
  // With mask 022, each directory made gets 0777 & ~022 = 0755, both the deepest and the
  // outermost.
  EXPECT_EQ(ModeOf(nested), 0755);
  EXPECT_EQ(ModeOf(dir / "a"), 0755);
}

TEST(SaveFlowFileDirectoryTest, AFileInThePathFailsWithTheDirectoryHint) {
  test::TempDir dir;
  test::WriteFile(dir / "file", "");
  // "file/sub" fails because a component is a regular file, and "file" fails because the directory
  // itself is a file. Both errors name the directory that was tried.
  for (const std::string& path : {dir / "file/sub", dir / "file"}) {
    const core::Status saved = SaveFlowFile(path + "/flow.yaml", "x", std::nullopt);
    ASSERT_FALSE(saved.ok()) << path;
    EXPECT_THAT(saved.error(), ::testing::StartsWith("mkdir " + path + ": "));
    EXPECT_THAT(saved.hints(), ElementsAre("Plase ensure the directory exists"));
  }
}

}  // namespace
}  // namespace cmd
