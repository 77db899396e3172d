#pragma once
// The engine containers as `up` and `down` show them: one step per
// container, with its label, the extension that adds it, and its limits.

#include <array>
#include <chrono>
#include <string_view>

namespace cmd {

struct EngineStep {
  std::string_view label;      // "Redis Server"
  std::string_view extension;  // the extension that adds the step; empty: always
  std::string_view container;  // "tembra-redis"
  std::string_view image;      // "tembra/redis:latest"
  std::chrono::seconds pull_timeout;
  std::chrono::seconds start_timeout;
};

inline constexpr std::string_view kProxyExtension = "proxy";
inline constexpr char kDefaultExtensions[] = "proxy,storage,sync,orchestrator";

inline constexpr EngineStep kRedisStep{
    "Redis Server", "", "tembra-redis", "tembra/redis:latest", std::chrono::seconds(300), std::chrono::seconds(30)};
inline constexpr EngineStep kSyslogStep{
    "Syslog Server", "", "tembra-syslog", "tembra/syslog:latest", std::chrono::seconds(60), std::chrono::seconds(30)};
inline constexpr EngineStep kApiStep{
    "Api Core", "", "tembra-api", "tembra/api:latest", std::chrono::seconds(180), std::chrono::seconds(30)};
inline constexpr EngineStep kProxyStep{"Proxy Extension",        "proxy",
                                       "tembra-proxy",           "tembra/ext-proxy:latest",
                                       std::chrono::seconds(90), std::chrono::seconds(120)};
inline constexpr EngineStep kStorageStep{"Storage Extension",      "storage",
                                         "tembra-storage",         "tembra/ext-storage:latest",
                                         std::chrono::seconds(90), std::chrono::seconds(30)};
inline constexpr EngineStep kSyncStep{
    "Sync Extension",        "sync", "tembra-sync", "tembra/ext-sync:latest", std::chrono::seconds(90),
    std::chrono::seconds(30)};
inline constexpr EngineStep kOrchestratorStep{"Orchestrator Extension", "orchestrator",
                                              "tembra-orchestrator",    "tembra/ext-orchestrator:latest",
                                              std::chrono::seconds(90), std::chrono::seconds(30)};

/// Images are pulled in this order: the proxy fourth.
inline constexpr std::array<const EngineStep*, 7> kPullOrder{
    &kRedisStep, &kSyslogStep, &kApiStep, &kProxyStep, &kStorageStep, &kSyncStep, &kOrchestratorStep};
/// Containers start in this order: the proxy last.
inline constexpr std::array<const EngineStep*, 7> kStartOrder{
    &kRedisStep, &kSyslogStep, &kApiStep, &kStorageStep, &kSyncStep, &kOrchestratorStep, &kProxyStep};
/// Containers stop and go in the reverse of the start order.
inline constexpr std::array<const EngineStep*, 7> kStopOrder{&kProxyStep, &kOrchestratorStep, &kSyncStep, &kStorageStep,
                                                             &kApiStep,   &kSyslogStep,       &kRedisStep};

/// An extension counts as chosen when its name occurs anywhere in the
/// comma-separated `extensions` text ("noproxy" contains "proxy").
[[nodiscard]] inline bool HasExtension(std::string_view extensions, std::string_view name) {
  return extensions.find(name) != std::string_view::npos;
}
[[nodiscard]] inline bool IsChosen(const EngineStep& step, std::string_view extensions) {
  return step.extension.empty() || HasExtension(extensions, step.extension);
}

}  // namespace cmd
