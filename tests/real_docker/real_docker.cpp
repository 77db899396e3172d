/*
 * Runs a real Docker daemon and a local image registry as child processes for tests, with their
 * files under one directory. Start writes both configurations and spawns the registry, then the
 * daemon through unshare in its own PID and mount namespaces. It polls until both answer,
 * snapshots the daemon's mounts and puts a version translator before its socket. Stop, which the
 * destructor also calls, drops the translator, ends the daemon and then the registry, and collects
 * what went wrong.
 */
#include "real_docker/real_docker.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

namespace test {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr char kDockerd[] = "/usr/sbin/dockerd";
constexpr char kDockerCli[] = "/usr/bin/docker";
constexpr char kRegistry[] = "/usr/bin/docker-registry";
constexpr char kUnshare[] = "/usr/bin/unshare";
constexpr char kBusybox[] = "/bin/busybox";
constexpr int kRegistryPort = 5000;
constexpr auto kPoll = 50ms;

bool Executable(const char* path) { return access(path, X_OK) == 0; }

// Starts `argv` with its output in `log`; it gets SIGKILL when this process
// ends, however it ends.
pid_t Spawn(const std::vector<std::string>& args, const std::string& log) {
  std::vector<char*> argv;
  // execv takes non-const char*, so a mutable copy supplies the pointers; it lives until execv
  // runs in the child.
  std::vector<std::string> copy = args;
  for (auto& arg : copy) argv.push_back(arg.data());
  argv.push_back(nullptr);
  // O_CLOEXEC keeps this descriptor out of the exec'd program; the copies dup2 makes on 1 and 2 do
  // not carry the flag.
  const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent could have died between fork and prctl, and then the signal would never come; a
    // changed parent id catches that.
    if (getppid() != parent) _exit(127);
    dup2(out, 1);
    dup2(out, 2);
    execv(argv[0], argv.data());
    // Reached only when execv fails; _exit skips the parent's atexit handlers and stdio buffers in
    // the child.
    _exit(127);
  }
  close(out);
  return pid;
}

// Waits for `pid` to end; its wait status, or nullopt at the deadline.
std::optional<int> WaitFor(pid_t pid, Clock::duration patience) {
  const auto deadline = Clock::now() + patience;
  do {
    int status = 0;
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) return status;
    // An error such as a pid that is not a child counts as ended, with status -1.
    if (done < 0) return -1;
    std::this_thread::sleep_for(kPoll);
  } while (Clock::now() < deadline);
  return std::nullopt;
}

// When the child has ended this call reaps it, so callers drop the pid afterwards instead of
// waiting on it again.
bool Running(pid_t pid) { return waitpid(pid, nullptr, WNOHANG) == 0; }

// The parent process id in /proc/<pid>/stat, or -1.
pid_t ParentOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name in parentheses can hold spaces and ')', so the last ')' is used; after it
  // come a space, the state and the parent id.
  const auto close_paren = stat.rfind(')');
  if (close_paren == std::string::npos) return -1;
  std::istringstream rest(stat.substr(close_paren + 2));
  std::string state;
  pid_t parent = -1;
  rest >> state >> parent;
  return parent;
}

std::vector<pid_t> AllProcesses() {
  std::vector<pid_t> pids;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return pids;
  while (const dirent* entry = readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    // Only names made wholly of digits are processes; "self" and the like leave end short of the
    // terminator.
    if (*end == '\0' && pid > 0) pids.push_back(static_cast<pid_t>(pid));
  }
  closedir(proc);
  return pids;
}

int Connect(int family, const sockaddr* address, socklen_t length) {
  const int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0 && connect(fd, address, length) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

std::string Exchange(int fd, const std::string& target) {
  // A failed connect gives an empty reply, which no status check matches.
  if (fd < 0) return "";
  timeval limit{.tv_sec = 10, .tv_usec = 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  // Connection: close makes the server close after its reply, so the recv loop ends at 0; the 10 s
  // receive timeout bounds a server that never does.
  const std::string request = "GET " + target + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";
  std::string answer;
  if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    char buffer[4096];
    ssize_t n = 0;
    while ((n = recv(fd, buffer, sizeof buffer, 0)) > 0) answer.append(buffer, static_cast<std::size_t>(n));
  }
  close(fd);
  return answer;
}

}  // namespace

