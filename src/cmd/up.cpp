#include "cmd/up.h"

#include "cmd/common.h"
#include "cmd/messages.h"

namespace cmd {

core::Status up(const core::Context& /*ctx*/, UpOptions& /*options*/, std::ostream& /*out*/) {
  return NotAvailable("up");
}

core::Status HandleUp(const cli::Invocation& invocation) {
  const cli::Command& command = invocation.command;
  UpOptions options;
  options.NoDownload = command.GetBool(msg::kNoDownloadFlag);
  options.Volume = command.GetText(msg::kVolumeFlag);
  options.Secret = command.GetText(msg::kSecretFlag);
  options.Extensions = command.GetText(msg::kExtensionsFlag);
  options.ComputeUnit = command.GetText(msg::kComputeUnitFlag);
  options.ComputeUnitProtocol = command.GetText(msg::kComputeUnitProtocolFlag);
  options.ComputeUnitIp = command.GetText(msg::kComputeUnitIpFlag);
  return up(invocation.context, options, invocation.out);
}

}  // namespace cmd
