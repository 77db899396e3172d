#pragma once
// The simulated world of tembra-sim: every peer of the tool on one machine,
// made of the fakes in sim/fakes.
//
// - A Docker daemon on a Unix socket with the seven engine images in its
//   registry. Pulls stream layered progress over about `pull_time`; started
//   containers turn healthy `health_delay` after they start, showing a few
//   plausible log lines on the way.
// - The engine: when the container "tembra-api" starts, the engine's HTTP
//   API and realtime socket come up on 127.0.0.1:`api_port` and require the
//   secret that container was given (TMB_API_SECRET_KEY_RW); when
//   "tembra-proxy" starts, the proxy comes up on 127.0.0.1:`proxy_port` with
//   that container's secret (TMB_PROXY_SECRET_KEY_RW). Each goes away when
//   its container stops or is removed; the projects stay, as on the
//   engine's volume.
// - The flow platform and the compute platform on 127.0.0.1 at their ports,
//   under "/api", holding the seed.
//
// Nothing keeps a record of requests (the fakes' records are switched off),
// so memory stays flat however long it runs.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/status.h"
#include "fakes/compute_platform.h"
#include "fakes/docker_daemon.h"
#include "fakes/engine.h"
#include "fakes/flow_platform.h"
#include "seed.h"

namespace sim {

/// Faults the simulated world shows on request.
struct Faults {
  /// The engine API and proxy refuse every secret (401).
  bool refuse_secret = false;
  /// Containers, by name ("tembra-api"), that turn unhealthy instead of
  /// healthy.
  std::set<std::string> unhealthy{};
  /// Images, as references ("tembra/api:latest"), whose pull stream breaks
  /// off halfway.
  std::set<std::string> broken_pulls{};
  /// Every answer of a platform waits this long first.
  std::chrono::milliseconds flow_delay{0};
  std::chrono::milliseconds compute_delay{0};
  /// A platform that closes every connection without an answer.
  bool flow_down = false;
  bool compute_down = false;
};

struct Options {
  /// Where the Docker daemon listens; any file there is replaced. Empty:
  /// on 127.0.0.1 at a free port.
  std::string docker_socket;
  /// Ports on 127.0.0.1; 0 picks a free one.
  int flow_port = 18082;
  int compute_port = 18081;
  int api_port = 9103;
  int proxy_port = 80;
  /// The seed, read by ParseSeed.
  Seed seed;
  std::chrono::milliseconds health_delay{1500};
  std::chrono::milliseconds pull_time{1500};
  /// The engine's pause after each event it pushes.
  std::chrono::milliseconds event_pause{150};
  Faults faults{};
  /// Requests each server keeps a record of (0: none), for tests.
  std::size_t kept_requests = 0;
  /// Told, from any thread, of what happens: the engine API or proxy coming
  /// and going, and with `log_requests` every request with its status. One
  /// line each, without a line break. Null: nobody.
  std::function<void(std::string_view)> log{};
  bool log_requests = false;
};

/// The engine images in the simulated registry: one for each container of
/// the catalogue (service::kEngine), in its order.
struct EngineImage {
  std::string_view container;  // "tembra-redis"
  std::string_view image;      // "tembra/redis:latest"
  int layers;
  /// What its last log line reads while it starts, in order.
  std::vector<std::string_view> logs;
  /// What its failing health check prints.
  std::string_view health_failure;
};
[[nodiscard]] const std::vector<EngineImage>& EngineImages();
/// The services whose containers start with logs of their own; the others
/// show a plain "starting", "ready".
[[nodiscard]] std::vector<std::string_view> ServicesWithOwnStart();

/// Threads: the servers run their own threads; the accessors may be used
/// from any thread while the simulator lives.
class Simulator {
 public:
  /// Starts every server. Fails when a port or the socket cannot be bound,
  /// the seed does not load or a fault names an unknown container or image.
  [[nodiscard]] static core::Result<std::unique_ptr<Simulator>> Start(Options options);
  /// Stops every server: closes all connections and joins every thread.
  ~Simulator();
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  /// "unix://<socket>": the DOCKER_HOST that reaches the daemon.
  [[nodiscard]] std::string docker_host() const { return docker_->host(); }
  /// "http://127.0.0.1:<port>/api".
  [[nodiscard]] std::string flow_url() const { return flow_->url(); }
  [[nodiscard]] std::string compute_url() const { return compute_->url(); }
  [[nodiscard]] const Identity& identity() const { return options_.seed.identity; }

  fake::DockerDaemon& docker() { return *docker_; }
  fake::Engine& engine() { return *engine_; }
  fake::FlowPlatform& flow_platform() { return *flow_; }
  fake::ComputePlatform& compute_platform() { return *compute_; }

 private:
  explicit Simulator(Options options);
  [[nodiscard]] core::Status Build();
  // The Docker daemon's container hook: the engine follows its containers.
  std::optional<std::string> Follow(const fake::DockerDaemon::Container& container, fake::ContainerChange change);
  void Log(std::string_view line) const;
  fake::HttpServer::Observer Observer(std::string_view server) const;

  const Options options_;
  // Stopped in reverse: the daemon first, so that no hook runs while the
  // engine goes.
  std::unique_ptr<fake::ComputePlatform> compute_;
  std::unique_ptr<fake::FlowPlatform> flow_;
  std::unique_ptr<fake::Engine> engine_;
  std::unique_ptr<fake::DockerDaemon> docker_;
};

}  // namespace sim
