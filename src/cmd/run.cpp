#include "cmd/run.h"

#include "cmd/messages.h"

namespace cmd {

core::Status run(const Runtime& /*runtime*/, RunOptions& /*options*/) { return NotAvailable("run"); }

std::unique_ptr<cli::Command> NewRunCommand() {
  auto options = std::make_shared<RunOptions>();
  auto command = std::make_unique<cli::Command>(cli::CommandSpec{
      .use = msg::kRunUse,
      .aliases = {"r"},
      .short_help = msg::kRunShort,
      .long_help = msg::kRunLong,
      .args = cli::MinimumOneArg(msg::kRequiresFlowPath),
      .run =
          [options](const cli::Invocation& invocation) {
            options->Path = FirstArg(invocation.args);
            return run(RuntimeOf(invocation), *options);
          },
      .arg_completion = cli::ArgCompletion::kFiles,
  });
  command->Flags().BindText(msg::kProfileFlag, 'p', &options->Profile, msg::kProfileUsage);
  command->Flags().BindBool(msg::kNoStartFlag, 'N', &options->NoStart, msg::kNoStartUsage);
  return command;
}

}  // namespace cmd
