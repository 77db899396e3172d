#pragma once
// session: opens a browser session into a running container of a project.

#include <memory>
#include <string>

#include "cli/command.h"
#include "cmd/common.h"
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
[[nodiscard]] core::Status session(const Runtime& runtime, SessionOptions& options);

/// The command "session": the first argument, --toolbar and --no-open fill a
/// SessionOptions, then session runs.
[[nodiscard]] std::unique_ptr<cli::Command> NewSessionCommand();

}  // namespace cmd
