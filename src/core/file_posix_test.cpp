/*
 * Tests for the core file helpers: SystemError wording, ReadWholeFile, WriteAll under blocking and
 * signals, AtomicReplace and AtomicFile, and Directory::Open and Locate. The PlantedLinkTest
 * fixture runs only as root and checks that links and second names placed in a directory owned by
 * another user are never written, read, chmodded or chowned through. The WriteAll test shares the
 * g_signals counter with its signal handler and resets it first. Umask changes the process-wide
 * creation mask for one scope, and each mode case depends on it.
 */
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "core/fd_posix.h"
#include "core/file.h"
#include "support/test_support.h"

namespace core {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Follows links. A failed stat is recorded as a non-fatal expectation naming the path, and a
// zero-filled struct is returned so the caller's checks still run.
struct stat StatOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st;
}

// Lists only the top level of the directory. Because the result is a sorted set, ElementsAre
// compares names in sorted order; tests use it to show that no temporary file is left behind.
std::set<std::string> Names(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename());
  return names;
}

// Sets the process's file-creation mask for the scope.
class Umask {
 public:
  // umask returns the previous mask, which is kept here for the destructor. The mask is
  // process-wide, so other threads see it too while this object lives.
  explicit Umask(mode_t mask) : old_(::umask(mask)) {}
  ~Umask() { ::umask(old_); }
  Umask(const Umask&) = delete;
  Umask& operator=(const Umask&) = delete;

 private:
  mode_t old_;
};

// The wording is "<call> <path>: <reason>". An empty path still leaves the space before the colon,
// and the form without a path drops it. Neither form adds hints.
TEST(SystemErrorTest, NamesTheCallAndThePathAndWordsTheReasonInLowerCase) {
  EXPECT_EQ(SystemError("open", "/x/config.yaml", ENOENT), "open /x/config.yaml: no such file or directory");
  EXPECT_EQ(SystemError("sync", "/x", EIO), "sync /x: input/output error");
  EXPECT_EQ(SystemError("stat", "", ENOENT), "stat : no such file or directory");
  EXPECT_EQ(SystemFailure("signalfd", EMFILE).error, "signalfd: too many open files");
  const Failure failure = SystemFailure("rename", "a b", EACCES);
  EXPECT_EQ(failure.error, "rename a b: permission denied");
  EXPECT_THAT(failure.hints, IsEmpty());
}

TEST(ReadWholeFileTest, ReadsEveryByteOrSaysWhyNot) {
  test::TempDir dir;
  std::string big(200'000, 'x');  // more than one read
  // A NUL at index 7 shows that bytes after a NUL are kept, and the final newline shows that the
  // last byte is kept.
  big[7] = '\0';
  big.back() = '\n';
  test::WriteFile(dir / "big", big);
  test::WriteFile(dir / "empty", "");
  test::WriteFile(dir / "locked", "secret");
  // With mode 0 an ordinary user's open fails with EACCES. The check further down handles a thread
  // whose permission checks pass anyway.
  ASSERT_EQ(::chmod((dir / "locked").c_str(), 0), 0);

  const struct {
    std::string path;
    std::optional<std::string> bytes;
    std::string error;
  } cases[] = {
      {dir / "big", big, ""},
      {dir / "empty", "", ""},
      {dir / "missing", std::nullopt, "open " + dir / "missing" + ": no such file or directory"},
      {dir.path(), std::nullopt, "read " + dir.path() + ": is a directory"},
      {dir / "big/x", std::nullopt, "open " + dir / "big/x" + ": not a directory"},
      {dir / "locked", std::nullopt, "open " + dir / "locked" + ": permission denied"},
      // Opens, then fails to read.
      {"/proc/self/mem", std::nullopt, "read /proc/self/mem: input/output error"},
  };
  const test::WithoutFileOverrides as_a_user;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const Result<std::string> read = ReadWholeFile(c.path);
    if (c.bytes) {
      ASSERT_TRUE(read.ok()) << read.error();
      EXPECT_EQ(*read, *c.bytes);
    } else if (c.path == dir / "locked" && read.ok()) {
      // A successful read of a mode-0 file means the permission case tested nothing, so it is
      // reported as a failure rather than passed silently.
      ADD_FAILURE() << "this thread reads files it has no permission for: the case shows nothing";
    } else {
      // The directory case opens and then fails in read with EISDIR, so the message names "read".
      // The big/x case gets ENOTDIR because big is a regular file.
      EXPECT_EQ(read.error(), c.error);
      EXPECT_THAT(read.hints(), IsEmpty());
    }
  }
}

