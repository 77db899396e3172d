/*
 * Renders help pages as plain text from a command's spec, subcommands and flags. HelpText puts the
 * sections together in a fixed order and calls FlagUsages once for the command's own flags and
 * once for inherited ones. FlagUsages builds every left column first so that all of them can be
 * padded to one width. Trailing spaces are trimmed from each piece, so an empty usage or default
 * leaves no stray blanks.
 */
#include "cli/help.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "cli/messages.h"
#include "core/text.h"

namespace cli {

namespace {

// Command names in a list are padded to at least this width.
constexpr std::size_t kMinNamePadding = 11;

std::string TrimTrailingSpace(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return std::string(text);
}

std::string TypeName(const Flag& flag) {
  switch (flag.kind()) {
    case FlagKind::kBool:
      // Booleans take no value, so they get no type word.
      return "";
    case FlagKind::kText:
      return "string";
    case FlagKind::kTextList:
      return "strings";
  }
  return "";
}

}  // namespace

std::string FlagUsages(const std::vector<const Flag*>& flags) {
  std::vector<std::pair<std::string, std::string>> lines;
  std::size_t width = 0;
  for (const Flag* flag : flags) {
    // Without a shorthand the long name is indented by the width of "-p, ", so every "--" lines
    // up: "      --no-color".
    std::string left = flag->shorthand() != 0 ? fmt::format("  -{}, --{}", flag->shorthand(), flag->name())
                                              : fmt::format("      --{}", flag->name());
    if (const std::string type = TypeName(*flag); !type.empty()) left += " " + type;
    std::string right = flag->usage();
    if (const std::string def = flag->DefaultForHelp(); !def.empty()) {
      right += fmt::format(" (default {})", def);
    }
    // First pass: the widest left column sets the padding for every line.
    width = std::max(width, left.size());
    lines.emplace_back(std::move(left), std::move(right));
  }
  std::string text;
  for (const auto& [left, right] : lines) {
    // Each usage starts three spaces past the widest left column; with a widest column of 21,
    // every usage starts at index 24. The trim removes the gap when a flag has no usage.
    text += TrimTrailingSpace(left + std::string(width - left.size(), ' ') + "   " + right);
    text += '\n';
  }
  return text;
}

std::string HelpText(const Command& command) {
  std::string text;
  const CommandSpec& spec = command.spec();
  // Long help wins whenever it is set.
  const std::string about = TrimTrailingSpace(spec.long_help.empty() ? spec.short_help : spec.long_help);
  if (!about.empty()) text += about + "\n\n";

  text += msg::kUsageHeader;
  if (command.Runnable()) text += "\n  " + command.UseLine();
  const bool has_commands = command.HasVisibleSubcommands();
  if (has_commands) text += "\n  " + command.CommandPath() + " [command]";

  if (!spec.aliases.empty()) {
    text += fmt::format("\n\n{}\n  {}, {}", msg::kAliasesHeader, command.Name(), core::Join(spec.aliases, ", "));
  }

  if (has_commands) {
    // Names longer than 11 widen the column for every row; hidden children neither count toward it
    // nor appear.
    std::size_t padding = kMinNamePadding;
    for (const auto& child : command.commands()) {
      if (!child->spec().hidden) padding = std::max(padding, child->Name().size());
    }
    text += "\n\n";
    text += msg::kCommandsHeader;
    for (const auto& child : command.commands()) {
      if (child->spec().hidden) continue;
      const std::string name = child->Name();
      text += "\n  " + name + std::string(padding - name.size(), ' ') + " " + child->spec().short_help;
    }
  }

  text += "\n\n";
  text += msg::kFlagsHeader;
  // The flags header is always written, even for a command with no flags of its own.
  text += "\n" + TrimTrailingSpace(FlagUsages(command.LocalFlags()));
  if (const auto inherited = command.InheritedFlags(); !inherited.empty()) {
    text += "\n\n";
    text += msg::kGlobalFlagsHeader;
    text += "\n" + TrimTrailingSpace(FlagUsages(inherited));
  }

  if (has_commands) text += "\n\n" + fmt::format(msg::kMoreHelp, command.CommandPath());
  text += '\n';
  return text;
}

}  // namespace cli
