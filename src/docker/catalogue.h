#pragma once
// The seven containers of the local engine, in one table: for each, the step
// label `up` and `down` show, the extension that adds it, its name, service
// word and image, the limits of its pull and start steps, where it comes in
// the start order, and the function that builds its definition (ports,
// environment, mounts, labels and health check).

#include <array>
#include <chrono>
#include <cstddef>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace service {

/// The private network every engine container joins.
inline constexpr char kNetworkName[] = "tembra-network";
inline constexpr char kNetworkDriver[] = "bridge";

/// The extensions `up` starts when none are named.
inline constexpr char kDefaultExtensions[] = "proxy,storage,sync,orchestrator";
/// The extension without which no compute unit can be used.
inline constexpr char kProxyExtension[] = "proxy";

enum class Https { kOff, kOn };

/// What the containers are made from, as `up` settled it.
struct EngineSettings {
  std::string volume;                // the host directory mounted as /volume
  std::string secret;                // the engine secret, in clear
  std::string docker_socket;         // the daemon's socket as its containers see it
  std::string extensions;            // the comma-separated extension list
  std::string compute_unit_pointer;  // empty without a compute unit
  Https https = Https::kOff;
  int sync_max_operations = 0;
};

struct EngineContainer;

/// Everything that differs between the engine containers; the settings they
/// share are added by ContainerCreateBody.
struct ContainerDefinition {
  std::string_view name;                 // "tembra-redis"
  std::string_view service;              // "redis"
  std::string_view image;                // "tembra/redis:latest"
  std::vector<std::string> health_test;  // exec form: begins with "CMD"
  std::chrono::seconds interval{0};
  std::chrono::seconds timeout{0};
  std::chrono::seconds start_period{0};
  int retries = 0;
  std::vector<std::string> env;    // "NAME=value", in order
  std::vector<std::string> binds;  // "source:target", in order
  std::map<std::string, std::string> extra_labels;
  std::vector<std::pair<std::string, int>> ports;  // "6379/tcp" bound to that host port
};

/// One engine container.
struct EngineContainer {
  std::string_view label;      // "Redis Server": the name of its steps in `up` and `down`
  std::string_view extension;  // the extension that adds it; empty: always part of the engine
  std::string_view name;       // "tembra-redis"
  std::string_view service;    // "redis"
  std::string_view image;      // "tembra/redis:latest"
  std::chrono::seconds pull_limit;
  std::chrono::seconds start_limit;
  int start_position;  // 0 starts first; `down` stops and removes in the reverse order
  ContainerDefinition (*define)(const EngineContainer& self, const EngineSettings& settings);
};

ContainerDefinition RedisDefinition(const EngineContainer& self, const EngineSettings& settings);
ContainerDefinition SyslogDefinition(const EngineContainer& self, const EngineSettings& settings);
ContainerDefinition ApiDefinition(const EngineContainer& self, const EngineSettings& settings);
ContainerDefinition ProxyDefinition(const EngineContainer& self, const EngineSettings& settings);
ContainerDefinition StorageDefinition(const EngineContainer& self, const EngineSettings& settings);
ContainerDefinition SyncDefinition(const EngineContainer& self, const EngineSettings& settings);
ContainerDefinition OrchestratorDefinition(const EngineContainer& self, const EngineSettings& settings);

/// The engine, in the order in which `up` pulls the images: the proxy is
/// pulled fourth but started last.
inline constexpr std::array<EngineContainer, 7> kEngine{{
    {"Redis Server", "", "tembra-redis", "redis", "tembra/redis:latest", std::chrono::seconds(300),
     std::chrono::seconds(30), 0, RedisDefinition},
    {"Syslog Server", "", "tembra-syslog", "syslog", "tembra/syslog:latest", std::chrono::seconds(60),
     std::chrono::seconds(30), 1, SyslogDefinition},
    {"Api Core", "", "tembra-api", "api", "tembra/api:latest", std::chrono::seconds(180), std::chrono::seconds(30), 2,
     ApiDefinition},
    {"Proxy Extension", "proxy", "tembra-proxy", "proxy", "tembra/ext-proxy:latest", std::chrono::seconds(90),
     std::chrono::seconds(120), 6, ProxyDefinition},
    {"Storage Extension", "storage", "tembra-storage", "storage", "tembra/ext-storage:latest", std::chrono::seconds(90),
     std::chrono::seconds(30), 3, StorageDefinition},
    {"Sync Extension", "sync", "tembra-sync", "sync", "tembra/ext-sync:latest", std::chrono::seconds(90),
     std::chrono::seconds(30), 4, SyncDefinition},
    {"Orchestrator Extension", "orchestrator", "tembra-orchestrator", "orchestrator", "tembra/ext-orchestrator:latest",
     std::chrono::seconds(90), std::chrono::seconds(30), 5, OrchestratorDefinition},
}};

/// True when the start positions of `engine` are 0 to N - 1, each held by
/// one container: the start order then has a place for every container and
/// a container for every place.
template <std::size_t N>
[[nodiscard]] constexpr bool StartPositionsAreAnOrder(const std::array<EngineContainer, N>& engine) {
  std::array<bool, N> taken{};
  for (const EngineContainer& container : engine) {
    if (container.start_position < 0 || static_cast<std::size_t>(container.start_position) >= N) return false;
    if (taken[static_cast<std::size_t>(container.start_position)]) return false;
    taken[static_cast<std::size_t>(container.start_position)] = true;
  }
  return true;
}
static_assert(StartPositionsAreAnOrder(kEngine),
              "each engine container needs a start position of its own, from 0 to the number of containers - 1");

/// The containers in the order in which `up` starts them.
[[nodiscard]] std::array<const EngineContainer*, kEngine.size()> StartOrder();
/// The containers in the order in which `down` stops and removes them: the
/// reverse of the start order.
[[nodiscard]] std::array<const EngineContainer*, kEngine.size()> StopOrder();

/// An extension counts as chosen when its name occurs anywhere in the
/// comma-separated `extensions` text ("noproxy" contains "proxy").
[[nodiscard]] bool HasExtension(std::string_view extensions, std::string_view name);
/// True when `container` is part of an engine with `extensions`.
[[nodiscard]] bool IsChosen(const EngineContainer& container, std::string_view extensions);

/// The body of the container-create request (Docker Engine API 1.44) for
/// `definition` with the settings all engine containers share: user root, a
/// terminal, nothing attached, restart on failure once, the Compose labels,
/// every port bound on 0.0.0.0, and one endpoint on the engine network.
[[nodiscard]] nlohmann::json ContainerCreateBody(const ContainerDefinition& definition);

}  // namespace service
