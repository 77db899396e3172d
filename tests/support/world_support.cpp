/*
 * Prepares a command's world for tests: sets its home and opens the config store there, decides
 * whether to enter a private network namespace, and builds URLs for loopback ports nobody listens
 * on.
 */
#include "support/world_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace test {

void OpenWorld(cmd::World& world, const std::string& home) {
  world.home = home;
  if (auto opened = world.store.InitConfig(home); !opened.ok()) throw std::runtime_error(opened.error());
}

bool OnBuiltInPorts(Ports ports) {
  if (ports != Ports::kBuiltIn) return false;
  if (!EnterPrivateNetwork()) throw std::runtime_error(kPrivateNetworkNeedsRoot);
  return true;
}

std::string UnusedLoopbackUrl(std::string_view scheme) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  // Port zero, left by value-initialization, lets the kernel choose a free port, and getsockname
  // reads back which one.
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
                     ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
  ::close(fd);
  if (!bound) throw std::runtime_error("no free loopback port");
  return std::string(scheme) + "://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
}

}  // namespace test