// Counts SIGUSR1 deliveries. It is atomic because the handler runs on the writer thread while the
// reader thread polls it.
std::atomic<int> g_signals{0};
// Has C linkage because it is installed as a signal handler, and it does only one lock-free
// increment.
extern "C" void CountSignal(int) { g_signals.fetch_add(1, std::memory_order_relaxed); }

// The state letter of this process's thread `tid` ('R' running, 'S'
// sleeping, ...).
char ThreadState(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // Uses the last ')' because the name in parentheses may itself hold spaces or ')'. The state
  // letter follows ") ": for "123 (a b) S 1" the paren is at index 8 and index 10 gives 'S'. A
  // missing or short file yields '?'.
  const std::size_t paren = text.rfind(')');
  return paren == std::string::npos || paren + 2 >= text.size() ? '?' : text[paren + 2];
}

// A writer into a full pipe blocks. A signal whose handler is installed
// without SA_RESTART ends the blocked call early: with EINTR when nothing
// went yet, short when some bytes did. WriteAll goes on after both.
TEST(WriteAllTest, GoesOnAfterShortWritesAndInterruptedCalls) {
  struct sigaction action {};
  struct sigaction old_action {};
  action.sa_handler = CountSignal;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART, so a write blocked in the kernel returns EINTR or a short count instead of
  // being resumed.
  action.sa_flags = 0;
  ASSERT_EQ(::sigaction(SIGUSR1, &action, &old_action), 0);
  g_signals = 0;

  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  // Full before the write starts, so that its first call takes nothing.
  ASSERT_EQ(::fcntl(fds[1], F_SETFL, O_NONBLOCK), 0);
  const std::string block(4096, 'f');
  std::size_t filled = 0;
  // Fills the pipe in 4096-byte pieces until the non-blocking write fails, keeping the byte count
  // in filled. The next line checks that the failure was EAGAIN (pipe full) and not some other
  // error.
  for (ssize_t n; (n = ::write(fds[1], block.data(), block.size())) > 0;) filled += static_cast<std::size_t>(n);
  ASSERT_EQ(errno, EAGAIN);
  // Back to blocking, so that WriteAll's first write really sleeps on the full pipe.
  ASSERT_EQ(::fcntl(fds[1], F_SETFL, 0), 0);
  std::string bytes(1 << 20, '\0');
  // A 1 MiB pattern of i*7%251 (for example i=40 gives 280%251=29), so lost, repeated or reordered
  // bytes change the result.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 % 251);

  const pthread_t writer = ::pthread_self();
  // The kernel thread id is needed for the /proc task path, while the pthread_t is needed for
  // pthread_kill. Both name the thread that calls WriteAll.
  const pid_t writer_tid = ::gettid();
  std::atomic<bool> writing{false};
  std::string received;
  // First interrupts the writer three times while nothing drains, each time waiting until the
  // handler has counted it. It then reads the pipe dry and signals after every read. read returns
  // 0 only once the write end is closed after WriteAll.
  std::thread reader([&] {
    while (!writing) std::this_thread::yield();
    // While the pipe stays full, asleep means blocked in a call that took
    // nothing yet. A few rounds, in case one catches the writer asleep
    // elsewhere.
    for (int round = 1; round <= 3; ++round) {
      while (ThreadState(writer_tid) != 'S') std::this_thread::yield();
      ::pthread_kill(writer, SIGUSR1);
      while (g_signals.load() < round) std::this_thread::yield();
    }
    // Then, after every piece taken out, the writer is interrupted again.
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) {
      received.append(buffer, static_cast<std::size_t>(n));
      ::pthread_kill(writer, SIGUSR1);
    }
  });
  // Set just before the call, so the reader starts watching for the sleeping state only once the
  // write is about to begin.
  writing = true;
  const Status written = WriteAll(fds[1], bytes, "pipe");
  ::close(fds[1]);
  // The write end was closed first so the reader sees end of file. The read end is closed only
  // after the join, because the reader still uses it.
  reader.join();
  ::close(fds[0]);
  // Restores the handler that was in place before this test.
  ASSERT_EQ(::sigaction(SIGUSR1, &old_action, nullptr), 0);

  ASSERT_TRUE(written.ok()) << written.error();
  // More than the three rounds on the full pipe, so at least one signal landed while data was
  // draining.
  EXPECT_GT(g_signals.load(), 3);
  // The filler bytes come out first, then the payload unchanged and in order.
  EXPECT_TRUE(received == std::string(filled, 'f') + bytes)
      << "received " << received.size() << " of " << filled + bytes.size() << " bytes, or changed";
}

