#include "cmd/common.h"

#include <fmt/format.h>

#include <algorithm>

#include "cmd/messages.h"
#include "core/process_args.h"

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

std::vector<ArgSpan> FlagValueSpans(const cli::Command& command, const std::vector<std::string>& args,
                                    std::string_view flag_name, std::string_view value) {
  std::vector<ArgSpan> spans;
  const cli::Flag* flag = command.FindFlag(flag_name);
  if (flag == nullptr || !flag->takes_value() || value.empty()) return spans;
  auto add = [&spans](std::size_t index, std::size_t offset, std::size_t length) {
    if (length == 0) return;
    const ArgSpan span{index, offset, length};
    if (std::find(spans.begin(), spans.end(), span) == spans.end()) spans.push_back(span);
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view token = args[i];
    if (token == value) add(i, 0, token.size());
    if (token.size() < 2 || token[0] != '-') continue;
    if (token[1] == '-') {
      const std::string_view name = token.substr(2);
      const std::size_t eq = name.find('=');
      if (command.FindFlag(name.substr(0, eq)) != flag) continue;
      if (eq == std::string_view::npos) {
        if (i + 1 < args.size()) add(i + 1, 0, args[i + 1].size());
      } else {
        add(i, 2 + eq + 1, name.size() - eq - 1);
      }
      continue;
    }
    // A group of one-letter flags: booleans take one letter each; the first
    // flag that takes a value takes the rest of the group or the next word.
    for (std::size_t at = 1; at < token.size(); ++at) {
      const cli::Flag* found = command.FindShorthand(token[at]);
      if (found == nullptr) break;
      const std::size_t rest = at + 1;
      const bool assigned = token.size() > rest + 1 && token[rest] == '=';
      if (!found->takes_value() && !assigned) continue;
      if (found == flag) {
        if (assigned) {
          add(i, rest + 1, token.size() - rest - 1);
        } else if (rest < token.size()) {
          add(i, rest, token.size() - rest);
        } else if (i + 1 < args.size()) {
          add(i + 1, 0, args[i + 1].size());
        }
      }
      break;
    }
  }
  return spans;
}

void HideFlagValue(const cli::Command& command, std::string_view flag_name) {
  const std::string value = command.GetText(flag_name);
  for (const ArgSpan& span : FlagValueSpans(command, core::ProcessArgs(), flag_name, value)) {
    core::MaskProcessArg(span.index, span.offset, span.length);
  }
}

}  // namespace cmd
