/*
 * Drives the simulator the way the tool does, through its fake Docker daemon's HTTP API. The
 * fixture starts a Simulator on free ports with short delays, then creates "tembra-network". Its
 * helpers pull an image and create a container, ask an engine endpoint for a status, and poll a
 * container's health until it leaves "starting". The tests cover the engine API and proxy
 * following their containers and secrets, and a seeded flow's whole life through the tool's own
 * engine clients. They also cover every fault, and check that EngineImages matches the catalogue
 * and the script that builds the real-daemon images.
 */
#include "simulator.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "docker/catalogue.h"
#include "engine/api.h"
#include "engine/proxy.h"
#include "net/http_client.h"
#include "support/test_support.h"

namespace sim {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// The upper bound for every wait here. Verdict, saw and WaitForSubscribers return as soon as their
// condition holds, so a passing test does not wait this long.
constexpr auto kPatience = 30s;

// A simulator on free ports, quick to pull and to turn healthy, with a
// Docker client and helpers that do what `up` and `down` do.
class SimulatorTest : public ::testing::Test {
 protected:
  // Ports of 0 pick free ones. `api_port` lets a test hand over a port that is already taken. The
  // daemon's socket lives in the test's temporary directory.
  void StartWith(Faults faults = {}, int api_port = 0) {
    // Start fails when the seed does not load, so the default seed is parsed and checked first.
    auto seed = ParseSeed(DefaultSeed());
    ASSERT_TRUE(seed.ok());
    auto started = Simulator::Start({.docker_socket = dir_ / "docker.sock",
                                     .flow_port = 0,
                                     .compute_port = 0,
                                     .api_port = api_port,
                                     .proxy_port = 0,
                                     .seed = std::move(*seed),
                                     .health_delay = 300ms,
                                     .pull_time = 100ms,
                                     .event_pause = 0ms,
                                     .faults = std::move(faults)});
    // started.error() is printed with the failed assertion, which shows why a port, the socket or
    // a fault was refused.
    ASSERT_TRUE(started.ok()) << started.error();
    sim_ = std::move(*started);
    auto client = net::Client::Make({.base_url = sim_->docker_host()});
    ASSERT_TRUE(client.ok());
    docker_ = std::make_unique<net::Client>(std::move(client).value());
    // Create attaches every container to "tembra-network", so the network must exist before any
    // container is created.
    ASSERT_EQ(Docker(net::Method::kPost, "/networks/create", {{"Name", "tembra-network"}}).status, 201);
  }

  // Every path is prefixed with the API version "/v1.44". A failed transport records a non-fatal
  // failure and returns an empty Response, so the callers' status checks fail instead of reading
  // an error.
  net::Response Docker(net::Method method, const std::string& path, const json& body = nullptr,
                       net::Fields query = {}) {
    net::Request request{.method = method, .path = "/v1.44" + path, .query = std::move(query)};
    // A body is sent as JSON only when one is given. A null json means no body.
    if (!body.is_null()) request.SetJson(body);
    auto response = docker_->Do(core::Context::Background(), request);
    EXPECT_TRUE(response.ok()) << response.error();
    return response.ok() ? response.value() : net::Response{};
  }

  // Pulls the image of `name` and creates the container with `env`.
  void Create(const std::string& name, std::vector<std::string> env) {
    // Looks the container's image up in the simulated registry. An empty result means the name is
    // not one of EngineImages.
    std::string image;
    for (const auto& engine_image : EngineImages()) {
      if (engine_image.container == name) image = engine_image.image;
    }
    ASSERT_FALSE(image.empty()) << name;
    // Splits the reference at its last colon: "tembra/redis:latest" gives fromImage "tembra/redis"
    // and tag "latest".
    const auto colon = image.rfind(':');
    ASSERT_EQ(Docker(net::Method::kPost, "/images/create", nullptr,
                     {{"fromImage", image.substr(0, colon)}, {"tag", image.substr(colon + 1)}})
                  .status,
              200);
    // Tty is on, so the logs come back as plain "\r\n"-ended lines, as the health test expects.
    const json body = {{"Image", image},
                       {"Tty", true},
                       {"Env", env},
                       {"NetworkingConfig", {{"EndpointsConfig", {{"tembra-network", json::object()}}}}}};
    // The container's name goes in the query, as Docker's create endpoint takes it.
    ASSERT_EQ(Docker(net::Method::kPost, "/containers/create", body, {{"name", name}}).status, 201);
  }

