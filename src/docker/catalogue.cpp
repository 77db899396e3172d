/*
 * Builds a definition for each engine container and the container-create JSON body from a
 * definition. Each definition function starts from Base, which copies the row's name, service and
 * image and sets the common health timing, then adds ports, environment and mounts from the
 * settings. ByStartPosition lays the table out by start position, and StopOrder reverses that.
 * ContainerCreateBody adds the settings every container shares.
 */
#include "docker/catalogue.h"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "core/path.h"

namespace service {

namespace {

using std::chrono::seconds;

// Settings shared by every create body; the two Compose labels mark each container as a service of
// the project kComposeProject.
constexpr char kUser[] = "root";
constexpr char kAllInterfaces[] = "0.0.0.0";
constexpr char kRestartPolicy[] = "on-failure";
constexpr int kRestartRetries = 1;
constexpr char kComposeProject[] = "tembra";
constexpr char kProjectLabel[] = "com.docker.compose.project";
constexpr char kServiceLabel[] = "com.docker.compose.service";
constexpr char kWorkingDirLabel[] = "com.docker.compose.project.working_dir";

// curl -f makes an HTTP error status fail the check, and -s keeps its output quiet.
std::vector<std::string> CurlCheck(std::string_view url) { return {"CMD", "curl", "-f", "-s", std::string(url)}; }

// The usual health timing of the engine's services.
ContainerDefinition Base(const EngineContainer& self, std::vector<std::string> test, int retries = 4) {
  // The defaults are 4 s for interval, timeout and start period and 4 retries; storage passes 8
  // retries, and proxy passes 32 and then widens interval and start period.
  ContainerDefinition definition;
  definition.name = self.name;
  definition.service = self.service;
  definition.image = self.image;
  definition.health_test = std::move(test);
  definition.interval = seconds(4);
  definition.timeout = seconds(4);
  definition.start_period = seconds(4);
  definition.retries = retries;
  return definition;
}

// The Healthcheck durations of the create body are in nanoseconds: 4 s becomes 4000000000.
std::int64_t Nanoseconds(seconds duration) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(duration).count();
}

// With volume "/v" this gives "/v:/volume".
std::string Volume(const EngineSettings& settings) { return fmt::format("{}:/volume", settings.volume); }

}  // namespace

ContainerDefinition RedisDefinition(const EngineContainer& self, const EngineSettings& settings) {
  ContainerDefinition definition = Base(self, {"CMD", "redis-cli", "ping"});
  // Redis keeps its data under .qv/redis inside the host volume directory.
  definition.binds = {fmt::format("{}/.qv/redis:/bitnami/redis/data", settings.volume)};
  definition.ports = {{"6379/tcp", 6379}};
  return definition;
}

ContainerDefinition SyslogDefinition(const EngineContainer& self, const EngineSettings& /*settings*/) {
  // The check probes UDP port 601 with nc, bounded to 2 seconds, and exits 1 if the probe fails.
  ContainerDefinition definition = Base(self, {"CMD", "sh", "-c", "timeout 2 nc -vz -u localhost 601 || exit 1"});
  definition.ports = {{"601/udp", 601}};
  return definition;
}

ContainerDefinition ApiDefinition(const EngineContainer& self, const EngineSettings& settings) {
  ContainerDefinition definition = Base(self, CurlCheck("http://localhost:9103/healthcheck/"));
  // The read-write and read-only keys both carry the same engine secret.
  definition.env = {fmt::format("TMB_API_VOLUME={}", settings.volume),
                    fmt::format("TMB_API_SECRET_KEY_RW={}", settings.secret),
                    fmt::format("TMB_API_SECRET_KEY_RO={}", settings.secret)};
  // The daemon socket is mounted at /var/run/docker.sock inside the container, and the working-dir
  // label carries core::Dir of the volume path.
  definition.binds = {fmt::format("{}:/var/run/docker.sock", settings.docker_socket), Volume(settings)};
  definition.extra_labels = {{kWorkingDirLabel, core::Dir(settings.volume)}};
  definition.ports = {{"9103/tcp", 9103}};
  return definition;
}

ContainerDefinition StorageDefinition(const EngineContainer& self, const EngineSettings& settings) {
  ContainerDefinition definition = Base(self, CurlCheck("http://localhost:9104/healthcheck/"), 8);
  definition.env = {fmt::format("TMB_STORAGE_SECRET_KEY_RW={}", settings.secret),
                    fmt::format("TMB_STORAGE_SECRET_KEY_RO={}", settings.secret)};
  definition.binds = {Volume(settings)};
  definition.ports = {{"9104/tcp", 9104}};
  return definition;
}

