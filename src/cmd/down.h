#pragma once
// down: stops and removes the local engine's containers and clears its
// settings from the configuration.

#include <ostream>
#include <string>

#include "cli/command.h"
#include "core/context.h"
#include "core/status.h"
#include "docker/docker.h"

namespace cmd {

struct DownOptions {
  bool NoStrict = false;
  /// The stored engine secret, still encrypted.
  std::string Secret;
  std::string Extensions;
  std::string ComputeUnit;
};

/// Takes the local engine down: stops and removes its containers (the proxy
/// first), terminates a recorded compute unit and clears the engine settings.
/// In no-strict mode container failures are shown and passed over.
[[nodiscard]] core::Status down(const core::Context& ctx, DownOptions& options, std::ostream& out,
                                const service::DockerOptions& docker = {});

/// Fills DownOptions from --no-strict and the stored secret, extensions and
/// compute unit pointer, and calls down.
[[nodiscard]] core::Status HandleDown(const cli::Invocation& invocation);

}  // namespace cmd
