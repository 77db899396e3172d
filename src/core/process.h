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
[[nodiscard]] std::string FindExecutable(std::string_view name, std::string_view search_path);

/// Runs `program` (a path) with `args`, without a shell, with standard
/// input, output and error on /dev/null, an empty signal mask and default
/// actions for SIGINT and SIGTERM, and waits for it. The exit status;
/// nullopt when it could not be started or did not exit normally.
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
[[nodiscard]] Result<int> StartQuietly(const std::string& program, const std::vector<std::string>& args);

}  // namespace core
