#pragma once
// run: hands a flow file to the local engine as a new project and starts it.

#include <memory>
#include <string>

#include "cli/command.h"
#include "cmd/common.h"
#include "core/status.h"

namespace cmd {

struct RunOptions {
  std::string Profile;
  std::string Path;
  bool NoStart = false;
};

/// The text of the flow file at `path` (relative to the current
/// directory), read whole and byte for byte. Fails, before anything is sent
/// anywhere, when the path cannot be looked up ("stat <path>: <reason>",
/// "Please ensure the flow path is correct"), is a directory ("Cannot read a
/// directory as a flow"), cannot be opened or read ("open|read <path>:
/// <reason>", "Please check the flow path and try again") or is empty
/// ("Cannot read an empty flow").
[[nodiscard]] core::Result<std::string> ReadFlow(const std::string& path);

/// Creates a project on the local engine from the flow file at
/// `options.Path` and, unless NoStart, starts it, showing the engine's
/// events on the steps' progress lines: tasks Initiate (step Flow), Connect
/// (step Api), Create and Start (step Project each), then an Output line
/// with the project's name, images and containers. The engine socket is
/// disconnected when it returns, on every way out. Fails with the failing
/// step's error and hints.
[[nodiscard]] core::Status run(const Runtime& runtime, RunOptions& options);

/// The command "run" (alias "r"): --profile, --no-start and the first
/// argument fill a RunOptions, then run runs in `world`.
[[nodiscard]] std::unique_ptr<cli::Command> NewRunCommand(World& world);

}  // namespace cmd
