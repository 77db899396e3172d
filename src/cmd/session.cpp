#include "cmd/session.h"

#include "cmd/messages.h"

namespace cmd {

core::Status session(const Runtime& /*runtime*/, SessionOptions& /*options*/) { return NotAvailable("session"); }

std::unique_ptr<cli::Command> NewSessionCommand() {
  auto options = std::make_shared<SessionOptions>();
  auto command = std::make_unique<cli::Command>(cli::CommandSpec{
      .use = msg::kSessionUse,
      .short_help = msg::kSessionShort,
      .long_help = msg::kSessionLong,
      .args = cli::MinimumOneArg(msg::kRequiresTargetName),
      .run =
          [options](const cli::Invocation& invocation) {
            options->Target = FirstArg(invocation.args);
            return session(RuntimeOf(invocation), *options);
          },
  });
  command->Flags().BindBool(msg::kToolbarFlag, 't', &options->Toolbar, msg::kToolbarUsage);
  command->Flags().BindBool(msg::kNoOpenFlag, 'N', &options->NoOpen, msg::kNoOpenUsage);
  return command;
}

}  // namespace cmd
