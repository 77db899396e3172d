#pragma once
// The tool's one handle on the Docker daemon: connection and version gate,
// image pulls, the engine network, and the engine containers' lifecycle.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core/context.h"
#include "core/message.h"
#include "core/status.h"
#include "docker/catalogue.h"
#include "net/http_client.h"

namespace service {

/// The Docker Engine API version the client speaks; also the oldest daemon
/// API it accepts.
inline constexpr char kDockerApiVersion[] = "1.44";

/// The pacing of StartContainer's health wait.
struct HealthWait {
  std::chrono::milliseconds first_wait{1000};
  std::chrono::milliseconds poll_interval{500};
  int polls = 300;
};

/// Where MakeDockerService finds the daemon, and how long StartContainer
/// waits for health.
struct DockerOptions {
  /// DOCKER_HOST; unset or empty means the local default daemon.
  std::optional<std::string> docker_host;
  HealthWait health;
};

/// Every operation sends its requests under the context it is given and
/// returns the error and hints the user is shown. A DockerService holds no
/// state between calls and is used by one thread at a time; the message
/// sinks are called on that thread.
class DockerService {
 public:
  /// Pulls `image` ("tembra/redis:latest"), reporting the average download
  /// and extraction percentages of its layers through `on_message` on the
  /// calling thread, at most once per piece of the stream received.
  /// Succeeds only when the daemon's progress stream ends cleanly and
  /// reports no failure.
  [[nodiscard]] core::Status PullImage(const core::Context& ctx, const std::string& image,
                                       const core::MessageSink& on_message) const;

  /// Creates the engine network, or accepts the one that already exists.
  [[nodiscard]] core::Status CreateNetwork(const core::Context& ctx) const;

  /// Sends one create request for the container `definition` describes (see
  /// catalogue.h). A refusal (the name in use, a missing image, ...) comes
  /// with the hint that sends the user to `down`.
  [[nodiscard]] core::Status CreateContainer(const core::Context& ctx, const ContainerDefinition& definition) const;

  /// Starts the container `name` and waits for its health verdict: after
  /// the first wait, up to `polls` rounds of reading the last log line
  /// (reported through `on_message` in pieces of at most 1024 bytes) and
  /// inspecting the container, `poll_interval` apart. The waits run their
  /// full length even when the context ends; the requests then fail at once
  /// and only use up the polls.
  [[nodiscard]] core::Status StartContainer(const core::Context& ctx, const std::string& name,
                                            const core::MessageSink& on_message) const;
  /// Stops the container `name` with SIGTERM and the daemon's own time-out.
  [[nodiscard]] core::Status StopContainer(const core::Context& ctx, const std::string& name) const;
  /// Removes the container `name`, running or not.
  [[nodiscard]] core::Status RemoveContainer(const core::Context& ctx, const std::string& name) const;

  /// The daemon's control socket as its containers see it.
  [[nodiscard]] const std::string& host() const { return host_; }
  /// The daemon's operating system and architecture ("Os", "Arch").
  [[nodiscard]] const std::string& serverOs() const { return server_os_; }
  [[nodiscard]] const std::string& serverArch() const { return server_arch_; }

 private:
  friend core::Result<DockerService> MakeDockerService(const core::Context& ctx, const DockerOptions& options,
                                                       std::string_view search_path);
  DockerService(net::Client client, std::string host, std::string server_os, std::string server_arch,
                HealthWait health);

  /// Sends `request`; an answer other than 2xx becomes the daemon's error.
  core::Result<net::Response> Call(const core::Context& ctx, const net::Request& request,
                                   std::string_view no_body_reason = {}) const;

  net::Client client_;
  std::string host_;
  std::string server_os_;
  std::string server_arch_;
  HealthWait health_;
};

/// Connects to the daemon that `options.docker_host` names (DOCKER_HOST, or
/// the local default), refuses a daemon whose API is older than 1.44, checks
/// that Docker Compose is installed on `search_path` (PATH), and returns the
/// service. The context bounds the version request. Each failure comes with
/// the user's hints.
[[nodiscard]] core::Result<DockerService> MakeDockerService(const core::Context& ctx, const DockerOptions& options,
                                                            std::string_view search_path);

}  // namespace service
