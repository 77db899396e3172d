/*
 * Assembles the simulated world: fake compute and flow platforms, a fake engine and a fake Docker
 * daemon on a Unix socket or on TCP. Start runs Build, which checks the requested faults against
 * the engine catalogue and creates the servers. Build then loads the seed, sets record limits,
 * request logging and faults, and gives every engine image a pull script and a health script.
 * Last, Build installs a container hook. After that, starting or stopping the tembra-api and
 * tembra-proxy containers in the daemon starts or stops the engine's API and proxy, using the
 * secret from each container's environment.
 */
#include "simulator.h"

#include <fmt/format.h>

#include <algorithm>
#include <exception>

#include "docker/catalogue.h"

namespace sim {

namespace {

// Where each engine service takes its secret from: the container that runs
// it and the environment entry the tool gives that container.
constexpr char kApiContainer[] = "tembra-api";
// Follow matches container names against kApiContainer and kProxyContainer exactly; every other
// container is ignored.
constexpr char kApiSecretKey[] = "TMB_API_SECRET_KEY_RW";
constexpr char kProxyContainer[] = "tembra-proxy";
constexpr char kProxySecretKey[] = "TMB_PROXY_SECRET_KEY_RW";

// A secret no client sends: what the engine wants when it must refuse them
// all, or when its container was given none.
constexpr char kUnknowableSecret[] = "(no secret a client can know)";

// The value of `key` in a container's environment ("KEY=value" entries of
// its create request's Env); nullopt when absent.
std::optional<std::string> EnvValue(const nlohmann::json& config, const std::string& key) {
  // An Env that is missing or not an array gives nullopt; entries that are not strings are
  // skipped.
  const auto env = config.find("Env");
  if (env == config.end() || !env->is_array()) return std::nullopt;
  std::optional<std::string> found;
  for (const auto& entry : *env) {
    if (!entry.is_string()) continue;
    const auto& text = entry.get_ref<const std::string&>();
    // The size check keeps text[key.size()] in range and rejects a bare "KEY". Requiring '=' right
    // after the key keeps "KEYX=1" from matching "KEY". "KEY=" matches and yields "".
    if (text.size() > key.size() && text.compare(0, key.size(), key) == 0 && text[key.size()] == '=') {
      found = text.substr(key.size() + 1);  // the last entry wins, as in a process's environment
    }
  }
  return found;
}

// How the container of each engine service starts in the simulated daemon,
// by service word. The containers and images themselves come from the
// catalogue; a service missing here starts with kPlainStart.
struct StartLook {
  // Matched against the service word of each catalogue container.
  std::string_view service;
  // Number of layers in the image's simulated pull.
  int layers;
  // Startup log lines; Build appends "\r\n" to each.
  std::vector<std::string_view> logs;
  // Health-check output shown when the container is marked unhealthy.
  std::string_view health_failure;
};

const std::vector<StartLook>& StartLooks() {
  // Built once, on the first call, and shared by EngineImages and ServicesWithOwnStart.
  static const std::vector<StartLook> kLooks = {
      {"redis",
       4,
       {"redis 7.2.4 starting, pid 1", "Server initialized", "Loading RDB produced by version 7.2.4",
        "Ready to accept connections tcp"},
       "Could not connect to Redis at 127.0.0.1:6379: Connection refused"},
      {"syslog",
       3,
       {"syslog-ng starting up; version='4.1.1'", "Listening on 601/udp", "syslog-ng ready"},
       "nc: connect to localhost port 601 (udp) failed: Connection refused"},
      {"api",
       5,
       {"loading configuration from /volume", "connected to redis at tembra-redis:6379",
        "watching the Docker daemon at /var/run/docker.sock", "api listening on :9103"},
       "curl: (7) Failed to connect to localhost port 9103 after 0 ms: Connection refused"},
      {"proxy",
       4,
       {"loading extensions", "connected to tembra-api:9103", "proxy listening on :80"},
       "curl: (7) Failed to connect to localhost port 80 after 0 ms: Connection refused"},
      {"storage",
       3,
       {"opening /volume", "storage listening on :9104"},
       "curl: (22) The requested URL returned error: 503"},
      {"sync",
       3,
       {"opening /volume", "at most 4 operations at once", "sync listening on :9105"},
       "curl: (22) The requested URL returned error: 503"},
      {"orchestrator",
       4,
       {"connected to tembra-api:9103", "orchestrator listening on :9107"},
       "curl: (7) Failed to connect to localhost port 9107 after 0 ms: Connection refused"},
  };
  return kLooks;
}

// Its empty service word matches no catalogue entry; EngineImages uses it only as the fallback.
const StartLook kPlainStart{"", 3, {"starting", "ready"}, "curl: (22) The requested URL returned error: 503"};

}  // namespace

const std::vector<EngineImage>& EngineImages() {
  // Built once, one entry per catalogue container in catalogue order. A service with no StartLook
  // takes kPlainStart's layers, logs and failure text.
  static const std::vector<EngineImage> kImages = [] {
    std::vector<EngineImage> images;
    for (const service::EngineContainer& container : service::kEngine) {
      const auto& looks = StartLooks();
      const auto own = std::find_if(looks.begin(), looks.end(),
                                    [&](const StartLook& look) { return look.service == container.service; });
      const StartLook& look = own == looks.end() ? kPlainStart : *own;
      images.push_back({container.name, container.image, look.layers, look.logs, look.health_failure});
    }
    return images;
  }();
  return kImages;
}

// Lists the services in StartLooks order, with no catalogue lookup.
std::vector<std::string_view> ServicesWithOwnStart() {
  std::vector<std::string_view> services;
  for (const StartLook& look : StartLooks()) services.push_back(look.service);
  return services;
}

Simulator::Simulator(Options options) : options_(std::move(options)) {}

// After the daemon, the engine goes next, then the flow and compute platforms. A member that Build
// never created is null, and resetting a null unique_ptr does nothing, so a failed Start is torn
// down the same way.
Simulator::~Simulator() {
  // The daemon first, so that no hook starts a server while the engine goes.
  docker_.reset();
  engine_.reset();
  flow_.reset();
  compute_.reset();
}

core::Result<std::unique_ptr<Simulator>> Simulator::Start(Options options) {
  std::unique_ptr<Simulator> simulator(new Simulator(std::move(options)));
  // On failure the half-built simulator is destroyed here, and only the failure is returned.
  if (auto built = simulator->Build(); !built.ok()) return built.failure();
  return simulator;
}

core::Status Simulator::Build() {
  const auto& images = EngineImages();
  const Faults& faults = options_.faults;
  // Every fault name is checked before any server is created, so a mistyped name fails without
  // opening a port. For example, an unhealthy name not in the catalogue gives "no engine container
  // is named <name>".
  for (const auto& name : faults.unhealthy) {
    if (std::none_of(images.begin(), images.end(), [&](const EngineImage& i) { return i.container == name; })) {
      return core::Fail(fmt::format("no engine container is named {}", name));
    }
  }
  for (const auto& reference : faults.broken_pulls) {
    if (std::none_of(images.begin(), images.end(), [&](const EngineImage& i) { return i.image == reference; })) {
      return core::Fail(fmt::format("no engine image is {}", reference));
    }
  }

  // Any exception from creating a server becomes a failure carrying its message. Servers already
  // created are freed with the simulator.
  try {
    compute_ = std::make_unique<fake::ComputePlatform>(options_.compute_port);
    flow_ = std::make_unique<fake::FlowPlatform>(options_.flow_port);
    engine_ = fake::Engine::Start({.api_port = -1, .proxy_port = -1, .event_pause = options_.event_pause});
    // An empty docker_socket makes the daemon listen on TCP instead of a Unix socket.
    docker_ = options_.docker_socket.empty() ? fake::DockerDaemon::StartTcp()
                                             : fake::DockerDaemon::StartUnix(options_.docker_socket);
  } catch (const std::exception& e) {
    return core::Fail(e.what());
  }
  if (auto loaded = LoadSeed(options_.seed, *flow_, *compute_); !loaded.ok()) return loaded;

  // The same record limit applies to every server, the engine included.
  for (fake::HttpServer* server : {&flow_->server(), &compute_->server(), &docker_->server()}) {
    server->SetRecordLimit(options_.kept_requests);
  }
  engine_->SetRecordLimit(options_.kept_requests);
  // With request logging on, each server's requests go to Log, tagged with the name shown in the
  // log line.
  if (options_.log_requests) {
    flow_->server().SetObserver(Observer("flow"));
    compute_->server().SetObserver(Observer("compute"));
    docker_->server().SetObserver(Observer("docker"));
    engine_->SetObservers(Observer("api"), Observer("proxy"));
  }
  flow_->SetDelay(faults.flow_delay);
  flow_->SetDown(faults.flow_down);
  compute_->SetDelay(faults.compute_delay);
  compute_->SetDown(faults.compute_down);

  // Containers without their own health script become healthy after health_delay with a single
  // "ready" log line.
  docker_->SetDefaultHealth({.statuses = {"healthy"}, .logs = {"ready\r\n"}, .verdict_after = options_.health_delay});
  for (const auto& image : images) {
    const std::string reference(image.image);
    // An image's pull is broken only when its reference is listed in broken_pulls; the earlier
    // check guarantees every listed reference exists.
    docker_->AddImage(reference,
                      fake::LayeredPullScript(reference, {.layers = image.layers,
                                                          .duration = options_.pull_time,
                                                          .broken = faults.broken_pulls.count(reference) > 0}));
    fake::HealthScript health{.statuses = {"healthy"}, .verdict_after = options_.health_delay};
    // With a terminal, as the engine containers run, a log is plain text
    // ending in "\r\n".
    for (const auto& line : image.logs) health.logs.push_back(std::string(line) + "\r\n");
    // An unhealthy container keeps its startup logs; only its status changes, and its failure text
    // is given twice as health outputs.
    if (faults.unhealthy.count(std::string(image.container)) > 0) {
      health.statuses = {"unhealthy"};
      health.outputs = {std::string(image.health_failure), std::string(image.health_failure)};
    }
    docker_->SetHealth(std::string(image.container), std::move(health));
  }
  // The hook captures this, and the destructor resets docker_ first, so the daemon is gone before
  // the members the hook uses.
  docker_->SetContainerHook([this](const fake::DockerDaemon::Container& container, fake::ContainerChange change) {
    return Follow(container, change);
  });
  return {};
}

std::optional<std::string> Simulator::Follow(const fake::DockerDaemon::Container& container,
                                             fake::ContainerChange change) {
  const bool api = container.name == kApiContainer;
  if (!api && container.name != kProxyContainer) return std::nullopt;
  const char* what = api ? "engine API" : "engine proxy";
  // Any change other than a start stops the matching engine service and logs it.
  if (change != fake::ContainerChange::kStart) {
    // A removal of a stopped container finds its service gone already.
    if (change == fake::ContainerChange::kRemove && container.status != "running") return std::nullopt;
    if (api) {
      engine_->StopApi();
    } else {
      engine_->StopProxy();
    }
    Log(fmt::format("{} stopped: the {} is down", container.name, what));
    return std::nullopt;
  }

  // A missing key, an empty value such as "TMB_API_SECRET_KEY_RW=", and the refuse_secret fault
  // all give kUnknowableSecret, so the service accepts no client.
  std::string secret = EnvValue(container.config, api ? kApiSecretKey : kProxySecretKey).value_or(kUnknowableSecret);
  if (secret.empty() || options_.faults.refuse_secret) secret = kUnknowableSecret;
  const int port = api ? options_.api_port : options_.proxy_port;
  const core::Status started = api ? engine_->StartApi(port, secret) : engine_->StartProxy(port, secret);
  // On a start failure the hook returns a message worded as a port-in-use error, naming the
  // container, its id and the port; nullopt is returned elsewhere.
  if (!started.ok()) {
    Log(fmt::format("{} cannot start: {}", container.name, started.error()));
    return fmt::format(
        "driver failed programming external connectivity on endpoint {} ({}): Bind for 0.0.0.0:{} failed: port is "
        "already allocated",
        container.name, container.id, port);
  }
  // The log line gets a suffix when refuse_secret is set, so the log shows that the service
  // refuses every secret.
  Log(fmt::format("{} started: the {} is up at {}{}", container.name, what,
                  api ? engine_->api_url() : engine_->proxy_url(),
                  options_.faults.refuse_secret ? " (refusing every secret)" : ""));
  return std::nullopt;
}

void Simulator::Log(std::string_view line) const {
  // With no log callback set, lines are dropped.
  if (options_.log) options_.log(line);
}

fake::HttpServer::Observer Simulator::Observer(std::string_view server) const {
  // The server name is copied into the closure so it outlives the caller's string_view. Status 0
  // prints as "---", and the name is padded to 7 characters, so a flow request reads like "flow
  // 200 GET /flows/".
  return [this, server = std::string(server)](const fake::HttpRequest& request, int status) {
    Log(fmt::format("{:<7} {} {} {}", server, status == 0 ? std::string("---") : std::to_string(status), request.method,
                    request.target));
  };
}

}  // namespace sim
