// MakeComposeOptions, apart from the command so that reading its arguments
// builds without the task manager and the platform client.
#include <fmt/format.h>

#include <string>
#include <string_view>
#include <vector>

#include "cmd/common.h"
#include "cmd/compose.h"
#include "cmd/messages.h"
#include "core/path.h"
#include "core/text.h"
#include "platform/flow_id.h"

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

core::Result<ComposeOptions> MakeComposeOptions(const std::vector<std::string>& args,
                                                const std::vector<std::string>& variables,
                                                const std::string& config_dir, const std::string& working_dir,
                                                const tembra::FlowOwner& owner) {
  ComposeOptions options;
  options.Id = tembra::LongFlowId(FirstArg(args), owner);
  // Named after the identifier, which holds the user's id from the flow
  // platform and often a flow's id that search suggested: it must stay one
  // element of the path, in the directory it is meant for.
  const std::string file_name = fmt::format(kFileName, options.Id);
  // A path that ends in a separator names a directory.
  const bool into_directory = args.size() == 2 && !args[1].empty() && core::IsPathSeparator(args[1].back());
  const bool named_after_id = args.size() != 2 || into_directory;
  if (named_after_id && !core::IsOneSegment(file_name)) {
    return core::Failure{fmt::format(msg::kInvalidFlowFileName, core::Quote(file_name)),
                         {msg::kInvalidFlowFileNameHint}};
  }
  options.Path = core::JoinPath({config_dir, kFlowsDir, file_name});
  if (args.size() == 2) {
    const std::string& path = args[1];
    if (core::IsAbsolutePath(path)) {
      options.Path = core::CleanPath(path);
    } else if (!working_dir.empty()) {
      options.Path = core::CleanPath(core::JoinPath({working_dir, path}));
    } else {
      options.Path = core::JoinPath({config_dir, kFlowsDir, path});
    }
    if (into_directory) options.Path = core::JoinPath({options.Path, file_name});
    if (!HasExtension(options.Path)) options.Path += kExtension;
  }
  for (const std::string& entry : variables) {
    const std::vector<std::string> parts = core::Split(entry, '=');
    if (parts.size() == 2) options.Variables[parts[0]] = parts[1];
  }
  return options;
}

}  // namespace cmd
