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

/// Signs in and stores the namespace, user and encrypted token. Not part of
/// this build yet: fails.
[[nodiscard]] core::Status login(const Runtime& runtime, LoginOptions& options);
/// Clears the stored sign-in. Not part of this build yet: fails.
[[nodiscard]] core::Status logout(const Runtime& runtime);

/// The command "login": --namespace, --email and --password (both required)
/// fill a LoginOptions, then login runs.
[[nodiscard]] std::unique_ptr<cli::Command> NewLoginCommand();
/// The command "logout".
[[nodiscard]] std::unique_ptr<cli::Command> NewLogoutCommand();

}  // namespace cmd
