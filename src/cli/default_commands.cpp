// The commands every program gets: help, completion and the hidden
// completion request.

#include <fmt/format.h>

#include "cli/command.h"
#include "cli/completion.h"
#include "cli/help.h"
#include "cli/messages.h"
#include "core/text.h"

namespace cli {

namespace {

constexpr char kHelpName[] = "help";
constexpr char kCompletionName[] = "completion";

// `help [command...]`: the help page of the named command; a word that names
// no command fails as an unknown command would.
core::Status RunHelp(const Invocation& invocation) {
  // Starts at the root, whichever command is running, so the words are read as a command path
  // below the program name.
  const Command* target = &invocation.command.Root();
  for (const std::string& word : invocation.args) {
    const Command* child = target->FindChild(word);
    if (child == nullptr) {
      // A word past a command without visible subcommands is ignored and that command's help is
      // shown; only where subcommands exist does an unmatched word fail. So `help projects start
      // x` shows the help of start, while `help nope` fails.
      if (!target->HasVisibleSubcommands()) break;
      return core::Fail(fmt::format(msg::kUnknownCommand, core::Quote(word), core::Quote(target->CommandPath()), ""));
    }
    target = child;
  }
  invocation.terminal.Print(console::SafeText::Own(HelpText(*target)));
  return {};
}

std::unique_ptr<Command> MakeHelpCommand(const std::string& program) {
  // kCommandPath makes completion offer command names for the arguments, as the test case `help p
  // sto` offering stop shows.
  return std::make_unique<Command>(CommandSpec{
      .use = msg::kHelpUse,
      .short_help = msg::kHelpShort,
      .long_help = fmt::format(msg::kHelpLong, program),
      .run = RunHelp,
      .arg_completion = ArgCompletion::kCommandPath,
  });
}

using ScriptFn = std::string (*)(std::string_view);

std::unique_ptr<Command> MakeShellCommand(const std::string& program, const char* shell, std::string long_help,
                                          ScriptFn script) {
  // The lambda captures the program name and the script function by value, so the command keeps
  // them after the caller's strings are gone; the script text is built anew on each run.
  return std::make_unique<Command>(CommandSpec{
      .use = shell,
      .short_help = fmt::format(msg::kShellShort, shell),
      .long_help = std::move(long_help),
      .args = NoArgs(),
      .run = [program, script](const Invocation& invocation) -> core::Status {
        invocation.terminal.Print(console::SafeText::Own(script(program)));
        return {};
      },
  });
}

std::unique_ptr<Command> MakeCompletionCommand(const std::string& program) {
  auto completion = std::make_unique<Command>(CommandSpec{
      .use = msg::kCompletionUse,
      .short_help = msg::kCompletionShort,
      .long_help = fmt::format(msg::kCompletionLong, program),
      .args = NoArgs(),
  });
  completion->AddCommand(MakeShellCommand(program, "bash", fmt::format(msg::kBashLong, program), BashCompletionScript));
  completion->AddCommand(MakeShellCommand(program, "zsh", fmt::format(msg::kZshLong, program), ZshCompletionScript));
  completion->AddCommand(MakeShellCommand(program, "fish", fmt::format(msg::kFishLong, program), FishCompletionScript));
  completion->AddCommand(
      MakeShellCommand(program, "powershell", fmt::format(msg::kPowershellLong, program), PowershellCompletionScript));
  return completion;
}

// With flag parsing off, every typed word, partial flags such as --pro included, reaches Complete
// unchanged in invocation.args; being hidden keeps the command out of the candidates.
std::unique_ptr<Command> MakeCompleteRequestCommand() {
  return std::make_unique<Command>(CommandSpec{
      .use = std::string(kCompleteCommand) + " [word...]",
      .run = [](const Invocation& invocation) -> core::Status {
        invocation.terminal.Print(
            console::SafeText::Own(FormatCompletions(Complete(invocation.command.Root(), invocation.args))));
        return {};
      },
      .flag_parsing = FlagParsing::kDisabled,
      .hidden = true,
  });
}

}  // namespace

void AddDefaultCommands(Command& root) {
  const std::string program = root.Name();
  // Each command is added only when the root has no child of that name, so a program's own help or
  // completion stays in place and a second call adds nothing; the call order is the order in which
  // completion offers them.
  if (root.FindChild(kHelpName) == nullptr) root.AddCommand(MakeHelpCommand(program));
  if (root.FindChild(kCompletionName) == nullptr) root.AddCommand(MakeCompletionCommand(program));
  if (root.FindChild(kCompleteCommand) == nullptr) root.AddCommand(MakeCompleteRequestCommand());
}

}  // namespace cli
