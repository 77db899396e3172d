// The built binary brings the engine up as a new compute unit and takes it
// down again, against the fake Docker daemon and the fake compute platform.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

#include "config/config.h"
#include "secret/encryption.h"
#include "support/host_world.h"
#include "support/test_support.h"

namespace {

TEST(UpDownBinaryTest, UpAsComputeUnitThenDown) {
  test::HostWorld world{test::Ports::kBuiltIn};
  world.SignInToComputePlatform();
  const auto env = world.Environment();

  const test::RunResult up = test::Run(test::TembraTestBinary(), {"up", "--compute-unit", "new"}, {.env = env});
  ASSERT_EQ(up.exit_code, 0) << up.out << up.err;
  EXPECT_EQ(up.err, "");
  for (const char* header : {"Download 1/4", "Initiate 2/4", "Start 3/4", "Finish 4/4", "- Compute Unit [OK]"}) {
    EXPECT_NE(up.out.find(header), std::string::npos) << header;
  }
  EXPECT_EQ(world.docker().ContainerNames().size(), 7u);
  const std::string stored = test::ReadFile(world.ConfigFile());
  const std::string pointer = "7d9f3c2a-1b4e-4c8d-9a6f-0e1d2c3b4a59";
  EXPECT_NE(stored.find(pointer), std::string::npos) << stored;
  EXPECT_EQ(world.platform().Unit(pointer)["status"], "READY");
  EXPECT_EQ(stored.find("self."), std::string::npos) << "the engine secret is stored encrypted";

  const test::RunResult down = test::Run(test::TembraTestBinary(), {"down"}, {.env = env});
  ASSERT_EQ(down.exit_code, 0) << down.out << down.err;
  EXPECT_TRUE(world.docker().ContainerNames().empty());
  EXPECT_EQ(world.platform().Unit(pointer)["status"], "TERMINATED");
  const std::string cleared = test::ReadFile(world.ConfigFile());
  EXPECT_EQ(cleared.find(pointer), std::string::npos) << cleared;

  // A second down finds nothing: strict mode fails on the first container.
  const test::RunResult again = test::Run(test::TembraTestBinary(), {"down"}, {.env = env});
  EXPECT_EQ(again.exit_code, 1);
  EXPECT_EQ(again.err.rfind("Error\n", 0), 0u) << again.err;
  EXPECT_NE(again.err.find("- Please try again in no-strict mode\n"), std::string::npos) << again.err;
}

// While up runs, the process list shows its command line without the
// engine secret given on it; the engine still gets that secret.
TEST(UpDownBinaryTest, ARunningUpShowsNoSecret) {
  using namespace std::chrono_literals;
  using namespace std::string_literals;
  test::HostWorld world{test::Ports::kBuiltIn};
  const std::string secret = "self.7c1e9a0b3d5f2e4a6c8b0d1f3e5";

  // The start of the API container waits until the command line was read.
  std::mutex mu;
  std::condition_variable changed;
  bool starting = false;
  bool looked = false;
  world.docker().SetContainerHook(
      [&](const fake::DockerDaemon::Container& container, fake::ContainerChange change) -> std::optional<std::string> {
        if (change != fake::ContainerChange::kStart || container.name != "tembra-api") return std::nullopt;
        std::unique_lock lock(mu);
        starting = true;
        changed.notify_all();
        changed.wait_for(lock, 60s, [&] { return looked; });
        return std::nullopt;
      });
  std::string command_line;
  test::ProgramOptions options{.env = world.Environment()};
  options.while_running = [&](int pid) {
    std::unique_lock lock(mu);
    changed.wait_for(lock, 60s, [&] { return starting; });
    command_line = test::ReadFile("/proc/" + std::to_string(pid) + "/cmdline");
    looked = true;
    changed.notify_all();
  };
  const test::RunResult up =
      test::Run(test::TembraTestBinary(), {"up", "--compute-unit", "IGNORE", "--secret", secret}, options);

  ASSERT_EQ(up.exit_code, 0) << up.out << up.err;
  EXPECT_TRUE(starting) << "the command line was read while up ran";
  EXPECT_THAT(command_line,
              testing::EndsWith("\0up\0--compute-unit\0IGNORE\0--secret\0"s + std::string(secret.size(), 'x') + "\0"s));
  EXPECT_THAT(command_line, testing::Not(testing::HasSubstr(secret)));
  const auto api = world.docker().GetContainer("tembra-api");
  ASSERT_TRUE(api.has_value());
  EXPECT_THAT(api->config["Env"].dump(), testing::HasSubstr("TMB_API_SECRET_KEY_RW=" + secret))
      << "the secret was read before it was blanked";
}

}  // namespace
