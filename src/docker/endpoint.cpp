#include "docker/endpoint.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/os.h"
#include "core/text.h"
#include "net/http_client.h"

namespace service {

namespace {
constexpr char kDefaultTcpPort[] = "2375";
constexpr char kUnixDefault[] = "unix:///var/run/docker.sock";
constexpr char kWindowsDefault[] = "npipe:////./pipe/docker_engine";
}  // namespace

std::string_view DefaultDockerHost() { return core::BuiltForWindows() ? kWindowsDefault : kUnixDefault; }

core::Result<DockerEndpoint> ParseDockerHost(std::string_view host, std::string_view api_prefix) {
  auto invalid = [host](std::string_view why) {
    return core::Failure{fmt::format("invalid Docker host {}: {}", core::Quote(host), why), {}};
  };
  const auto separator = host.find("://");
  if (separator == std::string_view::npos) return invalid("no protocol");
  const std::string protocol = core::AsciiLower(host.substr(0, separator));
  const std::string_view address = host.substr(separator + 3);
  DockerEndpoint endpoint;
  if (protocol == "unix") {
    if (address.empty()) return invalid("no socket path");
    endpoint.unix_socket = std::string(address);
    endpoint.base_url = fmt::format("http://localhost{}", api_prefix);
    return endpoint;
  }
  if (protocol == "tcp") {
    const auto slash = address.find('/');
    std::string authority(address.substr(0, slash));
    std::string path(slash == std::string_view::npos ? "" : address.substr(slash));
    while (!path.empty() && path.back() == '/') path.pop_back();
    if (authority.empty()) return invalid("no host");
    const auto bracket = authority.rfind(']');
    const auto colon = authority.rfind(':');
    // A colon before the last ']' belongs to an IPv6 literal, so "[::1]" becomes "[::1]:2375",
    // while "host:" only gets the port appended.
    if (colon == std::string::npos || (bracket != std::string::npos && colon < bracket)) {
      authority += ':';
      authority += kDefaultTcpPort;
    } else if (colon + 1 == authority.size()) {
      authority += kDefaultTcpPort;
    }
    endpoint.base_url = fmt::format("http://{}{}{}", authority, path, api_prefix);
    return endpoint;
  }
  if (protocol == "npipe") {
    if (!core::BuiltForWindows()) return invalid("named pipes are not available on this system");
    std::string pipe(address);
    // Slashes become backslashes before matching, and the name after net::kNamedPipePrefix must be
    // non-empty and hold no further backslash.
    std::replace(pipe.begin(), pipe.end(), '/', '\\');
    if (!pipe.starts_with(net::kNamedPipePrefix) || pipe.size() == net::kNamedPipePrefix.size() ||
        pipe.find('\\', net::kNamedPipePrefix.size()) != std::string::npos) {
      return invalid("not a named pipe");
    }
    endpoint.named_pipe = std::move(pipe);
    endpoint.base_url = fmt::format("http://localhost{}", api_prefix);
    return endpoint;
  }
  return invalid(fmt::format("protocol {} is not supported", core::Quote(protocol)));
}

}  // namespace service
