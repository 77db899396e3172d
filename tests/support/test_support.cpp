/*
 * Test helpers for files and processes: temporary directories, whole-file reads and writes, nested
 * JSON text, a scope that drops root's file-permission overrides, argument vectors, and Run, which
 * forks and execs a program with an exact environment. Run builds ExecArgs before fork and
 * connects the child to pipes or a pseudo-terminal. It drains stdout and stderr together with poll
 * until both close, then reaps the child. ScreenLines turns captured terminal bytes into the lines
 * a screen would show.
 */
#include "support/test_support.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <net/if.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "core/process_args.h"

namespace test {

TempDir::TempDir() {
  // mkdtemp fills in the XXXXXX in place, so the pattern is a writable array.
  char pattern[] = "/tmp/tembra-test-XXXXXX";
  const char* dir = mkdtemp(pattern);
  if (dir == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = dir;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing.
  std::filesystem::remove_all(path_, ec);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

std::string NestedJson(std::size_t levels, const std::string& inner) {
  std::string text;
  text.reserve(levels * 4 + inner.size());
  // Even levels open an array and odd levels an object under key k: 2 levels around 1 give
  // [{"k":1}].
  for (std::size_t i = 0; i < levels; ++i) text += i % 2 == 0 ? "[" : "{\"k\":";
  text += inner;
  for (std::size_t i = levels; i-- > 0;) text += i % 2 == 0 ? ']' : '}';
  return text;
}

struct WithoutFileOverrides::Saved {
  __user_cap_header_struct header{};
  std::array<__user_cap_data_struct, 2> data{};
  bool lowered = false;
};

WithoutFileOverrides::WithoutFileOverrides() : saved_(std::make_unique<Saved>()) {
  // Version 3 takes two data structs; capabilities 0 to 31, these three among them, are in the
  // first.
  saved_->header.version = _LINUX_CAPABILITY_VERSION_3;
  // On failure lowered stays false, so the destructor restores nothing.
  if (syscall(SYS_capget, &saved_->header, saved_->data.data()) != 0) return;
  std::array<__user_cap_data_struct, 2> lowered = saved_->data;
  lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER));
  saved_->lowered = syscall(SYS_capset, &saved_->header, lowered.data()) == 0;
}

WithoutFileOverrides::~WithoutFileOverrides() {
  if (saved_->lowered) syscall(SYS_capset, &saved_->header, saved_->data.data());
}

namespace {

void ReadAll(int out_fd, int err_fd, std::string& out, std::string& err,
             const std::function<void(const std::string&)>& on_output) {
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  int open = 2;
  char buf[65536];
  while (open > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // POLLHUP and POLLERR are read too, so a closed end surfaces as a read of 0 or an error.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        (i == 0 ? out : err).append(buf, static_cast<size_t>(n));
        if (i == 0 && on_output) on_output(out);
      } else if (n == 0 || errno != EINTR) {
        // poll ignores a negative fd, which drops this stream from later rounds.
        fds[i].fd = -1;
        --open;
      }
    }
  }
}

}  // namespace

ProcessArgv::ProcessArgv(std::vector<std::string> args) : strings_(std::move(args)) {
  // pointers_ is filled only after the insert, so no reallocation of strings_ moves the characters
  // it points at.
  strings_.insert(strings_.begin(), "tembra");
  for (std::string& s : strings_) pointers_.push_back(s.data());
  pointers_.push_back(nullptr);
  core::SetProcessArgs(static_cast<int>(strings_.size()), pointers_.data());
}

ProcessArgv::~ProcessArgv() { core::SetProcessArgs(0, nullptr); }

std::vector<std::string> ProcessArgv::Now() const {
  std::vector<std::string> now;
  // Skips the program name and the closing null pointer, reading each buffer as it is now.
  for (std::size_t i = 1; i + 1 < pointers_.size(); ++i) now.emplace_back(pointers_[i]);
  return now;
}

ExecArgs::ExecArgs(const std::string& program, const std::vector<std::string>& args,
                   const std::map<std::string, std::string>& env) {
  args_.push_back(program);
  args_.insert(args_.end(), args.begin(), args.end());
  // std::map iterates in key order, so envp is sorted by name.
  for (const auto& [key, value] : env) env_.push_back(key + "=" + value);
  for (auto& s : args_) argv_.push_back(s.data());
  argv_.push_back(nullptr);
  for (auto& s : env_) envp_.push_back(s.data());
  envp_.push_back(nullptr);
}

