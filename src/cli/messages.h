/*
 * Holds the framework's user-facing texts as constexpr char arrays, grouped by where they show:
 * command lookup and flag errors, the desktop-start notice, help pages, the help command and the
 * completion command. Placeholders are filled where each text is used. The shell texts use the
 * positional {0}, so one program name fills every place it appears.
 */
#pragma once
// Every text the command framework itself shows the user. The %-forms are
// fmt format strings; quoted words are written with core::Quote.

namespace cli::msg {

// Errors of finding the command, of the flags and of the argument rules.
inline constexpr char kUnknownCommand[] = "unknown command {} for {}{}";
// Takes the long name without dashes; the text adds them, so "colour" shows as "unknown flag:
// --colour".
inline constexpr char kUnknownFlag[] = "unknown flag: --{}";
// The first field is the unknown letter, the second the whole group after its single dash, as in
// "-xv".
inline constexpr char kUnknownShorthand[] = "unknown shorthand flag: {} in -{}";
inline constexpr char kBadFlagSyntax[] = "bad flag syntax: {}";
inline constexpr char kNeedsArgumentLong[] = "flag needs an argument: --{}";
// Used when a shorthand that takes a value ends its group and no word follows it.
inline constexpr char kNeedsArgumentShort[] = "flag needs an argument: {} in -{}";
// Three fields in order: the value given, the flag's name, and the reason the value was refused.
inline constexpr char kInvalidArgument[] = "invalid argument {} for {} flag: {}";
inline constexpr char kInvalidBool[] = "parsing {}: invalid syntax";
// These column errors come from list values, which are read as comma-separated fields that may be
// quoted.
inline constexpr char kBareQuote[] = "parse error at column {}: bare \" in non-quoted field";
inline constexpr char kBadQuotedField[] = "parse error at column {}: extraneous or missing \" in quoted field";
inline constexpr char kRequiredFlags[] = "required flag(s) \"{}\" not set";
// Placed between flag names inside the outer quotes of kRequiredFlags, so names a and b read as
// "a", "b".
inline constexpr char kRequiredFlagsJoin[] = "\", \"";

// A start from the desktop shell (Windows), which is answered with this
// alone.
inline constexpr char kDesktopStart[] =
    "This is a command line tool.\n\nYou need to open cmd.exe and run it from there.\n";

// Help pages.
inline constexpr char kHelpFlagUsage[] = "help for {}";
inline constexpr char kUsageHeader[] = "Usage:";
inline constexpr char kAliasesHeader[] = "Aliases:";
inline constexpr char kCommandsHeader[] = "Available Commands:";
inline constexpr char kFlagsHeader[] = "Flags:";
inline constexpr char kGlobalFlagsHeader[] = "Global Flags:";
// The field is the command path the user typed, so the hint repeats it before "[command] --help".
inline constexpr char kMoreHelp[] = "Use \"{} [command] --help\" for more information about a command.";

// The help command.
inline constexpr char kHelpUse[] = "help [command]";
inline constexpr char kHelpShort[] = "Help about any command";
// The field is the program name, placed inside the example invocation.
inline constexpr char kHelpLong[] =
    "Help provides help for any command in the application.\n"
    "Simply type {} help [path to command] for full details.";

// The completion command and its shells.
inline constexpr char kCompletionUse[] = "completion";
inline constexpr char kCompletionShort[] = "Generate the autocompletion script for the specified shell";
inline constexpr char kCompletionLong[] =
    "Generate the autocompletion script for {} for the specified shell.\n"
    "See each sub-command's help for details on how to use the generated script.";
inline constexpr char kShellShort[] = "Generate the autocompletion script for {}";
// The positional {0} lets one program-name argument fill all three places in this text.
inline constexpr char kBashLong[] =
    "Generate the autocompletion script for the bash shell.\n"
    "\n"
    "To load completions in your current shell session:\n"
    "\n"
    "\tsource <({0} completion bash)\n"
    "\n"
    "To load completions for every new session, execute once:\n"
    "\n"
    "\t{0} completion bash > ~/.local/share/bash-completion/completions/{0}\n"
    "\n"
    "You will need to start a new shell for this setup to take effect.";
// The doubled braces in "${{fpath[1]}}" are fmt's escape, so the shell sees ${fpath[1]} and
// expands it itself.
inline constexpr char kZshLong[] =
    "Generate the autocompletion script for the zsh shell.\n"
    "\n"
    "If shell completion is not already enabled in your environment you will need\n"
    "to enable it. You can execute the following once:\n"
    "\n"
    "\techo \"autoload -U compinit; compinit\" >> ~/.zshrc\n"
    "\n"
    "To load completions in your current shell session:\n"
    "\n"
    "\tsource <({0} completion zsh)\n"
    "\n"
    "To load completions for every new session, execute once:\n"
    "\n"
    "\t{0} completion zsh > \"${{fpath[1]}}/_{0}\"\n"
    "\n"
    "You will need to start a new shell for this setup to take effect.";
inline constexpr char kFishLong[] =
    "Generate the autocompletion script for the fish shell.\n"
    "\n"
    "To load completions in your current shell session:\n"
    "\n"
    "\t{0} completion fish | source\n"
    "\n"
    "To load completions for every new session, execute once:\n"
    "\n"
    "\t{0} completion fish > ~/.config/fish/completions/{0}.fish\n"
    "\n"
    "You will need to start a new shell for this setup to take effect.";
inline constexpr char kPowershellLong[] =
    "Generate the autocompletion script for powershell.\n"
    "\n"
    "To load completions in your current shell session:\n"
    "\n"
    "\t{0} completion powershell | Out-String | Invoke-Expression\n"
    "\n"
    "To load completions for every new session, add the output of the above command\n"
    "to your powershell profile.";

}  // namespace cli::msg
