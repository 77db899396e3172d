/*
 * Runs the simulator as a child whose stdout and stderr share one pipe, drained by a reader thread
 * into a mutex-guarded buffer. The reader sets ended_ at end of file and signals changed_, which
 * WaitUntilServing and Stop wait on. Stop reaps the child only after the pipe has ended, and the
 * destructor kills and reaps a child still running before joining the reader.
 */
#include "support/sim_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "support/test_support.h"

namespace test {

namespace {

// What the simulator prints once every server is up.
constexpr char kServing[] = "tembra-sim is serving:";

}  // namespace

std::map<std::string, std::string> ToolEnvironment(const std::string& dir, const std::string& socket) {
  const std::string bin = dir + "/bin";
  mkdir(bin.c_str(), 0755);
  WriteFile(bin + "/docker-compose", "#!/bin/sh\nexit 0\n");
  chmod((bin + "/docker-compose").c_str(), 0755);
  const std::string home = dir + "/home";
  mkdir(home.c_str(), 0755);
  return {{"HOME", home}, {"PATH", bin + ":/usr/bin:/bin"}, {"DOCKER_HOST", "unix://" + socket}, {"TERM", "dumb"}};
}

SimProcess::SimProcess(const std::vector<std::string>& flags, const std::map<std::string, std::string>& env) {
  const ExecArgs exec(SimBinary(), flags, env);

  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  // ExecArgs was built before fork, so the child only calls dup2, execve and _exit.
  pid_ = fork();
  if (pid_ == 0) {
    dup2(out[1], 1);
    dup2(out[1], 2);
    execve(exec.program(), exec.argv(), exec.envp());
    _exit(127);
  }
  // Without closing this write end the reader would never see end of file.
  close(out[1]);
  if (pid_ < 0) {
    close(out[0]);
    throw std::runtime_error("fork");
  }
  reader_ = std::thread([this, fd = out[0]] { Read(fd); });
}

SimProcess::~SimProcess() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  // The pipe closes once the child is dead, which ends the reader's loop.
  reader_.join();
}

void SimProcess::Read(int fd) {
  char buffer[4096];
  while (true) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    std::lock_guard lock(mu_);
    if (n <= 0) {
      ended_ = true;
      changed_.notify_all();
      break;
    }
    output_.append(buffer, static_cast<std::size_t>(n));
    changed_.notify_all();
  }
  close(fd);
}

bool SimProcess::WaitUntilServing(std::chrono::milliseconds patience) {
  std::unique_lock lock(mu_);
  changed_.wait_for(lock, patience, [this] { return ended_ || output_.find(kServing) != std::string::npos; });
  // A simulator that printed the marker and then exited counts as not serving.
  return output_.find(kServing) != std::string::npos && !ended_;
}

int SimProcess::Stop(int signal, std::chrono::milliseconds patience) {
  if (pid_ <= 0) return -1;
  kill(pid_, signal);
  {
    // It ends when its output does (nothing else holds the pipe).
    std::unique_lock lock(mu_);
    // On timeout pid_ stays set, so the destructor still kills the child.
    if (!changed_.wait_for(lock, patience, [this] { return ended_; })) return -1;
  }
  int status = 0;
  if (waitpid(pid_, &status, 0) != pid_) return -1;
  pid_ = -1;
  // SIGTERM (15) gives 143, as a shell reports it.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string SimProcess::Output() const {
  std::lock_guard lock(mu_);
  return output_;
}

}  // namespace test
