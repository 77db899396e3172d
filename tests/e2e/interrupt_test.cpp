// Ctrl-C and SIGTERM reach the built binary at every step of `up` and `run`:
// it ends with 130 or 143 and leaves the cursor shown, also when its standard
// output is a pipe that nobody reads any more, on which it is blocked.

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <yaml-cpp/yaml.h>

#include <cctype>
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/engine_world.h"
#include "support/host_world.h"
#include "support/test_support.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr char kHideCursor[] = "\x1b[?25l";
constexpr char kShowCursor[] = "\x1b[?25h";
// Bounds for what should take a moment; reached only when something hangs.
constexpr auto kPatience = 30s;

enum class Output {
  kTerminal,    // standard input and output on a terminal, which is read
  kUnreadPipe,  // standard output on a pipe that stops being read and fills
};

// The built binary, started with the given standard output.
class Tool {
 public:
  Tool(const std::vector<std::string>& args, const std::map<std::string, std::string>& env, Output output)
      : output_(output) {
    int out[2] = {-1, -1};
    int err[2];
    EXPECT_EQ(pipe2(err, O_CLOEXEC), 0);
    if (output == Output::kTerminal) {
      EXPECT_EQ(openpty(&out[0], &out[1], nullptr, nullptr, nullptr), 0);
      fcntl(out[0], F_SETFD, FD_CLOEXEC);
      fcntl(out[1], F_SETFD, FD_CLOEXEC);
    } else {
      EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
    }
    const test::ExecArgs exec(test::TembraTestBinary(), args, env);
    pid_ = fork();
    if (pid_ == 0) {
      if (output == Output::kTerminal) {
        setsid();
        ioctl(out[1], TIOCSCTTY, 0);
        dup2(out[1], 0);
      } else {
        const int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
      }
      dup2(out[1], 1);
      dup2(err[1], 2);
      execve(exec.program(), exec.argv(), exec.envp());
      _exit(127);
    }
    close(out[1]);
    close(err[1]);
    out_fd_ = out[0];
    err_fd_ = err[0];
  }

  ~Tool() {
    if (!reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(out_fd_);
    close(err_fd_);
  }
  Tool(const Tool&) = delete;
  Tool& operator=(const Tool&) = delete;

  /// Reads both outputs until `done` holds for standard output; false when
  /// the outputs end or patience runs out first.
  bool ReadUntil(const std::function<bool(const std::string&)>& done) {
    const auto until = Clock::now() + kPatience;
    while (!done(out_)) {
      if (Clock::now() > until || !ReadSome(until)) return false;
    }
    return true;
  }

  /// Stops reading standard output and fills its pipe, then waits until the
  /// tool is blocked writing to it. False when it never blocks.
  bool BlockOnOutput() {
    // A description of the pipe of our own, so that making it non-blocking
    // leaves the tool's description blocking.
    const int filler = open(("/proc/self/fd/" + std::to_string(out_fd_)).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (filler < 0) return false;
    const std::string chunk(4096, 'f');
    while (write(filler, chunk.data(), chunk.size()) > 0) {
    }
    while (write(filler, "f", 1) > 0) {
    }
    close(filler);
    const auto until = Clock::now() + kPatience;
    while (Clock::now() < until) {
      if (AThreadWritesToStandardOutput()) return true;
      if (waitpid(pid_, &status_, WNOHANG) == pid_) {
        reaped_ = true;
        return false;
      }
      std::this_thread::sleep_for(1ms);
    }
    return false;
  }

  /// Types Ctrl-C on the terminal.
  void TypeCtrlC() const { EXPECT_EQ(write(out_fd_, "\x03", 1), 1); }
  void Signal(int signal) const { EXPECT_EQ(kill(pid_, signal), 0); }

  /// Waits for the end of the process (reading its terminal meanwhile) and
  /// returns its wait status; a process still there after a long while is
  /// killed and shows as killed.
  int Wait() {
    const auto until = Clock::now() + kPatience;
    while (!reaped_) {
      if (waitpid(pid_, &status_, WNOHANG) == pid_) {
        reaped_ = true;
        break;
      }
      if (Clock::now() > until) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status_, 0);
        reaped_ = true;
        break;
      }
      if (output_ == Output::kTerminal) {
        ReadSome(Clock::now() + 10ms);
      } else {
        std::this_thread::sleep_for(1ms);
      }
    }
    if (output_ == Output::kTerminal) {
      while (ReadSome(Clock::now() + 1s)) {
      }
    }
    return status_;
  }

