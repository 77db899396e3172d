#pragma once
// The seven containers of the local engine: names, images, ports,
// environment, mounts, labels, network membership and health checks.

#include <array>
#include <chrono>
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

/// A container's fixed name, its service word and its image.
struct EngineContainer {
  std::string_view name;
  std::string_view service;
  std::string_view image;
};

inline constexpr EngineContainer kRedisContainer{"tembra-redis", "redis", "tembra/redis:latest"};
inline constexpr EngineContainer kSyslogContainer{"tembra-syslog", "syslog", "tembra/syslog:latest"};
inline constexpr EngineContainer kApiContainer{"tembra-api", "api", "tembra/api:latest"};
inline constexpr EngineContainer kProxyContainer{"tembra-proxy", "proxy", "tembra/ext-proxy:latest"};
inline constexpr EngineContainer kStorageContainer{"tembra-storage", "storage", "tembra/ext-storage:latest"};
inline constexpr EngineContainer kSyncContainer{"tembra-sync", "sync", "tembra/ext-sync:latest"};
inline constexpr EngineContainer kOrchestratorContainer{"tembra-orchestrator", "orchestrator",
                                                        "tembra/ext-orchestrator:latest"};

/// All seven, in the order in which `up` pulls their images.
inline constexpr std::array<EngineContainer, 7> kEngineContainers{
    kRedisContainer,   kSyslogContainer, kApiContainer,          kProxyContainer,
    kStorageContainer, kSyncContainer,   kOrchestratorContainer,
};

enum class Https { kOff, kOn };

/// Everything that differs between the engine containers; the settings they
/// share are added by ContainerCreateBody.
struct ContainerDefinition {
  EngineContainer container;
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

[[nodiscard]] ContainerDefinition RedisDefinition(std::string_view volume);
[[nodiscard]] ContainerDefinition SyslogDefinition();
/// `docker_socket` is the daemon's socket as its containers see it.
[[nodiscard]] ContainerDefinition ApiDefinition(std::string_view volume, std::string_view secret,
                                                std::string_view docker_socket);
[[nodiscard]] ContainerDefinition StorageDefinition(std::string_view volume, std::string_view secret);
[[nodiscard]] ContainerDefinition SyncDefinition(std::string_view volume, std::string_view secret,
                                                 int max_ops);
[[nodiscard]] ContainerDefinition OrchestratorDefinition();
[[nodiscard]] ContainerDefinition ProxyDefinition(std::string_view volume, std::string_view secret,
                                                  std::string_view extensions,
                                                  std::string_view compute_unit_pointer, Https https);

/// The body of the container-create request (Docker Engine API 1.44) for
/// `definition` with the settings all engine containers share: user root, a
/// terminal, nothing attached, restart on failure once, the Compose labels,
/// every port bound on 0.0.0.0, and one endpoint on the engine network.
[[nodiscard]] nlohmann::json ContainerCreateBody(const ContainerDefinition& definition);

/// `path` in its shortest equivalent form: repeated "/" collapsed, "." and
/// ".." resolved, no trailing "/" except for the root; "" gives ".".
[[nodiscard]] std::string CleanPath(std::string_view path);
/// The directory part of `path`: everything before its last "/", cleaned;
/// "." when it has no "/".
[[nodiscard]] std::string ParentDirectory(std::string_view path);

}  // namespace service
