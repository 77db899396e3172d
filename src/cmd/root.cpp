#include "cmd/root.h"

#include <chrono>
#include <thread>

#include "cli/completion.h"
#include "cli/messages.h"
#include "cmd/compose.h"
#include "cmd/down.h"
#include "cmd/info.h"
#include "cmd/login.h"
#include "cmd/messages.h"
#include "cmd/projects.h"
#include "cmd/run.h"
#include "cmd/search.h"
#include "cmd/session.h"
#include "cmd/up.h"
#include "cmd/update.h"
#include "console/print_error.h"
#include "console/sanitize.h"
#include "console/tty.h"

namespace cmd {

namespace {

// How long the notice to a start from the desktop stays.
constexpr std::chrono::seconds kDesktopNoticeWait{5};

// The commands of the root, in the order help lists them.
using CommandMaker = std::unique_ptr<cli::Command> (*)(World&);
constexpr CommandMaker kCommands[] = {
    NewInfoCommand,    NewUpCommand,  NewDownCommand,     NewLoginCommand,   NewSearchCommand, NewInspectCommand,
    NewComposeCommand, NewRunCommand, NewProjectsCommand, NewSessionCommand, NewLogoutCommand, NewUpdateCommand,
};

// Turns colours off for the rest of the process when the command about to
// run has --no-color set. Runs after the argument rule, so an argument error
// is still printed in colour.
void DisableColorOnRequest(const cli::Command& command, console::Terminal& terminal) {
  const cli::Flag* flag = command.FindFlag(msg::kNoColorFlag);
  if (flag == nullptr || flag->kind() != cli::FlagKind::kBool) return;
  if (flag->bool_value()) terminal.DisableColor();
}

// Keeps a command tree until the process ends. A process runs one command;
// freeing the tree's few hundred blocks one by one at exit would cost a
// sixth of a help request. The list is never destroyed, so what it holds
// stays reachable for leak checkers.
void KeepUntilExit(std::unique_ptr<cli::Command> tree) {
  static auto* const kept = new std::vector<std::unique_ptr<cli::Command>>();
  kept->push_back(std::move(tree));
}

}  // namespace

std::unique_ptr<cli::Command> NewRootCommand(World& world) {
  auto root = std::make_unique<cli::Command>(cli::CommandSpec{
      .use = msg::kRootUse,
      .short_help = msg::kRootShort,
      .long_help = msg::kRootLong,
  });
  root->PersistentFlags().AddBool(msg::kNoColorFlag, 0, false, msg::kNoColorUsage);
  root->SetPersistentPreRun(DisableColorOnRequest);
  for (const CommandMaker make : kCommands) root->AddCommand(make(world));
  return root;
}

int Execute(const std::vector<std::string>& args, const core::Context& ctx, console::Terminal& terminal, World& world,
            const std::function<void()>& before_run) {
  // A double-click opens a console that closes with the process: the notice
  // stays long enough to be read.
  if (console::StartedFromDesktop()) {
    terminal.Print(console::SafeText::Own(cli::msg::kDesktopStart));
    std::this_thread::sleep_for(kDesktopNoticeWait);
    return 1;
  }
  if (core::Status status = world.store.InitConfig(world.home); !status.ok()) {
    console::PrintError(terminal, status);
    return 1;
  }
  std::unique_ptr<cli::Command> root = NewRootCommand(world);
  if (before_run) {
    root->SetPersistentPreRun([&before_run](const cli::Command& command, console::Terminal& out) {
      DisableColorOnRequest(command, out);
      if (command.Name() != cli::kCompleteCommand) before_run();
    });
  }
  const core::Status status = cli::Dispatch(*root, args, ctx, terminal);
  KeepUntilExit(std::move(root));
  if (!status.ok()) {
    console::PrintError(terminal, status);
    return 1;
  }
  return 0;
}

net::TraceSink TraceOn(console::Terminal& terminal) {
  return [&terminal](std::string_view line) { terminal.PrintError(console::Sanitized(line) + "\n"); };
}

}  // namespace cmd
