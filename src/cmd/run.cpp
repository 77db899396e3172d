#include "cmd/run.h"

#include "cmd/common.h"
#include "cmd/messages.h"

namespace cmd {

core::Status run(const core::Context& /*ctx*/, RunOptions& /*options*/, std::ostream& /*out*/) {
  return NotAvailable("run");
}

core::Status HandleRun(const cli::Invocation& invocation) {
  RunOptions options;
  options.Profile = invocation.command.GetText(msg::kProfileFlag);
  options.Path = FirstArg(invocation.args);
  options.NoStart = invocation.command.GetBool(msg::kNoStartFlag);
  return run(invocation.context, options, invocation.out);
}

}  // namespace cmd
