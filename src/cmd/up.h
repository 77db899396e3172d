#pragma once
// up: pulls, creates and starts the local workflow engine's containers.

#include <ostream>
#include <string>

#include "cli/command.h"
#include "core/context.h"
#include "core/status.h"

namespace cmd {

/// The options of up as given; the command settles AUTO and the keywords
/// against the stored configuration in place before it starts.
struct UpOptions {
  bool NoDownload = false;
  std::string Volume = "AUTO";
  std::string Secret = "AUTO";
  std::string Extensions = "proxy,storage,sync,orchestrator";
  std::string ComputeUnit;
  std::string ComputeUnitProtocol;
  std::string ComputeUnitIp;
};

/// Brings up the local engine. Not part of this build yet: fails.
[[nodiscard]] core::Status up(const core::Context& ctx, UpOptions& options, std::ostream& out);

/// Fills UpOptions from the flags of up and calls up.
[[nodiscard]] core::Status HandleUp(const cli::Invocation& invocation);

}  // namespace cmd
