#pragma once
// A real Docker daemon for end-to-end tests: Debian's dockerd with its own
// data root, exec root and sockets under one directory, in a PID and mount
// namespace of its own inside the caller's network namespace (so its
// bridges, iptables rules and published ports stay there, its mounts vanish
// with it, and /var/run/docker.sock is its own socket), with a local
// registry (Debian's docker-registry) as its mirror, and a translator that
// gives it the API 1.44 face the tool requires.
//
// Every process it starts is stopped by Stop or the destructor, and dies
// with the test process however that ends (parent-death signals; when the
// daemon, PID 1 of its namespace, dies, the kernel kills the rest).
//
// Threads: one owner thread; the translator runs threads of its own.

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "core/status.h"
#include "real_docker/version_translator.h"
#include "support/test_support.h"

namespace test {

class RealDocker {
 public:
  /// What this machine lacks to run a daemon (not root, no dockerd), or
  /// empty.
  [[nodiscard]] static std::string Missing();

  /// Keeps everything under `dir`, which must exist.
  explicit RealDocker(std::string dir);
  /// Stop.
  ~RealDocker();
  RealDocker(const RealDocker&) = delete;
  RealDocker& operator=(const RealDocker&) = delete;

  /// Starts the registry, the daemon and the translator, and waits (at most
  /// a minute) until the daemon answers. Call in the network namespace the
  /// tool will use, before other threads start. On failure, daemon_failed()
  /// tells whether the daemon itself ended (this machine cannot run it) and
  /// the error holds the end of its log.
  [[nodiscard]] core::Status Start();
  [[nodiscard]] bool daemon_failed() const { return daemon_failed_; }

  /// The DOCKER_HOST of the translator (API 1.44), for the tool.
  [[nodiscard]] std::string host() const;
  /// The DOCKER_HOST of the daemon itself (API 1.41), for the Docker CLI.
  [[nodiscard]] std::string daemon_host() const { return "unix://" + daemon_socket_; }
  /// The registry the daemon uses as its mirror: "127.0.0.1:5000".
  [[nodiscard]] static std::string registry() { return "127.0.0.1:5000"; }

  /// Runs Debian's Docker CLI against the daemon itself.
  [[nodiscard]] RunResult Docker(const std::vector<std::string>& args) const;
  /// The daemon's mounts (as it sees them) under the directory that it did
  /// not have when it started (its own mount of the data root is one of
  /// those): what its containers left.
  [[nodiscard]] std::vector<std::string> NewMounts() const;

  /// Stops the translator, then the daemon (SIGTERM; SIGKILL after 30 s),
  /// then the registry. Fails when one had to be killed or ended badly.
  [[nodiscard]] core::Status Stop();

  /// The processes, in any namespace of this machine, whose command line
  /// names `dir`: what a stopped daemon must not leave behind.
  [[nodiscard]] static std::vector<std::string> ProcessesNaming(const std::string& dir);

 private:
  std::string Log(const std::string& name) const;
  std::vector<std::string> Mounts() const;

  const std::string dir_;
  const std::string daemon_socket_;
  pid_t registry_ = -1;
  pid_t unshare_ = -1;  // the daemon's namespace keeper
  pid_t daemon_ = -1;   // the daemon, as this namespace numbers it
  bool daemon_failed_ = false;
  std::vector<std::string> mounts_at_start_;
  std::unique_ptr<DockerVersionTranslator> translator_;
};

/// The whole answer (head and body) of `GET target` sent to 127.0.0.1:`port`
/// or, with a path, to a Unix socket; empty when nothing answers.
[[nodiscard]] std::string HttpGet(int port, const std::string& target);
[[nodiscard]] std::string HttpGet(const std::string& unix_socket, const std::string& target);

}  // namespace test
