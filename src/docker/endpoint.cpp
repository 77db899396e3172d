#include "docker/endpoint.h"

#include <fmt/format.h>

#include "core/text.h"

namespace service {

namespace {
constexpr char kDefaultTcpPort[] = "2375";
}  // namespace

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
    if (colon == std::string::npos || (bracket != std::string::npos && colon < bracket)) {
      authority += ':';
      authority += kDefaultTcpPort;
    } else if (colon + 1 == authority.size()) {
      authority += kDefaultTcpPort;
    }
    endpoint.base_url = fmt::format("http://{}{}{}", authority, path, api_prefix);
    return endpoint;
  }
  if (protocol == "npipe") return invalid("named pipes are not available on this system");
  return invalid(fmt::format("protocol {} is not supported", core::Quote(protocol)));
}

}  // namespace service
