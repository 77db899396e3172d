#pragma once
// search and inspect: read the flow platform's catalogue.

#include <ostream>
#include <string>

#include "cli/command.h"
#include "core/context.h"
#include "core/status.h"

namespace cmd {

struct SearchOptions {
  std::string Name;
};

struct InspectOptions {
  /// The flow identifier as typed; widening it to the long form with the
  /// stored user comes with the flow identifiers.
  std::string Id;
};

/// Lists matching flows. Not part of this build yet: fails.
[[nodiscard]] core::Status search(const core::Context& ctx, SearchOptions& options,
                                  std::ostream& out);
/// Shows one flow's variables. Not part of this build yet: fails.
[[nodiscard]] core::Status inspect(const core::Context& ctx, InspectOptions& options,
                                   std::ostream& out);

/// Fill the options from the first argument and call the body.
[[nodiscard]] core::Status HandleSearch(const cli::Invocation& invocation);
[[nodiscard]] core::Status HandleInspect(const cli::Invocation& invocation);

}  // namespace cmd
