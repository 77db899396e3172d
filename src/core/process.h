#pragma once
// Finding programs on a search path and starting them without a shell, with
// nothing of the tool's terminal, descriptors or blocked signals.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/status.h"

namespace core {

/// The first regular, executable file called `name` in the directories of
/// `search_path` (":"-separated); empty when there is none. Empty and
/// relative directories are skipped, so nothing is ever found in whatever the
/// current directory happens to be.
///
/// On Windows the directories are ";"-separated (a directory in double
/// quotes may hold a ";"), absolute means "X:\" or "\\server\share", and
/// "executable" means a file with one of the program extensions of the
/// default PATHEXT that Windows starts without a shell, ".com" then ".exe":
/// "docker" finds "docker.com" or "docker.exe", while "docker.exe" is looked
/// for as it is. Batch files (".bat", ".cmd") are never found: Windows runs
/// them through cmd.exe, which reads their arguments with other rules.
[[nodiscard]] std::string FindExecutable(std::string_view name, std::string_view search_path);

/// Runs `program` (a path) with `args`, without a shell, with standard
/// input, output and error on /dev/null, an empty signal mask and default
/// actions for SIGINT and SIGTERM, and waits for it. The exit status;
/// nullopt when it could not be started or did not exit normally.
///
/// On Windows the command line is built by core::CommandLine, standard
/// input, output and error are on NUL and no other handle is inherited; the
/// program shares the tool's console, as the POSIX child shares its process
/// group, and its exit code is the status (Windows has no other way to end).
[[nodiscard]] std::optional<int> RunQuietly(const std::string& program, const std::vector<std::string>& args);

/// Starts `program` (a path) with `args` and does not wait for it: no shell,
/// standard input, output and error on /dev/null, no other descriptor of
/// the tool, an empty signal mask, default actions for SIGINT, SIGTERM,
/// SIGQUIT, SIGHUP and SIGPIPE, and a process group of its own (so Ctrl-C in
/// the tool's terminal does not reach it). Returns the child's process id,
/// which the caller may wait for or leave (a process that ends soon after
/// leaves the child to init). Fails with "fork/exec <program>: <reason>"
/// when the program cannot be started (missing, not executable, not a
/// program).
///
/// On Windows the command line is built by core::CommandLine, standard
/// input, output and error are on NUL, no other handle is inherited, and the
/// program has no console and a process group of its own (Ctrl-C in the
/// tool's console does not reach it); the id is its process id. A batch
/// file, or a program or argument no command line can carry, fails as a
/// program that cannot be started.
[[nodiscard]] Result<int> StartQuietly(const std::string& program, const std::vector<std::string>& args);

}  // namespace core
