#pragma once
// tembra-sim as a child process of a test: started with chosen flags, its
// output read as it comes, stopped with a signal.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace test {

/// Simulator flags that make pulls, health checks and engine events quick.
inline const std::vector<std::string> kQuickSim = {"--pull-time", "50ms",          "--health-delay",
                                                   "100ms",       "--event-pause", "0"};

/// The environment for running the tool against a simulator whose Docker
/// socket is `socket`: HOME is `dir`/home and the search path starts with
/// `dir`/bin, which holds the Docker Compose that `up` looks for (both are
/// made); TERM is dumb.
[[nodiscard]] std::map<std::string, std::string> ToolEnvironment(const std::string& dir, const std::string& socket);

/// The built simulator (test::SimBinary()) running in the background. Its
/// standard output and error go to one pipe that a thread of this object
/// reads to the end. A simulator still running when the object goes is
/// killed with SIGKILL.
///
/// Threads: the methods are for the thread that made the object; the reader
/// thread only appends to the output.
class SimProcess {
 public:
  /// Starts the simulator with `flags` and exactly the environment `env`.
  SimProcess(const std::vector<std::string>& flags, const std::map<std::string, std::string>& env);
  ~SimProcess();
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  /// Waits until the simulator announces that it serves (every server is
  /// up by then); false when it ended first or `patience` passed.
  [[nodiscard]] bool WaitUntilServing(std::chrono::milliseconds patience = std::chrono::seconds(60));

  /// Sends `signal` and waits for the simulator to end: its exit code, or
  /// 128 + the signal that killed it; -1 when it did not end within
  /// `patience` (it is killed when the object goes).
  int Stop(int signal, std::chrono::milliseconds patience = std::chrono::seconds(60));

  /// While running: its process id; after Stop: -1.
  [[nodiscard]] pid_t pid() const { return pid_; }
  /// Everything it wrote so far.
  [[nodiscard]] std::string Output() const;

 private:
  void Read(int fd);

  pid_t pid_ = -1;
  mutable std::mutex mu_;
  std::condition_variable changed_;
  std::string output_;
  bool ended_ = false;  // its output reached the end
  std::thread reader_;
};

}  // namespace test
