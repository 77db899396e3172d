// The file layer as every system has it: files replaced whole, read back,
// a held temporary refused, nothing left behind, directories made. Needs
// nothing but the standard library, so that it runs on Windows too; links,
// owners and root are in file_posix_test.cpp.
#include "core/file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <string>

namespace core {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A directory of its own under the system's temporary directory, removed
// with what it holds.
class Scratch {
 public:
  // The name joins a random_device value with a process-wide counter, so two Scratch objects in
  // one run get different names even if random_device repeats; create_directories throws on
  // failure, which fails the test that built it.
  Scratch() {
    std::random_device random;
    path_ = fs::temp_directory_path() / ("tembra-file-" + std::to_string(random()) + "-" + std::to_string(++count_));
    fs::create_directories(path_);
  }
  // The error_code overload swallows errors so the destructor never throws; a failed removal only
  // leaves the directory behind.
  ~Scratch() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  // Names holding "/" such as "a/b/c" give nested paths, which the tests use to point into
  // directories that do not exist yet.
  [[nodiscard]] std::string operator/(const std::string& name) const { return (path_ / name).string(); }
  [[nodiscard]] std::string path() const { return path_.string(); }

  // Only direct entries, by file name, sorted by the set; tests match this with ElementsAre to
  // show that no temporary file is left beside the target.
  [[nodiscard]] std::set<std::string> Names() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(path_)) names.insert(entry.path().filename().string());
    return names;
  }

 private:
  // Shared by every Scratch in the process; the atomic increment keeps counts distinct even when
  // Scratch objects are built on several threads.
  static inline std::atomic<int> count_{0};
  fs::path path_;
};

