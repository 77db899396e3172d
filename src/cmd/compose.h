#pragma once
// compose: turns a published flow and chosen variable values into a flow
// file on disk.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cmd/common.h"
#include "core/status.h"
#include "platform/flow_id.h"

namespace cmd {

struct ComposeOptions {
  /// The flow's long identifier (tembra::LongFlowId of what was typed).
  std::string Id;
  /// Where the flow file is saved.
  std::string Path;
  /// The flow's template, filled when the flow is fetched.
  std::string Template;
  /// Variable values from --variable, completed with the flow's defaults and
  /// pruned to the variables it declares when the flow is fetched.
  std::map<std::string, std::string> Variables;
};

/// Turns a published flow into a flow file:
///  - task "Connect", step "Fetch": fetches the flow (private or public mode
///    as search reads the catalogue, cmd/flows.h), keeps its template, and
///    settles Variables: each declared variable that was not given gets its
///    default, names the flow does not declare are dropped, and
///    PROJECT_NAME, unless given and declared, is the flow's name;
///  - step "Compose": has the platform compose the template with Variables;
///  - task "Finish", step "Save": creates the file's directory with its
///    missing parents when it does not exist (failing with the hint "Plase
///    ensure the directory exists") and gives that directory to app-uid and
///    app-gid; writes the composed text byte for byte, replacing the file
///    whole or not at all (a new file has mode 0666 before the mask, a
///    replaced one keeps its permissions; failing with the hint "Plase
///    ensure the file is not in use and try again"); gives the file to
///    app-uid and app-gid (only as root, config::Store::AppOwner, through
///    the file's descriptor before it takes its name); and shows the path in
///    its success label. Nothing is opened, written or given away through a
///    link that another user could have planted (cmd/flow_file.h).
/// A failed request fails with the client's error and hint, and nothing is
/// written to disk then. Main thread; requests end with `runtime.context`.
[[nodiscard]] core::Status compose(const Runtime& runtime, ComposeOptions& options);

/// The options for the positional arguments `args` and the --variable
/// entries `variables`:
///  - Id is the long form of the first argument relative to `owner`;
///  - Path is `config_dir`/flows/<Id>.yaml (the long identifier), unless exactly two arguments
///    are given: then the second one, made absolute against `working_dir`
///    (or, when `working_dir` is empty because it is unknown, placed under
///    `config_dir`/flows), with <Id>.yaml appended when it ends with "/" and
///    ".yaml" appended when its last element has no extension;
///  - every entry name=value with exactly one "=" sets a variable, a later
///    entry for the same name winning; other entries are ignored.
/// Fails, with the hint to give the path, when the file is to be named
/// <Id>.yaml and that name is not one element of a path
/// (core::IsOneSegment): the identifier holds a user's id from the flow
/// platform, which must not lead the file elsewhere.
[[nodiscard]] core::Result<ComposeOptions> MakeComposeOptions(const std::vector<std::string>& args,
                                                              const std::vector<std::string>& variables,
                                                              const std::string& config_dir,
                                                              const std::string& working_dir,
                                                              const tembra::FlowOwner& owner);

/// The command "compose" (aliases "comp", "c"): the options come from
/// MakeComposeOptions with the arguments, the --variable entries, the
/// configuration directory, the working directory and the signed-in owner
/// in the world's store; then compose runs in `world`.
[[nodiscard]] std::unique_ptr<cli::Command> NewComposeCommand(World& world);

}  // namespace cmd
