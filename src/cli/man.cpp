/*
 * Writes roff man pages, using the man macros in section 1, from the same command data the text
 * help uses. ManPage emits the .TH header and then each section only when it has content, passing
 * every piece of text through Roff. Bold, Options and Paragraphs wrap Roff for option heads, flag
 * lists and help texts. ManPageCommands walks the tree depth first to list the commands that get a
 * page, skipping hidden commands along with everything under them, and ManPageName gives each page
 * its hyphen-joined name.
 */
#include "cli/man.h"

#include <fmt/format.h>

#include <string_view>

#include "core/text.h"

namespace cli {

namespace {

// Text for a roff line: backslashes are written as the escape character,
// and a line that would start with a control character starts with a
// zero-width space instead. `literal`: hyphens are minus signs, as in
// options and commands typed as shown.
std::string Roff(std::string_view text, bool literal = false) {
  std::string out;
  for (const char c : text) {
    // A bare backslash would start a roff escape, so it is written as \e.
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-' && literal) {
      out += "\\-";
    } else {
      out += c;
    }
  }
  // Checked after escaping; \& is zero-width, so a leading . or ' is not read as a request.
  if (!out.empty() && (out.front() == '.' || out.front() == '\'')) out.insert(0, "\\&");
  return out;
}

// Bold text is taken as literal, so hyphens in option names print as minus signs.
std::string Bold(std::string_view text) { return "\\fB" + Roff(text, true) + "\\fR"; }

// Help text as paragraphs: a blank line starts a new paragraph and lines
// indented with a tab are examples, shown as typed.
std::string Paragraphs(std::string_view text) {
  std::string out;
  bool in_example = false;
  for (const std::string& line : core::Split(text, '\n')) {
    // A tab-indented line is an example; its tab is dropped and the rest is kept as typed.
    const bool example = !line.empty() && line.front() == '\t';
    // Leaving an example closes the no-fill block before any other line is written, a blank one
    // included.
    if (in_example && !example) {
      out += ".fi\n.RE\n";
      in_example = false;
    }
    if (line.empty()) {
      // A blank line starts a new paragraph.
      out += ".PP\n";
    } else if (example) {
      if (!in_example) out += ".RS 4\n.nf\n";
      in_example = true;
      out += Roff(std::string_view(line).substr(1), true) + "\n";
    } else {
      out += Roff(line) + "\n";
    }
  }
  // Closes an example that runs to the end of the text.
  if (in_example) out += ".fi\n.RE\n";
  return out;
}

std::string Options(const std::vector<const Flag*>& flags) {
  std::string out;
  for (const Flag* flag : flags) {
    std::string head = Bold("--" + flag->name());
    // The shorthand goes first, giving "-p, --profile string".
    if (flag->shorthand() != 0) head = Bold(std::string("-") + flag->shorthand()) + ", " + head;
    if (flag->kind() == FlagKind::kText) head += " \\fIstring\\fR";
    if (flag->kind() == FlagKind::kTextList) head += " \\fIstrings\\fR";
    std::string usage = flag->usage();
    if (!flag->DefaultForHelp().empty()) usage += fmt::format(" (default {})", flag->DefaultForHelp());
    out += ".TP\n" + head + "\n" + Roff(usage) + "\n";
  }
  return out;
}

std::string PageReference(const Command& command) { return Bold(ManPageName(command)) + "(1)"; }

// A hidden child is skipped along with its whole subtree; the starting command is always added,
// even if it is hidden.
void CollectVisible(const Command& command, std::vector<const Command*>& out) {
  out.push_back(&command);
  for (const auto& child : command.commands()) {
    if (!child->spec().hidden) CollectVisible(*child, out);
  }
}

}  // namespace

std::string ManPageName(const Command& command) { return core::ReplaceAll(command.CommandPath(), " ", "-"); }

std::vector<const Command*> ManPageCommands(const Command& root) {
  std::vector<const Command*> commands;
  CollectVisible(root, commands);
  return commands;
}

std::string ManPage(const Command& command, const ManPageOptions& options) {
  const CommandSpec& spec = command.spec();
  const std::string name = ManPageName(command);
  // The page name in upper case, then section 1, date, source and manual, each escaped and quoted.
  std::string page = fmt::format(".TH \"{}\" \"1\" \"{}\" \"{}\" \"{}\"\n", Roff(core::AsciiUpper(name), true),
                                 Roff(options.date), Roff(options.source), Roff(options.manual));

  page += ".SH NAME\n" + Roff(name, true) + " \\- " + Roff(spec.short_help) + "\n";

  page += ".SH SYNOPSIS\n";
  std::vector<std::string> forms;
  if (command.Runnable()) forms.push_back(command.UseLine());
  if (command.HasVisibleSubcommands()) forms.push_back(command.CommandPath() + " [command]");
  // .br puts the runnable form and the [command] form on separate lines.
  for (std::size_t i = 0; i < forms.size(); ++i) {
    if (i > 0) page += ".br\n";
    page += Bold(forms[i]) + "\n";
  }

  const std::string about = spec.long_help.empty() ? spec.short_help : spec.long_help;
  if (!about.empty()) page += ".SH DESCRIPTION\n" + Paragraphs(about);

  if (!spec.aliases.empty()) {
    std::vector<std::string> names{command.Name()};
    names.insert(names.end(), spec.aliases.begin(), spec.aliases.end());
    page += ".SH ALIASES\n" + Roff(core::Join(names, ", "), true) + "\n";
  }

  std::vector<const Command*> children;
  for (const auto& child : command.commands()) {
    if (!child->spec().hidden) children.push_back(child.get());
  }
  if (!children.empty()) {
    page += ".SH COMMANDS\n";
    for (const Command* child : children)
      page += ".TP\n" + Bold(child->Name()) + "\n" + Roff(child->spec().short_help) + "\n";
  }

  page += ".SH OPTIONS\n" + Options(command.LocalFlags());
  if (const auto inherited = command.InheritedFlags(); !inherited.empty()) {
    page += ".SH OPTIONS INHERITED FROM PARENT COMMANDS\n" + Options(inherited);
  }

  std::vector<std::string> see_also;
  // Links to the parent's page and to each visible child's page, one per line with commas between
  // them.
  if (command.parent() != nullptr) see_also.push_back(PageReference(*command.parent()));
  for (const Command* child : children) see_also.push_back(PageReference(*child));
  if (!see_also.empty()) page += ".SH SEE ALSO\n" + core::Join(see_also, ",\n") + "\n";
  return page;
}

}  // namespace cli
