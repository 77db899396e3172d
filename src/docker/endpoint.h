#pragma once
// The Docker daemon's address as DOCKER_HOST gives it.

#include <string>
#include <string_view>

#include "core/status.h"

namespace service {

/// Where requests to the daemon go: an HTTP base URL (with the API prefix)
/// and, for a local daemon, the Unix socket or the Windows named pipe
/// ("\\.\pipe\<name>") to reach it through.
struct DockerEndpoint {
  std::string base_url;
  std::string unix_socket;
  std::string named_pipe;
};

/// The daemon's standard local address on this system: its named pipe on
/// Windows, its Unix socket elsewhere.
[[nodiscard]] std::string_view DefaultDockerHost();

/// Reads "unix:///path/to.sock", "tcp://host[:port][/path]" (port 2375
/// when absent) or, on Windows, "npipe:////./pipe/<name>" (either slash),
/// the forms of a Docker daemon address that this system can reach, and
/// joins `api_prefix` ("/v1.44") to the path. Anything else (named pipes
/// included where there are none) fails.
[[nodiscard]] core::Result<DockerEndpoint> ParseDockerHost(std::string_view host, std::string_view api_prefix);

}  // namespace service
