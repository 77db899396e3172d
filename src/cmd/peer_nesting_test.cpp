// Every reader of JSON from outside, through the client that reads it, against
// a peer that nests a value far deeper than any record needs: the reader
// refuses it as it refuses text that is not JSON, with that reader's usual
// error and hints, instead of overflowing the stack in the walks that follow
// parsing (a copy, a dump). A value nested exactly to the limit still reads.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/context.h"
#include "docker/catalogue.h"
#include "docker/docker.h"
#include "engine/api.h"
#include "engine/messages.h"
#include "engine/proxy.h"
#include "engine/socket.h"
#include "fakes/docker_daemon.h"
#include "fakes/engine.h"
#include "fakes/http_server.h"
#include "net/json.h"
#include "platform/korvan.h"
#include "platform/reply.h"
#include "platform/tembra.h"
#include "support/test_support.h"

namespace cmd {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr char kSecret[] = "s3cr3t";
constexpr auto kLimit = 60s;  // generous: only a hang fails it
const core::Context& Ctx() {
  static const core::Context ctx = core::Context::Background();
  return ctx;
}

// A peer at an HTTP address that answers every request with `status` and
// `body`.
class FixedPeer {
 public:
  FixedPeer(int status, std::string body) : server_(fake::HttpServer::ListenTcp()) {
    for (const char* method : {"GET", "POST", "PUT", "DELETE"}) {
      server_->Handle(method, ".*", [status, body](const fake::HttpRequest&, fake::ResponseWriter& w) {
        w.Send(status, body, {{"Content-Type", "application/json"}});
      });
    }
  }
  [[nodiscard]] std::string url() const { return server_->url(); }

 private:
  std::unique_ptr<fake::HttpServer> server_;
};

// A Docker daemon that answers `method` requests to `path` (after the API
// version) with `status` and `body`.
std::unique_ptr<fake::DockerDaemon> DaemonAnswering(const std::string& method, const std::string& path, int status,
                                                    const std::string& body) {
  auto daemon = fake::DockerDaemon::StartTcp();
  daemon->server().Handle(method, "/v[0-9.]+" + path,
                          [status, body](const fake::HttpRequest&, fake::ResponseWriter& w) {
                            w.Send(status, body, {{"Content-Type", "application/json"}});
                          });
  return daemon;
}

// A search path that has Docker Compose.
class ComposeOnPath {
 public:
  ComposeOnPath() {
    const std::string program = dir_ / "docker-compose";
    test::WriteFile(program, "#!/bin/sh\nexit 0\n");
    EXPECT_EQ(chmod(program.c_str(), 0755), 0);
  }
  [[nodiscard]] const std::string& path() const { return dir_.path(); }

