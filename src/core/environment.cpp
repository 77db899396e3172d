/*
 * Fills an Environment from the process's variables through std::getenv, keeping unset apart from
 * empty, and decides from TEMBRA_DEBUG whether tracing is wanted.
 */
#include "core/environment.h"

#include <cstdlib>

#include "core/host.h"

namespace core {

namespace {

std::optional<std::string> Lookup(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  // Copied at once: the pointer getenv gives may be overwritten when the environment later
  // changes.
  return std::string(value);
}

}  // namespace

Environment Environment::OfProcess() {
  return Environment{
      .home = Lookup(HomeVariable()),
      .path = Lookup("PATH"),
      .no_color = Lookup("NO_COLOR"),
      .term = Lookup("TERM"),
      .debug = Lookup("TEMBRA_DEBUG"),
      .docker_host = Lookup("DOCKER_HOST"),
  };
}

// Unset, empty and "0" mean no trace; any other text, even "false", turns it on.
bool Environment::TraceWanted() const { return debug && !debug->empty() && *debug != "0"; }

}  // namespace core