  // The status of a request to the engine API or proxy (`url`); 0 when
  // nobody answers.
  static long Status(const std::string& url, const std::string& path, const std::string& secret,
                     net::Method method = net::Method::kGet) {
    // The engine reports an empty URL while the API or proxy is down, so no request is tried. 0
    // also means a refused connection, and -1 means the client could not be made.
    if (url.empty()) return 0;
    auto client = net::Client::Make({.base_url = url, .headers = {{"X-SECRET-KEY", secret}}});
    if (!client.ok()) return -1;
    // Every method carries the body "{}", which lets the same helper send the proxy's POSTs.
    auto response = client->Do(core::Context::Background(), {.method = method, .path = path, .body = "{}"});
    return response.ok() ? response->status : 0;
  }

  json Health(const std::string& name) {
    // Reads State.Health from the container's inspect document.
    return json::parse(Docker(net::Method::kGet, "/containers/" + name + "/json").body)["State"]["Health"];
  }

  // Waits for the health verdict of `name`.
  json Verdict(const std::string& name) {
    // Polls every 20ms. On timeout the last verdict, still "starting", is returned, and the
    // caller's expectation then fails.
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    json health = Health(name);
    while (health["Status"] == "starting" && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(20ms);
      health = Health(name);
    }
    return health;
  }

