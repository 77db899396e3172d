// The built binary brings the engine up as a new compute unit and takes it
// down again, against the fake Docker daemon and the fake compute platform.

#include <gtest/gtest.h>

#include "config/config.h"
#include "fakes/host_world.h"
#include "secret/encryption.h"
#include "test_support.h"

namespace {

TEST(UpDownBinaryTest, UpAsComputeUnitThenDown) {
  test::HostWorld world;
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

}  // namespace
