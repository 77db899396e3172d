/*
 * Tests the fake Docker daemon directly over its Unix socket, with a plain HTTP client, so the
 * behaviour that tests of the tool rely on is pinned down here. Each test starts a fresh daemon in
 * a temporary directory, often creates a network and containers through the HTTP API, and then
 * checks the HTTP answers, the daemon's recorded state, its request log and its container hook.
 * The timed tests read a steady clock and accept only the answers that arrived early enough, so a
 * slow machine does not make them fail.
 */
#include "fakes/docker_daemon.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "net/http_client.h"
#include "support/test_support.h"

namespace fake {
namespace {

using nlohmann::json;

// Behaviour of the fake that tests of the tool rely on without the tool's
// client in between.
class DockerDaemonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The socket lives in the test's temporary directory, so parallel tests never share a daemon.
    daemon_ = DockerDaemon::StartUnix(dir_ / "docker.sock");
    auto client = net::Client::Make({.base_url = daemon_->host()});
    ASSERT_TRUE(client.ok()) << client.error();
    client_ = std::make_unique<net::Client>(std::move(client).value());
  }

  // A transport failure is reported as a test failure and turned into an empty Response, so the
  // calling test can go on and report its own mismatches.
  net::Response Call(net::Method method, const std::string& path, const json& body = nullptr, net::Fields query = {}) {
    net::Request request{.method = method, .path = path, .query = std::move(query)};
    if (!body.is_null()) request.SetJson(body);
    auto response = client_->Do(core::Context::Background(), request);
    EXPECT_TRUE(response.ok()) << response.error();
    return response.ok() ? response.value() : net::Response{};
  }

  // Creates a container from img:latest on network "net", with container port 80/tcp bound to
  // host_port on all addresses. The name goes in the query, as in the Docker API, and the returned
  // Id is the container's id.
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
  // Creating a network with a name already in use is refused with 409 and a message that says so.
  net::Response again = Call(net::Method::kPost, "/networks/create", {{"Name", "net"}});
  EXPECT_EQ(again.status, 409);
  EXPECT_NE(again.body.find("already exists"), std::string::npos);

  const std::string id = Create("one", true, 8080);
  // Both containers ask for host port 8080; creating them succeeds because the port is only
  // claimed at start.
  Create("two", false, 8080);
  EXPECT_EQ(Call(net::Method::kPost, "/v1.44/containers/" + id + "/start").status, 204) << "addressed by id";
  // A container that is already running answers 304 to start, whether it is named by id or by
  // name.
  EXPECT_EQ(Call(net::Method::kPost, "/v1.44/containers/one/start").status, 304);
  // The failed start leaves "two" in the created state, not half started.
  EXPECT_EQ(Call(net::Method::kPost, "/v1.44/containers/two/start").status, 500) << "port 8080 is taken";
  EXPECT_EQ(daemon_->GetContainer("two")->status, "created");

  // Removing a running container needs force=1; without it the daemon answers 409 and keeps it.
  EXPECT_EQ(Call(net::Method::kDelete, "/v1.44/containers/one").status, 409) << "running, not forced";
  EXPECT_EQ(Call(net::Method::kDelete, "/v1.44/containers/one", nullptr, {{"force", "1"}}).status, 204);
  // Forced removal released 8080, so "two" can now start.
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
  // Without a TTY the logs use Docker's multiplexed stream format: one stream byte (1 for stdout),
  // three zero bytes, then the payload length as a big-endian 32-bit number, 6 for "hello\n",
  // which makes 8 + 6 = 14 bytes. With a TTY the text comes raw.
  EXPECT_EQ(Call(net::Method::kGet, "/containers/plain/logs").body, std::string("\x01\0\0\0\0\0\0\x06hello\n", 14));
}

TEST_F(DockerDaemonTest, AnswersWithOrWithoutTheVersionPrefix) {
  // The daemon reports the version set here whatever version prefix the path carries, as the loop
  // shows with no prefix, 1.44 and 1.24.
  daemon_->SetVersion("1.45", "windows", "arm64");
  for (const char* path : {"/version", "/v1.44/version", "/v1.24/version"}) {
    net::Response version = Call(net::Method::kGet, path);
    EXPECT_EQ(json::parse(version.body)["ApiVersion"], "1.45") << path;
  }
  // All three requests are logged under the unprefixed path, so one RequestsTo query counts them
  // all.
  EXPECT_EQ(daemon_->RequestsTo("GET", "/version").size(), 3u);
  EXPECT_EQ(Call(net::Method::kGet, "/v1.44/unknown").status, 404);
}

