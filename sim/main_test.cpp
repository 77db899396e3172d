// The tembra-sim program itself: it serves until SIGTERM or Ctrl-C and then
// stops cleanly, and the tool runs against it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

namespace {

using namespace std::chrono_literals;

constexpr auto kPatience = 60s;

bool Exists(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0;
}

// tembra-sim running in the background with its output in a file; killed
// if a test ends before it stopped it.
class SimProcess {
 public:
  SimProcess(const std::vector<std::string>& flags, const std::map<std::string, std::string>& env, std::string out_path)
      : out_path_(std::move(out_path)) {
    std::vector<std::string> strings{TEMBRA_SIM_BINARY};
    strings.insert(strings.end(), flags.begin(), flags.end());
    std::vector<char*> argv;
    for (auto& s : strings) argv.push_back(s.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_strings;
    for (const auto& [key, value] : env) env_strings.push_back(key + "=" + value);
    std::vector<char*> envp;
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    const int out = open(out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out, 1);
      dup2(out, 2);
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    close(out);
  }
  ~SimProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  // Sends `signal` and waits for the exit; the exit code, 128 + signal when
  // killed by one, -1 when it did not end in time.
  int Stop(int signal) {
    kill(pid_, signal);
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(20ms);
    }
    return -1;
  }

  // Waits until `path` exists or the program ended.
  bool WaitFor(const std::string& path) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < deadline) {
      if (Exists(path)) return true;
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
      }
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  [[nodiscard]] std::string Output() const { return test::ReadFile(out_path_); }

 private:
  std::string out_path_;
  pid_t pid_ = -1;
};

// A home with Docker Compose on the search path, as `up` needs.
std::map<std::string, std::string> ToolEnvironment(const test::TempDir& dir, const std::string& socket) {
  const std::string bin = dir / "bin";
  mkdir(bin.c_str(), 0755);
  test::WriteFile(bin + "/docker-compose", "#!/bin/sh\nexit 0\n");
  chmod((bin + "/docker-compose").c_str(), 0755);
  const std::string home = dir / "home";
  mkdir(home.c_str(), 0755);
  return {{"HOME", home}, {"PATH", bin + ":/usr/bin:/bin"}, {"DOCKER_HOST", "unix://" + socket}, {"TERM", "dumb"}};
}

const std::vector<std::string> kQuick = {"--pull-time", "50ms", "--health-delay", "100ms", "--event-pause", "0"};

TEST(TembraSimTest, StopsCleanlyOnSigtermWhileTheEngineRuns) {
  test::TempDir dir;
  const std::string socket = dir / "docker.sock";
  std::vector<std::string> flags = {"--socket",   socket, "--flow-port",  "0", "--compute-port", "0",
                                    "--api-port", "0",    "--proxy-port", "0"};
  flags.insert(flags.end(), kQuick.begin(), kQuick.end());
  SimProcess sim(flags, {{"PATH", "/usr/bin:/bin"}}, dir / "sim.out");
  ASSERT_TRUE(sim.WaitFor(socket)) << sim.Output();

  // `up` with no compute unit talks to the Docker daemon alone.
  const test::RunResult up = test::Run(test::TembraBinary(), {"up"}, {.env = ToolEnvironment(dir, socket)});
  ASSERT_EQ(up.exit_code, 0) << up.out << up.err;
  EXPECT_NE(sim.Output().find("tembra-api started"), std::string::npos) << sim.Output();
  EXPECT_NE(sim.Output().find("tembra-proxy started"), std::string::npos) << sim.Output();

  EXPECT_EQ(sim.Stop(SIGTERM), 0) << sim.Output();
  EXPECT_FALSE(Exists(socket)) << "the socket is removed";
  EXPECT_NE(sim.Output().find("tembra-sim: stopped"), std::string::npos) << sim.Output();
}