// Binary mode returns "\r\n" and embedded '\0' unchanged; a missing file reads as an empty string
// rather than failing.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// trunc overwrites an existing file whole, and binary mode keeps the bytes exact.
void Put(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

TEST(FileTest, AFileIsWrittenReplacedAndReadBackByEveryKindOfTemporary) {
  // 200000 bytes with a '\0' at index 7 and a trailing '\n' check that bytes pass through exactly,
  // not as a C string or as text.
  std::string big(200'000, 'x');  // more than one read
  big[7] = '\0';
  big.back() = '\n';
  // Each kind gets a fresh Scratch, so files left by one kind cannot affect the checks on the
  // next.
  for (const Temporary kind : {Temporary::kPerProcess, Temporary::kLockedPerProcess, Temporary::kLockedShared}) {
    SCOPED_TRACE(static_cast<int>(kind));
    const Scratch dir;
    const std::string path = dir / "config.yaml";
    ASSERT_TRUE(AtomicReplace(path, "first\r\n", {.temporary = kind}).ok());
    EXPECT_EQ(Slurp(path), "first\r\n") << "bytes are written as they are";
    const Status replaced = AtomicReplace(path, big, {.temporary = kind, .mode = 0600});
    ASSERT_TRUE(replaced.ok()) << replaced.error();
    const Result<std::string> read = ReadWholeFile(path);
    ASSERT_TRUE(read.ok()) << read.error();
    // EXPECT_TRUE rather than EXPECT_EQ keeps a 200000-byte string out of any failure message.
    EXPECT_TRUE(*read == big);
    EXPECT_THAT(dir.Names(), ElementsAre("config.yaml")) << "no temporary file is left";
  }
}

// Each case expects "<verb> <path>: <reason>"; a directory opens and fails only at read, while the
// other cases fail at open.
TEST(FileTest, ReadingSaysWhyNot) {
  const Scratch dir;
  Put(dir / "file", "x");
  const struct {
    std::string path;
    std::string error;
  } cases[] = {
      {dir / "missing", "open " + dir / "missing" + ": no such file or directory"},
      {dir / "missing-dir/file", "open " + dir / "missing-dir/file" + ": no such file or directory"},
      {dir.path(), "read " + dir.path() + ": is a directory"},
      {dir / "file/x", "open " + dir / "file/x" + ": not a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const Result<std::string> read = ReadWholeFile(c.path);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error(), c.error);
    EXPECT_THAT(read.hints(), IsEmpty());
  }
  // Locate reports what is at a path without reading it; size 1 matches the "x" written by Put
  // above.
  auto located = Locate(dir / "file");
  ASSERT_TRUE(located.ok()) << located.error();
  ASSERT_TRUE(located->found);
  EXPECT_EQ(located->found->kind, FileKind::kRegular);
  EXPECT_EQ(located->found->size, 1U);
  EXPECT_FALSE(located->planted_link());
  // A missing file still locates with an ok result, whose found is empty.
  EXPECT_FALSE(Locate(dir / "missing")->found);
  EXPECT_FALSE(NothingAt(dir / "file"));
  EXPECT_TRUE(NothingAt(dir / "missing"));
  // NothingAt is true even when the parent directory itself is missing.
  EXPECT_TRUE(NothingAt(dir / "missing-dir/file"));
}

TEST(FileTest, ASharedTemporaryIsOneWritersAtATime) {
  const Scratch dir;
  const std::string path = dir / "tembra.exe";
  Put(path, "old");
  // kLockedShared uses one fixed name, the target plus ".tmp", for every writer of this target, as
  // the next line checks.
  auto first = AtomicFile::Create(path, {.temporary = Temporary::kLockedShared, .mode = 0755});
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(first->temporary_path(), dir / "tembra.exe.tmp");
  {
    // While first holds the shared temporary, a second Create returns exactly the when_held
    // failure it was given, message and hints.
    auto second = AtomicFile::Create(path, {.temporary = Temporary::kLockedShared, .when_held = {"busy", {"wait"}}});
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error(), "busy");
    EXPECT_THAT(second.hints(), ElementsAre("wait"));
  }
  // Commit renames the temporary over the target, so only "tembra.exe" remains.
  ASSERT_TRUE(first->Write("new").ok());
  ASSERT_TRUE(first->Commit().ok());
  EXPECT_EQ(Slurp(path), "new");
  EXPECT_THAT(dir.Names(), ElementsAre("tembra.exe"));

  // Free again once committed; what a killed writer left is taken over.
  Put(dir / "tembra.exe.tmp", "what a killed writer left, longer than the new file");
  // The leftover is longer than "newer", so reading back exactly "newer" shows the taken-over
  // temporary is truncated before it is written.
  ASSERT_TRUE(AtomicReplace(path, "newer", {.temporary = Temporary::kLockedShared}).ok());
  EXPECT_EQ(Slurp(path), "newer");
  EXPECT_THAT(dir.Names(), ElementsAre("tembra.exe"));
}

TEST(FileTest, OnlyACommitReplacesAndEveryOtherWayOutRemovesTheTemporary) {
  const Scratch dir;
  const std::string path = dir / "flow.yaml";
  Put(path, "old");
  for (const Temporary kind : {Temporary::kPerProcess, Temporary::kLockedPerProcess, Temporary::kLockedShared}) {
    SCOPED_TRACE(static_cast<int>(kind));
    {
      // Write and Sync run without Commit; both objects end at the closing brace, and the target
      // must still read "old" with nothing beside it.
      auto abandoned = AtomicFile::Create(path, {.temporary = kind});
      ASSERT_TRUE(abandoned.ok()) << abandoned.error();
      ASSERT_TRUE(abandoned->Write("part").ok());
      ASSERT_TRUE(abandoned->Sync().ok());
      // Moved from: the moved-to file owns the temporary now.
      AtomicFile moved = std::move(*abandoned);
      // A non-empty temporary_path shows the move carried the temporary over to moved.
      EXPECT_EQ(moved.temporary_path().empty(), false);
    }
    EXPECT_EQ(Slurp(path), "old");
    EXPECT_THAT(dir.Names(), ElementsAre("flow.yaml"));
  }
  // A failed replace leaves nothing either: a directory in the way.
  fs::create_directory(dir / "taken");
  // Both error_path values are expected to name dir/"taken" in the message.
  for (const ErrorPath error_path : {ErrorPath::kActedOn, ErrorPath::kGiven}) {
    EXPECT_EQ(AtomicReplace(dir / "taken", "x", {.error_path = error_path}).error(),
              "open " + dir / "taken" + ": is a directory");
  }
  EXPECT_THAT(dir.Names(), ElementsAre("flow.yaml", "taken"));
}

TEST(FileTest, StaleTemporariesOfLockedWritersAreRemovedAndNothingElse) {
  const Scratch dir;
  const std::string path = dir / "config.yaml";
  Put(path, "old\n");
  const struct {
    const char* name;
    bool removed;
  } cases[] = {
      {"config.yaml.tmp.999999999", true}, {"config.yaml.tmp.1", true},
      {".config.yaml.tmp.12", false},  // no lock tells whether its writer lives
      {"config.yaml.tmp", false},          {"config.yaml.tmp.1x", false},
      {"other.yaml.tmp.5", false},
  };
  // Every name is planted first; one kLockedPerProcess replace must then remove only the target's
  // name plus ".tmp." plus digits, and leave a leading dot, a bare ".tmp", a non-digit suffix and
  // another target's temporaries.
  for (const auto& c : cases) Put(dir / c.name, "stale");
  // That a live writer's stays, kept by its lock, file_posix_test.cpp
  // shows, where a test can hold a lock as another writer would.
  ASSERT_TRUE(AtomicReplace(path, "new\n", {.temporary = Temporary::kLockedPerProcess}).ok());
  EXPECT_EQ(Slurp(path), "new\n");
  // Each name must exist exactly when its case is not marked removed.
  for (const auto& c : cases) EXPECT_EQ(fs::exists(dir / c.name), !c.removed) << c.name;
}

TEST(FileTest, DirectoriesAreMadeAsAsked) {
  const Scratch dir;
  const std::string deep = dir / "a/b/c";
  // With no missing option a missing path fails at open; kMakeLast makes only the last component,
  // so with "a" and "b" missing it fails at mkdir and "a" is never made.
  EXPECT_EQ(Directory::Open(deep).error(), "open " + deep + ": no such file or directory");
  EXPECT_EQ(Directory::Open(deep, {.missing = MissingDirectory::kMakeLast}).error(),
            "mkdir " + deep + ": no such file or directory");
  EXPECT_FALSE(fs::exists(dir / "a"));

  auto made = Directory::Open(deep, {.missing = MissingDirectory::kMakeAll});
  ASSERT_TRUE(made.ok()) << made.error();
  // made() is true when this call created the last component; the later Open of the same path,
  // already present, gives false.
  EXPECT_TRUE(made->made());
  EXPECT_TRUE(fs::is_directory(deep));
  EXPECT_TRUE(made->GiveIfMade(std::nullopt).ok());
  auto again = Directory::Open(deep, {.missing = MissingDirectory::kMakeLast});
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_FALSE(again->made());
  // a/b exists by now, so kMakeLast has only "d" to make.
  auto last = Directory::Open(dir / "a/b/d", {.missing = MissingDirectory::kMakeLast, .mode = 0700});
  ASSERT_TRUE(last.ok()) << last.error();
  EXPECT_TRUE(last->made());

  Put(dir / "file", "");
  // A regular file in the way gives the not-a-directory wording under mkdir, even with kMakeAll.
  EXPECT_EQ(Directory::Open(dir / "file/x", {.missing = MissingDirectory::kMakeAll}).error(),
            "mkdir " + dir / "file/x" + ": not a directory");
  // A file is written into a directory made on the way.
  ASSERT_TRUE(AtomicReplace(dir / "a/b/c/flow.yaml", "flow").ok());
  EXPECT_EQ(*ReadWholeFile(dir / "a/b/c/flow.yaml"), "flow");
}

}  // namespace
}  // namespace core
