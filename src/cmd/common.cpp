#include "cmd/common.h"

#include <fmt/format.h>

#include "cmd/messages.h"

namespace cmd {

std::unique_ptr<console::TaskManager> Runtime::NewTaskManager() const {
  return console::NewTaskManager(context, terminal, pacing);
}

std::unique_ptr<console::TaskManager> Runtime::NewTaskManagerWithOutput() const {
  return console::NewTaskManagerWithOutput(context, terminal, pacing);
}

core::MessageSink ShowOn(console::Progress& progress) {
  return [&progress](std::string_view message) { progress.SetMessage(message); };
}

Runtime RuntimeOf(const cli::Invocation& invocation) { return Runtime{invocation.context, invocation.terminal}; }

core::Status NotAvailable(std::string_view command) { return core::Fail(fmt::format(msg::kNotAvailable, command)); }

std::string FirstArg(const std::vector<std::string>& args) { return args.empty() ? "" : args.front(); }

}  // namespace cmd
