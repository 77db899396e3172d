#pragma once
// Help pages of commands.

#include <string>
#include <vector>

#include "cli/command.h"

namespace cli {

/// The help page of `command`: its long help (or short help), then usage
/// line, aliases, visible subcommands in registration order, its own flags
/// and the inherited flags, each in definition order.
[[nodiscard]] std::string HelpText(const Command& command);

/// The flag lines of a help page: "  -p, --profile string   usage (default ...)",
/// with the usage texts aligned.
[[nodiscard]] std::string FlagUsages(const std::vector<const Flag*>& flags);

}  // namespace cli