TEST_F(DockerDaemonTest, HealthAndLogsCanFollowTheClock) {
  daemon_->AddLocalImage("img:latest");
  ASSERT_EQ(Call(net::Method::kPost, "/networks/create", {{"Name", "net"}}).status, 201);
  Create("slow", true, 1);
  Create("sick", true, 2);
  // Both containers give their verdict two seconds after they start; until then health stays
  // "starting".
  constexpr auto kVerdict = std::chrono::seconds(2);
  daemon_->SetHealth("slow", {.statuses = {"healthy"}, .logs = {"one\n", "two\n"}, .verdict_after = kVerdict});
  daemon_->SetHealth("sick", {.statuses = {"unhealthy"}, .outputs = {"refused"}, .verdict_after = kVerdict});
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(Call(net::Method::kPost, "/containers/slow/start").status, 204);
  ASSERT_EQ(Call(net::Method::kPost, "/containers/sick/start").status, 204);

  auto health = [&](const std::string& name) {
    return json::parse(Call(net::Method::kGet, "/containers/" + name + "/json").body)["State"]["Health"];
  };
  // However often it is asked, the verdict waits for the clock. An answer
  // counts only when the clock, read after it came, is still short of the
  // verdict (each container's clock starts after `started`): a loaded
  // machine may take longer than that to ask.
  auto early = [&](std::chrono::steady_clock::duration before) {
    return std::chrono::steady_clock::now() - started < before;
  };
  for (int i = 0; i < 5; ++i) {
    const json slow = health("slow");
    // Each check counts only when the clock, read after the answer came, is still short of the
    // verdict time.
    if (early(kVerdict)) {
      EXPECT_EQ(slow["Status"], "starting");
    }
  }
  const json sick_early = health("sick");
  if (early(kVerdict)) {
    EXPECT_EQ(sick_early["Log"], json::array()) << "no verdict yet";
  }
  const std::string first_log = Call(net::Method::kGet, "/containers/slow/logs").body;
  // The first log line is checked only within half the verdict time, which leaves room before the
  // logs can move on.
  if (early(kVerdict / 2)) {
    EXPECT_EQ(first_log, "one\n");
  }

  // Both verdicts come, each on its own container's clock.
  json slow;
  json sick;
  const auto deadline = started + std::chrono::seconds(60);
  // Polls every 50 ms until both containers have left "starting", for at most 60 seconds.
  while (std::chrono::steady_clock::now() < deadline) {
    slow = health("slow");
    sick = health("sick");
    if (slow["Status"] != "starting" && sick["Status"] != "starting") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Neither verdict may arrive before its two seconds have passed.
  EXPECT_GE(std::chrono::steady_clock::now() - started, kVerdict);
  EXPECT_EQ(slow["Status"], "healthy");
  EXPECT_EQ(Call(net::Method::kGet, "/containers/slow/logs").body, "two\n");
  ASSERT_EQ(sick["Status"], "unhealthy");
  // One failed probe gives a failing streak of 1 and a single log entry carrying the scripted
  // output.
  EXPECT_EQ(sick["FailingStreak"], 1);
  ASSERT_EQ(sick["Log"].size(), 1u);
  EXPECT_EQ(sick["Log"][0]["Output"], "refused");
}

TEST_F(DockerDaemonTest, TellsItsHookOfStartsStopsAndRemovals) {
  daemon_->AddLocalImage("img:latest");
  ASSERT_EQ(Call(net::Method::kPost, "/networks/create", {{"Name", "net"}}).status, 201);
  Create("cc", true, 1);
  // The hook can be called from the daemon's serving thread, so told and refuse are guarded by mu,
  // and mu is taken again before told is read at the end.
  std::mutex mu;
  std::vector<std::string> told;
  bool refuse = true;
  daemon_->SetContainerHook([&](const DockerDaemon::Container& container, ContainerChange change) {
    std::lock_guard lock(mu);
    const char* what = change == ContainerChange::kStart  ? "start"
                       : change == ContainerChange::kStop ? "stop"
                                                          : "remove";
    told.push_back(fmt::format("{} {} {}", what, container.name, container.status));
    // std::exchange makes only the first start refused; every later start is allowed.
    if (change == ContainerChange::kStart && std::exchange(refuse, false)) {
      // A message returned from the hook refuses the start, and the daemon answers 500 with that
      // message.
      return std::optional<std::string>("port is already allocated");
    }
    return std::optional<std::string>();
  });

  const net::Response refused = Call(net::Method::kPost, "/containers/cc/start");
  EXPECT_EQ(refused.status, 500);
  EXPECT_EQ(json::parse(refused.body)["message"], "port is already allocated");
  EXPECT_EQ(daemon_->GetContainer("cc")->status, "created");
  EXPECT_EQ(Call(net::Method::kPost, "/containers/cc/start").status, 204);
  // Starting a running container or stopping a stopped one answers 304 without calling the hook,
  // which is why told has no entries for those calls.
  EXPECT_EQ(Call(net::Method::kPost, "/containers/cc/start").status, 304) << "running: nobody is told";
  EXPECT_EQ(Call(net::Method::kPost, "/containers/cc/stop").status, 204);
  EXPECT_EQ(Call(net::Method::kPost, "/containers/cc/stop").status, 304) << "stopped: nobody is told";
  EXPECT_EQ(Call(net::Method::kPost, "/containers/cc/start").status, 204);
  EXPECT_EQ(Call(net::Method::kDelete, "/containers/cc", nullptr, {{"force", "1"}}).status, 204);
  std::lock_guard lock(mu);
  // The hook sees the status the change would give, so even the refused start is recorded as
  // "running", a stop as "exited", and a forced removal of a running container as "running".
  EXPECT_EQ(told, (std::vector<std::string>{"start cc running", "start cc running", "stop cc exited",
                                            "start cc running", "remove cc running"}));
}

TEST_F(DockerDaemonTest, LayeredPullsStreamEveryLayerOrBreakOff) {
  // A clean script of three layers spread over 300 ms is split into pieces with a positive delay
  // between them.
  const PullScript script = LayeredPullScript("img:1", {.layers = 3, .duration = std::chrono::milliseconds(300)});
  EXPECT_EQ(script.end, PullScript::End::kClean);
  EXPECT_GT(script.piece_delay.count(), 0);
  std::map<std::string, std::set<std::string>> phases;  // layer -> statuses
  for (const auto& piece : script.pieces) {
    const json message = json::parse(piece);
    const std::string status = message["status"];
    // Messages without an id, and the "Pulling from" line, describe the image rather than a layer,
    // so they are left out of the per-layer phases.
    if (!message.contains("id") || status.rfind("Pulling from ", 0) == 0) continue;
    phases[message["id"]].insert(status);
    if (status == "Downloading" || status == "Extracting") {
      // Progress must lie within (0, total] while a layer downloads or extracts.
      EXPECT_LE(message["progressDetail"]["current"], message["progressDetail"]["total"]) << piece;
      EXPECT_GT(message["progressDetail"]["current"], 0) << piece;
    }
  }
  ASSERT_EQ(phases.size(), 3u);
  for (const auto& [layer, statuses] : phases) {
    for (const char* status : {"Pulling fs layer", "Downloading", "Download complete", "Extracting", "Pull complete"}) {
      // The phases are a set, so a count of 1 means the status appeared for that layer at least
      // once.
      EXPECT_EQ(statuses.count(status), 1u) << layer << " " << status;
    }
  }
  EXPECT_EQ(json::parse(script.pieces.back())["status"], "Status: Downloaded newer image for img:1");

  daemon_->AddImage("img:1", script);
  const auto started = std::chrono::steady_clock::now();
  const net::Response pulled =
      Call(net::Method::kPost, "/v1.44/images/create", nullptr, {{"fromImage", "img"}, {"tag", "1"}});
  EXPECT_EQ(pulled.status, 200);
  // The bound is 250 ms rather than the full 300 ms, leaving 50 ms of slack while still showing
  // the pieces were spread out.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(250)) << "paced";
  EXPECT_TRUE(daemon_->HasLocalImage("img:1"));

  const PullScript broken = LayeredPullScript("img:2", {.broken = true});
  EXPECT_EQ(broken.end, PullScript::End::kCut);
  EXPECT_LT(broken.pieces.size(), LayeredPullScript("img:2").pieces.size());
  // The cut script stops inside a JSON object, so its last piece does not parse and has fewer
  // pieces than the clean script.
  EXPECT_TRUE(json::parse(broken.pieces.back(), nullptr, false).is_discarded()) << "ends inside an object";
  daemon_->AddImage("img:2", broken);
  auto client = net::Client::Make({.base_url = daemon_->host()});
  ASSERT_TRUE(client.ok());
  // Stream is used because the answer is a stream that breaks off; the callback accepts every
  // chunk, so only the broken end can fail the call.
  const net::StreamResult cut = client->Stream(
      core::Context::Background(),
      {.method = net::Method::kPost, .path = "/images/create", .query = {{"fromImage", "img"}, {"tag", "2"}}},
      [](std::string_view) { return core::Status(); });
  EXPECT_FALSE(cut.status.ok()) << "the stream breaks off";
  // A pull that breaks off adds no local image.
  EXPECT_FALSE(daemon_->HasLocalImage("img:2"));
}

}  // namespace
}  // namespace fake
