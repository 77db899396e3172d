#pragma once
// A machine for `up` and `down` tests: a home directory with the
// configuration, a fake Docker daemon on a Unix socket (with every engine
// image in its registry), Docker Compose on the search path, and a fake
// compute platform.

#include <map>
#include <memory>
#include <string>

#include "cmd/world.h"
#include "fakes/compute_platform.h"
#include "fakes/docker_daemon.h"
#include "support/test_support.h"

namespace test {

class HostWorld {
 public:
  /// Makes the home directory, opens its configuration and starts the
  /// peers: the compute platform on a free port, or (kBuiltIn) at the test
  /// build's address in a private network namespace, for the built binary.
  /// Throws std::runtime_error when it cannot (kBuiltIn needs root).
  explicit HostWorld(Ports ports = Ports::kFree);
  ~HostWorld();

  [[nodiscard]] const std::string& home() const { return home_.path(); }
  [[nodiscard]] std::string ConfigFile() const { return home_.path() + "/.korvan/config.yaml"; }
  [[nodiscard]] std::string VolumeDir() const { return home_.path() + "/.korvan/volume"; }
  /// The environment for running the built binary against this machine.
  [[nodiscard]] std::map<std::string, std::string> Environment() const;
  /// The world of a command run in this process: the Docker daemon, the
  /// search path with Docker Compose, the compute platform's address and
  /// the home directory with its opened store.
  [[nodiscard]] cmd::World& world() { return world_; }
  /// The machine's configuration store (the one world() holds).
  [[nodiscard]] config::Store& store() { return world_.store; }

  /// The compute platform's namespace and user, stored in the configuration
  /// as the signed-in compute identity (secrets encrypted).
  void SignInToComputePlatform();

  fake::DockerDaemon& docker() { return *docker_; }
  fake::ComputePlatform& platform() { return *platform_; }

  static constexpr char kNamespacePointer[] = "ns-1";
  static constexpr char kNamespaceSecret[] = "ns-secret";
  static constexpr char kUserPointer[] = "user-1";
  static constexpr char kUserSecret[] = "user-secret";

 private:
  TempDir home_;
  std::string bin_dir_;
  cmd::World world_;
  std::unique_ptr<fake::DockerDaemon> docker_;
  std::unique_ptr<fake::ComputePlatform> platform_;
};

}  // namespace test
