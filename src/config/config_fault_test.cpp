// The configuration file under faults: writers killed at any moment, a full
// disk, two processes writing at once, and temporary files left behind.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "config/config.h"
#include "support/test_support.h"

namespace config {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> DirEntries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

bool HasTempFiles(const std::string& dir) {
  const auto names = DirEntries(dir);
  return std::any_of(names.begin(), names.end(),
                     [](const std::string& name) { return name.find(".tmp.") != std::string::npos; });
}

// A process forked from this one; `body` runs in it and never returns. The
// child may write to `report`; the parent reads it.
class Child {
 public:
  explicit Child(const std::function<void(int report)>& body) {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(fds[0]);
      body(fds[1]);
      ::_exit(0);
    }
    ::close(fds[1]);
    report_ = fds[0];
  }
  ~Child() {
    if (!reaped_) {
      ::kill(pid_, SIGKILL);
      (void)Wait();
    }
    ::close(report_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  /// Reads until the child closes its end: everything it reported.
  std::string ReadAll() const {
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(report_, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    return out;
  }
  /// The next byte the child reported; 0 when it ended without one.
  char Next() const {
    char c = 0;
    return ::read(report_, &c, 1) == 1 ? c : 0;
  }
  int Wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    reaped_ = true;
    return status;
  }
  [[nodiscard]] pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int report_ = -1;
  bool reaped_ = false;
};

void Report(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

class ConfigFaultTest : public ::testing::Test {
 protected:
  std::string Dir() const { return home_ / ".korvan"; }
  std::string File() const { return Dir() + "/config.yaml"; }
  void Init() {
    auto status = store_.InitConfig(home_.path());
    ASSERT_TRUE(status.ok()) << status.error();
  }

  test::TempDir home_;
  Store store_;
};

// The payload of round `round` of a writer: one letter, repeated.
std::string Payload(std::int64_t round) { return std::string(64 << 10, static_cast<char>('a' + round % 26)); }

TEST_F(ConfigFaultTest, KilledWritersNeverTearTheFileAndTheNextWriteRemovesTheirTemporaryFiles) {
  Init();
  std::mt19937 random(20261216);  // fixed: a failure can be run again
  std::uniform_int_distribution<int> pause_us(0, 20'000);
  int left_behind = 0;
  constexpr int kRounds = 50;
  for (int i = 0; i < kRounds; ++i) {
    Child writer([&](int report) {
      if (!store_.InitConfig(home_.path()).ok()) ::_exit(2);
      for (std::int64_t round = 0; round < 100'000; ++round) {
        if (!store_.SetConfig({{"payload", Payload(round)}, {"round", round}}).ok()) ::_exit(3);
        if (round == 0) Report(report, "w");  // a whole file is there now
      }
    });
    ASSERT_EQ(writer.Next(), 'w') << "round " << i;
    std::this_thread::sleep_for(std::chrono::microseconds(pause_us(random)));  // a random moment
    ASSERT_EQ(::kill(writer.pid(), SIGKILL), 0);
    const int status = writer.Wait();
    ASSERT_TRUE(WIFSIGNALED(status)) << "round " << i << ": the writer failed on its own, status " << status;

    // The file is one whole version: never empty, never part of one.
    const std::string bytes = test::ReadFile(File());
    YAML::Node doc;
    ASSERT_NO_THROW(doc = YAML::Load(bytes)) << "round " << i;
    ASSERT_TRUE(doc.IsMap()) << "round " << i << ": " << bytes.substr(0, 200);
    ASSERT_TRUE(doc["round"] && doc["payload"]) << "round " << i;
    EXPECT_EQ(doc["payload"].Scalar(), Payload(doc["round"].as<std::int64_t>())) << "round " << i;
    EXPECT_EQ(doc["app-user"].Scalar(), "root");
    EXPECT_EQ(fs::status(File()).permissions(), fs::perms::owner_read | fs::perms::owner_write);

    // The next write, by another process, takes away what the killed one
    // left behind.
    if (HasTempFiles(Dir())) ++left_behind;
    Init();
    ASSERT_TRUE(store_.SetConfig({{"checked", std::int64_t{i}}}).ok());
    EXPECT_EQ(DirEntries(Dir()), std::vector<std::string>{"config.yaml"}) << "round " << i;
  }
  // Most kills land inside a write (its flush to disk takes most of the
  // time); the table test below covers the clean-up on its own as well.
  RecordProperty("kills_inside_a_write", left_behind);
}

TEST_F(ConfigFaultTest, TheNextWriteRemovesOnlyTemporaryFilesNoWriterHolds) {
  Init();
  // A writer that is still running holds the lock on its temporary file.
  const std::string live = File() + ".tmp.999999998";
  test::WriteFile(live, "half a fi");
  const int live_fd = ::open(live.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(live_fd, 0);
  ASSERT_EQ(::flock(live_fd, LOCK_EX), 0);
  const std::string outside = home_ / "elsewhere.yaml";
  test::WriteFile(outside, "keep: me\n");

  enum class Kind { kFile, kDirectory, kSymlink, kLockedFile };
  const struct {
    std::string name;
    Kind kind;
    bool removed;
  } cases[] = {
      {"config.yaml.tmp.999999999", Kind::kFile, true},  // a killed writer's
      {"config.yaml.tmp.1", Kind::kFile, true},
      {"config.yaml.tmp.999999998", Kind::kLockedFile, false},  // a live writer's
      {"config.yaml.tmp.", Kind::kFile, false},
      {"config.yaml.tmp.12a", Kind::kFile, false},
      {"config.yaml.tmp.42.bak", Kind::kFile, false},
      {"other.yaml.tmp.123", Kind::kFile, false},
      {"config.yaml.tmp.77", Kind::kDirectory, false},
      {"config.yaml.tmp.78", Kind::kSymlink, false},
  };
  for (const auto& c : cases) {
    const std::string path = Dir() + "/" + c.name;
    switch (c.kind) {
      case Kind::kFile:
        test::WriteFile(path, "stale");
        break;
      case Kind::kDirectory:
        fs::create_directory(path);
        break;
      case Kind::kSymlink:
        fs::create_symlink(outside, path);
        break;
      case Kind::kLockedFile:
        break;  // made above
    }
  }

  ASSERT_TRUE(store_.SetConfig({{kVolume, std::string("/v")}}).ok());
  for (const auto& c : cases) {
    EXPECT_EQ(fs::exists(fs::symlink_status(Dir() + "/" + c.name)), !c.removed) << c.name;
  }
  EXPECT_EQ(test::ReadFile(outside), "keep: me\n");
  EXPECT_EQ(test::ReadFile(live), "half a fi");
  EXPECT_EQ(YAML::LoadFile(File())[kVolume].Scalar(), "/v");

  // Once its writer is gone, the next write removes it too.
  ::close(live_fd);
  ASSERT_TRUE(store_.SetConfig({{kVolume, std::string("/w")}}).ok());
  EXPECT_FALSE(fs::exists(live));
}

TEST_F(ConfigFaultTest, AFullDiskFailsTheWriteAndKeepsTheOldFile) {
  // A small file system of its own, in a private mount namespace of a child
  // process, so that nothing outside sees it.
  Child child([&](int report) {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      Report(report, "no mount namespace");
      ::_exit(4);
    }
    fs::create_directory(Dir());
    if (::mount("tembra-test", Dir().c_str(), "tmpfs", 0, "size=64k,mode=0700") != 0) {
      Report(report, "no tmpfs");
      ::_exit(4);
    }
    std::string out;
    auto line = [&out](std::string_view key, std::string_view value) {
      out.append(key).append("=").append(value).append("\n");
    };
    line("init", store_.InitConfig(home_.path()).ok() ? "ok" : "failed");
    line("small", store_.SetConfig({{kSecret, std::string("old")}}).ok() ? "ok" : "failed");
    const std::string before = test::ReadFile(File());
    for (const char* what : {"set", "reset"}) {
      const Values huge = {{kSecret, std::string(1 << 20, 'x')}};
      const core::Status status = std::string_view(what) == "set" ? store_.SetConfig(huge) : store_.ResetConfig(huge);
      line(what, status.ok() ? "ok" : status.error());
      line(std::string(what) + "-kept", test::ReadFile(File()) == before ? "yes" : "no");
      std::string entries;
      for (const auto& name : DirEntries(Dir())) entries += name + " ";
      line(std::string(what) + "-entries", entries);
    }
    // Space comes back once the failed write is gone.
    line("after", store_.SetConfig({{kSecret, std::string("new")}}).ok() ? "ok" : "failed");
    line("after-value", YAML::Load(test::ReadFile(File()))[kSecret].Scalar());
    Report(report, out);
    ::_exit(0);
  });
  const std::string report = child.ReadAll();
  const int status = child.Wait();
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << report;

  const std::string no_space = "write " + File() + ".tmp." + std::to_string(child.pid()) + ": no space left on device";
  EXPECT_EQ(report,
            "init=ok\nsmall=ok\n"
            "set=" +
                no_space +
                "\nset-kept=yes\nset-entries=config.yaml \n"
                "reset=" +
                no_space +
                "\nreset-kept=yes\nreset-entries=config.yaml \n"
                "after=ok\nafter-value=new\n");
}

TEST_F(ConfigFaultTest, TwoWritersAtOnceLeaveOneOfTheirResultsWhole) {
  Init();
  const std::string writers[] = {"A", "B"};
  auto payload_of = [](const std::string& writer) { return std::string(256 << 10, writer[0]); };
  constexpr int kRounds = 10;
  for (int i = 0; i < kRounds; ++i) {
    int gate[2];
    ASSERT_EQ(::pipe2(gate, O_CLOEXEC), 0);
    std::vector<std::unique_ptr<Child>> children;
    for (const std::string& writer : writers) {
      children.push_back(std::make_unique<Child>([&](int report) {
        ::close(gate[1]);
        if (!store_.InitConfig(home_.path()).ok()) ::_exit(2);
        Report(report, "r");
        char c;
        // Both start when the gate closes. (A cast to void does not let
        // the result of read(2) go unused once _FORTIFY_SOURCE asks for it.)
        [[maybe_unused]] const ssize_t closed = ::read(gate[0], &c, 1);
        ::_exit(store_.SetConfig({{"writer", writer}, {"payload", payload_of(writer)}}).ok() ? 0 : 3);
      }));
    }
    ::close(gate[0]);
    for (auto& child : children) ASSERT_EQ(child->Next(), 'r');
    ::close(gate[1]);
    for (auto& child : children) {
      const int status = child->Wait();
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "round " << i << " status " << status;
    }

    YAML::Node doc;
    ASSERT_NO_THROW(doc = YAML::LoadFile(File())) << "round " << i;
    ASSERT_TRUE(doc.IsMap() && doc["writer"]) << "round " << i;
    const std::string winner = doc["writer"].Scalar();
    EXPECT_TRUE(winner == "A" || winner == "B") << winner;
    EXPECT_EQ(doc["payload"].Scalar(), payload_of(winner)) << "round " << i;
    EXPECT_EQ(doc.size(), 5u) << "round " << i;  // the three fixed keys, writer and payload
    EXPECT_EQ(DirEntries(Dir()), std::vector<std::string>{"config.yaml"}) << "round " << i;
  }
}

}  // namespace
}  // namespace config
