#pragma once
// login and logout: sign a user in to the flow platform and out again.

#include <memory>
#include <string>

#include "cli/command.h"
#include "cmd/common.h"
#include "core/status.h"

namespace cmd {

struct LoginOptions {
  std::string Namespace = "tembra";
  std::string Email;
  std::string Password;
};

/// Signs in to the flow platform: task "Connect", step "Login" sends the
/// namespace, e-mail and password; task "Finish", step "Config" stores
/// tembra-namespace (as given, not as the platform spells it),
/// tembra-user-id, tembra-user-email and tembra-user-token (encrypted) in
/// one configuration write and shows the configuration directory in its
/// success label. A refused or unanswered sign-in fails with the client's
/// error and hint and leaves the configuration as it was, so an earlier
/// sign-in stays in force; a failed encryption or write fails without
/// hints. The password never appears in what is shown: should the
/// platform repeat it in an error text, it is hidden there. Main thread;
/// the request ends with `runtime.context`.
[[nodiscard]] core::Status login(const Runtime& runtime, LoginOptions& options);
/// Signs out: task "Connect", step "Logout" (nothing is sent, so it works
/// offline), then task "Finish", step "Config" sets the four sign-in keys to
/// empty texts in one write; a failed write fails without hints. Main
/// thread.
[[nodiscard]] core::Status logout(const Runtime& runtime);

/// The command "login": --namespace, --email and --password (both required)
/// fill a LoginOptions (the password is a secret flag: the parser blanks it
/// in the process's arguments), then login runs in `world`.
[[nodiscard]] std::unique_ptr<cli::Command> NewLoginCommand(World& world);
/// The command "logout", run in `world`.
[[nodiscard]] std::unique_ptr<cli::Command> NewLogoutCommand(World& world);

}  // namespace cmd