  // Members are destroyed in reverse order. The Docker client goes before the simulator, and the
  // simulator goes before the directory that holds its socket.
  test::TempDir dir_;
  std::unique_ptr<Simulator> sim_;
  std::unique_ptr<net::Client> docker_;
};

TEST_F(SimulatorTest, EngineApiAndProxyFollowTheirContainersWithTheirSecrets) {
  StartWith();
  fake::Engine& engine = sim_->engine();
  Create("tembra-api", {"TMB_API_VOLUME=/v", "TMB_API_SECRET_KEY_RW=api-secret", "TMB_API_SECRET_KEY_RO=api-secret"});
  Create("tembra-proxy", {"TMB_PROXY_SECRET_KEY_RW=proxy-secret", "TMB_PROXY_SECRET_KEY_RO=proxy-secret"});
  // A container that is only created does not bring the engine's API up.
  EXPECT_EQ(engine.api_url(), "") << "created is not running";

  ASSERT_EQ(Docker(net::Method::kPost, "/containers/tembra-api/start").status, 204);
  const std::string api = engine.api_url();
  // The API accepts the RW secret from its own container's environment and refuses the proxy's
  // secret.
  EXPECT_EQ(Status(api, "/projects/", "api-secret"), 200);
  EXPECT_EQ(Status(api, "/projects/", "proxy-secret"), 401);
  EXPECT_EQ(engine.proxy_url(), "");

  ASSERT_EQ(Docker(net::Method::kPost, "/containers/tembra-proxy/start").status, 204);
  const std::string proxy = engine.proxy_url();
  // The right secret passes, and the 404 shows only that no container of that name exists.
  EXPECT_EQ(Status(proxy, "/poroxies/nothing/", "proxy-secret", net::Method::kPost), 404) << "let in, no container";
  EXPECT_EQ(Status(proxy, "/poroxies/nothing/", "api-secret", net::Method::kPost), 401);

  // A stop takes the API down. `api` keeps the old URL, so the next request finds nobody there and
  // gives 0.
  ASSERT_EQ(Docker(net::Method::kPost, "/containers/tembra-api/stop", nullptr, {{"signal", "SIGTERM"}}).status, 204);
  EXPECT_EQ(engine.api_url(), "");
  EXPECT_EQ(Status(api, "/projects/", "api-secret"), 0) << "the API went with its container";
  // The healthcheck answers with an empty secret, and the proxy stays up while the API's container
  // is stopped.
  EXPECT_EQ(Status(proxy, "/healthcheck/", ""), 200) << "the proxy has a life of its own";
  ASSERT_EQ(Docker(net::Method::kPost, "/containers/tembra-api/start").status, 204);
  // Restarting reads the secret from the same container again.
  EXPECT_EQ(Status(engine.api_url(), "/projects/", "api-secret"), 200) << "back with the same secret";

  // down: stop, then remove by force; a running container removed by force
  // takes its service along too.
  ASSERT_EQ(Docker(net::Method::kDelete, "/containers/tembra-proxy", nullptr, {{"force", "1"}}).status, 204);
  EXPECT_EQ(engine.proxy_url(), "");
  EXPECT_EQ(Status(proxy, "/healthcheck/", ""), 0);
  // The API's container is stopped first and then removed by force, the order `down` uses.
  ASSERT_EQ(Docker(net::Method::kPost, "/containers/tembra-api/stop").status, 204);
  ASSERT_EQ(Docker(net::Method::kDelete, "/containers/tembra-api", nullptr, {{"force", "1"}}).status, 204);
  EXPECT_EQ(engine.api_url(), "");
}

// What `run`, `projects`, `session` and their subcommands do, through the
// tool's own engine clients: the seeded private flow, composed with its
// defaults, goes through its whole life with live events.
TEST_F(SimulatorTest, TheToolsEngineClientsTakeASeededFlowThroughItsLife) {
  StartWith();
  // Both containers get the same secret, so one secret serves both the API client and the proxy
  // client below.
  Create("tembra-api", {"TMB_API_SECRET_KEY_RW=engine-secret"});
  Create("tembra-proxy", {"TMB_PROXY_SECRET_KEY_RW=engine-secret"});
  ASSERT_EQ(Docker(net::Method::kPost, "/containers/tembra-api/start").status, 204);
  ASSERT_EQ(Docker(net::Method::kPost, "/containers/tembra-proxy/start").status, 204);
  const core::Context ctx = core::Context::Background();

  // compose: sign in as the seeded user, fetch the private flow, compose it.
  auto flows = net::Client::Make({.base_url = sim_->flow_url()});
  ASSERT_TRUE(flows.ok());
  // Signs in with the seeded user. The token goes back in the TOKEN header of the next request.
  net::Request login{.method = net::Method::kPost, .path = "/auth/login/"};
  login.SetJson({{"namespace", "acme"}, {"email", "ann@example.com"}, {"password", "demo-password"}});
  const std::string token = json::parse(flows->Do(ctx, login)->body)["token"];
  const json flow =
      json::parse(flows->Do(ctx, {.path = "/_/flows/ann@notebook/", .headers = {{"TOKEN", token}}})->body);
  json values = {{"PROJECT_NAME", flow["name"]}};
  // The flow's "variables" field is a JSON string that holds an object, so it is parsed a second
  // time.
  const json declared = json::parse(flow["variables"].get<std::string>());
  for (const auto& [name, variable] : declared.items()) {
    // Every value goes to compose as text. A string is kept as it is, and any other JSON value is
    // dumped: 2 becomes "2" and true becomes "true".
    values[name] = variable["value"].is_string() ? variable["value"].get<std::string>() : variable["value"].dump();
  }
  net::Request compose{.method = net::Method::kPost, .path = "/compose/"};
  compose.SetJson({{"template", flow["template"]}, {"variables", values}});
  // The compose answer's body is the flow file text itself.
  const std::string flow_file = flows->Do(ctx, compose)->body;

  // The HTTP client uses the API URL and the realtime client uses the socket URL. Both URLs exist
  // only because tembra-api was started above.
  auto engine = service::MakeApiService(
      "engine-secret", {.api_url = sim_->engine().api_url(), .socket = {.url = sim_->engine().socket_url()}});
  std::mutex mu;
  std::condition_variable cv;
  // The clients deliver the newest event of a burst, not every one: the
  // test waits for the last event of each.
  std::vector<std::string> events;
  // Each event is stored as "<first> <second>", for example "notebook-worker-2 created". saw waits
  // up to kPatience for that exact line and reports whether it came.
  auto record = [&](std::string_view first, std::string_view second) {
    std::lock_guard lock(mu);
    events.push_back(std::string(first) + " " + std::string(second));
    cv.notify_all();
  };
  auto saw = [&](const std::string& event) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, kPatience, [&] { return std::find(events.begin(), events.end(), event) != events.end(); });
  };
  // The socket must be connected before Listen subscribes on it.
  ASSERT_TRUE(engine.Socket.Connect(ctx).ok());

  // run: create with image and container events, then start.
  ASSERT_TRUE(engine.Socket.Listen(ctx, {.ImageEvent = record, .ContainerInformation = record}).ok());
  // The subscription is a message like any other: the engine only pushes
  // events to the socket once it has read it.
  ASSERT_TRUE(sim_->engine().WaitForSubscribers(1, kPatience));
  // The project is created from the composed flow file, with an empty first argument.
  auto project = engine.Http.CreateProject(ctx, "", flow_file);
  ASSERT_TRUE(project.ok()) << project.error() << "\n" << flow_file;
  EXPECT_EQ(project->Name, "notebook");
  EXPECT_EQ(project->Containers.size(), 3u) << "a notebook and two workers";
  EXPECT_TRUE(saw("notebook-worker-2 created"));
  // Container events are listened for before the start, so the start's events reach `record`.
  ASSERT_TRUE(engine.Socket.Listen(ctx, {.ContainerEvent = record}).ok());
  ASSERT_TRUE(engine.Http.StartProject(ctx, "notebook").ok());
  EXPECT_TRUE(saw("notebook-worker-2 start"));

  // projects, then session: the project's first running container lets
  // sessions in, and the proxy opens one into it.
  auto listed = engine.Http.ListOfProject(ctx);
  ASSERT_TRUE(listed.ok());
  ASSERT_EQ(listed->size(), 1u);
  for (const auto& container : listed->front().Containers) EXPECT_EQ(container.Status, "running");
  auto container = engine.Http.GetContainer(ctx, listed->front().Containers.front().ID);
  ASSERT_TRUE(container.ok());
  // The container the proxy opens a session into carries TMB_PROXY_EXPOSE.
  EXPECT_TRUE(std::any_of(container->Environments.begin(), container->Environments.end(),
                          [](const auto& entry) { return entry.Key == "TMB_PROXY_EXPOSE"; }));
  auto proxy = service::MakeProxyService("engine-secret", {.url = sim_->engine().proxy_url()});
  auto session = proxy.AddSession(ctx, container->ID, {.Environments = {{"TMB_PROXY_TOOLBAR", "false"}}});
  ASSERT_TRUE(session.ok()) << session.error();
  // The session names the first container of the "notebook" project.
  EXPECT_EQ(session->Payload["container-name"], "notebook-notebook-1");
  auto browser = net::Client::Make({.base_url = sim_->engine().proxy_url()});
  ASSERT_TRUE(browser.ok());
  // A browser sends no secret header. The session's own secret goes in the query instead.
  auto page = browser->Do(ctx, {.path = "/redirect/" + session->Target + "/", .query = {{"secret", session->Secret}}});
  ASSERT_TRUE(page.ok());
  EXPECT_EQ(page->status, 200) << page->body;

  // projects stop, projects terminate.
  ASSERT_TRUE(engine.Http.StopProject(ctx, "notebook").ok());
  EXPECT_TRUE(saw("notebook-worker-2 stop"));
  ASSERT_TRUE(engine.Http.TerminateProject(ctx, "notebook").ok());
  EXPECT_TRUE(saw("notebook-worker-2 destroy"));
  listed = engine.Http.ListOfProject(ctx);
  ASSERT_TRUE(listed.ok());
  // After terminate the project is still listed, and every one of its containers reads
  // "destroyed".
  for (const auto& terminated : listed->front().Containers) EXPECT_EQ(terminated.Status, "destroyed");
  (void)engine.Socket.Disconnect();
}

