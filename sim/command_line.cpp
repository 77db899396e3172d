/*
 * Turns the program's argument list into a CommandLine, checking each value as it is read, and
 * also supplies the default socket path and the help text. ParseCommandLine looks each argument's
 * name up in two tables. One holds switches that only set a flag. The other holds valued flags
 * whose setter parses the value straight into a field of the result. The setters share one parser
 * per kind (port, duration, non-empty text), and their failure message is prefixed with the flag
 * name. Checks that involve several flags run only after every argument has been read, so the
 * order of those flags does not matter.
 */
#include "command_line.h"

#include <fmt/format.h>
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>

namespace sim {

namespace {

// Accepts only a whole decimal number from 0 to 65535. from_chars takes no "+" sign or spaces,
// must consume every character, and reports overflow as an error. So "65536", "80x" and "" fail,
// while "-1" parses and then fails the range check.
core::Result<int> ParsePort(std::string_view text) {
  int port = -1;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (error != std::errc() || end != text.data() + text.size() || port < 0 || port > 65535) {
    return core::Failure{fmt::format("not a port (0 to 65535): {}", text), {}};
  }
  return port;
}

// An image reference as the registry keeps it: the tag defaults to latest.
std::string Reference(std::string_view image) {
  // Only a colon after the last slash counts as a tag; a colon before it, as in a host:port
  // prefix, does not. "host:5000/img" becomes "host:5000/img:latest", while "img:1" stays as it
  // is.
  const auto slash = image.rfind('/');
  const auto colon = image.rfind(':');
  if (colon == std::string_view::npos || (slash != std::string_view::npos && colon < slash)) {
    return std::string(image) + ":latest";
  }
  return std::string(image);
}

}  // namespace

// Strips a unit suffix and picks the scale to milliseconds. "ms" is tested before "s" because
// "250ms" also ends in 's'. Example: "1.5s" gives 1.5 × 1000 = 1500; "40" has no suffix and means
// 40 ms. A bare "ms" loses only its 's', leaving "m", which then fails as not a number.
core::Result<std::chrono::milliseconds> ParseDuration(std::string_view text) {
  std::string_view number = text;
  double scale = 1;
  if (number.size() > 2 && number.substr(number.size() - 2) == "ms") {
    number.remove_suffix(2);
  } else if (number.size() > 1 && number.back() == 's') {
    number.remove_suffix(1);
    scale = 1000;
  }
  // from_chars for double is not in GCC 12's library; strtod needs a
  // terminated copy.
  const std::string copy(number);
  char* end = nullptr;
  // An empty number (input "" or "s") is refused without calling strtod. Otherwise end marks where
  // strtod stopped reading.
  const double value = copy.empty() ? -1 : std::strtod(copy.c_str(), &end);
  // Refused unless strtod used the whole text and the value is finite and not negative, so "nan",
  // "soon" and "-1s" fail. The total must also stay within one day, 86,400,000 ms, which refuses
  // "1e99s" and keeps the rounded count well inside int64.
  if (copy.empty() || end != copy.c_str() + copy.size() || !std::isfinite(value) || value < 0 ||
      value * scale > 24 * 3600 * 1000.0) {
    return core::Failure{fmt::format("not a duration (such as 250ms or 1.5s): {}", text), {}};
  }
  // llround rounds halves away from zero: "0.0004s" is 0.4 ms and becomes 0, while 2.5 ms becomes
  // 3.
  return std::chrono::milliseconds(static_cast<std::int64_t>(std::llround(value * scale)));
}

std::string DefaultSocketPath() {
  // The runtime directory is used only when it is set to an absolute path. An unset, empty or
  // relative value falls back to a /tmp directory named with the numeric user id, so users of one
  // machine get different paths.
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/') return std::string(runtime) + "/tembra-sim/docker.sock";
  return fmt::format("/tmp/tembra-sim-{}/docker.sock", getuid());
}

// The setters below capture references to fields of `line`, so they are valid only during this
// call. Both tables are rebuilt on every call.
core::Result<CommandLine> ParseCommandLine(const std::vector<std::string>& args) {
  CommandLine line;
  Options& o = line.options;
  using Setter = std::function<core::Status(std::string_view)>;
  // Each factory returns a setter bound to one field. The field changes only when the value
  // parses, and a later occurrence of the same flag overwrites an earlier one.
  auto port = [](int& target) -> Setter {
    return [&target](std::string_view value) -> core::Status {
      auto parsed = ParsePort(value);
      if (!parsed.ok()) return parsed.status();
      target = *parsed;
      return {};
    };
  };
  auto duration = [](std::chrono::milliseconds& target) -> Setter {
    return [&target](std::string_view value) -> core::Status {
      auto parsed = ParseDuration(value);
      if (!parsed.ok()) return parsed.status();
      target = *parsed;
      return {};
    };
  };
  auto text = [](std::string& target) -> Setter {
    return [&target](std::string_view value) -> core::Status {
      // "--socket=" reaches this check with an empty value and fails as "--socket: an empty
      // value".
      if (value.empty()) return core::Fail("an empty value");
      target = std::string(value);
      return {};
    };
  };
  // std::less<> lets find take the string_view name directly, without building a std::string for
  // each lookup.
  const std::map<std::string, Setter, std::less<>> valued = {
      {"--socket", text(line.socket)},
      {"--seed", text(line.seed_file)},
      {"--update-dir", text(line.update_dir)},
      {"--update-ca", text(line.update_ca)},
      {"--update-port", port(line.update_port)},
      {"--flow-port", port(o.flow_port)},
      {"--compute-port", port(o.compute_port)},
      {"--api-port", port(o.api_port)},
      {"--proxy-port", port(o.proxy_port)},
      {"--health-delay", duration(o.health_delay)},
      {"--pull-time", duration(o.pull_time)},
      {"--event-pause", duration(o.event_pause)},
      {"--flow-delay", duration(o.faults.flow_delay)},
      {"--compute-delay", duration(o.faults.compute_delay)},
      {"--unhealthy",
       [&o](std::string_view value) -> core::Status {
         // Repeated --unhealthy flags accumulate in a set, so a name given twice is kept once.
         o.faults.unhealthy.insert(std::string(value));
         return {};
       }},
      {"--break-pull",
       [&o](std::string_view value) -> core::Status {
         // Normalising with Reference makes "img" and "img:latest" the same entry in the set.
         o.faults.broken_pulls.insert(Reference(value));
         return {};
       }},
  };
  // Switches are looked up first. A name found in neither table is refused as unknown, and that
  // includes positional words such as "serve".
  const std::map<std::string, bool*, std::less<>> switches = {
      {"--help", &line.help},
      {"-h", &line.help},
      {"--print-identity", &line.print_identity},
      {"--engine-only", &line.engine_only},
      {"--docker-tcp", &line.docker_tcp},
      {"--refuse-secret", &o.faults.refuse_secret},
      {"--flow-down", &o.faults.flow_down},
      {"--compute-down", &o.faults.compute_down},
      {"--log-requests", &o.log_requests},
  };

  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const auto eq = arg.find('=');
    // The name ends at the first '='. When there is no '=', npos makes substr take the whole
    // argument.
    const std::string_view name = std::string_view(arg).substr(0, eq);
    if (const auto it = switches.find(name); it != switches.end()) {
      // Switches never take an inline value, so "--flow-down=yes" fails even though the name is
      // known.
      if (eq != std::string::npos) return core::Failure{fmt::format("{} takes no value", name), {}};
      *it->second = true;
      continue;
    }
    const auto it = valued.find(name);
    if (it == valued.end()) return core::Failure{fmt::format("unknown argument: {}", arg), {}};
    std::string_view value;
    if (eq != std::string::npos) {
      value = std::string_view(arg).substr(eq + 1);
    } else if (i + 1 < args.size()) {
      // A value in the next argument is taken as it is, even when it starts with "--". For
      // example, "--socket --help" sets the socket to "--help" and leaves help unset.
      value = args[++i];
    } else {
      return core::Failure{fmt::format("{} needs a value", name), {}};
    }
    // The flag name is prefixed to the setter's message, giving for example "--api-port: not a
    // port (0 to 65535): 65536".
    if (auto set = it->second(value); !set.ok()) return core::Failure{fmt::format("{}: {}", name, set.error()), {}};
  }
  // This check runs after the loop, so --update-ca may come before or after --update-dir.
  if (!line.update_dir.empty() && line.update_ca.empty()) {
    return core::Failure{"--update-dir needs --update-ca: the file of the authority that clients trust", {}};
  }
  return line;
}

