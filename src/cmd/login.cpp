#include "cmd/login.h"

#include "cmd/common.h"
#include "cmd/messages.h"

namespace cmd {

core::Status login(const core::Context& /*ctx*/, LoginOptions& /*options*/, std::ostream& /*out*/) {
  return NotAvailable("login");
}

core::Status logout(const core::Context& /*ctx*/, std::ostream& /*out*/) {
  return NotAvailable("logout");
}

core::Status HandleLogin(const cli::Invocation& invocation) {
  const cli::Command& command = invocation.command;
  LoginOptions options;
  options.Namespace = command.GetText(msg::kNamespaceFlag);
  options.Email = command.GetText(msg::kEmailFlag);
  options.Password = command.GetText(msg::kPasswordFlag);
  return login(invocation.context, options, invocation.out);
}

core::Status HandleLogout(const cli::Invocation& invocation) {
  return logout(invocation.context, invocation.out);
}

}  // namespace cmd