TEST_F(SimulatorTest, AnEngineGivenNoSecretOrRefusingSecretsLetsNobodyIn) {
  // refuse_secret makes the API refuse even the secret its container was given.
  StartWith({.refuse_secret = true});
  Create("tembra-api", {"TMB_API_SECRET_KEY_RW=right"});
  // The proxy's container gets no environment, so it has no secret. The loop below shows that
  // neither an empty secret nor the API's secret gets in.
  Create("tembra-proxy", {});
  ASSERT_EQ(Docker(net::Method::kPost, "/containers/tembra-api/start").status, 204);
  ASSERT_EQ(Docker(net::Method::kPost, "/containers/tembra-proxy/start").status, 204);
  EXPECT_EQ(Status(sim_->engine().api_url(), "/projects/", "right"), 401) << "the fault";
  for (const char* secret : {"", "right"}) {
    EXPECT_EQ(Status(sim_->engine().proxy_url(), "/poroxies/x/", secret, net::Method::kPost), 401)
        << "no secret was given to the container";
  }
}

TEST_F(SimulatorTest, ContainersTurnHealthyAfterTheDelayShowingTheirLogs) {
  StartWith({.unhealthy = {"tembra-syslog"}});
  Create("tembra-redis", {});
  Create("tembra-syslog", {});
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(Docker(net::Method::kPost, "/containers/tembra-redis/start").status, 204);
  ASSERT_EQ(Docker(net::Method::kPost, "/containers/tembra-syslog/start").status, 204);
  // Right after the start, the last log line is the first of redis's start-up lines.
  EXPECT_EQ(Docker(net::Method::kGet, "/containers/tembra-redis/logs", nullptr, {{"tail", "1"}}).body,
            "redis 7.2.4 starting, pid 1\r\n");

  EXPECT_EQ(Verdict("tembra-redis")["Status"], "healthy");
  // A healthy verdict comes no sooner than the 300ms health_delay set by StartWith.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
  // Once healthy, the last log line is the final start-up line.
  EXPECT_EQ(Docker(net::Method::kGet, "/containers/tembra-redis/logs", nullptr, {{"tail", "1"}}).body,
            "Ready to accept connections tcp\r\n");
  const json sick = Verdict("tembra-syslog");
  EXPECT_EQ(sick["Status"], "unhealthy");
  // The failing check's output, in the last health log entry, is expected to contain "601".
  EXPECT_NE(sick["Log"].back()["Output"].get<std::string>().find("601"), std::string::npos) << sick;
}

