#pragma once
// The Docker Compose presence check.

#include <string_view>

#include "core/process.h"

namespace service {

// The program helpers (core/process.h) the check is made of, also reachable
// from here for the Docker client and its tests.
using core::FindExecutable;
using core::RunQuietly;

/// Whether Docker Compose is installed: "docker-compose" on `search_path`,
/// or else "docker compose --version" from `search_path` exits with 0.
[[nodiscard]] bool HasDockerCompose(std::string_view search_path);

}  // namespace service
