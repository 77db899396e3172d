// tembra-sim: every peer of the tembra tool on this machine, until Ctrl-C or
// SIGTERM. See `tembra-sim --help`.

#include <fmt/format.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "command_line.h"
#include "fakes/engine.h"
#include "fakes/https_server.h"
#include "seed.h"
#include "simulator.h"

namespace {

// One line at a time from any thread, flushed at once so that a log file or
// pipe shows it as it happens.
void PrintLine(std::string_view line) {
  static std::mutex mu;
  std::lock_guard lock(mu);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void Fail(std::string_view message) {
  std::fprintf(stderr, "tembra-sim: %.*s\n", static_cast<int>(message.size()), message.data());
}

core::Result<std::string> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return core::Failure{fmt::format("cannot read {}: {}", path, std::strerror(errno)), {}};
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Whether a server answers on the Unix socket at `path`.
bool SomeoneListens(const std::string& path) {
  sockaddr_un address{};
  if (path.size() >= sizeof address.sun_path) return false;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool answered = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return answered;
}

// Makes the socket's place ready. The default directory is made private
// (0700) and must belong to this user; a file already at the socket's path
// is replaced only when it is a socket nobody answers on, so that a mistyped
// --socket never deletes a file and a second simulator never takes the
// first one's socket. Sets `made_dir` when it created the directory.
core::Status PrepareSocket(const std::string& path, bool default_place, bool& made_dir) {
  made_dir = false;
  if (default_place) {
    const std::string dir = path.substr(0, path.rfind('/'));
    if (mkdir(dir.c_str(), 0700) == 0) {
      made_dir = true;
    } else if (errno != EEXIST) {
      return core::Fail(fmt::format("cannot make {}: {}", dir, std::strerror(errno)));
    }
    struct stat info {};
    if (lstat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != getuid() ||
        (info.st_mode & 0077) != 0) {
      return core::Fail(fmt::format("{} is not a private directory of this user; name a socket with --socket", dir));
    }
  }
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) return {};
  if (!S_ISSOCK(info.st_mode)) return core::Fail(fmt::format("{} exists and is not a socket", path));
  if (SomeoneListens(path)) return core::Fail(fmt::format("something answers on {} already", path));
  return {};
}

// Waits for Ctrl-C or SIGTERM (blocked in every thread); the signal taken.
int WaitForStop(const sigset_t& stop_signals) {
  int signal_number = 0;
  while (sigwait(&stop_signals, &signal_number) != 0) {
  }
  return signal_number;
}

// The program inside an engine container: the engine API with its realtime
// socket and the proxy, on every interface (published ports reach the
// container at its network address), both with the secret the tool gave the
// container. No Docker daemon and no platforms.
int ServeEngineOnly(const sim::Options& options, const sigset_t& stop_signals) {
  const char* secret = std::getenv("TMB_API_SECRET_KEY_RW");
  if (secret == nullptr || secret[0] == '\0') {
    Fail("--engine-only needs the engine secret in TMB_API_SECRET_KEY_RW");
    return 1;
  }
  std::unique_ptr<fake::Engine> engine;
  try {
    engine = fake::Engine::Start({.api_port = options.api_port,
                                  .proxy_port = options.proxy_port,
                                  .secret = secret,
                                  .event_pause = options.event_pause,
                                  .interfaces = fake::HttpServer::Interfaces::kAll});
  } catch (const std::exception& e) {
    Fail(e.what());
    return 1;
  }
  engine->SetRecordLimit(0);
  PrintLine(fmt::format("engine API listening on :{}, proxy on :{}", engine->api_port(), engine->proxy_port()));
  WaitForStop(stop_signals);
  engine.reset();
  PrintLine("engine stopped");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  auto parsed = sim::ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  if (!parsed.ok()) {
    Fail(parsed.error());
    std::fprintf(stderr, "Run tembra-sim --help for the flags.\n");
    return 2;
  }
  sim::CommandLine& line = *parsed;
  if (line.help) {
    std::fputs(sim::HelpText().c_str(), stdout);
    return 0;
  }

  std::string seed_text(sim::DefaultSeed());
  if (!line.seed_file.empty()) {
    auto read = ReadFile(line.seed_file);
    if (!read.ok()) {
      Fail(read.error());
      return 1;
    }
    seed_text = std::move(*read);
  }
  auto seed = sim::ParseSeed(seed_text);
  if (!seed.ok()) {
    Fail(seed.error());
    return 1;
  }
  if (line.print_identity) {
    std::fputs(sim::IdentityConfigLines(seed->identity).c_str(), stdout);
    return 0;
  }

  // Ctrl-C and SIGTERM are taken by sigwait below: blocked here, before any
  // thread starts, so that every thread inherits the mask.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  if (line.engine_only) return ServeEngineOnly(line.options, stop_signals);

  const bool default_place = line.socket.empty();
  const std::string socket_path = line.docker_tcp ? std::string()
                                  : default_place ? sim::DefaultSocketPath()
                                                  : line.socket;
  bool made_dir = false;
  if (auto ready = line.docker_tcp ? core::Status() : PrepareSocket(socket_path, default_place, made_dir);
      !ready.ok()) {
    Fail(ready.error());
    return 1;
  }
  auto remove_dir = [&] {
    if (made_dir) rmdir(socket_path.substr(0, socket_path.rfind('/')).c_str());
  };

  const int api_port = line.options.api_port;
  const int proxy_port = line.options.proxy_port;
  sim::Options options = std::move(line.options);
  options.docker_socket = socket_path;
  options.seed = std::move(*seed);
  options.log = PrintLine;
  auto started = sim::Simulator::Start(std::move(options));
  if (!started.ok()) {
    Fail(started.error());
    remove_dir();
    return 1;
  }
  std::unique_ptr<sim::Simulator> simulator = std::move(*started);
  std::unique_ptr<fake::HttpsServer> update_host;
  if (!line.update_dir.empty()) {
    try {
      update_host = std::make_unique<fake::HttpsServer>(
          fake::HttpsServerOptions{.port = line.update_port, .ca_file = line.update_ca});
    } catch (const std::exception& e) {
      Fail(e.what());
      simulator.reset();
      remove_dir();
      return 1;
    }
    update_host->ServeDirectory(line.update_dir);
    PrintLine(fmt::format("  update host       {} (the files of {}; its authority in {})", update_host->url(),
                          line.update_dir, line.update_ca));
  }

  PrintLine(
      fmt::format("tembra-sim is serving:\n"
                  "  Docker daemon     {0}\n"
                  "  flow platform     {1}\n"
                  "  compute platform  {2}\n"
                  "  engine API        127.0.0.1:{3} while tembra-api runs\n"
                  "  engine proxy      127.0.0.1:{4} while tembra-proxy runs\n"
                  "Point the tool at it with:\n"
                  "  export DOCKER_HOST={0}\n"
                  "Stop with Ctrl-C.",
                  simulator->docker_host(), simulator->flow_url(), simulator->compute_url(),
                  api_port == 0 ? std::string("<any free port>") : std::to_string(api_port),
                  proxy_port == 0 ? std::string("<any free port>") : std::to_string(proxy_port)));

  const int signal_number = WaitForStop(stop_signals);
  PrintLine(fmt::format("tembra-sim: {}, stopping", signal_number == SIGINT ? "interrupted" : "terminated"));
  update_host.reset();
  simulator.reset();
  remove_dir();
  PrintLine("tembra-sim: stopped");
  return 0;
}
