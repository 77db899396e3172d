#pragma once
// down: stops and removes the local engine's containers and clears its
// settings from the configuration.

#include <memory>
#include <string>

#include "cli/command.h"
#include "cmd/common.h"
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
/// In no-strict mode container failures are shown and passed over. Docker,
/// the compute platform and the store are the world's.
[[nodiscard]] core::Status down(const Runtime& runtime, DownOptions& options);

/// The command "down": --no-strict, and the stored secret, extensions and
/// compute unit pointer, fill a DownOptions, then down runs in `world`.
[[nodiscard]] std::unique_ptr<cli::Command> NewDownCommand(World& world);

}  // namespace cmd
