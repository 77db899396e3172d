// The translator in front of a daemon that speaks API 1.41 (the fake daemon,
// told so): the tool's Docker client, which wants 1.44, connects, pulls with
// its progress stream and creates its network through it.

#include "real_docker/version_translator.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/context.h"
#include "docker/docker.h"
#include "fakes/docker_daemon.h"
#include "support/test_support.h"

namespace {

class VersionTranslatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    daemon_ = fake::DockerDaemon::StartUnix(dir_ / "daemon.sock");
    daemon_->SetVersion("1.41");
    ASSERT_EQ(mkdir((dir_ / "bin").c_str(), 0755), 0);
    test::WriteFile(dir_ / "bin/docker-compose", "#!/bin/sh\nexit 0\n");
    ASSERT_EQ(chmod((dir_ / "bin/docker-compose").c_str(), 0755), 0);
  }

  service::DockerOptions Options(const std::string& host) {
    service::DockerOptions options;
    options.docker_host = host;
    return options;
  }

  test::TempDir dir_;
  std::unique_ptr<fake::DockerDaemon> daemon_;
  core::Context ctx_ = core::Context::Background();
};

TEST_F(VersionTranslatorTest, TheToolSpeaksToAnOlderDaemonThroughIt) {
  // Without it, the tool's version gate refuses the daemon.
  auto direct = service::MakeDockerService(ctx_, Options(daemon_->host()), dir_ / "bin");
  ASSERT_FALSE(direct.ok());
  EXPECT_NE(direct.error().find("1.44.0"), std::string::npos) << direct.error();

  const std::size_t direct_requests = daemon_->Requests().size();

  test::DockerVersionTranslator translator(dir_ / "translator.sock", dir_ / "daemon.sock");
  auto docker = service::MakeDockerService(ctx_, Options(translator.host()), dir_ / "bin");
  ASSERT_TRUE(docker.ok()) << docker.error();

  daemon_->AddImage("tembra/redis:latest", fake::LayeredPullScript("tembra/redis:latest", {.layers = 2}));
  // The pull's progress stream passes through to its clean end.
  const auto pulled = docker->PullImage(ctx_, "tembra/redis:latest", [](std::string_view) {});
  ASSERT_TRUE(pulled.ok()) << pulled.error();
  EXPECT_TRUE(daemon_->HasLocalImage("tembra/redis:latest"));

  ASSERT_TRUE(docker->CreateNetwork(ctx_).ok());
  const auto creates = daemon_->RequestsTo("POST", "/networks/create");
  ASSERT_EQ(creates.size(), 1u);
  const auto body = nlohmann::json::parse(creates[0].body);
  EXPECT_EQ(body.value("CheckDuplicate", false), true) << creates[0].body;
  EXPECT_EQ(body.value("Name", ""), "tembra-network") << creates[0].body;

  // Every request through it reached the daemon at the daemon's version.
  const auto requests = daemon_->Requests();
  ASSERT_GT(requests.size(), direct_requests);
  for (std::size_t i = direct_requests; i < requests.size(); ++i) {
    EXPECT_TRUE(requests[i].target.starts_with("/v1.41/")) << requests[i].target;
  }
}

}  // namespace
