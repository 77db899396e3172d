#pragma once
// The environment variables the tool reads. They are read once, at the
// entry, and handed on from there; nothing below the entry asks the process
// for them.

#include <optional>
#include <string>

namespace core {

/// A variable that is not set is nullopt; one that is set but empty is an
/// empty text.
struct Environment {
  /// HOME, on Windows USERPROFILE (core::HomeVariable): where the
  /// configuration lives.
  std::optional<std::string> home;
  /// PATH: where programs the tool starts are looked up.
  std::optional<std::string> path;
  /// NO_COLOR: any non-empty value turns colours off.
  std::optional<std::string> no_color;
  /// TERM: "dumb" turns colours off.
  std::optional<std::string> term;
  /// TEMBRA_DEBUG: a value other than empty or "0" traces every exchange.
  std::optional<std::string> debug;
  /// DOCKER_HOST: the Docker daemon to use instead of the local one.
  std::optional<std::string> docker_host;

  /// The variables of this process. Reads the process's environment, which
  /// no other thread may be changing; call it once, at start-up.
  [[nodiscard]] static Environment OfProcess();

  /// Whether TEMBRA_DEBUG asks for the trace.
  [[nodiscard]] bool TraceWanted() const;
};

}  // namespace core
