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
#include "net/reply.h"

namespace service {

/// The Docker Engine API version the client speaks; also the oldest daemon
/// API it accepts.
inline constexpr char kDockerApiVersion[] = "1.44";

/// How long the version request of MakeDockerService may take. A daemon that
/// is alive answers it at once, busy or not; one that accepted the
/// connection and stays silent this long is stuck, and the user hears so.
inline constexpr std::chrono::seconds kDockerVersionLimit{10};
/// How long any other request without a limit of its own may take: network
/// and container create, start, inspect and remove are local work that a
/// daemon finishes within seconds even on a loaded machine. up's steps bound
/// most of them more tightly through their deadlines; down's steps have none.
inline constexpr std::chrono::seconds kDockerRequestLimit{30};
/// How long a daemon waits for a container to stop before it kills it, when
/// neither the request nor the container sets a time (the engine's set none).
inline constexpr std::chrono::seconds kDaemonStopTimeout{10};
/// How long a stop request may take: the daemon answers only once the
/// container has stopped, which may be after its whole stop time-out and
/// the kill that follows.
inline constexpr std::chrono::seconds kDockerStopLimit = kDaemonStopTimeout + kDockerRequestLimit;
/// How long a streamed answer (the progress of a pull, a container's log)
/// may stall before its request ends. These have no overall limit: a pull
/// of a large image takes minutes, bounded by up's step deadlines, while
/// the daemon writes progress every fraction of a second as long as layers
/// move; a minute without a byte means the pull or the daemon is stuck.
inline constexpr std::chrono::seconds kDockerStreamIdleLimit{60};

/// The time limits of the requests to the daemon, on top of the context of
/// each operation. A limit that runs out fails the request as the transport
/// does ("<METHOD> <url>: Operation timed out after ..." or "... Operation
/// too slow ..."), and the operation reports it as any failed request.
struct DockerLimits {
  std::chrono::milliseconds version{kDockerVersionLimit};
  std::chrono::milliseconds request{kDockerRequestLimit};
  std::chrono::milliseconds stop{kDockerStopLimit};
  /// Whole seconds: the transport measures stalls in seconds.
  std::chrono::seconds stream_idle{kDockerStreamIdleLimit};
};

/// The pacing of StartContainer's health wait.
struct HealthWait {
  std::chrono::milliseconds first_wait{1000};
  std::chrono::milliseconds poll_interval{500};
  int polls = 300;
};

/// Where MakeDockerService finds the daemon, how long its requests may take
/// and how long StartContainer waits for health.
struct DockerOptions {
  /// DOCKER_HOST; unset or empty means the local default daemon.
  std::optional<std::string> docker_host;
  HealthWait health;
  DockerLimits limits;
};

/// Every operation sends its requests under the context it is given and the
/// limits of DockerLimits, so none waits on a silent daemon for ever, and
/// returns the error and hints the user is shown. A DockerService holds no
/// state between calls and is used by one thread at a time; the message
/// sinks are called on that thread.
class DockerService {
 public:
  /// Pulls `image` ("tembra/redis:latest"), reporting the average download
  /// and extraction percentages of its layers through `on_message` on the
  /// calling thread, at most once per piece of the stream received.
  /// Succeeds only when the daemon's progress stream ends cleanly and
  /// reports no failure. The pull has no overall limit but the context's;
  /// a stream that stalls for the idle limit fails it.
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
  /// and only use up the polls, as do a log stream that stalls for the idle
  /// limit and an inspection that runs out of its limit.
  [[nodiscard]] core::Status StartContainer(const core::Context& ctx, const std::string& name,
                                            const core::MessageSink& on_message) const;
  /// Stops the container `name` with SIGTERM and the daemon's own time-out,
  /// under the stop limit, which leaves room for that time-out.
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
  DockerService(net::Client client, std::string host, std::string server_os, std::string server_arch, HealthWait health,
                DockerLimits limits);

  /// Sends `request` and judges the answer (net::JudgeReply): a refusal is
  /// the daemon's error (DaemonRefusal), and every failure, answered or
  /// not, carries `hints`. A 2xx body (but 204) goes to `decode`, and is not
  /// read without one.
  [[nodiscard]] core::Status Call(const core::Context& ctx, const net::Request& request, core::Hints hints,
                                  std::string_view no_body_reason = {},
                                  const net::ReplyDecoder& decode = nullptr) const;

  net::Client client_;
  std::string host_;
  std::string server_os_;
  std::string server_arch_;
  HealthWait health_;
  DockerLimits limits_;
};

/// Connects to the daemon that `options.docker_host` names (DOCKER_HOST, or
/// the local default), refuses a daemon whose API is older than 1.44, checks
/// that Docker Compose is installed on `search_path` (PATH), and returns the
/// service. The context and the version limit bound the version request; a
/// daemon that does not answer in time fails as an unreachable one. Each
/// failure comes with the user's hints.
[[nodiscard]] core::Result<DockerService> MakeDockerService(const core::Context& ctx, const DockerOptions& options,
                                                            std::string_view search_path);

}  // namespace service
