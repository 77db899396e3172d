#pragma once
// down: stops and removes the local engine's containers and clears its
// settings from the configuration.

#include <ostream>
#include <string>

#include "cli/command.h"
#include "core/context.h"
#include "core/status.h"

namespace cmd {

struct DownOptions {
  bool NoStrict = false;
  /// The stored engine secret, still encrypted.
  std::string Secret;
  std::string Extensions;
  std::string ComputeUnit;
};

/// Takes the local engine down. Not part of this build yet: fails.
[[nodiscard]] core::Status down(const core::Context& ctx, DownOptions& options, std::ostream& out);

/// Fills DownOptions from --no-strict and the stored secret, extensions and
/// compute unit pointer, and calls down.
[[nodiscard]] core::Status HandleDown(const cli::Invocation& invocation);

}  // namespace cmd
