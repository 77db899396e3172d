#include "cmd/compose.h"

#include <fmt/format.h>

#include <filesystem>
#include <system_error>

#include "cmd/messages.h"
#include "config/config.h"
#include "core/path.h"
#include "core/text.h"

namespace cmd {

namespace {

constexpr char kFlowsDir[] = "flows";
constexpr char kFileName[] = "{}.yaml";
constexpr char kExtension[] = ".yaml";

bool HasExtension(std::string_view path) {
  const std::size_t last_separator = path.find_last_of("/\\");
  const std::string_view name = last_separator == std::string_view::npos ? path : path.substr(last_separator + 1);
  return name.find('.') != std::string_view::npos;
}

}  // namespace

core::Status compose(const Runtime& /*runtime*/, ComposeOptions& /*options*/) { return NotAvailable("compose"); }

ComposeOptions MakeComposeOptions(const std::vector<std::string>& args, const std::vector<std::string>& variables,
                                  const std::string& config_dir, const std::string& working_dir) {
  ComposeOptions options;
  options.Id = FirstArg(args);
  const std::string file_name = fmt::format(kFileName, options.Id);
  options.Path = core::JoinPath({config_dir, kFlowsDir, file_name});
  if (args.size() == 2) {
    const std::string& path = args[1];
    if (path.starts_with('/')) {
      options.Path = core::CleanPath(path);
    } else if (!working_dir.empty()) {
      options.Path = core::CleanPath(core::JoinPath({working_dir, path}));
    } else {
      options.Path = core::JoinPath({config_dir, kFlowsDir, path});
    }
    if (path.ends_with('/')) options.Path = core::JoinPath({options.Path, file_name});
    if (!HasExtension(options.Path)) options.Path += kExtension;
  }
  for (const std::string& entry : variables) {
    const std::vector<std::string> parts = core::Split(entry, '=');
    if (parts.size() == 2) options.Variables[parts[0]] = parts[1];
  }
  return options;
}

std::unique_ptr<cli::Command> NewComposeCommand() {
  auto variables = std::make_shared<std::vector<std::string>>();
  auto command = std::make_unique<cli::Command>(cli::CommandSpec{
      .use = msg::kComposeUse,
      .aliases = {"comp", "c"},
      .short_help = msg::kComposeShort,
      .long_help = msg::kComposeLong,
      .args = cli::MinimumOneArg(msg::kRequiresId),
      .run =
          [variables](const cli::Invocation& invocation) {
            std::error_code error;
            std::string working_dir = std::filesystem::current_path(error).string();
            if (error) working_dir.clear();
            ComposeOptions options = MakeComposeOptions(invocation.args, *variables, config::ConfigDir(), working_dir);
            return compose(RuntimeOf(invocation), options);
          },
      .arg_completion = cli::ArgCompletion::kFilesAfterFirst,
  });
  command->Flags().BindTextList(msg::kVariableFlag, 'v', variables.get(), msg::kVariableUsage);
  return command;
}

}  // namespace cmd
