#pragma once
// The command table and the one entry into it.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cmd/world.h"
#include "console/terminal.h"
#include "core/context.h"
#include "net/trace.h"

namespace cmd {

/// The root command "tembra" with its persistent --no-color flag and the
/// pre-run hook that turns colours off for the rest of the process when it
/// is set, and every command in registration order: info, up, down, login,
/// search, inspect, compose, run, projects (with start, stop, terminate),
/// session, logout, update. Dispatch adds help and completion after them.
/// The commands run in `world`, which must outlive the tree; building the
/// tree reads nothing of it.
[[nodiscard]] std::unique_ptr<cli::Command> NewRootCommand(World& world);

/// Runs one invocation of the tool with `args` (the process arguments
/// without the program name) and returns the exit code.
///
/// Opens the world's configuration store in its home directory first; a
/// failure there is printed with its hints and gives 1 before the arguments
/// are looked at, also for --help. Then builds the command table and
/// dispatches; the commands run in `world`. Help and command
/// output go to the terminal's standard output; every failure (parser errors
/// without hints, command errors with theirs) is printed once through
/// console::PrintError on its standard error and gives 1. Success and help
/// give 0.
///
/// `before_run` (when set) is called once the arguments are parsed and a
/// command's handler is about to run, on the main thread before the command
/// starts any thread; never for help, parse errors or a completion request,
/// which are answered at once.
///
/// Main thread; `ctx` is handed to the command, which stops when it ends.
[[nodiscard]] int Execute(const std::vector<std::string>& args, const core::Context& ctx, console::Terminal& terminal,
                          World& world, const std::function<void()>& before_run = {});

/// The debug trace's sink (TEMBRA_DEBUG): each line on the terminal's
/// standard error, passed through console::Sanitize first, since a line can
/// hold what a peer sent (a handshake's reason phrase, an error text). Any
/// thread; the terminal must outlive the sink.
[[nodiscard]] net::TraceSink TraceOn(console::Terminal& terminal);

}  // namespace cmd
