#pragma once
// search and inspect: read the flow platform's catalogue.

#include <memory>
#include <string>

#include "cli/command.h"
#include "cmd/common.h"
#include "core/status.h"

namespace cmd {

struct SearchOptions {
  /// The search term.
  std::string Name;
};

struct InspectOptions {
  /// The flow's long identifier (tembra::LongFlowId of what was typed, relative to the signed-in owner).
  std::string Id;
};

/// Task "Connect", step "Search": asks for at most 25 flows matching the
/// term, from the signed-in user's own flows in private mode (cmd/flows.h)
/// or from the public catalogue, and adds one Output line per flow
/// (Namespace, the flow's name with its short identifier, its description,
/// and the compose command line as an Example in bright green), or the one
/// line "Message No flows found". Texts from the platform are printed
/// as the Output section prints every value (console::Sanitize). A failed request fails with the client's
/// error and hint and prints no Output section. Main thread.
[[nodiscard]] core::Status search(const Runtime& runtime, SearchOptions& options);
/// Task "Connect", step "Inspect": fetches the flow as search would read it
/// and adds one Output line per variable it declares, in document order: its
/// label with its hint in grey, then name=value with its default value. A
/// flow whose variables are not a JSON object shows none; a failed request
/// fails with the client's error and hint. Main thread.
[[nodiscard]] core::Status inspect(const Runtime& runtime, InspectOptions& options);

/// The commands "search" (alias "s") and "inspect" (aliases "insp", "i"):
/// the first argument fills the options (for inspect, made a long
/// identifier); further arguments are ignored. Both run in `world`.
[[nodiscard]] std::unique_ptr<cli::Command> NewSearchCommand(World& world);
[[nodiscard]] std::unique_ptr<cli::Command> NewInspectCommand(World& world);

}  // namespace cmd
