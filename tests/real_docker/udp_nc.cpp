// A UDP-only `nc` for the syslog server of the test engine images, where
// busybox's nc knows no UDP:
//   nc -u -l PORT             receives and drops datagrams on PORT until
//                             SIGTERM (the stand-in syslog server)
//   nc [-v] [-z] -u HOST PORT exits 0 when something receives on HOST:PORT:
//                             two datagrams; the second send fails when the
//                             first drew "port unreachable" (what the
//                             engine's health check runs)

#include <netdb.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

int Usage() {
  std::fputs("usage: nc -u -l PORT | nc [-v] [-z] -u HOST PORT\n", stderr);
  return 2;
}

int Listen(const std::string& port) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* found = nullptr;
  if (getaddrinfo(nullptr, port.c_str(), &hints, &found) != 0) return Usage();
  const int fd = socket(found->ai_family, found->ai_socktype, 0);
  if (fd < 0 || bind(fd, found->ai_addr, found->ai_addrlen) != 0) {
    std::perror("nc: bind");
    return 1;
  }
  freeaddrinfo(found);
  std::printf("listening on udp port %s\n", port.c_str());
  std::fflush(stdout);
  signal(SIGTERM, [](int) { _exit(0); });
  char datagram[65536];
  for (;;) (void)!recv(fd, datagram, sizeof datagram, 0);
}

int Probe(const std::string& host, const std::string& port, bool verbose) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) {
    std::fprintf(stderr, "nc: cannot resolve %s\n", host.c_str());
    return 1;
  }
  const int fd = socket(found->ai_family, found->ai_socktype, 0);
  const bool connected = fd >= 0 && connect(fd, found->ai_addr, found->ai_addrlen) == 0;
  freeaddrinfo(found);
  bool ok = connected && send(fd, "X", 1, 0) == 1;
  // An unreachable port answers the first datagram with ICMP, which the
  // kernel reports on the next send of this connected socket.
  if (ok) usleep(100 * 1000);
  ok = ok && send(fd, "X", 1, 0) == 1;
  if (!ok) {
    std::fprintf(stderr, "nc: connect to %s port %s (udp) failed\n", host.c_str(), port.c_str());
    return 1;
  }
  if (verbose) std::fprintf(stderr, "Connection to %s %s port [udp/*] succeeded!\n", host.c_str(), port.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  bool udp = false;
  bool listen = false;
  bool verbose = false;
  std::vector<std::string> rest;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.size() > 1 && arg[0] == '-') {
      for (char flag : arg.substr(1)) {
        if (flag == 'u')
          udp = true;
        else if (flag == 'l')
          listen = true;
        else if (flag == 'v')
          verbose = true;
        else if (flag != 'z')
          return Usage();
      }
    } else {
      rest.push_back(arg);
    }
  }
  if (!udp) return Usage();
  if (listen) return rest.size() == 1 ? Listen(rest[0]) : Usage();
  return rest.size() == 2 ? Probe(rest[0], rest[1], verbose) : Usage();
}
