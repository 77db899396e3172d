#include "cmd/info.h"

#include <fmt/format.h>

#include "cmd/messages.h"
#include "config/config.h"
#include "console/task.h"
#include "console/terminal.h"
#include "core/build_config.h"

namespace cmd {

core::Status info(const core::Context& ctx, std::ostream& out) {
  auto manager = console::NewTaskManagerWithOutput(&out);
  manager->Context = ctx;
  console::TaskManager& tasks = *manager;
  tasks.AddTask(msg::kInitiateTask)
      .AddStep(
          msg::kConfigStep, [&tasks](const core::Context&, console::Progress&) -> core::Status {
            tasks.AddOutput({
                {msg::kCliKey, console::Colorize(msg::kBrightWhite,
                                                 fmt::format(msg::kCliValue, build::kVersion))},
                {msg::kUserKey, config::GetConfigAsString(config::kAppUser)},
                {msg::kDirectoryKey, config::ConfigDir()},
            });
            const std::string name_space = config::GetConfigAsString(config::kTembraNamespace);
            const std::string email = config::GetConfigAsString(config::kTembraUserEmail);
            // The token is only tested for presence, never decrypted or shown.
            const bool logged_in =
                !email.empty() && !config::GetConfigAsString(config::kTembraUserToken).empty();
            tasks.AddOutput({
                {msg::kPlatformKey, logged_in
                                        ? console::Colorize(msg::kBrightGreen, msg::kLoggedIn)
                                        : console::Colorize(msg::kBrightRed, msg::kNotLoggedIn)},
                {msg::kNamespaceKey, name_space.empty() ? msg::kDefaultNamespace : name_space},
                {msg::kUserKey, email.empty() ? msg::kNoUser : email},
            });
            return {};
          });
  return tasks.Execute();
}

core::Status HandleInfo(const cli::Invocation& invocation) {
  return info(invocation.context, invocation.out);
}

}  // namespace cmd
