#pragma once
// What the test machines share in building a command's world.

#include <string>
#include <string_view>

#include "cmd/world.h"
#include "support/test_support.h"

namespace test {

/// Points `world` at `home` and opens its configuration store there, as
/// Execute does. Throws std::runtime_error when the store cannot be opened.
void OpenWorld(cmd::World& world, const std::string& home);

/// Whether a machine's peers listen on the built-in ports; for those, first
/// moves this process into a private network namespace (before any thread
/// starts). Throws std::runtime_error when the kernel refuses (not root).
bool OnBuiltInPorts(Ports ports);

/// "<scheme>://127.0.0.1:<port>" for a loopback port on which nothing
/// listens (one that was free a moment ago): a peer that is not running.
[[nodiscard]] std::string UnusedLoopbackUrl(std::string_view scheme);

}  // namespace test
