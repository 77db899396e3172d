#pragma once
// Helpers shared by the run handlers and command functions.

#include <string>
#include <string_view>
#include <vector>

#include "core/status.h"

namespace cmd {

/// The failure of a command whose body is not part of this build yet;
/// `command` is its path below the root, such as "up" or "projects start".
[[nodiscard]] core::Status NotAvailable(std::string_view command);

/// The first positional argument; empty when there is none.
[[nodiscard]] std::string FirstArg(const std::vector<std::string>& args);

}  // namespace cmd
