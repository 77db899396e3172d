#include "cmd/login.h"

#include "cmd/messages.h"

namespace cmd {

core::Status login(const Runtime& /*runtime*/, LoginOptions& /*options*/) { return NotAvailable("login"); }

core::Status logout(const Runtime& /*runtime*/) { return NotAvailable("logout"); }

std::unique_ptr<cli::Command> NewLoginCommand() {
  auto options = std::make_shared<LoginOptions>();
  auto command = std::make_unique<cli::Command>(cli::CommandSpec{
      .use = msg::kLoginUse,
      .short_help = msg::kLoginShort,
      .long_help = msg::kLoginLong,
      .args = cli::NoArgs(),
      .run = [options](const cli::Invocation& invocation) { return login(RuntimeOf(invocation), *options); },
  });
  cli::FlagSet& flags = command->Flags();
  flags.BindText(msg::kNamespaceFlag, 'n', &options->Namespace, msg::kNamespaceUsage);
  flags.BindText(msg::kEmailFlag, 'e', &options->Email, msg::kEmailUsage).MarkRequired();
  flags.BindText(msg::kPasswordFlag, 'p', &options->Password, msg::kPasswordUsage).MarkRequired();
  return command;
}

std::unique_ptr<cli::Command> NewLogoutCommand() {
  return std::make_unique<cli::Command>(cli::CommandSpec{
      .use = msg::kLogoutUse,
      .short_help = msg::kLogoutShort,
      .long_help = msg::kLogoutLong,
      .args = cli::NoArgs(),
      .run = [](const cli::Invocation& invocation) { return logout(RuntimeOf(invocation)); },
  });
}

}  // namespace cmd
