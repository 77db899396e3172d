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

namespace cmd {

struct ComposeOptions {
  /// The flow identifier as typed; widening it to the long form with the
  /// stored user comes with the flow identifiers.
  std::string Id;
  /// Where the flow file is saved.
  std::string Path;
  /// The flow's template, filled when the flow is fetched.
  std::string Template;
  /// Variable values from --variable, completed with the flow's defaults and
  /// pruned to the variables it declares when the flow is fetched.
  std::map<std::string, std::string> Variables;
};

/// Fetches, composes and saves the flow. Not part of this build yet: fails.
[[nodiscard]] core::Status compose(const Runtime& runtime, ComposeOptions& options);

/// The options for the positional arguments `args` and the --variable
/// entries `variables`:
///  - Id is the first argument;
///  - Path is `config_dir`/flows/<Id>.yaml, unless exactly two arguments
///    are given: then the second one, made absolute against `working_dir`
///    (or, when `working_dir` is empty because it is unknown, placed under
///    `config_dir`/flows), with <Id>.yaml appended when it ends with "/" and
///    ".yaml" appended when its last element has no extension;
///  - every entry name=value with exactly one "=" sets a variable, a later
///    entry for the same name winning; other entries are ignored.
[[nodiscard]] ComposeOptions MakeComposeOptions(const std::vector<std::string>& args,
                                                const std::vector<std::string>& variables,
                                                const std::string& config_dir, const std::string& working_dir);

/// The command "compose" (aliases "comp", "c"): the options come from
/// MakeComposeOptions with the arguments, the --variable entries, the
/// configuration directory and the working directory; then compose runs.
[[nodiscard]] std::unique_ptr<cli::Command> NewComposeCommand();

}  // namespace cmd