TEST(WriteAllTest, AFailedWriteNamesThePath) {
  test::TempDir dir;
  test::WriteFile(dir / "f", "");
  const Fd read_only(::open((dir / "f").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(read_only.valid());
  EXPECT_EQ(WriteAll(read_only.get(), "x", "f").error(), "write f: bad file descriptor");
  // A write on this descriptor fails with EBADF, so an ok result for empty data shows that no
  // write was attempted.
  EXPECT_TRUE(WriteAll(read_only.get(), "", "f").ok()) << "nothing to write is no write";
}

// The new-file want_mode values match 0666 under the mask: 0666 & ~022 = 0644 and 0666 & ~077 =
// 0600. A mode given in the options is exact whatever the mask.
TEST(AtomicFileTest, ModeAndOwnerAreKeptOrGivenAsAsked) {
  const bool root = ::geteuid() == 0;
  constexpr FileOwner kApp{1234, 4321};
  constexpr FileOwner kOther{2345, 5432};
  const struct {
    const char* name;
    std::optional<mode_t> old_mode;  // absent: no file yet
    std::optional<FileOwner> old_owner;
    std::optional<mode_t> mode;
    std::optional<FileOwner> new_owner;
    mode_t mask;
    mode_t want_mode;
    std::optional<FileOwner> want_owner;  // absent: the process's
  } cases[] = {
      {"new file, the mask applies", std::nullopt, std::nullopt, std::nullopt, std::nullopt, 022, 0644, std::nullopt},
      {"new file, a tight mask", std::nullopt, std::nullopt, std::nullopt, std::nullopt, 077, 0600, std::nullopt},
      {"replaced file keeps its bits", 0640, std::nullopt, std::nullopt, std::nullopt, 0, 0640, std::nullopt},
      {"a mode is set whatever the mask", std::nullopt, std::nullopt, 0755, std::nullopt, 077, 0755, std::nullopt},
      {"a mode replaces the old bits", 0664, std::nullopt, 0600, std::nullopt, 0, 0600, std::nullopt},
      {"new file goes to the new owner", std::nullopt, std::nullopt, 0600, kApp, 0, 0600, kApp},
      {"replaced file keeps its owner", 0600, kOther, 0600, kApp, 0, 0600, kOther},
      {"without a new owner, the process's", 0600, kOther, 0600, std::nullopt, 0, 0600, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Putting a file in another user's name needs chown to another uid, so cases with an old owner
    // run only as root.
    if (c.old_owner && !root) continue;  // only root gives files away
    test::TempDir dir;
    const std::string path = dir / "file";
    if (c.old_mode) {
      test::WriteFile(path, "old\n");
      ASSERT_EQ(::chmod(path.c_str(), *c.old_mode), 0);
      if (c.old_owner) {
        ASSERT_EQ(::chown(path.c_str(), c.old_owner->uid, c.old_owner->gid), 0);
      }
    }
    // The mask is set only after the old file exists, so it applies just to AtomicReplace.
    const Umask scoped(c.mask);
    const Status replaced = AtomicReplace(path, "new\n", {.mode = c.mode, .owner = c.new_owner});
    ASSERT_TRUE(replaced.ok()) << replaced.error();
    EXPECT_EQ(test::ReadFile(path), "new\n");
    const struct stat st = StatOf(path);
    EXPECT_EQ(st.st_mode & 07777, c.want_mode) << std::oct << (st.st_mode & 07777);
    // Without root nobody's files change hands, and cases with no want_owner also expect the
    // process's effective ids.
    const FileOwner want = root && c.want_owner ? *c.want_owner : FileOwner{::geteuid(), ::getegid()};
    EXPECT_EQ(st.st_uid, want.uid);
    EXPECT_EQ(st.st_gid, want.gid);
    // A single entry shows that the temporary was renamed into place and nothing else was left.
    EXPECT_THAT(Names(dir.path()), ElementsAre("file"));
  }
}

TEST(AtomicFileTest, StaleTemporariesOfLockedWritersAreRemovedAndNothingElse) {
  test::TempDir dir;
  const std::string path = dir / "config.yaml";
  test::WriteFile(path, "old\n");
  // A live writer holds its temporary file locked.
  const std::string live = dir / "config.yaml.tmp.999999998";
  test::WriteFile(live, "half");
  const Fd live_fd(::open(live.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(live_fd.valid());
  // flock takes a lock on a read-only descriptor, so no write access is needed to hold it.
  ASSERT_EQ(::flock(live_fd.get(), LOCK_EX), 0);

  const struct {
    const char* name;
    bool removed;
  } cases[] = {
      {"config.yaml.tmp.999999999", true},                                        // a killed writer's
      {"config.yaml.tmp.1", true},         {"config.yaml.tmp.999999998", false},  // the live one
      {".config.yaml.tmp.12", false},  // no lock tells whether its writer lives
      {"config.yaml.tmp", false},          {"config.yaml.tmp.1x", false},        {"other.yaml.tmp.5", false},
  };
  for (const auto& c : cases) {
    // Makes every listed name except the live one, which already holds "half".
    if (!fs::exists(dir / c.name)) test::WriteFile(dir / c.name, "stale");
  }
  // Per the table, a locked per-process writer removes "config.yaml.tmp.<digits>" names whose lock
  // it can take. It keeps the locked one, dotted names, names without a number or with non-digits,
  // and other bases.
  ASSERT_TRUE(AtomicReplace(path, "new\n", {.temporary = Temporary::kLockedPerProcess}).ok());
  EXPECT_EQ(test::ReadFile(path), "new\n");
  for (const auto& c : cases) EXPECT_EQ(fs::exists(dir / c.name), !c.removed) << c.name;
  EXPECT_EQ(test::ReadFile(live), "half");

  // An unlocked writer cleans nothing up.
  ASSERT_TRUE(AtomicReplace(path, "newer\n").ok());
  // The default temporary mode left the dotted file in place even after the replace.
  EXPECT_TRUE(fs::exists(dir / ".config.yaml.tmp.12"));
}

TEST(AtomicFileTest, OnlyACommitReplacesAndAMovedFileCommitsOnce) {
  test::TempDir dir;
  const std::string path = dir / "exe";
  test::WriteFile(path, "old");
  {
    // The shared temporary has a fixed name, the target plus ".tmp". Leaving the scope without
    // Commit leaves the target as it was and the directory with no temporary.
    auto abandoned = AtomicFile::Create(path, {.temporary = Temporary::kLockedShared});
    ASSERT_TRUE(abandoned.ok()) << abandoned.error();
    EXPECT_EQ(abandoned->temporary_path(), dir / "exe.tmp");
    ASSERT_TRUE(abandoned->Write("part").ok());
  }
  EXPECT_EQ(test::ReadFile(path), "old");
  EXPECT_THAT(Names(dir.path()), ElementsAre("exe"));

  auto created = AtomicFile::Create(path, {.temporary = Temporary::kLockedShared});
  ASSERT_TRUE(created.ok()) << created.error();
  AtomicFile file = std::move(*created);
  {
    // A second writer of the same temporary file is turned away.
    auto second = AtomicFile::Create(path, {.temporary = Temporary::kLockedShared, .when_held = {"busy", {"wait"}}});
    // when_held supplies the error and hints returned when another writer holds the shared
    // temporary's lock.
    EXPECT_EQ(second.error(), "busy");
    EXPECT_THAT(second.hints(), ElementsAre("wait"));
  }
  ASSERT_TRUE(file.Write("new").ok());
  ASSERT_TRUE(file.Commit().ok());
  EXPECT_EQ(test::ReadFile(path), "new");
  EXPECT_THAT(Names(dir.path()), ElementsAre("exe"));
}

// A directory this process can write into but not open: the file is
// replaced, and the flush of the directory that makes the rename durable
// fails and says so.
TEST(AtomicFileTest, AFailedDirectoryFlushIsReported) {
  test::TempDir top;
  const std::string dir = top / "d";
  ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
  const std::string path = dir + "/file";
  test::WriteFile(path, "old");
  // 0300 is write and search without read. Creating and renaming inside still work, but opening
  // the directory for reading fails with EACCES.
  ASSERT_EQ(::chmod(dir.c_str(), 0300), 0);
  Status status;
  {
    const test::WithoutFileOverrides as_a_user;
    const Fd probe(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // If the directory opens anyway, the failure cannot be produced. The read bit is given back so
    // the directory can be cleaned up, and the test is skipped.
    if (probe.valid()) {
      ::chmod(dir.c_str(), 0700);
      GTEST_SKIP() << "this thread opens directories it has no permission to read";
    }
    for (const ErrorPath error_path : {ErrorPath::kActedOn, ErrorPath::kGiven}) {
      status = AtomicReplace(path, "new", {.error_path = error_path});
      // kActedOn names the directory whose open failed, and kGiven names the path the caller
      // passed.
      EXPECT_EQ(status.error(), "open " + (error_path == ErrorPath::kGiven ? path : dir) + ": permission denied");
    }
  }
  // The read bit is needed again before reading the file and listing the directory.
  ASSERT_EQ(::chmod(dir.c_str(), 0700), 0);
  EXPECT_EQ(test::ReadFile(path), "new") << "the rename was done before the flush";
  EXPECT_THAT(Names(dir), ElementsAre("file"));
}

TEST(AtomicFileTest, ADirectoryInTheWayIsNotReplaced) {
  test::TempDir dir;
  ASSERT_EQ(::mkdir((dir / "taken").c_str(), 0700), 0);
  // Opening the name fails with EISDIR, and the directory is left in place.
  EXPECT_EQ(AtomicReplace(dir / "taken", "x").error(), "open " + dir / "taken" + ": is a directory");
  EXPECT_THAT(Names(dir.path()), ElementsAre("taken"));
}

// The tool runs as root in directories it hands to another user. That user
// may plant links and second names of files there; root never writes,
// reads, chmods or chowns through them.
class PlantedLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "only root writes into directories that belong to another user";
    // The user's directory is owned by kUser, so links inside it count as planted by that user.
    ASSERT_EQ(::mkdir(user_.c_str(), 0755), 0);
    ASSERT_EQ(::chown(user_.c_str(), kUser, kUser), 0);
    test::WriteFile(victim_, "precious\n");
    ASSERT_EQ(::chmod(victim_.c_str(), 0600), 0);
    // A snapshot of the victim's stat, used by ExpectVictimUntouched.
    victim_stat_ = StatOf(victim_);
  }

  // The file that links lead to is as it was: bytes, mode, owner, size.
  void ExpectVictimUntouched() {
    EXPECT_EQ(test::ReadFile(victim_), "precious\n");
    const struct stat now = StatOf(victim_);
    EXPECT_EQ(now.st_mode, victim_stat_.st_mode);
    EXPECT_EQ(now.st_uid, victim_stat_.st_uid);
    EXPECT_EQ(now.st_gid, victim_stat_.st_gid);
  }

  // Used as both uid and gid for the other user.
  static constexpr uid_t kUser = 1000;
  test::TempDir top_;                       // root's
  // top_ is declared before these members, so it exists when they are built from it.
  const std::string user_ = top_ / "user";  // the other user's
  const std::string victim_ = top_ / "victim";
  struct stat victim_stat_ {};
};

TEST_F(PlantedLinkTest, AReplacedFileReplacesTheLinkOrSecondNameAndNeverTheFileBehindIt) {
  enum class Plant { kSymlink, kHardLink };
  // Per-process temporary names end in the pid: ".file.tmp.<pid>" without a lock and
  // "file.tmp.<pid>" with one.
  const std::string pid = std::to_string(::getpid());
  const struct {
    const char* name;
    Plant plant;
    std::string at;  // where, in the user's directory
    Temporary temporary;
  } cases[] = {
      {"a link at the target", Plant::kSymlink, "file", Temporary::kPerProcess},
      {"a second name at the target", Plant::kHardLink, "file", Temporary::kPerProcess},
      {"a link at the hidden temporary name", Plant::kSymlink, ".file.tmp." + pid, Temporary::kPerProcess},
      {"a second name at the hidden temporary name", Plant::kHardLink, ".file.tmp." + pid, Temporary::kPerProcess},
      {"a link at the locked temporary name", Plant::kSymlink, "file.tmp." + pid, Temporary::kLockedPerProcess},
      {"a second name at the locked temporary name", Plant::kHardLink, "file.tmp." + pid, Temporary::kLockedPerProcess},
      {"a second name at the shared temporary name", Plant::kHardLink, "file.tmp", Temporary::kLockedShared},
  };
  // The target name is the same in every case. Each iteration removes the previous result and
  // plant before planting again.
  const std::string path = user_ + "/file";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(path);
    const std::string planted = user_ + "/" + c.at;
    fs::remove(planted);
    if (c.plant == Plant::kSymlink) {
      ASSERT_EQ(::symlink(victim_.c_str(), planted.c_str()), 0);
    } else {
      ASSERT_EQ(::link(victim_.c_str(), planted.c_str()), 0);
    }
    const Status replaced = AtomicReplace(
        path, "new\n",
        {.temporary = c.temporary, .mode = 0644, .owner = FileOwner{kUser, kUser}, .ownership = Ownership::kGive});
    ASSERT_TRUE(replaced.ok()) << replaced.error();
    ExpectVictimUntouched();
    struct stat written {};
    ASSERT_EQ(::lstat(path.c_str(), &written), 0);
    EXPECT_TRUE(S_ISREG(written.st_mode));
    // lstat sees the entry itself, so a regular file with a new inode means the plant was
    // replaced, not written through.
    EXPECT_NE(written.st_ino, victim_stat_.st_ino);
    EXPECT_EQ(written.st_uid, kUser);
    EXPECT_EQ(written.st_mode & 07777, 0644u);
    EXPECT_EQ(test::ReadFile(path), "new\n");
    fs::remove(planted);
  }
}

TEST_F(PlantedLinkTest, NoDirectoryIsReachedThroughALinkTheOtherUserPlanted) {
  const std::string planted = user_ + "/flows";
  // The other user's link points at root's own top directory, which holds the victim.
  ASSERT_EQ(::symlink(top_.path().c_str(), planted.c_str()), 0);
  const std::string refusal = ": symbolic link in a directory another user controls, not followed";

  EXPECT_EQ(Directory::Open(planted).error(), "open " + planted + refusal);
  // Both ways of making missing directories refuse the link before making anything; the next check
  // shows that top_/new was not created.
  for (const MissingDirectory missing : {MissingDirectory::kMakeLast, MissingDirectory::kMakeAll}) {
    EXPECT_EQ(Directory::Open(planted + "/new", {.missing = missing}).error(), "open " + planted + "/new" + refusal);
  }
  EXPECT_FALSE(fs::exists(top_ / "new"));
  EXPECT_EQ(AtomicReplace(planted + "/victim", "new\n").error(), "open " + planted + "/victim" + refusal);
  EXPECT_EQ(ReadWholeFile(planted + "/victim").error(), "open " + planted + "/victim" + refusal);
  ExpectVictimUntouched();
}

TEST_F(PlantedLinkTest, AFileIsNotReadThroughALinkTheOtherUserPlanted) {
  const std::string planted = user_ + "/config.yaml";
  ASSERT_EQ(::symlink(victim_.c_str(), planted.c_str()), 0);
  // Locate succeeds and reports the planted link, and only opening the file refuses it.
  auto located = Locate(planted);
  ASSERT_TRUE(located.ok()) << located.error();
  EXPECT_TRUE(located->planted_link());
  const std::string refusal = "open " + planted + ": symbolic link in a directory another user controls, not followed";
  EXPECT_EQ(located->OpenForReading().error(), refusal);
  EXPECT_EQ(ReadWholeFile(planted).error(), refusal);
}

TEST_F(PlantedLinkTest, LinksAreFollowedWhereOnlyRootOrTheProcessCouldPlantThem) {
  // Root's own directory: its link is followed, and the link stays.
  const std::string real = top_ / "real";
  test::WriteFile(real, "old\n");
  // A relative link in root's own directory: the replace writes real through it and leaves the
  // link itself a link.
  ASSERT_EQ(::symlink("real", (top_ / "link").c_str()), 0);
  ASSERT_TRUE(AtomicReplace(top_ / "link", "new\n").ok());
  EXPECT_TRUE(fs::is_symlink(top_ / "link"));
  EXPECT_EQ(test::ReadFile(real), "new\n");
  EXPECT_EQ(*ReadWholeFile(top_ / "link"), "new\n");
  // With no entry at the name and kFail, opening is an error.
  auto through = Directory::Open(top_ / "dir-link", {.missing = MissingDirectory::kFail});
  EXPECT_FALSE(through.ok());
  ASSERT_EQ(::symlink("user", (top_ / "dir-link").c_str()), 0);
  through = Directory::Open(top_ / "dir-link");
  ASSERT_TRUE(through.ok()) << through.error();
  // The link is root's, but it leads into the user's directory, so follows_links is false there.
  EXPECT_FALSE(through->follows_links()) << "the directory it leads to is the other user's";

  // A directory of root's that everyone may write is anyone's.
  const std::string shared = top_ / "shared";
  ASSERT_EQ(::mkdir(shared.c_str(), 0700), 0);
  // chmod after mkdir, because mkdir's mode is reduced by the umask.
  ASSERT_EQ(::chmod(shared.c_str(), 0777), 0);
  ASSERT_EQ(::symlink(victim_.c_str(), (shared + "/file").c_str()), 0);
  // In a world-writable directory the link is not followed: it is replaced by a regular file and
  // the victim is unchanged.
  ASSERT_TRUE(AtomicReplace(shared + "/file", "new\n").ok());
  ExpectVictimUntouched();
  EXPECT_FALSE(fs::is_symlink(shared + "/file"));
}

TEST_F(PlantedLinkTest, OnlyTheDirectoryMadeLastIsGivenAway) {
  auto made = Directory::Open(user_ + "/a/b", {.missing = MissingDirectory::kMakeAll});
  ASSERT_TRUE(made.ok()) << made.error();
  EXPECT_TRUE(made->made());
  // kMakeAll made both a and b, and GiveTo changes the owner of b only; a stays owned by uid 0.
  ASSERT_TRUE(made->GiveTo(FileOwner{kUser + 1, kUser + 1}).ok());
  EXPECT_EQ(StatOf(user_ + "/a/b").st_uid, kUser + 1);
  EXPECT_EQ(StatOf(user_ + "/a").st_uid, 0u);

  auto again = Directory::Open(user_ + "/a/b", {.missing = MissingDirectory::kMakeAll});
  ASSERT_TRUE(again.ok());
  // made() is true only for the call that created the last directory.
  EXPECT_FALSE(again->made());
  // kMakeLast creates only the last component, so with no parent the mkdir fails with ENOENT.
  EXPECT_EQ(Directory::Open(user_ + "/absent/c", {.missing = MissingDirectory::kMakeLast}).error(),
            "mkdir " + user_ + "/absent/c: no such file or directory");
}

}  // namespace
}  // namespace core
