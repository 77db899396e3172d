#pragma once
// login and logout: sign a user in to the flow platform and out again.

#include <ostream>
#include <string>

#include "cli/command.h"
#include "core/context.h"
#include "core/status.h"

namespace cmd {

struct LoginOptions {
  std::string Namespace = "tembra";
  std::string Email;
  std::string Password;
};

/// Signs in and stores the namespace, user and encrypted token. Not part of
/// this build yet: fails.
[[nodiscard]] core::Status login(const core::Context& ctx, LoginOptions& options,
                                 std::ostream& out);
/// Clears the stored sign-in. Not part of this build yet: fails.
[[nodiscard]] core::Status logout(const core::Context& ctx, std::ostream& out);

/// Fills LoginOptions from --namespace, --email and --password and calls login.
[[nodiscard]] core::Status HandleLogin(const cli::Invocation& invocation);
[[nodiscard]] core::Status HandleLogout(const cli::Invocation& invocation);

}  // namespace cmd
