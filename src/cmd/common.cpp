/*
 * Implements Runtime's two task-manager factories, each passing the runtime's context, terminal
 * and pacing, plus two adapters: one from an invocation to a Runtime, one from a progress line to
 * a message sink.
 */
#include "cmd/common.h"

namespace cmd {

std::unique_ptr<console::TaskManager> Runtime::NewTaskManager() const {
  return console::NewTaskManager(context, terminal, pacing);
}

std::unique_ptr<console::TaskManager> Runtime::NewTaskManagerWithOutput() const {
  return console::NewTaskManagerWithOutput(context, terminal, pacing);
}

// The sink holds progress by reference, so the progress line must outlive it.
core::MessageSink ShowOn(console::Progress& progress) {
  return [&progress](std::string_view message) { progress.SetMessage(message); };
}

Runtime RuntimeOf(const cli::Invocation& invocation, World& world) {
  return Runtime{invocation.context, invocation.terminal, world};
}

}  // namespace cmd