std::string HelpText() {
  // Both placeholders receive the same default socket path: one in the example DOCKER_HOST line
  // and one in the --socket default.
  return fmt::format(
      R"(tembra-sim: every peer of the tembra tool, simulated on this machine

Usage: tembra-sim [flags]

It serves, until Ctrl-C or SIGTERM:
  Docker daemon     a Docker Engine API on a Unix socket, with the seven engine
                    images in its registry (layered pulls), the network and the
                    containers kept like a daemon, health checks that turn
                    healthy after --health-delay
  engine API        127.0.0.1:9103 with its realtime socket, while the container
                    tembra-api runs; it wants the secret the tool gave that
                    container (TMB_API_SECRET_KEY_RW). Flow files become
                    projects whose containers go through created, running,
                    paused, dead and destroyed, with live events.
  engine proxy      127.0.0.1:80, while the container tembra-proxy runs, with
                    that container's secret; it opens sessions into running
                    project containers
  flow platform     http://127.0.0.1:18082/api: users, namespaces, public and
                    private flows, compose
  compute platform  http://127.0.0.1:18081/api: compute types and units
The platforms hold the seed (sim/seed.json, built in; --seed for another).

Pointing the tool at it:
  - DOCKER_HOST=unix://<socket> (the socket is printed at start).
  - The platform addresses are settings of the build: configure the tool with
      cmake -S . -B build-sim -DTEMBRA_FLOW_API_URL=http://127.0.0.1:18082/api \
        -DTEMBRA_COMPUTE_API_URL=http://127.0.0.1:18081/api
    or use the test build, tembra_testbuild, which points there already.
  - The tool reaches the engine at localhost:9103 and localhost:80. Run the
    simulator and the tool in one private network namespace (or on a machine
    where these ports are free):
      unshare -rn sh      (or, as root: unshare -n sh)
      ip link set lo up
  - `up` checks that Docker Compose is installed: put an executable named
    docker-compose on PATH (an empty script will do).
  - The compute platform identity for `up --compute-unit new` goes into the
    tool's configuration file: tembra-sim --print-identity >> ~/.korvan/config.yaml
  scripts/demo does all of this and runs a whole journey.

Example session (inside one namespace):
  tembra-sim &
  export DOCKER_HOST=unix://{}
  tembra up
  tembra login -n acme -e ann@example.com -p demo-password
  tembra compose notebook notebook.yaml
  tembra run notebook.yaml
  tembra session --no-open notebook
  tembra down

Flags:
  --socket PATH         the Docker daemon's socket (default {})
  --docker-tcp          the Docker daemon on 127.0.0.1 at a free port instead
                        of a Unix socket (it prints the DOCKER_HOST to use)
  --seed FILE           load this seed file instead of the built-in one
  --update-dir DIR      also serve the files under DIR as the raw-file host of
                        self-update, over HTTPS on 127.0.0.1:18443
                        (--update-port N), trusting a certificate authority
                        of its own that it writes to --update-ca FILE
  --print-identity      print the compute platform identity of the seed as
                        configuration lines, and exit
  --flow-port N         flow platform port (default 18082; 0: any free port)
  --compute-port N      compute platform port (default 18081)
  --api-port N          engine API port (default 9103)
  --proxy-port N        engine proxy port (default 80)
  --health-delay D      time from a container's start to its health verdict
                        (default 1.5s)
  --pull-time D         about how long each image pull takes (default 1.5s)
  --event-pause D       the engine's pause after each event (default 150ms)
  --log-requests        print every request each peer receives
  --engine-only         serve only the engine API (with its realtime socket)
                        and the engine proxy, on every interface, with the
                        secret in TMB_API_SECRET_KEY_RW: the program inside an
                        engine container image on a real Docker daemon
  -h, --help            this text
Faults:
  --refuse-secret       the engine API and proxy refuse every secret (401)
  --unhealthy NAME      the container NAME (tembra-api, ...) turns unhealthy;
                        may be repeated
  --break-pull IMAGE    the pull of IMAGE (tembra/api or tembra/api:latest)
                        breaks off halfway; may be repeated
  --flow-delay D        the flow platform answers after D (the tool gives up
                        after 8s)
  --flow-down           the flow platform closes every connection unanswered
  --compute-delay D     the same for the compute platform
  --compute-down
Durations D read as 250ms, 2s, 1.5s or a number of milliseconds.
)",
      DefaultSocketPath(), DefaultSocketPath());
}

}  // namespace sim
