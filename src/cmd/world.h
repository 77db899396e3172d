#pragma once
// What lies outside a command: the peers it talks to, the Docker settings,
// what it reads of the environment, the key of stored secrets and the
// configuration store. The entry makes one world from the build settings
// and the environment (ProductWorld) and hands it to every command; a
// command reads none of these by itself. Tests make their own, pointed at
// fakes.

#include <string>

#include "config/config.h"
#include "core/environment.h"
#include "docker/docker.h"
#include "engine/api.h"
#include "engine/proxy.h"
#include "secret/encryption.h"
#include "update/update.h"

namespace cmd {

/// Where the peers are and how long their requests may take. The engine's
/// and the proxy's defaults are the product's fixed local addresses.
struct Endpoints {
  /// The engine's HTTP API and its realtime socket.
  service::ApiServiceOptions engine{};
  /// The engine's proxy.
  service::ProxyServiceOptions proxy{};
  /// Base URL of the flow platform API (http or https).
  std::string flow_api;
  /// Base URL of the compute platform API (http or https).
  std::string compute_api;
  /// Where update gets its builds from, and what it replaces.
  update::UpdateOptions update{};
};

/// One command's world. Main thread: the store is not shared between
/// threads, and a step that runs elsewhere copies what it needs.
struct World {
  Endpoints endpoints;
  /// The home directory the store is opened in (empty: unknown).
  std::string home;
  /// The directory the tool was started in, which a relative path on the
  /// command line is relative to (empty: unknown, it was removed).
  std::string working_dir;
  /// The executable search path (PATH), for the programs a command starts
  /// or looks for (a browser opener, Docker Compose).
  std::string search_path;
  /// Where the Docker daemon is, and how long up waits for a container's
  /// health. Docker Compose is looked for on `search_path`.
  service::DockerOptions docker{};
  /// Reads and seals the secrets kept in the configuration: under the
  /// build's key (TEMBRA_SECRET_KEY) unless a test says otherwise.
  secret::Encryption secrets = secret::StoredSecrets();
  /// The configuration store; opened by Execute before the command line is
  /// read.
  config::Store store{};
};

/// The product's world: the endpoints from the build settings and the
/// engine's fixed addresses, HOME (or the password database), PATH and
/// DOCKER_HOST from `environment`, the working directory, the build's key of stored secrets, and a
/// store not yet opened.
[[nodiscard]] World ProductWorld(const core::Environment& environment);

}  // namespace cmd