TEST(TembraSimTest, StopsOnCtrlCAndRemovesTheDirectoryItMade) {
  test::TempDir dir;
  // The default socket lives in a private directory under XDG_RUNTIME_DIR.
  SimProcess sim({"--flow-port", "0", "--compute-port", "0"}, {{"XDG_RUNTIME_DIR", dir.path()}}, dir / "sim.out");
  const std::string socket = dir / "tembra-sim/docker.sock";
  ASSERT_TRUE(sim.WaitFor(socket)) << sim.Output();
  struct stat info {};
  ASSERT_EQ(stat((dir / "tembra-sim").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_NE(sim.Output().find("export DOCKER_HOST=unix://" + socket), std::string::npos) << sim.Output();
  EXPECT_EQ(sim.Stop(SIGINT), 0) << sim.Output();
  EXPECT_FALSE(Exists(dir / "tembra-sim"));
}

TEST(TembraSimTest, NeverReplacesAFileOrALiveSocket) {
  test::TempDir dir;
  const std::string file = dir / "precious";
  test::WriteFile(file, "data");
  const test::RunResult refused =
      test::Run(TEMBRA_SIM_BINARY, {"--socket", file, "--flow-port", "0", "--compute-port", "0"}, {.env = {}});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_NE(refused.err.find("is not a socket"), std::string::npos) << refused.err;
  EXPECT_EQ(test::ReadFile(file), "data");

  const std::string socket = dir / "docker.sock";
  SimProcess first({"--socket", socket, "--flow-port", "0", "--compute-port", "0"}, {}, dir / "first.out");
  ASSERT_TRUE(first.WaitFor(socket)) << first.Output();
  const test::RunResult second =
      test::Run(TEMBRA_SIM_BINARY, {"--socket", socket, "--flow-port", "0", "--compute-port", "0"}, {.env = {}});
  EXPECT_EQ(second.exit_code, 1);
  EXPECT_NE(second.err.find("answers on"), std::string::npos) << second.err;
  EXPECT_EQ(first.Stop(SIGTERM), 0) << first.Output();
}

// The whole of what works today, at the addresses the tool uses: `up` as a
// new compute unit with the seed's identity, `info`, and `down`.
TEST(TembraSimTest, TheTestBuildComesUpAndGoesDownAsAComputeUnit) {
  if (!test::EnterPrivateNetwork()) GTEST_SKIP() << "a private network namespace needs root";
  test::TempDir dir;
  const std::string socket = dir / "docker.sock";
  std::vector<std::string> flags = {"--socket", socket};
  flags.insert(flags.end(), kQuick.begin(), kQuick.end());
  SimProcess sim(flags, {}, dir / "sim.out");
  ASSERT_TRUE(sim.WaitFor(socket)) << sim.Output();
  const auto env = ToolEnvironment(dir, socket);

  const test::RunResult identity = test::Run(TEMBRA_SIM_BINARY, {"--print-identity"}, {.env = {}});
  ASSERT_EQ(identity.exit_code, 0);
  mkdir((dir / "home/.korvan").c_str(), 0700);
  test::WriteFile(dir / "home/.korvan/config.yaml", identity.out);

  const test::RunResult up =
      test::Run(test::TembraTestBinary(),
                {"up", "--compute-unit", "new", "--compute-unit-protocol", "HTTP", "--compute-unit-ip", "127.0.0.1"},
                {.env = env});
  ASSERT_EQ(up.exit_code, 0) << up.out << up.err;
  EXPECT_NE(up.out.find("- Compute Unit [OK]"), std::string::npos) << up.out;
  const std::string config = test::ReadFile(dir / "home/.korvan/config.yaml");
  EXPECT_NE(config.find("korvan-compute-unit-ip: \"127.0.0.1\""), std::string::npos) << config;

  const test::RunResult info = test::Run(test::TembraTestBinary(), {"info"}, {.env = env});
  EXPECT_EQ(info.exit_code, 0) << info.err;
  const test::RunResult down = test::Run(test::TembraTestBinary(), {"down"}, {.env = env});
  EXPECT_EQ(down.exit_code, 0) << down.out << down.err;
  EXPECT_EQ(sim.Output().find("cannot start"), std::string::npos) << sim.Output();
  EXPECT_EQ(sim.Stop(SIGTERM), 0) << sim.Output();
}

}  // namespace