  [[nodiscard]] const std::string& out() const { return out_; }
  [[nodiscard]] const std::string& err() const { return err_; }

 private:
  // Reads what is there before `until`; false at the end of both outputs.
  bool ReadSome(Clock::time_point until) {
    pollfd fds[2] = {{out_open_ ? out_fd_ : -1, POLLIN, 0}, {err_open_ ? err_fd_ : -1, POLLIN, 0}};
    if (!out_open_ && !err_open_) return false;
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    if (poll(fds, 2, static_cast<int>(std::max<long long>(wait, 0))) <= 0) return out_open_ || err_open_;
    char buf[65536];
    for (int i = 0; i < 2; ++i) {
      if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      const ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        (i == 0 ? out_ : err_).append(buf, static_cast<std::size_t>(n));
      } else {
        (i == 0 ? out_open_ : err_open_) = false;  // end, or EIO once the terminal's last user is gone
      }
    }
    return true;
  }

  // A thread of the tool is inside write(1, ...).
  bool AThreadWritesToStandardOutput() const {
    const std::string dir = "/proc/" + std::to_string(pid_) + "/task";
    DIR* tasks = opendir(dir.c_str());
    if (tasks == nullptr) return false;
    bool writing = false;
    while (const dirent* entry = readdir(tasks)) {
      if (entry->d_name[0] == '.') continue;
      if (test::ReadFile(dir + "/" + entry->d_name + "/syscall").rfind("1 0x1 ", 0) == 0) writing = true;
    }
    closedir(tasks);
    return writing;
  }

  Output output_;
  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  bool out_open_ = true;
  bool err_open_ = true;
  bool reaped_ = false;
  int status_ = 0;
  std::string out_;
  std::string err_;
};

// A step as the progress shows it: the header of its task, then the first
// frame of its own line.
struct Step {
  std::string task_header;
  std::string label;
};

// True once `step` has begun on `out`.
bool Began(const std::string& out, const Step& step) {
  const std::size_t header = out.find(step.task_header);
  return header != std::string::npos && out.find("\r- " + step.label + " ", header) != std::string::npos;
}

struct Stop {
  int signal;
  Output output;
};

// Both signals and both outputs at every step: the signals alternate, so
// each reaches each output somewhere.
std::vector<Stop> StopsFor(std::size_t step_index) {
  const int first = step_index % 2 == 0 ? SIGINT : SIGTERM;
  const int second = first == SIGINT ? SIGTERM : SIGINT;
  return {{first, Output::kTerminal}, {second, Output::kUnreadPipe}};
}

// Starts a tool, waits for `step`, and stops it the way of `stop`; checks
// how it ended.
void InterruptAt(const std::vector<std::string>& args, std::map<std::string, std::string> env, const Step& step,
                 const Stop& stop) {
  const std::string where = step.task_header + " / " + step.label + (stop.signal == SIGINT ? " SIGINT" : " SIGTERM") +
                            (stop.output == Output::kTerminal ? " on a terminal" : " on an unread pipe");
  env["NO_COLOR"] = "1";
  Tool tool(args, env, stop.output);
  ASSERT_TRUE(tool.ReadUntil([&](const std::string& out) { return Began(out, step); }))
      << where << ": the step never began\n"
      << tool.out() << tool.err();
  if (stop.output == Output::kUnreadPipe) {
    ASSERT_TRUE(tool.BlockOnOutput()) << where << ": never blocked on its full output";
  }
  if (stop.signal == SIGINT && stop.output == Output::kTerminal) {
    tool.TypeCtrlC();
  } else {
    tool.Signal(stop.signal);
  }
  const int status = tool.Wait();
  ASSERT_TRUE(WIFEXITED(status)) << where << ": ended by signal " << WTERMSIG(status) << " (killed when it hung)";
  EXPECT_EQ(WEXITSTATUS(status), 128 + stop.signal) << where << "\n" << tool.err();
  if (stop.output == Output::kTerminal) {
    const std::size_t hidden = tool.out().rfind(kHideCursor);
    const std::size_t shown = tool.out().rfind(kShowCursor);
    EXPECT_TRUE(hidden == std::string::npos || (shown != std::string::npos && shown > hidden))
        << where << ": the cursor stays hidden\n"
        << tool.out();
  }
}

