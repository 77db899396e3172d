/*
 * Builds a tree of commands and dispatches a command line through it. FindCommand walks the words
 * through child names and aliases, skipping flags, to find the command and the rest of the
 * arguments. ParseFlags applies the rest's flag tokens to that command and keeps its positionals.
 * Dispatch then masks secret flag values in the process's argument memory, and prints help or runs
 * the argument rule, the nearest persistent pre-run, the required-flag check and the command's
 * run, in that order. A flag is looked up in the command's own flags first, then the help flag,
 * then the persistent flags of the command and each of its ancestors.
 */
#include "cli/command.h"

#include <fmt/format.h>

#include <cctype>
#include <utility>

#include "cli/flag_tokens.h"
#include "cli/help.h"
#include "cli/messages.h"
#include "core/process_args.h"
#include "core/text.h"

namespace cli {

namespace {

// A one-letter flag as error texts show it: 'x', or its escaped byte.
std::string QuoteShorthand(char c) {
  // Printable ASCII, apart from the quote and the backslash, is quoted as it is. Those two get a
  // backslash. Any other byte is shown in hex, for example 0x07 as '\x07'.
  const auto byte = static_cast<unsigned char>(c);
  if (byte >= 0x20 && byte < 0x7F && c != '\'' && c != '\\') return fmt::format("'{}'", c);
  if (c == '\'') return "'\\''";
  if (c == '\\') return "'\\\\'";
  return fmt::format("'\\x{:02x}'", byte);
}

// The parser's error text for a flag token that cannot be applied.
std::string FlagErrorText(const FlagToken& token, const std::vector<std::string>& args) {
  // kNone gives an empty text. ParseFlags calls this only for tokens that carry an error.
  switch (token.error) {
    case TokenError::kBadSyntax:
      // Bad syntax shows the whole argument the token came from, so `args` must be the same vector
      // the tokenizer read.
      return fmt::format(msg::kBadFlagSyntax, args[token.index]);
    case TokenError::kUnknownFlag:
      if (token.shorthand) return fmt::format(msg::kUnknownShorthand, QuoteShorthand(token.letter()), token.text);
      return fmt::format(msg::kUnknownFlag, token.text);
    case TokenError::kMissingValue:
      if (token.shorthand) return fmt::format(msg::kNeedsArgumentShort, QuoteShorthand(token.letter()), token.text);
      return fmt::format(msg::kNeedsArgumentLong, token.text);
    case TokenError::kNone:
      break;
  }
  return {};
}

}  // namespace

ArgRule NoArgs() {
  return [](const Command& command, const std::vector<std::string>& args) -> core::Status {
    if (args.empty()) return {};
    // The message names the first extra argument and the command's full path. The trailing ""
    // fills the message's last field.
    return core::Fail(fmt::format(msg::kUnknownCommand, core::Quote(args[0]), core::Quote(command.CommandPath()), ""));
  };
}

ArgRule MinimumOneArg(std::string message) {
  return [message = std::move(message)](const Command&, const std::vector<std::string>& args) -> core::Status {
    // With no arguments, the caller's message is returned exactly as given.
    if (args.empty()) return core::Fail(message, {});
    return {};
  };
}

Command::Command(CommandSpec spec) : spec_(std::move(spec)) {}

// Made when first asked for: a start builds the whole tree, but only the
// command it runs ever needs its help flag.
Flag& Command::HelpFlag() const {
  // Built only on first use. The usage text names the command.
  if (!help_flag_) {
    help_flag_ = std::make_unique<Flag>(FlagKind::kBool, std::string(kHelpFlagName), kHelpShorthand,
                                        fmt::format(msg::kHelpFlagUsage, Name()));
  }
  return *help_flag_;
}

Command& Command::AddCommand(std::unique_ptr<Command> child) {
  // The child's parent pointer must be set before anything asks for its path or its inherited
  // flags.
  child->parent_ = this;
  children_.push_back(std::move(child));
  // The returned reference stays valid, because children_ owns each child through a unique_ptr.
  return *children_.back();
}

std::string Command::Name() const { return std::string(NameView()); }

// The first word of `use`, for example "stop" from "stop NAME", or the whole of `use` when it has
// no space. The view points into spec_.use.
std::string_view Command::NameView() const { return std::string_view(spec_.use).substr(0, spec_.use.find(' ')); }

std::string Command::CommandPath() const {
  if (parent_ == nullptr) return Name();
  // Joins the names from the root down, for example "tembra projects stop".
  return parent_->CommandPath() + " " + Name();
}

std::string Command::UseLine() const {
  // The root shows its own `use`. A child prefixes its parent's path. " [flags]" is appended
  // unless `use` already mentions it.
  std::string line = parent_ == nullptr ? spec_.use : parent_->CommandPath() + " " + spec_.use;
  if (spec_.use.find("[flags]") == std::string::npos) line += " [flags]";
  return line;
}

Command& Command::Root() {
  Command* root = this;
  while (root->parent_ != nullptr) root = root->parent_;
  return *root;
}

bool Command::HasVisibleSubcommands() const {
  for (const auto& child : children_) {
    // Hidden children are not counted.
    if (!child->spec_.hidden) return true;
  }
  return false;
}

// Children are tried in the order they were added. For each child, its name is checked before its
// aliases, and the first match wins.
Command* Command::FindChild(std::string_view word) const {
  for (const auto& child : children_) {
    if (child->NameView() == word) return child.get();
    for (const auto& alias : child->spec_.aliases) {
      if (alias == word) return child.get();
    }
  }
  return nullptr;
}

Flag* Command::FindFlag(std::string_view name) const {
  // A local flag named like the help flag shadows it. The command's own persistent flags come
  // after the help flag.
  if (Flag* flag = flags_.Find(name)) return flag;
  if (name == kHelpFlagName) return &HelpFlag();
  for (const Command* c = this; c != nullptr; c = c->parent_) {
    if (Flag* flag = c->persistent_flags_.Find(name)) return flag;
  }
  return nullptr;
}

Flag* Command::FindShorthand(char shorthand) const {
  if (Flag* flag = flags_.FindShorthand(shorthand)) return flag;
  // Follows the same order as FindFlag, by one-letter shorthand.
  if (shorthand == kHelpShorthand) return &HelpFlag();
  for (const Command* c = this; c != nullptr; c = c->parent_) {
    if (Flag* flag = c->persistent_flags_.FindShorthand(shorthand)) return flag;
  }
  return nullptr;
}

bool Command::GetBool(std::string_view name) const {
  const Flag* flag = FindFlag(name);
  // Gives false when no flag has that name or the flag is not a boolean, so a misspelt name reads
  // as "off".
  return flag != nullptr && flag->kind() == FlagKind::kBool && flag->bool_value();
}

std::string Command::GetText(std::string_view name) const {
  const Flag* flag = FindFlag(name);
  return flag != nullptr && flag->kind() == FlagKind::kText ? flag->text_value() : std::string();
}

std::vector<std::string> Command::GetTextList(std::string_view name) const {
  const Flag* flag = FindFlag(name);
  if (flag == nullptr || flag->kind() != FlagKind::kTextList) return {};
  return flag->list_value();
}

// The command's own persistent flags count as local here, and the help flag always comes last.
std::vector<const Flag*> Command::LocalFlags() const {
  std::vector<const Flag*> flags;
  for (std::size_t i = 0; i < flags_.size(); ++i) flags.push_back(&flags_.at(i));
  for (std::size_t i = 0; i < persistent_flags_.size(); ++i) flags.push_back(&persistent_flags_.at(i));
  flags.push_back(&HelpFlag());
  return flags;
}

std::vector<const Flag*> Command::InheritedFlags() const {
  std::vector<const Command*> ancestors;
  // Inserting at the front puts the root first, so inherited flags are listed from the root down.
  for (const Command* c = parent_; c != nullptr; c = c->parent_) ancestors.insert(ancestors.begin(), c);
  std::vector<const Flag*> flags;
  for (const Command* c : ancestors) {
    for (std::size_t i = 0; i < c->persistent_flags_.size(); ++i) {
      flags.push_back(&c->persistent_flags_.at(i));
    }
  }
  return flags;
}

FoundCommand FindCommand(Command& root, const std::vector<std::string>& args) {
  FoundCommand found;
  found.command = &root;
  std::vector<bool> command_word(args.size(), false);
  FlagTokenizer tokens(args);
  // The tokenizer is given the current command so that it knows which flags take a value. Flag
  // tokens and their values are skipped.
  while (const auto token = tokens.Next(*found.command)) {
    if (token->kind == TokenKind::kEndOfFlags) break;
    if (token->kind == TokenKind::kFlag) continue;
    // A command with no subcommands stops the walk, and its remaining words become positionals.
    if (found.command->commands().empty()) break;
    Command* child = found.command->FindChild(token->text);
    if (child == nullptr) {
      // Only an unknown word at the root is an error. Deeper down it becomes the found command's
      // argument.
      if (found.command->parent() == nullptr) found.unknown_word = std::string(token->text);
      break;
    }
    command_word[token->index] = true;
    found.command = child;
  }
  // The rest keeps every word that did not name a command, in order, with its place in `args`. For
  // example, ["projects","-v","stop","x"] gives the command stop, rest ["-v","x"] and rest_index
  // [1,3], when -v takes no value.
  for (std::size_t j = 0; j < args.size(); ++j) {
    if (command_word[j]) continue;
    found.rest.push_back(args[j]);
    found.rest_index.push_back(j);
  }
  return found;
}

core::Result<std::vector<std::string>> ParseFlags(Command& command, const std::vector<std::string>& args) {
  // With flag parsing disabled, every argument, flags included, is a positional.
  if (command.spec().flag_parsing == FlagParsing::kDisabled) return args;
  std::vector<std::string> positionals;
  FlagTokenizer tokens(args);
  while (const auto token = tokens.Next(command)) {
    if (token->kind == TokenKind::kArgument) positionals.emplace_back(token->text);
    if (token->kind != TokenKind::kFlag) continue;
    // The first flag error stops parsing. Flags before it have already been set.
    if (token->error != TokenError::kNone) return core::Failure{FlagErrorText(*token, args), {}};
    // A flag without a value given alone is a boolean switched on.
    if (auto status = token->flag->Set(token->value.value_or("true")); !status.ok()) return status.failure();
  }
  return positionals;
}

namespace {

// Looks through local and inherited flags and reports every missing one in a single message.
core::Status CheckRequiredFlags(const Command& command) {
  std::vector<std::string> missing;
  std::vector<const Flag*> flags = command.LocalFlags();
  const std::vector<const Flag*> inherited = command.InheritedFlags();
  flags.insert(flags.end(), inherited.begin(), inherited.end());
  for (const Flag* flag : flags) {
    if (flag->required() && !flag->changed()) missing.push_back(flag->name());
  }
  if (missing.empty()) return {};
  return core::Fail(fmt::format(msg::kRequiredFlags, core::Join(missing, msg::kRequiredFlagsJoin)));
}

// Overwrites every value given to a flag marked secret in the process's own
// argument memory, when `args` are what it holds. The flags were parsed from
// `found.rest`; its `rest_index` leads back to the places in `args`. The
// values are found by the same reading as parsing, so an error in a later
// flag leaves the earlier ones found.
void HideSecretValues(const Command& command, const FoundCommand& found, const std::vector<std::string>& args) {
  // Commands that do not parse flags are left alone. Their secrets are not known as flag values.
  if (command.spec().flag_parsing == FlagParsing::kDisabled) return;
  std::vector<ArgSpan> spans;
  FlagTokenizer tokens(found.rest);
  while (const auto token = tokens.Next(command)) {
    if (token->flag == nullptr || !token->flag->secret() || !token->value) continue;
    ArgSpan span = token->value_span;
    // value_span indexes found.rest, and rest_index maps it back to the place in `args`.
    span.index = found.rest_index[span.index];
    spans.push_back(span);
  }
  // Masking happens only when `args` are the process's own arguments. Otherwise the indexes would
  // point at the wrong memory.
  if (spans.empty() || core::ProcessArgs() != args) return;
  for (const ArgSpan& span : spans) core::MaskProcessArg(span.index, span.offset, span.length);
}

void RunPersistentPreRun(Command& command, console::Terminal& terminal) {
  for (Command* c = &command; c != nullptr; c = c->parent()) {
    // Only the nearest pre-run runs, and it gets the found command, not the command that owns the
    // pre-run.
    if (c->persistent_pre_run()) {
      c->persistent_pre_run()(command, terminal);
      return;
    }
  }
}

}  // namespace

core::Status Dispatch(Command& root, const std::vector<std::string>& args, const core::Context& context,
                      console::Terminal& terminal) {
  // The default commands are added before the search, so they can be found.
  AddDefaultCommands(root);
  FoundCommand found = FindCommand(root, args);
  if (found.unknown_word) {
    return core::Fail(
        fmt::format(msg::kUnknownCommand, core::Quote(*found.unknown_word), core::Quote(root.Name()), ""));
  }
  Command& command = *found.command;
  auto positionals = ParseFlags(command, found.rest);
  // Runs before the parse result is checked, so the secret values are hidden even when a later
  // flag fails.
  HideSecretValues(command, found, args);
  if (!positionals.ok()) return positionals.status();
  // Help is printed before the argument rule and the required-flag check, so "--help" works
  // without required flags. A command that cannot run always shows its help and succeeds.
  if (command.help_flag().bool_value() || !command.Runnable()) {
    terminal.Print(console::SafeText::Own(HelpText(command)));
    return {};
  }
  if (command.spec().args) {
    if (auto status = command.spec().args(command, *positionals); !status.ok()) return status;
  }
  RunPersistentPreRun(command, terminal);
  // Required flags are checked after the pre-run and just before the run.
  if (auto status = CheckRequiredFlags(command); !status.ok()) return status;
  return command.spec().run(Invocation{command, *positionals, context, terminal});
}

}  // namespace cli