ContainerDefinition SyncDefinition(const EngineContainer& self, const EngineSettings& settings) {
  ContainerDefinition definition = Base(self, CurlCheck("http://localhost:9105/healthcheck/"));
  definition.env = {fmt::format("TMB_SYNC_SECRET_KEY_RW={}", settings.secret),
                    fmt::format("TMB_SYNC_SECRET_KEY_RO={}", settings.secret),
                    fmt::format("TMB_SYNC_MAX_OPS={}", settings.sync_max_operations)};
  definition.binds = {Volume(settings)};
  definition.ports = {{"9105/tcp", 9105}};
  return definition;
}

ContainerDefinition OrchestratorDefinition(const EngineContainer& self, const EngineSettings& /*settings*/) {
  ContainerDefinition definition = Base(self, CurlCheck("http://localhost:9107/healthcheck/"));
  definition.ports = {{"9107/tcp", 9107}};
  return definition;
}

ContainerDefinition ProxyDefinition(const EngineContainer& self, const EngineSettings& settings) {
  // With 32 retries at 16 s, the proxy is marked unhealthy only after about 512 s of consecutive
  // failed checks past its start period.
  ContainerDefinition definition = Base(self, CurlCheck("http://localhost/healthcheck/"), 32);
  definition.interval = seconds(16);
  definition.start_period = seconds(16);
  // HTTPS counts only when kOn; it sets the environment flag to true and additionally binds port
  // 443.
  const bool https = settings.https == Https::kOn;
  definition.env = {fmt::format("TMB_PROXY_SECRET_KEY_RW={}", settings.secret),
                    fmt::format("TMB_PROXY_SECRET_KEY_RO={}", settings.secret),
                    fmt::format("TMB_PROXY_EXTENSIONS={}", settings.extensions),
                    fmt::format("TMB_PROXY_COMPUTE_UNIT_POINTER={}", settings.compute_unit_pointer),
                    fmt::format("TMB_PROXY_HTTPS={}", https ? "true" : "false")};
  definition.binds = {Volume(settings)};
  definition.ports = {{"80/tcp", 80}};
  if (https) definition.ports.emplace_back("443/tcp", 443);
  return definition;
}

namespace {

// Each row lands at the index of its start position, so the proxy (position 6) fills the last
// slot; the static_assert in the header guarantees every index is in range and every slot filled.
std::array<const EngineContainer*, kEngine.size()> ByStartPosition() {
  std::array<const EngineContainer*, kEngine.size()> order{};
  for (const EngineContainer& container : kEngine)
    order[static_cast<std::size_t>(container.start_position)] = &container;
  return order;
}

}  // namespace

std::array<const EngineContainer*, kEngine.size()> StartOrder() { return ByStartPosition(); }

// Reversing the start order makes the proxy stop first and Redis last.
std::array<const EngineContainer*, kEngine.size()> StopOrder() {
  auto order = ByStartPosition();
  std::reverse(order.begin(), order.end());
  return order;
}

// A substring match, not a match on comma-separated fields: "noproxy" counts as containing
// "proxy".
bool HasExtension(std::string_view extensions, std::string_view name) {
  return extensions.find(name) != std::string_view::npos;
}

// Rows without an extension always count; with "storage" that gives redis, syslog, api and
// storage.
bool IsChosen(const EngineContainer& container, std::string_view extensions) {
  return container.extension.empty() || HasExtension(extensions, container.extension);
}

nlohmann::json ContainerCreateBody(const ContainerDefinition& definition) {
  using nlohmann::json;

  // Extra labels are written after the Compose labels, so an extra label with the same key
  // replaces one of them.
  json labels = {{kProjectLabel, kComposeProject}, {kServiceLabel, definition.service}};
  for (const auto& [key, value] : definition.extra_labels) labels[key] = value;

  // Starting from an empty object keeps PortBindings as {} rather than null when there are no
  // ports.
  json port_bindings = json::object();
  for (const auto& [port, host_port] : definition.ports) {
    json binding = {{"HostIp", kAllInterfaces}, {"HostPort", std::to_string(host_port)}};
    port_bindings[port] = json::array({binding});
  }

  // The container is reachable on the engine network under both its name and its service word;
  // only the service word is given as a DNS name.
  json endpoint = {
      {"NetworkID", kNetworkName},
      {"Aliases", json::array({definition.name, definition.service})},
      {"DNSNames", json::array({definition.service})},
  };

  return json{
      {"User", kUser},
      {"Image", definition.image},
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

}  // namespace service
