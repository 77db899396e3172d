#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <initializer_list>

#include "core/file.h"
#include "core/process.h"

extern char** environ;

namespace core {

namespace {

// Closes the file actions of posix_spawn on every way out.
class SpawnActions {
 public:
  SpawnActions() { ok_ = posix_spawn_file_actions_init(&actions_) == 0; }
  ~SpawnActions() {
    if (ok_) posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  [[nodiscard]] bool ok() const { return ok_; }
  posix_spawn_file_actions_t* get() { return &actions_; }

  // Standard input, output and error on /dev/null; 0 or the error number.
  int Quiet() {
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
      const int error =
          posix_spawn_file_actions_addopen(&actions_, fd, "/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
      if (error != 0) return error;
    }
    return 0;
  }

 private:
  posix_spawn_file_actions_t actions_{};
  bool ok_ = false;
};

// Spawn attributes that give the child an empty signal mask and default
// actions for `defaults`: the tool blocks SIGINT and SIGTERM for its
// interrupt thread, and a child must not inherit that.
class SpawnAttributes {
 public:
  SpawnAttributes(std::initializer_list<int> defaults, short extra_flags = 0) {
    ok_ = posix_spawnattr_init(&attr_) == 0;
    if (!ok_) return;
    sigset_t none, to_default;
    sigemptyset(&none);
    sigemptyset(&to_default);
    for (const int signal : defaults) sigaddset(&to_default, signal);
    ok_ = posix_spawnattr_setsigmask(&attr_, &none) == 0 && posix_spawnattr_setsigdefault(&attr_, &to_default) == 0 &&
          posix_spawnattr_setflags(
              &attr_, static_cast<short>(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | extra_flags)) == 0;
  }
  ~SpawnAttributes() { posix_spawnattr_destroy(&attr_); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  [[nodiscard]] bool ok() const { return ok_; }
  posix_spawnattr_t* get() { return &attr_; }

 private:
  posix_spawnattr_t attr_{};
  bool ok_ = false;
};

// argv for posix_spawn: the program, then `args`; points into `strings`.
std::vector<char*> Argv(std::vector<std::string>& strings) {
  std::vector<char*> argv;
  for (auto& s : strings) argv.push_back(s.data());
  argv.push_back(nullptr);
  return argv;
}

}  // namespace

std::string FindExecutable(std::string_view name, std::string_view search_path) {
  if (name.empty() || name.find('/') != std::string_view::npos) return {};
  while (true) {
    const auto colon = search_path.find(':');
    const std::string_view dir = search_path.substr(0, colon);
    if (!dir.empty() && dir.front() == '/') {
      std::string candidate(dir);
      if (candidate.back() != '/') candidate += '/';
      candidate += name;
      struct stat info {};
      if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(candidate.c_str(), X_OK) == 0) {
        return candidate;
      }
    }
    if (colon == std::string_view::npos) return {};
    search_path.remove_prefix(colon + 1);
  }
}

std::optional<int> RunQuietly(const std::string& program, const std::vector<std::string>& args) {
  SpawnActions actions;
  SpawnAttributes attributes({SIGINT, SIGTERM});
  if (!actions.ok() || !attributes.ok() || actions.Quiet() != 0) return std::nullopt;
  std::vector<std::string> strings{program};
  strings.insert(strings.end(), args.begin(), args.end());
  std::vector<char*> argv = Argv(strings);
  pid_t pid = 0;
  if (posix_spawn(&pid, program.c_str(), actions.get(), attributes.get(), argv.data(), environ) != 0)
    return std::nullopt;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::nullopt;
  }
  if (!WIFEXITED(status)) return std::nullopt;
  return WEXITSTATUS(status);
}

Result<int> StartQuietly(const std::string& program, const std::vector<std::string>& args) {
  auto fail = [&program](int error) { return SystemFailure("fork/exec", program, error); };
  SpawnActions actions;
  // A process group of its own (0: its own id as the group).
  SpawnAttributes attributes({SIGINT, SIGTERM, SIGQUIT, SIGHUP, SIGPIPE}, POSIX_SPAWN_SETPGROUP);
  if (!actions.ok() || !attributes.ok()) return fail(ENOMEM);
  if (const int error = actions.Quiet(); error != 0) return fail(error);
  // Nothing of the tool's (sockets, the configuration) stays open in a
  // program that may outlive it.
  if (const int error = posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1); error != 0) {
    return fail(error);
  }
  if (const int error = posix_spawnattr_setpgroup(attributes.get(), 0); error != 0) return fail(error);
  std::vector<std::string> strings{program};
  strings.insert(strings.end(), args.begin(), args.end());
  std::vector<char*> argv = Argv(strings);
  pid_t pid = 0;
  if (const int error = posix_spawn(&pid, program.c_str(), actions.get(), attributes.get(), argv.data(), environ);
      error != 0) {
    return fail(error);
  }
  return static_cast<int>(pid);
}

}  // namespace core
