#pragma once
// session: opens a browser session into a running container of a project.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command.h"
#include "cmd/common.h"
#include "core/status.h"
#include "engine/records.h"

namespace cmd {

struct SessionOptions {
  /// A container or project name.
  std::string Target;
  bool Toolbar = false;
  bool NoOpen = false;
};

/// What a container's environment says about sessions into it. Names are
/// compared exactly; entries are read in order and a later one wins, except
/// that a TMB_PROXY_EXPOSE of "false" never undoes an earlier one that
/// allowed sessions.
struct SessionEnvironment {
  /// TMB_PROXY_EXPOSE present with any value but "false" (empty included).
  bool exposed = false;
  /// TMB_PROXY_TOOLBAR is "false".
  bool toolbar_off = false;
  /// TMB_PROXY_TOOLBAR_SOFTWARE as it is, even empty; "other" without one.
  std::string software = "other";
  /// USERNAME.
  std::string username;
  /// PASSWORD when it is not empty, else TOKEN.
  std::string password;
};

[[nodiscard]] SessionEnvironment ReadSessionEnvironment(const std::vector<service::ContainerEnvironment>& environments);

/// The address the session URL starts with: "<protocol in lower case>://<ip>"
/// when the compute unit's protocol is HTTP or HTTPS (any case) and its
/// address is an IPv4 or IPv6 address that is not private (10/8,
/// 172.16/12, 192.168/16, fc00::/7; loopback and link-local are not
/// private), an IPv6 address in brackets; "http://localhost" otherwise.
[[nodiscard]] std::string SessionBaseUrl(std::string_view protocol, std::string_view ip);

/// "<base>/redirect/<target>/?secret=<secret>", the target escaped as one
/// path segment and the secret as a query value, so that neither can change
/// what the URL means.
[[nodiscard]] std::string SessionUrl(std::string_view base, std::string_view target, std::string_view secret);

/// Opens `url` in the default web browser (core::OpenUrl: on Linux the
/// program "xdg-open" when it is on `search_path`, else "open") and does not
/// wait for it; it gets no terminal and none of the tool's blocked signals.
/// Fails with the start error and "Please try again with --no-open option
/// and open the URL manually".
[[nodiscard]] core::Status OpenInBrowser(const std::string& url, const std::string& search_path);

/// What a session settled, step by step: the options stay as given.
struct SessionOutcome {
  /// The id of the container the session opens into (step Target).
  std::string container_id;
  /// Whether the session has the toolbar: asked for, and not turned off by
  /// the container (step Target).
  bool toolbar = false;
  /// The container's toolbar software settings (step Target).
  SessionEnvironment environment;
  /// The session's URL (step Prroxy).
  std::string url;
};

/// Registers a proxy session into a running container and opens its URL:
/// task Initiate with step Target (finds the first running container named
/// `options.Target`, or the first running one of the project so named, and
/// checks that it allows sessions) and step Prroxy (registers the session
/// and builds the URL), then task Open (step Load) unless NoOpen, and an
/// Output line with the project, the container and the URL. The engine
/// socket is never connected. What the steps settled goes to `outcome`
/// when given, as far as they came. Fails with the failing step's error
/// and hints.
[[nodiscard]] core::Status session(const Runtime& runtime, const SessionOptions& options,
                                   SessionOutcome* outcome = nullptr);

/// The command "session": the first argument, --toolbar and --no-open fill a
/// SessionOptions, then session runs in `world`.
[[nodiscard]] std::unique_ptr<cli::Command> NewSessionCommand(World& world);

}  // namespace cmd