// One test per step, so that the runs, which mostly wait for the tool,
// can overlap with other tests.
struct StepCase {
  Step step;
  std::size_t index;  // chooses which signal goes to which output
};

void PrintTo(const StepCase& c, std::ostream* os) { *os << c.step.task_header << " / " << c.step.label; }

std::string CaseName(const ::testing::TestParamInfo<StepCase>& info) {
  std::string name =
      std::to_string(info.param.index) + "_" + info.param.step.task_header.substr(0, 5) + "_" + info.param.step.label;
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

std::vector<StepCase> Numbered(const std::vector<Step>& steps) {
  std::vector<StepCase> cases;
  for (std::size_t i = 0; i < steps.size(); ++i) cases.push_back({steps[i], i});
  return cases;
}

class UpInterruptTest : public ::testing::TestWithParam<StepCase> {};

TEST_P(UpInterruptTest, EndsCleanly) {
  const StepCase& c = GetParam();
  for (const Stop& stop : StopsFor(c.index)) {
    test::HostWorld world{test::Ports::kBuiltIn};  // every run begins on a clean machine
    world.SignInToComputePlatform();
    InterruptAt({"up", "--extensions", "proxy", "--compute-unit", "new"}, world.Environment(), c.step, stop);
    // Never a torn configuration, whenever the interrupt came.
    EXPECT_NO_THROW(YAML::LoadFile(world.ConfigFile()));
  }
}

INSTANTIATE_TEST_SUITE_P(EveryStep, UpInterruptTest,
                         ::testing::ValuesIn(Numbered({
                             {"Download 1/4", "Redis Server"},
                             {"Download 1/4", "Syslog Server"},
                             {"Download 1/4", "Api Core"},
                             {"Download 1/4", "Proxy Extension"},
                             {"Initiate 2/4", "Network"},
                             {"Initiate 2/4", "Volume"},
                             {"Initiate 2/4", "Compute Unit"},
                             {"Start 3/4", "Redis Server"},
                             {"Start 3/4", "Syslog Server"},
                             {"Start 3/4", "Api Core"},
                             {"Start 3/4", "Proxy Extension"},
                             {"Finish 4/4", "Compute Unit"},
                             {"Finish 4/4", "Config"},
                         })),
                         CaseName);

class RunInterruptTest : public ::testing::TestWithParam<StepCase> {};

TEST_P(RunInterruptTest, EndsCleanly) {
  const StepCase& c = GetParam();
  for (const Stop& stop : StopsFor(c.index)) {
    test::EngineWorld world({.ports = test::Ports::kBuiltIn});
    const std::string flow = world.WriteHomeFile("shop.yaml", "name: shop\nservices:\n  web:\n    image: web:1\n");
    InterruptAt({"run", flow}, world.Environment(), c.step, stop);
  }
}

INSTANTIATE_TEST_SUITE_P(EveryStep, RunInterruptTest,
                         ::testing::ValuesIn(Numbered({{"Initiate 1/5", "Flow"},
                                                       {"Connect 2/5", "Api"},
                                                       {"Create 3/5", "Project"},
                                                       {"Start 4/5", "Project"}})),
                         CaseName);

}  // namespace
