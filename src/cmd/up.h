#pragma once
// up: pulls, creates and starts the local workflow engine's containers.

#include <memory>
#include <string>

#include "cli/command.h"
#include "cmd/common.h"
#include "core/status.h"
#include "docker/catalogue.h"
#include "docker/docker.h"

namespace cmd {

/// The options of up as given; the command settles AUTO and the keywords
/// against the stored configuration in place before it starts.
struct UpOptions {
  bool NoDownload = false;
  std::string Volume = "AUTO";
  std::string Secret = "AUTO";
  std::string Extensions = service::kDefaultExtensions;
  std::string ComputeUnit;
  std::string ComputeUnitProtocol;
  std::string ComputeUnitIp;
};

/// Settles the options in place against the world's store: AUTO reads the
/// stored value (secrets decrypted with the world's key), keywords are read
/// in any case, a missing secret is generated; fails with the user's hints
/// on an invalid value.
[[nodiscard]] core::Status SettleUpOptions(UpOptions& options, const World& world);

/// Brings up the local engine: settles the options, connects to the world's
/// Docker, and runs the Download, Initiate, Start and Finish tasks; the
/// settings are stored only when everything succeeded.
[[nodiscard]] core::Status up(const Runtime& runtime, UpOptions& options);

/// The command "up": its flags fill an UpOptions, then up runs in `world`.
[[nodiscard]] std::unique_ptr<cli::Command> NewUpCommand(World& world);

}  // namespace cmd