std::string HttpGet(int port, const std::string& target) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return Exchange(Connect(AF_INET, reinterpret_cast<sockaddr*>(&address), sizeof address), target);
}

std::string HttpGet(const std::string& unix_socket, const std::string& target) {
  sockaddr_un address{};
  // The path and its terminating NUL must fit in sun_path; a longer one gives an empty reply.
  if (unix_socket.size() >= sizeof address.sun_path) return "";
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, unix_socket.c_str(), unix_socket.size() + 1);
  return Exchange(Connect(AF_UNIX, reinterpret_cast<sockaddr*>(&address), sizeof address), target);
}

std::string RealDocker::Missing() {
  if (geteuid() != 0) return "a Docker daemon needs root";
  for (const char* program : {kDockerd, kDockerCli, kRegistry, kUnshare, kBusybox}) {
    if (!Executable(program)) {
      return std::string(program) + " is missing (Debian's docker.io, docker-registry, busybox-static: " +
             "scripts/install-deps.sh installs them)";
    }
  }
  return "";
}

RealDocker::RealDocker(std::string dir) : dir_(std::move(dir)), daemon_socket_(dir_ + "/docker-1.41.sock") {}

RealDocker::~RealDocker() { (void)Stop(); }

std::string RealDocker::host() const { return translator_ ? translator_->host() : ""; }

std::string RealDocker::Log(const std::string& name) const {
  std::string text = ReadFile(dir_ + "/" + name + ".log");
  // Keeps the last 4000 characters behind a leading "..." so failure messages stay short.
  if (text.size() > 4000) text = "..." + text.substr(text.size() - 4000);
  return text;
}

core::Status RealDocker::Start() {
  WriteFile(dir_ + "/registry.yml", "version: 0.1\nstorage:\n  filesystem:\n    rootdirectory: " + dir_ +
                                        "/registry\nhttp:\n  addr: 127.0.0.1:" + std::to_string(kRegistryPort) + "\n");
  WriteFile(dir_ + "/daemon.json", R"({"registry-mirrors": ["http://127.0.0.1:5000"], "log-level": "warn"})");
  registry_ = Spawn({kRegistry, "serve", dir_ + "/registry.yml"}, dir_ + "/registry.log");
  // PID 1 of its own PID namespace with /proc remounted for it (containerd
  // reads its children's /proc entries), in a mount namespace where /run is
  // its own: /var/run/docker.sock, which the API core container mounts, is
  // this daemon, and no other containerd is found there.
  unshare_ = Spawn({kUnshare,
                    "--pid",
                    "--fork",
                    "--mount-proc",
                    "--kill-child=SIGTERM",
                    "/bin/sh",
                    "-c",
                    "mount -t tmpfs -o mode=0755 tembra-run /run && exec \"$@\"",
                    "sh",
                    kDockerd,
                    "--config-file",
                    dir_ + "/daemon.json",
                    "--data-root",
                    dir_ + "/data",
                    "--exec-root",
                    dir_ + "/exec",
                    "--pidfile",
                    dir_ + "/exec/docker.pid",
                    "-H",
                    "unix:///run/docker.sock",
                    "-H",
                    daemon_host()},
                   dir_ + "/dockerd.log");

  // Each round first checks that both processes still run, so an early exit fails at once with its
  // log instead of waiting out the 60 s.
  const auto deadline = Clock::now() + 60s;
  bool registry_up = false;
  bool daemon_up = false;
  while (Clock::now() < deadline && !(registry_up && daemon_up)) {
    if (!Running(unshare_)) {
      // Running already reaped it, so the pid is dropped and Stop does not wait on it.
      unshare_ = -1;
      daemon_failed_ = true;
      return core::Fail("the Docker daemon ended at its start:\n" + Log("dockerd"));
    }
    if (!Running(registry_)) {
      registry_ = -1;
      return core::Fail("the registry ended at its start:\n" + Log("registry"));
    }
    if (daemon_ < 0) {
      for (pid_t pid : AllProcesses()) {
        // The daemon is the child that unshare forked; it is looked for each round until found,
        // and Mounts and Stop need its pid.
        if (ParentOf(pid) == unshare_) daemon_ = pid;
      }
    }
    registry_up = registry_up || HttpGet(kRegistryPort, "/v2/").starts_with("HTTP/1.1 200");
    daemon_up = daemon_up || HttpGet(daemon_socket_, "/_ping").starts_with("HTTP/1.1 200");
    if (!(registry_up && daemon_up)) std::this_thread::sleep_for(kPoll);
  }
  if (!registry_up) return core::Fail("the registry does not answer:\n" + Log("registry"));
  if (!daemon_up) return core::Fail("the Docker daemon does not answer:\n" + Log("dockerd"));
  mounts_at_start_ = Mounts();
  try {
    translator_ = std::make_unique<DockerVersionTranslator>(dir_ + "/docker-1.44.sock", daemon_socket_);
  } catch (const std::exception& e) {
    // The processes stay running; Stop, also run by the destructor, ends them.
    return core::Fail(e.what());
  }
  return {};
}

RunResult RealDocker::Docker(const std::vector<std::string>& args) const {
  // The CLI gets a fixed environment: a short PATH, the daemon's host, and HOME under the
  // directory so its client files land there.
  return Run(kDockerCli, args, {.env = {{"PATH", "/usr/bin:/bin"}, {"DOCKER_HOST", daemon_host()}, {"HOME", dir_}}});
}

std::vector<std::string> RealDocker::Mounts() const {
  std::vector<std::string> found;
  if (daemon_ < 0) return found;
  std::ifstream in("/proc/" + std::to_string(daemon_) + "/mounts");
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string source, point;
    fields >> source >> point;
    // The second field is the mount point; lines are kept whole when it begins with the directory.
    if (point.starts_with(dir_)) found.push_back(line);
  }
  return found;
}

