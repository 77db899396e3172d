#include "cmd/down.h"

#include "cmd/common.h"
#include "cmd/messages.h"
#include "config/config.h"

namespace cmd {

core::Status down(const core::Context& /*ctx*/, DownOptions& /*options*/, std::ostream& /*out*/) {
  return NotAvailable("down");
}

core::Status HandleDown(const cli::Invocation& invocation) {
  DownOptions options;
  options.NoStrict = invocation.command.GetBool(msg::kNoStrictFlag);
  options.Secret = config::GetConfigAsString(config::kSecret);
  options.Extensions = config::GetConfigAsString(config::kExtensions);
  options.ComputeUnit = config::GetConfigAsString(config::kComputeUnitPointer);
  return down(invocation.context, options, invocation.out);
}

}  // namespace cmd
