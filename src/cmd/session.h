#pragma once
// session: opens a browser session into a running container of a project.

#include <ostream>
#include <string>

#include "cli/command.h"
#include "core/context.h"
#include "core/status.h"

namespace cmd {

struct SessionOptions {
  /// A container or project name; replaced by the chosen container's id.
  std::string Target;
  bool Toolbar = false;
  std::string Url;
  bool NoOpen = false;
};

/// Registers a proxy session and opens its URL. Not part of this build yet:
/// fails.
[[nodiscard]] core::Status session(const core::Context& ctx, SessionOptions& options,
                                   std::ostream& out);

/// Fills SessionOptions from the first argument, --toolbar and --no-open
/// and calls session.
[[nodiscard]] core::Status HandleSession(const cli::Invocation& invocation);

}  // namespace cmd
