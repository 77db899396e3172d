#pragma once
// What every command shares: how a command body reaches the process (its
// context, the terminal, the pacing of its steps), and small helpers of the
// run handlers.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command.h"
#include "cmd/world.h"
#include "console/task.h"
#include "console/terminal.h"
#include "core/context.h"
#include "core/message.h"
#include "core/status.h"

namespace cmd {

/// How long the engine commands stay on a step after their request, so that
/// the engine's trailing events still show on its progress line. Tests
/// shorten them; the product keeps these values. The waits end early when
/// the step's context ends (Ctrl-C).
struct EventWaits {
  /// After a start (run, start) or stop request.
  std::chrono::milliseconds after_request{std::chrono::seconds(2)};
  /// After each project terminate ends, and once more when all have.
  std::chrono::milliseconds after_terminate{std::chrono::seconds(1)};
};

/// What a command body needs besides its options: the command's context, the
/// terminal it shows everything on, its world (peers, environment, store),
/// how long its steps stay on screen and how long engine commands wait for
/// trailing events (the product's values unless a test shortens them).
struct Runtime {
  core::Context context;
  console::Terminal& terminal;
  World& world;
  console::Pacing pacing{};
  EventWaits waits{};

  /// A task manager under this context and terminal, without or with an
  /// Output section.
  [[nodiscard]] std::unique_ptr<console::TaskManager> NewTaskManager() const;
  [[nodiscard]] std::unique_ptr<console::TaskManager> NewTaskManagerWithOutput() const;
};

/// What an operation reports, shown as the step's progress message.
[[nodiscard]] core::MessageSink ShowOn(console::Progress& progress);

/// The runtime of the invocation being dispatched, in `world`.
[[nodiscard]] Runtime RuntimeOf(const cli::Invocation& invocation, World& world);

/// The first positional argument; empty when there is none.
[[nodiscard]] inline std::string FirstArg(const std::vector<std::string>& args) {
  return args.empty() ? "" : args.front();
}

}  // namespace cmd
