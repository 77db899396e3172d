#pragma once
// Helpers shared by the tests: temporary directories, files, and running the
// built binary with a controlled environment.

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace test {

/// A fresh directory under /tmp, removed with everything in it at scope end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  [[nodiscard]] const std::string& path() const { return path_; }
  [[nodiscard]] std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

[[nodiscard]] std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& content);

/// `levels` JSON arrays and objects inside one another around `inner`,
/// arrays and objects taking turns: 3 levels are [{"k":[1]}]. Also YAML in
/// flow style.
[[nodiscard]] std::string NestedJson(std::size_t levels, const std::string& inner = "1");

/// Takes the file-permission overrides of root (CAP_DAC_OVERRIDE,
/// CAP_DAC_READ_SEARCH, CAP_FOWNER) out of the calling thread's effective
/// capabilities while it lives, so that a read-only directory is read-only
/// for this thread even when the tests run as root. Other threads keep theirs.
class WithoutFileOverrides {
 public:
  WithoutFileOverrides();
  ~WithoutFileOverrides();
  WithoutFileOverrides(const WithoutFileOverrides&) = delete;
  WithoutFileOverrides& operator=(const WithoutFileOverrides&) = delete;

 private:
  struct Saved;
  std::unique_ptr<Saved> saved_;
};

struct RunResult {
  int exit_code = -1;  // 128 + signal when killed by a signal
  std::string out;
  std::string err;
};

struct ProgramOptions {
  /// The whole environment of the child (nothing is inherited). HOME and
  /// PATH should normally be given.
  std::map<std::string, std::string> env;
  std::optional<std::string> stdin_data;
  /// Run on a pseudo-terminal for stdin and stdout (stderr stays a pipe);
  /// `out` then holds what the terminal showed.
  bool pty = false;
  int pty_columns = 80;
  /// Called with the child's process id once it runs, before its output is
  /// read: to look at the running process. The child's output waits in its
  /// pipes meanwhile, so the call must not wait for more than they hold.
  std::function<void(int pid)> while_running{};
  /// Called, on the reading thread, each time more of standard output
  /// arrived, with the child's process id and all of it so far: to act in
  /// the middle of a run (send a signal once a line shows).
  std::function<void(int pid, const std::string& out)> on_output{};
  /// The child's working directory; empty: the caller's.
  std::string cwd{};
};

/// A writable argument vector installed as the process's own
/// (core::SetProcessArgs), as main installs it: "tembra" and then `args`.
/// Uninstalled when it goes. Not copyable: the vector points into the
/// strings it holds.
class ProcessArgv {
 public:
  explicit ProcessArgv(std::vector<std::string> args);
  ~ProcessArgv();
  ProcessArgv(const ProcessArgv&) = delete;
  ProcessArgv& operator=(const ProcessArgv&) = delete;
  /// The arguments after the program name as they were given.
  [[nodiscard]] std::vector<std::string> Args() const { return {strings_.begin() + 1, strings_.end()}; }
  /// The arguments after the program name as they read now.
  [[nodiscard]] std::vector<std::string> Now() const;

 private:
  std::vector<std::string> strings_;
  std::vector<char*> pointers_;
};

/// The argument and environment vectors for execve of `program` with `args`
/// and exactly `env`. Made before fork, so that the child only reads them.
/// Not copyable: the vectors point into the strings it holds.
class ExecArgs {
 public:
  ExecArgs(const std::string& program, const std::vector<std::string>& args,
           const std::map<std::string, std::string>& env);
  ExecArgs(const ExecArgs&) = delete;
  ExecArgs& operator=(const ExecArgs&) = delete;

  [[nodiscard]] const char* program() const { return argv_[0]; }
  [[nodiscard]] char* const* argv() const { return argv_.data(); }
  [[nodiscard]] char* const* envp() const { return envp_.data(); }

 private:
  std::vector<std::string> args_;
  std::vector<std::string> env_;
  std::vector<char*> argv_;
  std::vector<char*> envp_;
};

/// Runs `program` with `args` and waits for it.
RunResult Run(const std::string& program, const std::vector<std::string>& args, const ProgramOptions& options);

/// What a terminal shows for `raw`: carriage returns and line erasures
/// applied, cursor and colour sequences dropped; one entry per line.
[[nodiscard]] std::vector<std::string> ScreenLines(const std::string& raw);

/// The built tembra binary (the build's real settings).
[[nodiscard]] std::string TembraBinary();
/// tembra built with the test settings: flow platform at
/// http://127.0.0.1:18082/api/, compute platform at http://127.0.0.1:18081/api/,
/// update host 127.0.0.1:18443; use it inside EnterPrivateNetwork().
[[nodiscard]] std::string TembraTestBinary();
/// The built simulator, tembra-sim.
[[nodiscard]] std::string SimBinary();
/// The checkout the tests were built from, for tests that read its files.
[[nodiscard]] std::string SourceDir();

inline constexpr int kFlowPlatformPort = 18082;
inline constexpr int kComputePlatformPort = 18081;
inline constexpr int kUpdateHostPort = 18443;

/// Where the peers of a test machine (EngineWorld, FlowWorld, HostWorld)
/// listen.
enum class Ports {
  /// Free loopback ports in the tests' own network: commands run in the
  /// process reach them through the machine's cmd::World. Needs no root,
  /// and machines of this kind run side by side.
  kFree,
  /// The addresses built into the binary under test (the engine's 9103 and
  /// 80, the test settings' platform ports), inside a private network
  /// namespace that the machine's constructor enters (root only, before
  /// any thread starts): for tests of the built binary.
  kBuiltIn,
};

/// Moves the calling process (before it starts threads) into a private
/// network namespace with the loopback interface up, so that fixed ports
/// such as 9103 and 80 never clash with other processes. Returns false when
/// the kernel refuses (not root).
bool EnterPrivateNetwork();
/// Why a test that needs EnterPrivateNetwork() is skipped where it fails.
inline constexpr char kPrivateNetworkNeedsRoot[] = "a private network namespace needs root";

}  // namespace test
