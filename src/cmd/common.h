#pragma once
// What every command shares: how a command body reaches the process (its
// context, the terminal, the pacing of its steps), and small helpers of the
// run handlers.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command.h"
#include "console/task.h"
#include "console/terminal.h"
#include "core/context.h"
#include "core/message.h"
#include "core/status.h"

namespace cmd {

/// What a command body needs besides its options: the command's context, the
/// terminal it shows everything on, and how long its steps stay on screen
/// (the product's pacing unless a test shortens it).
struct Runtime {
  core::Context context;
  console::Terminal& terminal;
  console::Pacing pacing{};

  /// A task manager under this context and terminal, without or with an
  /// Output section.
  [[nodiscard]] std::unique_ptr<console::TaskManager> NewTaskManager() const;
  [[nodiscard]] std::unique_ptr<console::TaskManager> NewTaskManagerWithOutput() const;
};

/// What an operation reports, shown as the step's progress message.
[[nodiscard]] core::MessageSink ShowOn(console::Progress& progress);

/// The runtime of the invocation being dispatched.
[[nodiscard]] Runtime RuntimeOf(const cli::Invocation& invocation);

/// The failure of a command whose body is not part of this build yet;
/// `command` is its path below the root, such as "up" or "projects start".
[[nodiscard]] core::Status NotAvailable(std::string_view command);

/// The first positional argument; empty when there is none.
[[nodiscard]] std::string FirstArg(const std::vector<std::string>& args);

}  // namespace cmd
