#include "fakes/docker_daemon.h"

#include <gtest/gtest.h>

#include "net/http_client.h"
#include "test_support.h"

namespace fake {
namespace {

using nlohmann::json;

// Behaviour of the fake that tests of the tool rely on without the tool's
// client in between.
class DockerDaemonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    daemon_ = DockerDaemon::StartUnix(dir_ / "docker.sock");
    auto client = net::Client::Make({.base_url = daemon_->host()});
    ASSERT_TRUE(client.ok()) << client.error();
    client_ = std::make_unique<net::Client>(std::move(client).value());
  }

  net::Response Call(net::Method method, const std::string& path, const json& body = nullptr, net::Fields query = {}) {
    net::Request request{.method = method, .path = path, .query = std::move(query)};
    if (!body.is_null()) request.SetJson(body);
    auto response = client_->Do(core::Context::Background(), request);
    EXPECT_TRUE(response.ok()) << response.error();
    return response.ok() ? response.value() : net::Response{};
  }

  std::string Create(const std::string& name, bool tty, int host_port) {
    const json body = {
        {"Image", "img:latest"},
        {"Tty", tty},
        {"HostConfig",
         {{"PortBindings", {{"80/tcp", {{{"HostIp", "0.0.0.0"}, {"HostPort", std::to_string(host_port)}}}}}}}},
        {"NetworkingConfig", {{"EndpointsConfig", {{"net", json::object()}}}}}};
    net::Response created = Call(net::Method::kPost, "/v1.44/containers/create", body, {{"name", name}});
    EXPECT_EQ(created.status, 201) << created.body;
    return json::parse(created.body).value("Id", "");
  }

  test::TempDir dir_;
  std::unique_ptr<DockerDaemon> daemon_;
  std::unique_ptr<net::Client> client_;
};

TEST_F(DockerDaemonTest, KeepsContainersLikeADaemon) {
  daemon_->AddLocalImage("img:latest");
  EXPECT_EQ(Call(net::Method::kPost, "/networks/create", {{"Name", "net"}}).status, 201);
  net::Response again = Call(net::Method::kPost, "/networks/create", {{"Name", "net"}});
  EXPECT_EQ(again.status, 409);
  EXPECT_NE(again.body.find("already exists"), std::string::npos);

  const std::string id = Create("one", true, 8080);
  Create("two", false, 8080);
  EXPECT_EQ(Call(net::Method::kPost, "/v1.44/containers/" + id + "/start").status, 204) << "addressed by id";
  EXPECT_EQ(Call(net::Method::kPost, "/v1.44/containers/one/start").status, 304);
  EXPECT_EQ(Call(net::Method::kPost, "/v1.44/containers/two/start").status, 500) << "port 8080 is taken";
  EXPECT_EQ(daemon_->GetContainer("two")->status, "created");

  EXPECT_EQ(Call(net::Method::kDelete, "/v1.44/containers/one").status, 409) << "running, not forced";
  EXPECT_EQ(Call(net::Method::kDelete, "/v1.44/containers/one", nullptr, {{"force", "1"}}).status, 204);
  EXPECT_EQ(Call(net::Method::kPost, "/v1.44/containers/two/start").status, 204) << "the port is free again";
  EXPECT_EQ(daemon_->ContainerNames(), std::vector<std::string>{"two"});
}

TEST_F(DockerDaemonTest, LogsAreFramedOnlyWithoutATerminal) {
  daemon_->AddLocalImage("img:latest");
  ASSERT_EQ(Call(net::Method::kPost, "/networks/create", {{"Name", "net"}}).status, 201);
  Create("tty", true, 1);
  Create("plain", false, 2);
  daemon_->SetHealth("tty", {.logs = {"hello\n"}});
  daemon_->SetHealth("plain", {.logs = {"hello\n"}});
  EXPECT_EQ(Call(net::Method::kGet, "/containers/tty/logs").body, "hello\n");
  EXPECT_EQ(Call(net::Method::kGet, "/containers/plain/logs").body, std::string("\x01\0\0\0\0\0\0\x06hello\n", 14));
}

TEST_F(DockerDaemonTest, AnswersWithOrWithoutTheVersionPrefix) {
  daemon_->SetVersion("1.45", "windows", "arm64");
  for (const char* path : {"/version", "/v1.44/version", "/v1.24/version"}) {
    net::Response version = Call(net::Method::kGet, path);
    EXPECT_EQ(json::parse(version.body)["ApiVersion"], "1.45") << path;
  }
  EXPECT_EQ(daemon_->RequestsTo("GET", "/version").size(), 3u);
  EXPECT_EQ(Call(net::Method::kGet, "/v1.44/unknown").status, 404);
}

}  // namespace
}  // namespace fake