std::vector<std::string> RealDocker::NewMounts() const {
  std::vector<std::string> found = Mounts();
  // Lines are compared whole, so a mount under the directory whose options changed also counts as
  // new.
  std::erase_if(found, [&](const std::string& line) {
    return std::find(mounts_at_start_.begin(), mounts_at_start_.end(), line) != mounts_at_start_.end();
  });
  return found;
}

core::Status RealDocker::Stop() {
  // The translator goes first, so nothing reaches the daemon through it while it shuts down.
  translator_.reset();
  std::string problems;
  if (unshare_ > 0) {
    if (daemon_ > 0) kill(daemon_, SIGTERM);
    // unshare waits for the daemon it forked, so its exit shows the daemon has ended.
    auto status = WaitFor(unshare_, 30s);
    if (!status) {
      problems += "the Docker daemon did not stop in 30 s:\n" + Log("dockerd") + "\n";
      if (daemon_ > 0) kill(daemon_, SIGKILL);
      kill(unshare_, SIGKILL);
      status = WaitFor(unshare_, 30s);
    } else if (!WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
      // Any exit other than 0, including death by a signal, is reported with the raw wait status.
      problems += "the Docker daemon ended with status " + std::to_string(*status) + ":\n" + Log("dockerd") + "\n";
    }
    // The pids are cleared even after a failure, so a later Stop from the destructor does nothing
    // more.
    unshare_ = -1;
    daemon_ = -1;
  }
  if (registry_ > 0) {
    kill(registry_, SIGTERM);
    if (!WaitFor(registry_, 10s)) {
      problems += "the registry did not stop in 10 s\n";
      kill(registry_, SIGKILL);
      (void)WaitFor(registry_, 10s);
    }
    registry_ = -1;
  }
  if (!problems.empty()) return core::Fail(std::move(problems));
  return {};
}

std::vector<std::string> RealDocker::ProcessesNaming(const std::string& dir) {
  std::vector<std::string> found;
  for (pid_t pid : AllProcesses()) {
    std::string command_line = ReadFile("/proc/" + std::to_string(pid) + "/cmdline");
    // The arguments in cmdline are separated by NUL; spaces make one searchable line, which finds
    // leftover processes that still mention the directory.
    std::replace(command_line.begin(), command_line.end(), '\0', ' ');
    if (command_line.find(dir) != std::string::npos) found.push_back(std::to_string(pid) + ": " + command_line);
  }
  return found;
}

}  // namespace test
