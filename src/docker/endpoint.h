#pragma once
// The Docker daemon's address as DOCKER_HOST gives it.

#include <string>
#include <string_view>

#include "core/status.h"

namespace service {

/// Where requests to the daemon go: an HTTP base URL (with the API prefix)
/// and, for a local daemon, the Unix socket to reach it through.
struct DockerEndpoint {
  std::string base_url;
  std::string unix_socket;
};

/// The daemon's standard local address on this system.
inline constexpr char kDefaultDockerHost[] = "unix:///var/run/docker.sock";

/// Reads "unix:///path/to.sock" or "tcp://host[:port][/path]" (port 2375
/// when absent), the forms of a Docker daemon address that this system can
/// reach, and joins `api_prefix` ("/v1.44") to the path. Anything else
/// (named pipes included, which exist only on Windows) fails.
[[nodiscard]] core::Result<DockerEndpoint> ParseDockerHost(std::string_view host, std::string_view api_prefix);

}  // namespace service