 private:
  test::TempDir dir_;
};

core::Result<service::DockerService> ConnectDocker(const fake::DockerDaemon& daemon, const ComposeOnPath& compose) {
  service::DockerOptions options;
  options.docker_host = daemon.host();
  options.health = {.first_wait = 1ms, .poll_interval = 1ms, .polls = 3};
  return service::MakeDockerService(Ctx(), options, compose.path());
}

// The first ImageEvent the engine socket hands over.
class FirstImageEvent {
 public:
  service::EventCallback Callback() {
    return [this](std::string_view image, std::string_view label) {
      std::lock_guard lock(mu_);
      if (!seen_) seen_ = std::string(image) + " " + std::string(label);
      cv_.notify_all();
    };
  }
  std::optional<std::string> Wait() {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, kLimit, [this] { return seen_.has_value(); });
    return seen_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<std::string> seen_;
};

// What a reader made of a peer's reply: the error (empty: success) and hints.
struct Outcome {
  std::string error;  // at the limit: the whole error; beyond it: a part of it
  core::Hints hints;
};

struct Reader {
  const char* name;
  // How many arrays and objects of the reply hold the nested value.
  std::size_t outer;
  // Reads a reply that holds `value` where the reader carries or skips it.
  std::function<core::Status(const std::string& value)> read;
  Outcome at_limit;
  Outcome beyond;
  // As deep as the reader's size limit lets a reply nest.
  std::size_t beyond_levels = 1'000'000;
};

const std::string kRefusedAsNotJson = std::string("invalid JSON: ") + net::kJsonTooDeep;
const core::Hints kDockerConnectHints = {"Please ensure that the Docker daemon is running",
                                         "Please ensure the command has permission to access the Docker daemon"};

std::vector<Reader> Readers() {
  return {
      {"engine project list",
       3,
       [](const std::string& value) {
         const FixedPeer engine(200, R"([{"name":"p","variables":{"v":)" + value + "}}]");
         const service::ApiHttpService api(kSecret, {.api_url = engine.url(), .request_limit = kLimit});
         return api.ListOfProject(Ctx()).status();
       },
       {},
       {kRefusedAsNotJson, {service::kApiRunningHint}}},
      {"engine created project",
       2,
       [](const std::string& value) {
         const FixedPeer engine(201, R"({"name":"p","variables":{"v":)" + value + "}}");
         const service::ApiHttpService api(kSecret, {.api_url = engine.url(), .request_limit = kLimit});
         return api.CreateProject(Ctx(), "", "name: p\n").status();
       },
       {},
       {kRefusedAsNotJson, {service::kApiRunningHint}}},
      {"engine container",
       1,
       [](const std::string& value) {
         const FixedPeer engine(200, R"({"id":"c1","labels":)" + value + "}");
         const service::ApiHttpService api(kSecret, {.api_url = engine.url(), .request_limit = kLimit});
         return api.GetContainer(Ctx(), "c1").status();
       },
       {},
       {kRefusedAsNotJson, {service::kApiRunningHint}}},
      {"engine refusal (ApiError)",
       1,
       [](const std::string& value) {
         const FixedPeer engine(404, R"({"statusCode":404,"message":"gone","details":)" + value + "}");
         const service::ApiHttpService api(kSecret, {.api_url = engine.url(), .request_limit = kLimit});
         return api.StartProject(Ctx(), "p");
       },
       {"404 gone", {service::kCheckErrorHint}},
       {kRefusedAsNotJson, {service::kApiRunningHint}}},
      {"engine proxy",
       1,
       [](const std::string& value) {
         const FixedPeer proxy(200, R"({"target":"t","secret":"s","extra":)" + value + "}");
         const service::ProxyService client =
             service::MakeProxyService(kSecret, {.url = proxy.url(), .request_limit = kLimit});
         return client.AddSession(Ctx(), "c1", {}).status();
       },
       {},
       {kRefusedAsNotJson, {service::kProxyRunningHint}}},
      {"flow platform flow",
       2,
       [](const std::string& value) {
         const FixedPeer platform(200, R"({"id":"demo","properties":{"p":)" + value + "}}");
         const tembra::ApiService client(platform.url(), kLimit);
         return client.GetPublicFlow(Ctx(), "demo").status();
       },
       {},
       {kRefusedAsNotJson, {platform::kConnectionHint}}},
      {"flow platform search",
       4,
       [](const std::string& value) {
         const FixedPeer platform(200, R"({"totals":1,"list":[{"id":"demo","properties":{"p":)" + value + "}}]}");
         const tembra::ApiService client(platform.url(), kLimit);
         return client.GetPublicFlows(Ctx(), {}).status();
       },
       {},
       {kRefusedAsNotJson, {platform::kConnectionHint}}},
      {"flow platform refusal (ApiError)",
       1,
       [](const std::string& value) {
         const FixedPeer platform(401, R"({"statusCode":401,"message":"denied","details":)" + value + "}");
         const tembra::ApiService client(platform.url(), kLimit);
         return client.Login(Ctx(), {"tembra", "a@b.c", "pw"}).status();
       },
       {"401 denied", {"Please check the namespace, email, and password"}},
       {kRefusedAsNotJson, {platform::kConnectionHint}}},
      {"flow variables text",
       2,
       [](const std::string& value) -> core::Status {
         // The text arrives as a JSON text inside the flow, which itself
         // nests one level: the document in it is read by inspect and
         // compose.
         const std::string variables = R"({"PORT":{"label":"Port","value":)" + value + "}}";
         const FixedPeer platform(200, nlohmann::json{{"id", "demo"}, {"variables", variables}}.dump());
         const tembra::ApiService client(platform.url(), kLimit);
         auto flow = client.GetPublicFlow(Ctx(), "demo");
         if (!flow.ok()) return flow.status();
         const auto declared = tembra::ReadVariables(flow->Variables);
         if (declared.empty()) return core::Fail("no variables");
         if (declared[0].Value != value) return core::Fail("another value: " + declared[0].Value.substr(0, 40));
         return {};
       },
       {},
       {"no variables", {}}},
      {"compute platform",
       3,
       [](const std::string& value) {
         const FixedPeer platform(200, R"({"total":1,"list":[{"pointer":"t","extra":)" + value + "}]}");
         const korvan::ApiService client(platform.url(), kLimit);
         return client.GetComputeTypes(Ctx(), {"ns", "secret"}, {}).status();
       },
       {},
       {kRefusedAsNotJson, {platform::kConnectionHint}}},
      {"docker version",
       1,
       [](const std::string& value) {
         auto daemon = DaemonAnswering(
             "GET", "/version", 200, R"({"ApiVersion":"1.44","Os":"linux","Arch":"amd64","Components":)" + value + "}");
         const ComposeOnPath compose;
         return ConnectDocker(*daemon, compose).status();
       },
       {},
       // The connection check words every failure in its own message.
       {"Filed to connect to the Docker daemon", kDockerConnectHints}},
      {"docker refusal",
       1,
       [](const std::string& value) {
         auto daemon =
             DaemonAnswering("POST", "/containers/create", 409, R"({"message":"conflict","details":)" + value + "}");
         const ComposeOnPath compose;
         auto docker = ConnectDocker(*daemon, compose);
         if (!docker.ok()) return docker.status();
         return docker->CreateContainer(Ctx(), {.name = "c1", .image = "i:1"});
       },
       {"Error response from daemon: conflict", {"Please try to down in no-strict mode and try up again"}},
       // A body that is not JSON is the message, as the daemon wrote it.
       {R"(Error response from daemon: {"message":"conflict","details":[{"k":)",
        {"Please try to down in no-strict mode and try up again"}}},
      {"docker inspection in the health wait",
       1,
       [](const std::string& value) {
         auto daemon = DaemonAnswering("GET", "/containers/c1/json", 200,
                                       R"({"State":{"Health":{"Status":"healthy"}},"Config":)" + value + "}");
         for (const auto& [method, path] :
              {std::pair{"POST", "/containers/c1/start"}, {"GET", "/containers/c1/logs"}}) {
           daemon->server().Handle(method, std::string("/v[0-9.]+") + path,
                                   [](const fake::HttpRequest&, fake::ResponseWriter& w) { w.Send(204, ""); });
         }
         const ComposeOnPath compose;
         auto docker = ConnectDocker(*daemon, compose);
         if (!docker.ok()) return docker.status();
         return docker->StartContainer(Ctx(), "c1", [](std::string_view) {});
       },
       {},
       // An inspection that does not read is asked again, until the polls
       // are spent.
       {"Container is unhealthy", {"Please try again"}}},
      {"docker pull stream",
       1,
       [](const std::string& value) {
         auto daemon = fake::DockerDaemon::StartTcp();
         daemon->AddImage(
             "tembra/redis:latest",
             fake::PullScript{.pieces = {R"({"status":"Pulling fs layer","id":"l1","extra":)" + value + "}\r\n"}});
         const ComposeOnPath compose;
         auto docker = ConnectDocker(*daemon, compose);
         if (!docker.ok()) return docker.status();
         return docker->PullImage(Ctx(), "tembra/redis:latest", [](std::string_view) {});
       },
       {},
       {net::kJsonTooDeep, {"Please try again"}},
       // A pull message is at most 1 MiB.
       200'000},
      {"engine socket message",
       1,
       [](const std::string& value) -> core::Status {
         auto engine = fake::Engine::Start({.api_port = 0, .proxy_port = -1, .secret = kSecret});
         service::ApiSocketService socket(kSecret, {.url = engine->socket_url()});
         if (core::Status status = socket.Connect(Ctx()); !status.ok()) return status;
         FirstImageEvent seen;
         if (core::Status status = socket.Listen(Ctx(), {.ImageEvent = seen.Callback()}); !status.ok()) return status;
         EXPECT_TRUE(engine->WaitForSubscribers(1, kLimit));
         const std::string message =
             R"({"event":"image","payload":{"image":"i","label":"deep"},"extra":)" + value + "}";
         engine->SendRaw(message);
         // Read on the socket's I/O thread, judged as DecodeSocketMessage
         // judges it: an event reaches the listener, a message that is not
         // JSON ends the reading.
         const auto deadline = std::chrono::steady_clock::now() + kLimit;
         while (socket.received() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
         EXPECT_EQ(socket.received(), 1u);
         if (service::DecodeSocketMessage(message).kind == service::SocketEvent::Kind::kEnd) {
           return core::Fail("message that is not JSON (reading ends)");
         }
         const std::optional<std::string> event = seen.Wait();
         return event == "i deep" ? core::Status() : core::Fail("no event");
       },
       {},
       {"message that is not JSON (reading ends)", {}},
       // A socket message is at most 1 MiB.
       200'000},
  };
}

TEST(PeerNestingTest, EveryReaderRefusesNestingBeyondTheLimitWithItsUsualErrorAndHints) {
  for (const Reader& reader : Readers()) {
    ASSERT_LT(reader.outer, net::kMaxJsonDepth) << reader.name;
    const core::Status at_limit = reader.read(test::NestedJson(net::kMaxJsonDepth - reader.outer));
    if (reader.at_limit.error.empty()) {
      EXPECT_TRUE(at_limit.ok()) << reader.name << " at the limit: " << at_limit.error().substr(0, 200);
    } else {
      EXPECT_EQ(at_limit.error(), reader.at_limit.error) << reader.name << " at the limit";
      EXPECT_EQ(at_limit.hints(), reader.at_limit.hints) << reader.name << " at the limit";
    }

    const core::Status beyond = reader.read(test::NestedJson(reader.beyond_levels));
    ASSERT_FALSE(beyond.ok()) << reader.name << " beyond the limit";
    EXPECT_THAT(beyond.error(), HasSubstr(reader.beyond.error)) << reader.name << " beyond the limit";
    EXPECT_EQ(beyond.hints(), reader.beyond.hints) << reader.name << " beyond the limit";
  }
}

}  // namespace
}  // namespace cmd
