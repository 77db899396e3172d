#include "docker/catalogue.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

namespace service {

namespace {

using std::chrono::seconds;

constexpr char kUser[] = "root";
constexpr char kAllInterfaces[] = "0.0.0.0";
constexpr char kRestartPolicy[] = "on-failure";
constexpr int kRestartRetries = 1;
constexpr char kComposeProject[] = "tembra";
constexpr char kProjectLabel[] = "com.docker.compose.project";
constexpr char kServiceLabel[] = "com.docker.compose.service";
constexpr char kWorkingDirLabel[] = "com.docker.compose.project.working_dir";

std::vector<std::string> CurlCheck(std::string_view url) {
  return {"CMD", "curl", "-f", "-s", std::string(url)};
}

// The usual health timing of the engine's services.
ContainerDefinition Base(const EngineContainer& container, std::vector<std::string> test, int retries = 4) {
  ContainerDefinition definition;
  definition.container = container;
  definition.health_test = std::move(test);
  definition.interval = seconds(4);
  definition.timeout = seconds(4);
  definition.start_period = seconds(4);
  definition.retries = retries;
  return definition;
}

std::int64_t Nanoseconds(seconds duration) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(duration).count();
}

}  // namespace

ContainerDefinition RedisDefinition(std::string_view volume) {
  ContainerDefinition definition = Base(kRedisContainer, {"CMD", "redis-cli", "ping"});
  definition.binds = {fmt::format("{}/.qv/redis:/bitnami/redis/data", volume)};
  definition.ports = {{"6379/tcp", 6379}};
  return definition;
}

ContainerDefinition SyslogDefinition() {
  ContainerDefinition definition =
      Base(kSyslogContainer, {"CMD", "sh", "-c", "timeout 2 nc -vz -u localhost 601 || exit 1"});
  definition.ports = {{"601/udp", 601}};
  return definition;
}

ContainerDefinition ApiDefinition(std::string_view volume, std::string_view secret,
                                  std::string_view docker_socket) {
  ContainerDefinition definition = Base(kApiContainer, CurlCheck("http://localhost:9103/healthcheck/"));
  definition.env = {fmt::format("TMB_API_VOLUME={}", volume), fmt::format("TMB_API_SECRET_KEY_RW={}", secret),
                    fmt::format("TMB_API_SECRET_KEY_RO={}", secret)};
  definition.binds = {fmt::format("{}:/var/run/docker.sock", docker_socket),
                      fmt::format("{}:/volume", volume)};
  definition.extra_labels = {{kWorkingDirLabel, ParentDirectory(volume)}};
  definition.ports = {{"9103/tcp", 9103}};
  return definition;
}

ContainerDefinition StorageDefinition(std::string_view volume, std::string_view secret) {
  ContainerDefinition definition =
      Base(kStorageContainer, CurlCheck("http://localhost:9104/healthcheck/"), 8);
  definition.env = {fmt::format("TMB_STORAGE_SECRET_KEY_RW={}", secret),
                    fmt::format("TMB_STORAGE_SECRET_KEY_RO={}", secret)};
  definition.binds = {fmt::format("{}:/volume", volume)};
  definition.ports = {{"9104/tcp", 9104}};
  return definition;
}

ContainerDefinition SyncDefinition(std::string_view volume, std::string_view secret, int max_ops) {
  ContainerDefinition definition = Base(kSyncContainer, CurlCheck("http://localhost:9105/healthcheck/"));
  definition.env = {fmt::format("TMB_SYNC_SECRET_KEY_RW={}", secret),
                    fmt::format("TMB_SYNC_SECRET_KEY_RO={}", secret),
                    fmt::format("TMB_SYNC_MAX_OPS={}", max_ops)};
  definition.binds = {fmt::format("{}:/volume", volume)};
  definition.ports = {{"9105/tcp", 9105}};
  return definition;
}

ContainerDefinition OrchestratorDefinition() {
  ContainerDefinition definition =
      Base(kOrchestratorContainer, CurlCheck("http://localhost:9107/healthcheck/"));
  definition.ports = {{"9107/tcp", 9107}};
  return definition;
}

ContainerDefinition ProxyDefinition(std::string_view volume, std::string_view secret,
                                    std::string_view extensions, std::string_view compute_unit_pointer,
                                    Https https) {
  ContainerDefinition definition = Base(kProxyContainer, CurlCheck("http://localhost/healthcheck/"), 32);
  definition.interval = seconds(16);
  definition.start_period = seconds(16);
  definition.env = {fmt::format("TMB_PROXY_SECRET_KEY_RW={}", secret),
                    fmt::format("TMB_PROXY_SECRET_KEY_RO={}", secret),
                    fmt::format("TMB_PROXY_EXTENSIONS={}", extensions),
                    fmt::format("TMB_PROXY_COMPUTE_UNIT_POINTER={}", compute_unit_pointer),
                    fmt::format("TMB_PROXY_HTTPS={}", https == Https::kOn ? "true" : "false")};
  definition.binds = {fmt::format("{}:/volume", volume)};
  definition.ports = {{"80/tcp", 80}};
  if (https == Https::kOn) definition.ports.emplace_back("443/tcp", 443);
  return definition;
}

nlohmann::json ContainerCreateBody(const ContainerDefinition& definition) {
  using nlohmann::json;
  const EngineContainer& container = definition.container;

  json labels = {{kProjectLabel, kComposeProject}, {kServiceLabel, container.service}};
  for (const auto& [key, value] : definition.extra_labels) labels[key] = value;

  json port_bindings = json::object();
  for (const auto& [port, host_port] : definition.ports) {
    json binding = {{"HostIp", kAllInterfaces}, {"HostPort", std::to_string(host_port)}};
    port_bindings[port] = json::array({binding});
  }

  json endpoint = {
      {"NetworkID", kNetworkName},
      {"Aliases", json::array({container.name, container.service})},
      {"DNSNames", json::array({container.service})},
  };

  return json{
      {"User", kUser},
      {"Image", container.image},
      {"Tty", true},
      {"OpenStdin", false},
      {"StdinOnce", false},
      {"AttachStdin", false},
      {"AttachStdout", false},
      {"AttachStderr", false},
      {"Env", definition.env},
      {"Labels", labels},
      {"Healthcheck",
       {
           {"Test", definition.health_test},
           {"Interval", Nanoseconds(definition.interval)},
           {"Timeout", Nanoseconds(definition.timeout)},
           {"StartPeriod", Nanoseconds(definition.start_period)},
           {"Retries", definition.retries},
       }},
      {"HostConfig",
       {
           {"Binds", definition.binds},
           {"RestartPolicy", {{"Name", kRestartPolicy}, {"MaximumRetryCount", kRestartRetries}}},
           {"PortBindings", port_bindings},
       }},
      {"NetworkingConfig", {{"EndpointsConfig", {{kNetworkName, endpoint}}}}},
  };
}

std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::vector<std::string_view> parts;
  std::size_t dotdots = 0;  // leading ".." of a relative path, kept
  while (!path.empty()) {
    const auto slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (parts.size() > dotdots) {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
        ++dotdots;
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out = rooted ? "/" : "";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '/';
    out += parts[i];
  }
  return out.empty() ? "." : out;
}

std::string ParentDirectory(std::string_view path) {
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  return CleanPath(path.substr(0, slash + 1));
}

}  // namespace service
