#pragma once
// The command line of tembra-sim: its flags, their defaults and its help.

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "core/status.h"
#include "simulator.h"

namespace sim {

/// What the command line asks for. The seed is not read here.
struct CommandLine {
  /// Everything but the seed and the log.
  Options options;
  /// --socket; empty: the default place (DefaultSocketPath).
  std::string socket;
  /// --seed; empty: the seed built into the program.
  std::string seed_file;
  bool help = false;
  bool print_identity = false;
  /// --engine-only: serve only the engine (API, realtime socket and proxy)
  /// on every interface, as the program inside an engine container image.
  bool engine_only = false;
  /// --docker-tcp: the Docker daemon listens on 127.0.0.1 at a free port
  /// instead of a Unix socket (for a client that reaches it through a
  /// bridge, such as the Windows build under wine).
  bool docker_tcp = false;
  /// --update-dir: serve the files under it as the raw-file host that
  /// self-update downloads from, over HTTPS on 127.0.0.1:`update_port`
  /// (--update-port), with a certificate authority of its own written to
  /// `update_ca` (--update-ca). Not served when empty.
  std::string update_dir;
  std::string update_ca;
  int update_port = 18443;
};

/// Reads the arguments after the program's name. Flags take their value as
/// the next argument or after "="; a failure names the offending argument.
[[nodiscard]] core::Result<CommandLine> ParseCommandLine(const std::vector<std::string>& args);

/// A duration as "250ms", "2s", "1.5s" or a number of milliseconds.
[[nodiscard]] core::Result<std::chrono::milliseconds> ParseDuration(std::string_view text);

/// "$XDG_RUNTIME_DIR/tembra-sim/docker.sock", or, without that variable,
/// "/tmp/tembra-sim-<uid>/docker.sock".
[[nodiscard]] std::string DefaultSocketPath();

/// The text of --help.
[[nodiscard]] std::string HelpText();

}  // namespace sim
