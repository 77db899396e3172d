#include "cmd/session.h"

#include "cmd/common.h"
#include "cmd/messages.h"

namespace cmd {

core::Status session(const core::Context& /*ctx*/, SessionOptions& /*options*/,
                     std::ostream& /*out*/) {
  return NotAvailable("session");
}

core::Status HandleSession(const cli::Invocation& invocation) {
  SessionOptions options;
  options.Target = FirstArg(invocation.args);
  options.Toolbar = invocation.command.GetBool(msg::kToolbarFlag);
  options.NoOpen = invocation.command.GetBool(msg::kNoOpenFlag);
  return session(invocation.context, options, invocation.out);
}

}  // namespace cmd