RunResult Run(const std::string& program, const std::vector<std::string>& args, const ProgramOptions& options) {
  const ExecArgs exec(program, args, options.env);

  int in_pipe[2], out_pipe[2], err_pipe[2];
  if (pipe2(in_pipe, O_CLOEXEC) || pipe2(err_pipe, O_CLOEXEC)) throw std::runtime_error("pipe");
  int master = -1;
  int slave = -1;
  // With a pty the master serves as the read end of stdout, and the slave becomes the child's
  // stdin and stdout.
  if (options.pty) {
    winsize ws{};
    ws.ws_row = 24;
    ws.ws_col = static_cast<unsigned short>(options.pty_columns);
    if (openpty(&master, &slave, nullptr, nullptr, &ws) != 0) throw std::runtime_error("openpty");
    out_pipe[0] = master;
    out_pipe[1] = slave;
  } else if (pipe2(out_pipe, O_CLOEXEC)) {
    throw std::runtime_error("pipe");
  }

  const pid_t pid = fork();
  if (pid == 0) {
    if (options.pty) {
      // A new session has no controlling terminal, so TIOCSCTTY can make the slave one.
      setsid();
      ioctl(slave, TIOCSCTTY, 0);
      dup2(slave, 0);
      dup2(slave, 1);
    } else {
      dup2(in_pipe[0], 0);
      dup2(out_pipe[1], 1);
    }
    dup2(err_pipe[1], 2);
    if (options.pty && slave > 2) close(slave);
    // 126 marks a failed chdir and 127 a failed execve.
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
    if (options.pty) close(master);
    execve(exec.program(), exec.argv(), exec.envp());
    _exit(127);
  }
  close(in_pipe[0]);
  close(err_pipe[1]);
  if (options.pty) {
    close(slave);
  } else {
    close(out_pipe[1]);
  }
  if (options.stdin_data && !options.pty) {
    const std::string& data = *options.stdin_data;
    ssize_t written = write(in_pipe[1], data.data(), data.size());
    (void)written;
  }
  // Closing here gives the child end of file on stdin, after the data when any was written.
  close(in_pipe[1]);
  if (options.while_running) options.while_running(static_cast<int>(pid));

  RunResult result;
  std::function<void(const std::string&)> on_output;
  if (options.on_output) on_output = [&](const std::string& out) { options.on_output(static_cast<int>(pid), out); };
  ReadAll(out_pipe[0], err_pipe[0], result.out, result.err, on_output);
  close(out_pipe[0]);
  close(err_pipe[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.exit_code = 128 + WTERMSIG(status);
  return result;
}

std::vector<std::string> ScreenLines(const std::string& raw) {
  std::vector<std::string> lines;
  std::string line;
  std::size_t column = 0;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c == '\x1b' && i + 1 < raw.size() && raw[i + 1] == '[') {
      std::size_t end = i + 2;
      while (end < raw.size() && !std::isalpha(static_cast<unsigned char>(raw[end]))) ++end;
      // Only erase-line (ESC [2K) acts; any other CSI sequence is skipped through its final
      // letter.
      if (raw.compare(i, end - i + 1, "\x1b[2K") == 0) {
        line.clear();
        column = 0;
      }
      i = end;
    } else if (c == '\r') {
      column = 0;
    } else if (c == '\n') {
      lines.push_back(line);
      line.clear();
      column = 0;
    } else {
      // After a carriage return, characters overwrite: "abc\rX\n" gives Xbc.
      if (column < line.size()) {
        line[column] = c;
      } else {
        line += c;
      }
      ++column;
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

// Each path comes from a preprocessor macro set by the build.
std::string TembraBinary() { return TEMBRA_BINARY; }
std::string TembraTestBinary() { return TEMBRA_TEST_BINARY; }
std::string SimBinary() { return TEMBRA_SIM_BINARY; }

std::string SourceDir() { return TEMBRA_SOURCE_DIR; }

bool EnterPrivateNetwork() {
  if (unshare(CLONE_NEWNET) != 0) return false;
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return false;
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  bool ok = ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
  // Loopback starts down in a new network namespace, so its flags are read and IFF_UP added.
  ifr.ifr_flags |= IFF_UP;
  ok = ok && ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
  close(fd);
  return ok;
}

}  // namespace test
