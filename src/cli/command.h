#pragma once
// A small command framework: a tree of commands with aliases, help texts,
// argument rules, run handlers and flags, dispatched in a fixed order.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/flags.h"
#include "console/terminal.h"
#include "core/context.h"
#include "core/status.h"

namespace cli {

class Command;

/// What a run handler receives for one invocation.
struct Invocation {
  Command& command;
  /// The positional arguments, flags and command words removed.
  const std::vector<std::string>& args;
  const core::Context& context;
  /// Where everything the command shows goes.
  console::Terminal& terminal;
};

/// Runs a command. A failure travels back to the caller of Dispatch with the
/// command's own hints.
using RunHandler = std::function<core::Status(const Invocation&)>;
/// Checks the positional arguments before the command runs.
using ArgRule = std::function<core::Status(const Command&, const std::vector<std::string>&)>;
/// Runs before the run handler of the command about to run, after its
/// argument rule and before its required flags are checked.
using PreRunHook = std::function<void(const Command& command, console::Terminal& terminal)>;

/// What shell completion offers for a command's positional arguments.
enum class ArgCompletion {
  kNothing,
  kFiles,
  kFilesAfterFirst,  // the first argument is not a path, the others are
  kCommandPath,      // names of commands, as the help command takes them
};

/// Whether the command's arguments are flags and values or raw words.
enum class FlagParsing { kEnabled, kDisabled };

/// The static description of a command.
struct CommandSpec {
  /// The name, then a short picture of the positional arguments.
  std::string use{};
  std::vector<std::string> aliases{};
  std::string short_help{};
  std::string long_help{};
  /// Empty: any positional arguments are accepted.
  ArgRule args{};
  /// Empty: the command only shows its help.
  RunHandler run{};
  ArgCompletion arg_completion = ArgCompletion::kNothing;
  FlagParsing flag_parsing = FlagParsing::kEnabled;
  /// Hidden commands are dispatched but never listed nor completed.
  bool hidden = false;
};

/// Any positional argument fails with "unknown command %q for %q", filled
/// with the first argument and the command path.
[[nodiscard]] ArgRule NoArgs();
/// No positional argument fails with `message`.
[[nodiscard]] ArgRule MinimumOneArg(std::string message);

/// One node of the command tree. Children are kept in registration order,
/// which is the order help and completion list them in. A tree is built once
/// and dispatched once: flag values stay in it after parsing. Single thread.
class Command {
 public:
  explicit Command(CommandSpec spec);
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  /// Appends `child` and returns it.
  Command& AddCommand(std::unique_ptr<Command> child);
  /// Flags of this command alone.
  [[nodiscard]] FlagSet& Flags() { return flags_; }
  /// Flags of this command that every command below it inherits.
  [[nodiscard]] FlagSet& PersistentFlags() { return persistent_flags_; }
  void SetPersistentPreRun(PreRunHook hook) { persistent_pre_run_ = std::move(hook); }

  /// The first word of the use text.
  [[nodiscard]] std::string Name() const;
  /// The same, as a view into the use text.
  [[nodiscard]] std::string_view NameView() const;
  /// The names from the root down to this command, joined by blanks.
  [[nodiscard]] std::string CommandPath() const;
  /// The command path followed by the rest of the use text, and " [flags]"
  /// unless the use text places them itself.
  [[nodiscard]] std::string UseLine() const;
  [[nodiscard]] const CommandSpec& spec() const { return spec_; }
  [[nodiscard]] bool Runnable() const { return static_cast<bool>(spec_.run); }
  [[nodiscard]] Command* parent() const { return parent_; }
  [[nodiscard]] Command& Root();
  [[nodiscard]] const std::vector<std::unique_ptr<Command>>& commands() const { return children_; }
  [[nodiscard]] bool HasVisibleSubcommands() const;
  [[nodiscard]] const PreRunHook& persistent_pre_run() const { return persistent_pre_run_; }

  /// The child named `word` by its name or one of its aliases, exactly.
  [[nodiscard]] Command* FindChild(std::string_view word) const;

  /// A flag that this command accepts: its own, -h/--help, its persistent
  /// flags and those of its ancestors. Null when there is none.
  [[nodiscard]] Flag* FindFlag(std::string_view name) const;
  [[nodiscard]] Flag* FindShorthand(char shorthand) const;
  /// Values of accepted flags; the zero value when the flag does not exist.
  [[nodiscard]] bool GetBool(std::string_view name) const;
  [[nodiscard]] std::string GetText(std::string_view name) const;
  [[nodiscard]] std::vector<std::string> GetTextList(std::string_view name) const;

  /// Own flags, own persistent flags and -h/--help, in that order.
  [[nodiscard]] std::vector<const Flag*> LocalFlags() const;
  /// Persistent flags of the ancestors, nearest ancestor last.
  [[nodiscard]] std::vector<const Flag*> InheritedFlags() const;
  [[nodiscard]] const Flag& help_flag() const { return HelpFlag(); }

 private:
  CommandSpec spec_;
  Command* parent_ = nullptr;
  std::vector<std::unique_ptr<Command>> children_;
  FlagSet flags_;
  FlagSet persistent_flags_;
  static constexpr std::string_view kHelpFlagName = "help";
  static constexpr char kHelpShorthand = 'h';
  [[nodiscard]] Flag& HelpFlag() const;
  // Made on first use (HelpFlag); the tree is used by one thread.
  mutable std::unique_ptr<Flag> help_flag_;
  PreRunHook persistent_pre_run_;
};

/// Runs one invocation of the tree under `root` with `args` (the process
/// arguments without the program name), in this order: find the command
/// named by the leading words, parse its flags, show help (asked for, or
/// a command without a run handler), apply the argument rule, run the
/// nearest persistent pre-run hook, check required flags, call the run
/// handler. Appends the standard help, completion and hidden completion
/// request commands to `root` first.
///
/// Once the flags are parsed, and before anything else happens (also when
/// parsing failed), the values given to flags marked secret are overwritten
/// in the process's own argument memory (core/process_args.h), so that the
/// process list no longer shows them; only when `args` are what that memory
/// holds.
///
/// Prints nothing itself on failure: every error of finding, flags,
/// arguments and required flags comes back with no hints; a run handler's
/// failure comes back as it returned it. Help goes to the terminal.
[[nodiscard]] core::Status Dispatch(Command& root, const std::vector<std::string>& args, const core::Context& context,
                                    console::Terminal& terminal);

/// Appends help, completion and the hidden completion request to `root`
/// unless they are there already.
void AddDefaultCommands(Command& root);

/// Where the leading words of a command line lead.
struct FoundCommand {
  Command* command = nullptr;
  /// The arguments without the command words.
  std::vector<std::string> rest;
  /// Where each word of `rest` stood in the arguments.
  std::vector<std::size_t> rest_index;
  /// Set when a word under the root names no command.
  std::optional<std::string> unknown_word;
};

/// Follows the leading non-flag words of `args` down the tree. A flag that
/// this level knows to take a value consumes the next word; "--" ends the
/// search. Under the root, a word that names no command is reported as
/// unknown; deeper down it is left as a positional argument.
[[nodiscard]] FoundCommand FindCommand(Command& root, const std::vector<std::string>& args);

/// Parses `args` as flags of `command` and returns the positional
/// arguments. Fails with the conventional flag error texts.
[[nodiscard]] core::Result<std::vector<std::string>> ParseFlags(Command& command, const std::vector<std::string>& args);

}  // namespace cli
