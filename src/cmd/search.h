#pragma once
// search and inspect: read the flow platform's catalogue.

#include <memory>
#include <string>

#include "cli/command.h"
#include "cmd/common.h"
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
[[nodiscard]] core::Status search(const Runtime& runtime, SearchOptions& options);
/// Shows one flow's variables. Not part of this build yet: fails.
[[nodiscard]] core::Status inspect(const Runtime& runtime, InspectOptions& options);

/// The commands "search" (alias "s") and "inspect" (aliases "insp", "i"):
/// the first argument fills the options.
[[nodiscard]] std::unique_ptr<cli::Command> NewSearchCommand();
[[nodiscard]] std::unique_ptr<cli::Command> NewInspectCommand();

}  // namespace cmd