TEST_F(SimulatorTest, APullBreaksOffWhereAsked) {
  StartWith({.broken_pulls = {"tembra/api:latest"}});
  net::Request pull{.method = net::Method::kPost, .path = "/v1.44/images/create"};
  std::string received;
  // The sink keeps every piece, across both pulls. Returning an OK status keeps each stream going.
  auto sink = [&received](std::string_view piece) {
    received += piece;
    return core::Status();
  };
  pull.query = {{"fromImage", "tembra/api"}, {"tag", "latest"}};
  // The broken pull fails as a stream after some progress has arrived, and it leaves no local
  // image.
  EXPECT_FALSE(docker_->Stream(core::Context::Background(), pull, sink).status.ok());
  EXPECT_NE(received.find("Downloading"), std::string::npos) << "it broke after some progress";
  EXPECT_FALSE(sim_->docker().HasLocalImage("tembra/api:latest"));
  // The same request, pointed at an image with no fault, pulls completely and leaves the image
  // local.
  pull.query = {{"fromImage", "tembra/redis"}, {"tag", "latest"}};
  EXPECT_TRUE(docker_->Stream(core::Context::Background(), pull, sink).status.ok());
  EXPECT_TRUE(sim_->docker().HasLocalImage("tembra/redis:latest"));
}

