// The tembra-sim program itself: it serves until SIGTERM or Ctrl-C and then
// stops cleanly, and the tool runs against it.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "support/sim_process.h"
#include "support/test_support.h"

namespace {

// Uses lstat, so the path counts as present even when it is a socket or a link whose target is
// gone; the link itself is not followed.
bool Exists(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0;
}

// Starts the simulator on an explicit socket path, runs the tool's `up` against it, then sends
// SIGTERM and checks three things: exit code 0, the socket gone, and the final stop line printed.
TEST(TembraSimTest, StopsCleanlyOnSigtermWhileTheEngineRuns) {
  test::TempDir dir;
  const std::string socket = dir / "docker.sock";
  // Every listener gets port 0 rather than a fixed number, so this test does not rely on the
  // simulator's default ports being free.
  std::vector<std::string> flags = {"--socket",   socket, "--flow-port",  "0", "--compute-port", "0",
                                    "--api-port", "0",    "--proxy-port", "0"};
  flags.insert(flags.end(), test::kQuickSim.begin(), test::kQuickSim.end());
  // The only environment entry given to the simulator here is PATH.
  test::SimProcess sim(flags, {{"PATH", "/usr/bin:/bin"}});
  // Stops the test if the simulator never reaches serving; its output so far is attached so the
  // failure shows why.
  ASSERT_TRUE(sim.WaitUntilServing()) << sim.Output();
  ASSERT_TRUE(Exists(socket));

  // `up` with no compute unit talks to the Docker daemon alone.
  const test::RunResult up =
      test::Run(test::TembraBinary(), {"up"}, {.env = test::ToolEnvironment(dir.path(), socket)});
  ASSERT_EQ(up.exit_code, 0) << up.out << up.err;
  // These lines come from Simulator::Follow, which logs "<container> started" when the tool's `up`
  // starts the tembra-api and tembra-proxy containers in the simulated daemon.
  EXPECT_NE(sim.Output().find("tembra-api started"), std::string::npos) << sim.Output();
  EXPECT_NE(sim.Output().find("tembra-proxy started"), std::string::npos) << sim.Output();

  EXPECT_EQ(sim.Stop(SIGTERM), 0) << sim.Output();
  // Removing the socket on stop is what lets a later run on the same path start, since a leftover
  // path is refused.
  EXPECT_FALSE(Exists(socket)) << "the socket is removed";
  EXPECT_NE(sim.Output().find("tembra-sim: stopped"), std::string::npos) << sim.Output();
}

// Without --socket the simulator places its socket under XDG_RUNTIME_DIR, in a directory it
// creates, and Ctrl-C must remove that whole directory.
TEST(TembraSimTest, StopsOnCtrlCAndRemovesTheDirectoryItMade) {
  test::TempDir dir;
  // The default socket lives in a private directory under XDG_RUNTIME_DIR.
  test::SimProcess sim({"--flow-port", "0", "--compute-port", "0"}, {{"XDG_RUNTIME_DIR", dir.path()}});
  const std::string socket = dir / "tembra-sim/docker.sock";
  ASSERT_TRUE(sim.WaitUntilServing()) << sim.Output();
  ASSERT_TRUE(Exists(socket));
  struct stat info {};
  ASSERT_EQ(stat((dir / "tembra-sim").c_str(), &info), 0);
  // Masking st_mode with 0777 drops the file-type bits, so only the permission bits are compared:
  // the directory must be owner-only.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  // The simulator prints a shell line that points Docker clients at its default socket.
  EXPECT_NE(sim.Output().find("export DOCKER_HOST=unix://" + socket), std::string::npos) << sim.Output();
  EXPECT_EQ(sim.Stop(SIGINT), 0) << sim.Output();
  EXPECT_FALSE(Exists(dir / "tembra-sim"));
}

// Covers two refusals, each with exit code 1. A regular file at the socket path is reported as "is
// not a socket" and left unchanged. A socket that a running simulator still answers on is reported
// with "answers on".
TEST(TembraSimTest, NeverReplacesAFileOrALiveSocket) {
  test::TempDir dir;
  const std::string file = dir / "precious";
  test::WriteFile(file, "data");
  const test::RunResult refused =
      test::Run(test::SimBinary(), {"--socket", file, "--flow-port", "0", "--compute-port", "0"}, {.env = {}});
  // Exit code 1 with the file's content untouched shows the simulator checks the path before it
  // would bind there.
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_NE(refused.err.find("is not a socket"), std::string::npos) << refused.err;
  EXPECT_EQ(test::ReadFile(file), "data");

  const std::string socket = dir / "docker.sock";
  test::SimProcess first({"--socket", socket, "--flow-port", "0", "--compute-port", "0"}, {});
  ASSERT_TRUE(first.WaitUntilServing()) << first.Output();
  ASSERT_TRUE(Exists(socket));
  const test::RunResult second =
      test::Run(test::SimBinary(), {"--socket", socket, "--flow-port", "0", "--compute-port", "0"}, {.env = {}});
  EXPECT_EQ(second.exit_code, 1);
  EXPECT_NE(second.err.find("answers on"), std::string::npos) << second.err;
  // The first simulator still stops cleanly after the second was turned away.
  EXPECT_EQ(first.Stop(SIGTERM), 0) << first.Output();
}

// The whole of what works today, at the addresses the tool uses: `up` as a
// new compute unit with the seed's identity, `info`, and `down`.
TEST(TembraSimTest, TheTestBuildComesUpAndGoesDownAsAComputeUnit) {
  // When the private network cannot be entered, the test is skipped with the
  // kPrivateNetworkNeedsRoot message rather than failing.
  if (!test::EnterPrivateNetwork()) GTEST_SKIP() << test::kPrivateNetworkNeedsRoot;
  test::TempDir dir;
  const std::string socket = dir / "docker.sock";
  // Unlike the other tests, no port is set to 0, so every service listens where the tool expects
  // it.
  std::vector<std::string> flags = {"--socket", socket};
  flags.insert(flags.end(), test::kQuickSim.begin(), test::kQuickSim.end());
  test::SimProcess sim(flags, {});
  ASSERT_TRUE(sim.WaitUntilServing()) << sim.Output();
  ASSERT_TRUE(Exists(socket));
  const auto env = test::ToolEnvironment(dir.path(), socket);

  // The simulator's --print-identity output is written as the tool's whole configuration file, so
  // the tool signs in with the seed's identity.
  const test::RunResult identity = test::Run(test::SimBinary(), {"--print-identity"}, {.env = {}});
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
  // `up` adds the compute unit's IP to the configuration in the same double-quoted form that
  // IdentityConfigLines writes.
  EXPECT_NE(config.find("korvan-compute-unit-ip: \"127.0.0.1\""), std::string::npos) << config;

  const test::RunResult info = test::Run(test::TembraTestBinary(), {"info"}, {.env = env});
  EXPECT_EQ(info.exit_code, 0) << info.err;
  const test::RunResult down = test::Run(test::TembraTestBinary(), {"down"}, {.env = env});
  EXPECT_EQ(down.exit_code, 0) << down.out << down.err;
  // "cannot start" is what Follow logs when the engine API or proxy fails to start, so its absence
  // means both started through up, info and down.
  EXPECT_EQ(sim.Output().find("cannot start"), std::string::npos) << sim.Output();
  EXPECT_EQ(sim.Stop(SIGTERM), 0) << sim.Output();
}

}  // namespace
