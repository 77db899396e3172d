#pragma once
// What the test machines share in building a command's world.

#include <string>
#include <string_view>

#include "cmd/world.h"

namespace test {

/// Points `world` at `home` and opens its configuration store there, as
/// Execute does; the secrets use the test build's key. Throws
/// std::runtime_error when the store cannot be opened.
void OpenWorld(cmd::World& world, const std::string& home);

/// "<scheme>://127.0.0.1:<port>" for a loopback port on which nothing
/// listens (one that was free a moment ago): a peer that is not running.
[[nodiscard]] std::string UnusedLoopbackUrl(std::string_view scheme);

}  // namespace test
