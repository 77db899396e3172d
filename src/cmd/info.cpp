/*
 * Implements the info command as one task with one step. The step reads the configuration store
 * and prints two output blocks: first the tool version, app user and configuration directory, then
 * the platform sign-in state, namespace and e-mail. NewInfoCommand wraps that function in a
 * command that takes no arguments.
 */
#include "cmd/info.h"

#include <fmt/format.h>

#include "cmd/messages.h"
#include "config/config.h"
#include "console/task.h"
#include "core/build_config.h"

namespace cmd {

core::Status info(const Runtime& runtime) {
  // The manager with output is what prints the AddOutput lines. The step captures tasks by
  // reference, which holds because Execute finishes while manager is still alive.
  auto manager = runtime.NewTaskManagerWithOutput();
  console::TaskManager& tasks = *manager;
  tasks.AddTask(msg::kInitiateTask)
      .AddStep(
          msg::kConfigStep,
          [&tasks, &store = runtime.world.store](const core::Context&, console::Progress&) -> core::Status {
            tasks.AddOutput({
                {msg::kCliKey, fmt::format(msg::kCliValue, build::kVersion), console::Style::kBrightWhite},
                {msg::kUserKey, store.GetConfigAsString(config::kAppUser)},
                {msg::kDirectoryKey, store.ConfigDir()},
            });
            const std::string name_space = store.GetConfigAsString(config::kTembraNamespace);
            const std::string email = store.GetConfigAsString(config::kTembraUserEmail);
            // The token is only tested for presence, never decrypted or shown.
            const bool logged_in = !email.empty() && !store.GetConfigAsString(config::kTembraUserToken).empty();
            tasks.AddOutput({
                logged_in ? console::LineProperty{msg::kPlatformKey, msg::kLoggedIn, console::Style::kBrightGreen}
                          : console::LineProperty{msg::kPlatformKey, msg::kNotLoggedIn, console::Style::kBrightRed},
                {msg::kNamespaceKey, name_space.empty() ? msg::kDefaultNamespace : name_space},
                {msg::kUserKey, email.empty() ? msg::kNoUser : email},
            });
            return {};
          });
  return tasks.Execute();
}

std::unique_ptr<cli::Command> NewInfoCommand(World& world) {
  return std::make_unique<cli::Command>(cli::CommandSpec{
      .use = msg::kInfoUse,
      .aliases = {std::begin(msg::kInfoAliases), std::end(msg::kInfoAliases)},
      .short_help = msg::kInfoShort,
      .long_help = msg::kInfoLong,
      .args = cli::NoArgs(),
      .run = [&world](const cli::Invocation& invocation) { return info(RuntimeOf(invocation, world)); },
  });
}

}  // namespace cmd