TEST_F(SimulatorTest, PlatformsCanBeSlowOrDown) {
  StartWith({.flow_delay = 300ms, .compute_down = true});
  auto flows = net::Client::Make({.base_url = sim_->flow_url()});
  auto compute = net::Client::Make({.base_url = sim_->compute_url()});
  ASSERT_TRUE(flows.ok() && compute.ok());
  const auto start = std::chrono::steady_clock::now();
  auto found = flows->Do(core::Context::Background(), {.path = "/flows/"});
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(found->status, 200);
  // flow_delay holds every answer of the flow platform back by at least 300ms.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
  // A platform that is down closes the connection, so the request fails in transport instead of
  // returning a status.
  EXPECT_FALSE(compute->Do(core::Context::Background(), {.path = "/compute/units/x/"}).ok());
}

TEST_F(SimulatorTest, AnEnginePortInUseFailsTheStartLikeADaemon) {
  // The squatter keeps the port bound for the whole test, so the engine API cannot take it.
  auto squatter = fake::HttpServer::ListenTcp();
  StartWith({}, squatter->port());
  Create("tembra-api", {"TMB_API_SECRET_KEY_RW=s"});
  const net::Response refused = Docker(net::Method::kPost, "/containers/tembra-api/start");
  // The daemon answers the start with 500, as a real daemon does for a taken port, and the
  // container stays "created".
  EXPECT_EQ(refused.status, 500);
  EXPECT_NE(refused.body.find("port is already allocated"), std::string::npos) << refused.body;
  EXPECT_EQ(sim_->docker().GetContainer("tembra-api")->status, "created");
}

// A new engine container is one row of the catalogue: the simulator's
// registry follows it, and the script that builds the real-daemon test
// images must name exactly its images.
TEST(EngineImagesTest, SimulatorAndTestImagesFollowTheCatalogue) {
  // Collects the catalogue's (container, image) pairs in order, its set of images, and its
  // services.
  std::vector<std::pair<std::string_view, std::string_view>> catalogue;
  std::set<std::string> catalogue_images;
  std::set<std::string_view> services;
  for (const service::EngineContainer& container : service::kEngine) {
    catalogue.emplace_back(container.name, container.image);
    catalogue_images.emplace(container.image);
    services.insert(container.service);
  }
  std::vector<std::pair<std::string_view, std::string_view>> simulated;
  for (const EngineImage& image : EngineImages()) simulated.emplace_back(image.container, image.image);
  // Both order and content must match the catalogue.
  EXPECT_EQ(simulated, catalogue);
  for (std::string_view service : ServicesWithOwnStart()) {
    EXPECT_EQ(services.count(service), 1u) << "the simulator describes a service the catalogue lacks: " << service;
  }

  // The script's `image NAME ...` and `httpd_image NAME PORT` lines push
  // <registry>/tembra/NAME:latest.
  std::istringstream script(test::ReadFile(test::SourceDir() + "/tests/real_docker/engine_images.sh"));
  // Matches a line that starts with "image" or "httpd_image", then spaces, then a name followed by
  // a space. For example, "image redis ..." yields "tembra/redis:latest".
  const std::regex built(R"(^(image|httpd_image) +([^ ]+) )");
  std::multiset<std::string> script_images;
  for (std::string line; std::getline(script, line);) {
    if (std::smatch m; std::regex_search(line, m, built)) script_images.insert("tembra/" + m[2].str() + ":latest");
  }
  // A multiset, so an image the script builds twice makes the comparison fail against the
  // catalogue's set.
  EXPECT_EQ(script_images, (std::multiset<std::string>(catalogue_images.begin(), catalogue_images.end())));
}

TEST(SimulatorStartTest, RefusesFaultsThatNameNothing) {
  test::TempDir dir;
  // One fault names no container, the other an image that is not in the registry. Each must fail
  // Start.
  for (const Faults& faults : {Faults{.unhealthy = {"tembra-nope"}}, Faults{.broken_pulls = {"tembra/api:1"}}}) {
    auto started =
        Simulator::Start({.docker_socket = dir / "docker.sock", .flow_port = 0, .compute_port = 0, .faults = faults});
    EXPECT_FALSE(started.ok());
  }
}

}  // namespace
}  // namespace sim
