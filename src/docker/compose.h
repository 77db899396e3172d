#pragma once
// The Docker Compose presence check.

#include <string_view>

#include "core/process.h"

namespace service {

// The program helpers the check is made of, where the Docker client and its
// tests have always found them.
using core::FindExecutable;
using core::RunQuietly;

/// Whether Docker Compose is installed: "docker-compose" on `search_path`,
/// or else "docker compose --version" from `search_path` exits with 0.
[[nodiscard]] bool HasDockerCompose(std::string_view search_path);

}  // namespace service
