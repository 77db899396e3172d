/*
 * Computes shell completion candidates for a command tree, and produces completion scripts that
 * ask the program for them. Complete reads the finished words with FlagTokenizer to learn which
 * command they reach, which flags were given and whether a flag still waits for its value. It then
 * decides whether the partial last word is a flag value, a flag, a subcommand name or a positional
 * argument. FormatCompletions prints one candidate per line, with an optional tab-separated
 * description, and ends with a ":<directive>" line. The script generators fill a template with the
 * program name; each script runs "<program> __complete <words>" and acts on the directive bits.
 */
#include "cli/completion.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <span>

#include "cli/flag_tokens.h"
#include "core/text.h"

namespace cli {

namespace {

// Descriptions travel on one line after a tab.
std::string OneLine(std::string_view text) {
  // Tab separates a candidate from its description and newline ends a candidate, so both, and
  // carriage return, become blanks; "Run\ta flow" becomes "Run a flow".
  std::string line(text);
  std::replace_if(
      line.begin(), line.end(), [](char c) { return c == '\t' || c == '\n' || c == '\r'; }, ' ');
  return line;
}

// Offers no candidates: the directive alone tells the shell to complete directory names when the
// flag is marked as one, and nothing otherwise.
Completions ValueCompletions(const Flag& flag) {
  Completions completions;
  completions.directive = flag.directory_name() ? kDirectiveFilterDirs : kDirectiveNoFileComp;
  return completions;
}

// Offers visible children whose names begin with prefix, by name only, never by alias; an empty
// prefix matches them all.
void AddCommandNames(const Command& command, std::string_view prefix, Completions& completions) {
  for (const auto& child : command.commands()) {
    if (child->spec().hidden) continue;
    const std::string name = child->Name();
    if (name.starts_with(prefix)) completions.candidates.emplace_back(name, OneLine(child->spec().short_help));
  }
}

// Where the finished words lead, read as the parser would, leniently.
struct Reached {
  // The deepest command the finished words named.
  Command* command = nullptr;
  // Words under the reached command that are neither flags nor command words.
  std::vector<std::string> positionals;
  // Flags seen since the last command word; cleared on each descent, so a flag given to a parent
  // is offered again under the child.
  std::set<const Flag*> given;
  // A flag whose value is the word being completed.
  const Flag* pending_value = nullptr;
  // Set after "--": from then on no word is read as a flag or a command name.
  bool after_dashes = false;
};

// Follows the finished words from `root`. Under a command that does not
// parse flags every word is an argument, which changes nothing that
// follows.
Reached FollowWords(Command& root, std::span<const std::string> finished) {
  // The loop condition is checked before each token, so reaching a command that does not parse
  // flags stops the reading there.
  Reached at{.command = &root};
  FlagTokenizer tokens(finished);
  while (at.command->spec().flag_parsing != FlagParsing::kDisabled) {
    const auto token = tokens.Next(*at.command);
    if (!token) break;
    if (token->kind == TokenKind::kEndOfFlags) {
      at.after_dashes = true;
      continue;
    }
    if (token->kind == TokenKind::kFlag) {
      if (token->flag != nullptr) at.given.insert(token->flag);
      // A value-taking flag that is the last finished word has no value yet, so the word being
      // completed is its value; {"run", "-p"} with partial "" leaves pending_value on --profile.
      if (token->error == TokenError::kMissingValue) at.pending_value = token->flag;
      continue;
    }
    // Only a word before any positional and before "--" can name a subcommand: {"projects", "rm"}
    // descends, while {"run", "x", "login"} keeps "login" as a positional.
    if (!at.after_dashes && at.positionals.empty()) {
      if (Command* child = at.command->FindChild(token->text)) {
        at.command = child;
        at.given.clear();
        continue;
      }
    }
    at.positionals.emplace_back(token->text);
  }
  return at;
}

// The flags of `at.command` that `partial` begins, long and short forms,
// leaving out those already given (but lists, which may repeat).
Completions FlagCompletions(const Reached& at, const std::string& partial) {
  Completions completions;
  // Own flags and -h/--help first, then the persistent flags of the ancestors.
  std::vector<const Flag*> flags = at.command->LocalFlags();
  const std::vector<const Flag*> inherited = at.command->InheritedFlags();
  flags.insert(flags.end(), inherited.begin(), inherited.end());
  for (const Flag* flag : flags) {
    // A flag already given is not offered again, except text lists, which may be given several
    // times.
    if (at.given.count(flag) != 0 && flag->kind() != FlagKind::kTextList) continue;
    const std::string long_form = "--" + flag->name();
    if (long_form.starts_with(partial)) completions.candidates.emplace_back(long_form, OneLine(flag->usage()));
    // Short forms are offered only when the partial word is not already "--..."; "-" matches both
    // "--profile" and "-p", while "-p" matches only "-p".
    if (flag->shorthand() != 0 && !partial.starts_with("--")) {
      const std::string short_form = fmt::format("-{}", flag->shorthand());
      if (short_form.starts_with(partial)) {
        completions.candidates.emplace_back(short_form, OneLine(flag->usage()));
      }
    }
  }
  // The shell must not fall back to file names when no flag matches.
  completions.directive = kDirectiveNoFileComp;
  return completions;
}

// An argument of `at.command`: what its argument completion says.
Completions ArgumentCompletions(const Reached& at, const std::string& partial) {
  Completions completions;
  switch (at.command->spec().arg_completion) {
    case ArgCompletion::kNothing:
      completions.directive = kDirectiveNoFileComp;
      break;
    case ArgCompletion::kFiles:
      completions.directive = kDirectiveDefault;
      break;
    case ArgCompletion::kFilesAfterFirst:
      // The first argument is not a path, so file names are offered only once a positional exists.
      completions.directive = at.positionals.empty() ? kDirectiveNoFileComp : kDirectiveDefault;
      break;
    case ArgCompletion::kCommandPath: {
      // Walks from the root along the positionals, as the help command resolves them: "help p"
      // reaches projects and offers "terminate"; an unknown word leaves target null and nothing is
      // offered.
      const Command* target = &at.command->Root();
      for (const std::string& word : at.positionals) {
        target = target->FindChild(word);
        if (target == nullptr) break;
      }
      if (target != nullptr) AddCommandNames(*target, partial, completions);
      completions.directive = kDirectiveNoFileComp;
      break;
    }
  }
  return completions;
}

}  // namespace

Completions Complete(Command& root, const std::vector<std::string>& words) {
  // The last word is always the one being completed, possibly empty; with no words at all the
  // partial is empty and the root is reached with nothing finished.
  const std::string partial = words.empty() ? std::string() : words.back();
  const std::size_t done = words.empty() ? 0 : words.size() - 1;
  const Reached at = FollowWords(root, std::span<const std::string>(words).first(done));

  Completions completions;
  // Under a command taking raw words there is nothing to offer, not even file names.
  if (at.command->spec().flag_parsing == FlagParsing::kDisabled) {
    completions.directive = kDirectiveNoFileComp;
    return completions;
  }
  // A pending value wins over every other reading, even when the partial word starts with "-".
  if (at.pending_value != nullptr) return ValueCompletions(*at.pending_value);

  if (!at.after_dashes) {
    // "--name=" and what follows: a value.
    FlagTokenizer last(std::span<const std::string>(&partial, 1));
    const auto token = last.Next(*at.command);
    if (token && token->kind == TokenKind::kFlag && !token->shorthand && token->value) {
      // The value of a known value-taking flag; an unknown flag or a bool given with "=" gets no
      // candidates.
      if (token->flag != nullptr && token->flag->takes_value()) return ValueCompletions(*token->flag);
      completions.directive = kDirectiveNoFileComp;
      return completions;
    }
  }
  // Any partial word starting with "-", "-" alone included, completes flag names until "--" has
  // been seen.
  if (!at.after_dashes && partial.starts_with("-")) return FlagCompletions(at, partial);

  // Before any positional, subcommand names are offered; a command whose children are all hidden
  // falls through to argument completion.
  if (at.positionals.empty() && at.command->HasVisibleSubcommands()) {
    AddCommandNames(*at.command, partial, completions);
    completions.directive = kDirectiveNoFileComp;
    return completions;
  }
  return ArgumentCompletions(at, partial);
}

// Each candidate becomes "name\tdescription\n", or just "name\n" without a description; the last
// line is ":" followed by the directive number, which every script reads from the final line.
std::string FormatCompletions(const Completions& completions) {
  std::string text;
  for (const auto& [candidate, description] : completions.candidates) {
    text += candidate;
    if (!description.empty()) text += "\t" + description;
    text += '\n';
  }
  text += fmt::format(":{}\n", completions.directive);
  return text;
}

namespace {

// Shell function names are made of the program name with anything but
// letters and digits turned into "_".
std::string Identifier(std::string_view program) {
  // Any character that is not a letter or digit becomes "_": "my-cli.v2" gives "my_cli_v2".
  std::string id(program);
  for (char& c : id) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return id;
}

std::string Fill(std::string_view script, std::string_view program) {
  // @ID@ is replaced first, in the function names, then @PROGRAM@ wherever the program itself is
  // named.
  return core::ReplaceAll(core::ReplaceAll(script, "@ID@", Identifier(program)), "@PROGRAM@", program);
}

// Builds the word list with bash-completion's helper or by re-joining words split at "=", passes
// the finished words and the current word to "__complete", and turns the directive bits into
// replies: directory completion on the part after "=", no trailing space, or no default file-name
// fallback when there are no candidates.
constexpr char kBashScript[] =
    R"BASH(# bash completion for @PROGRAM@                               -*- shell-script -*-
#
# The candidates come from the program itself: "@PROGRAM@ __complete <words>"
# prints one candidate per line (a tab may separate a description), then a
# last line ":<directive>" whose bits are 1 error, 2 no space, 4 no file
# names, 16 directories.

# Without bash-completion, COMP_WORDS is split at "=": join "--flag" "=" "value"
# back into one word.
__@ID@_join_words() {
    local i w glue=0
    words=("${COMP_WORDS[0]}")
    for (( i = 1; i <= COMP_CWORD; i++ )); do
        w=${COMP_WORDS[i]}
        if [[ $w == "=" && ${words[${#words[@]}-1]} == --* && ${words[${#words[@]}-1]} != *=* ]]; then
            words[${#words[@]}-1]+="="
            glue=1
            continue
        fi
        if (( glue )); then
            words[${#words[@]}-1]+=$w
            glue=0
        else
            words+=("$w")
        fi
    done
    cword=$(( ${#words[@]} - 1 ))
    cur=${words[cword]}
}

__@ID@_complete() {
    local cur words cword
    if declare -F _get_comp_words_by_ref >/dev/null 2>&1; then
        _get_comp_words_by_ref -n =: cur words cword
    else
        __@ID@_join_words
    fi

    local program=${words[0]}
    [[ $program == "~/"* ]] && program=$HOME/${program#"~/"}
    local out
    out=$("$program" __complete "${words[@]:1:cword-1}" "$cur" 2>/dev/null) || return 0
    [[ -n $out ]] || return 0

    local directive=${out##*:}
    [[ $directive =~ ^[0-9]+$ ]] || return 0
    local -a candidates=()
    local line
    while IFS= read -r line; do
        [[ $line == :* ]] && continue
        candidates+=("${line%%$'\t'*}")
    done <<< "$out"

    (( directive & 1 )) && return 0
    if (( directive & 16 )); then
        local value=$cur
        [[ $cur == -*=* ]] && value=${cur#*=}
        compopt -o filenames 2>/dev/null
        mapfile -t COMPREPLY < <(compgen -d -- "$value")
        return 0
    fi
    (( directive & 2 )) && compopt -o nospace 2>/dev/null
    if (( ${#candidates[@]} == 0 )); then
        (( directive & 4 )) && compopt +o default 2>/dev/null
        return 0
    fi
    COMPREPLY=("${candidates[@]}")
}

complete -o default -F __@ID@_complete @PROGRAM@
)BASH";

// Unquotes the words before passing them on, drops the directive line, escapes ":" in candidate
// names for _describe, and falls back to _files when there are no candidates unless bit 4 is set.
constexpr char kZshScript[] = R"ZSH(#compdef @PROGRAM@
# zsh completion for @PROGRAM@
#
# The candidates come from the program itself: "@PROGRAM@ __complete <words>"
# prints one candidate per line (a tab may separate a description), then a
# last line ":<directive>" whose bits are 1 error, 2 no space, 4 no file
# names, 16 directories.

_@ID@() {
    local out directive line name desc
    local -a lines candidates suffix
    out=$(${(Q)words[1]} __complete "${(@Q)words[2,CURRENT-1]}" "${(Q)PREFIX}" 2>/dev/null) || return 1
    lines=("${(@f)out}")
    (( ${#lines} )) || return 1
    directive=${lines[-1]#:}
    [[ $directive == <-> ]] || return 1
    lines=("${(@)lines[1,-2]}")

    (( directive & 1 )) && return 1
    if (( directive & 16 )); then
        [[ $PREFIX == -*=* ]] && compset -P '*='
        _path_files -/
        return
    fi
    for line in "${lines[@]}"; do
        [[ -n $line ]] || continue
        name=${line%%$'\t'*}
        desc=
        [[ $line == *$'\t'* ]] && desc=${line#*$'\t'}
        candidates+=("${name//:/\\:}${desc:+:$desc}")
    done
    if (( ${#candidates} )); then
        (( directive & 2 )) && suffix=(-S '')
        _describe -t @ID@-candidates '@PROGRAM@' candidates "${suffix[@]}"
        return
    fi
    (( directive & 4 )) && return 1
    _files
}

if [[ ${zsh_eval_context[-1]} == loadautofunc ]]; then
    _@ID@ "$@"
else
    compdef _@ID@ @PROGRAM@
fi
)ZSH";

// Erases earlier completions for the program, then prints candidate lines unchanged; on directory
// completion it keeps a "--flag=" prefix in front of each directory, and it completes paths when
// there are no candidates and bit 4 is clear.
constexpr char kFishScript[] = R"FISH(# fish completion for @PROGRAM@
#
# The candidates come from the program itself: "@PROGRAM@ __complete <words>"
# prints one candidate per line (a tab may separate a description), then a
# last line ":<directive>" whose bits are 1 error, 2 no space, 4 no file
# names, 16 directories.

function __@ID@_complete
    set -l tokens (commandline -opc)
    set -l current (commandline -ct)
    set -l out (command $tokens[1] __complete $tokens[2..-1] $current 2>/dev/null)
    or return
    test (count $out) -gt 0; or return
    set -l directive (string replace -r -- '^:' '' $out[-1])
    string match -qr -- '^[0-9]+$' $directive; or return
    set -e out[-1]

    test (math "$directive % 2") -eq 1; and return
    if test (math "floor($directive / 16) % 2") -eq 1
        set -l prefix ''
        set -l value $current
        if string match -qr -- '^-[^=]*=' $current
            set prefix (string replace -r -- '=.*' '=' $current)
            set value (string replace -r -- '^[^=]*=' '' $current)
        end
        for dir in (__fish_complete_directories $value)
            echo $prefix$dir
        end
        return
    end
    for line in $out
        echo $line
    end
    if test (count $out) -eq 0; and test (math "floor($directive / 4) % 2") -eq 0
        __fish_complete_path $current
    end
end

complete -c @PROGRAM@ -e
complete -c @PROGRAM@ -f -a '(__@ID@_complete)'
)FISH";

// Takes only the elements before the cursor and drops the word being completed from them when it
// is not empty; appends a space to each candidate unless bit 2 is set, and lists matching items
// when there are no candidates and bit 4 is clear.
constexpr char kPowershellScript[] = R"PS(# powershell completion for @PROGRAM@
#
# The candidates come from the program itself: "@PROGRAM@ __complete <words>"
# prints one candidate per line (a tab may separate a description), then a
# last line ":<directive>" whose bits are 1 error, 2 no space, 4 no file
# names, 16 directories.

Register-ArgumentCompleter -CommandName '@PROGRAM@' -Native -ScriptBlock {
    param($WordToComplete, $CommandAst, $CursorPosition)

    $Elements = @($CommandAst.CommandElements |
        Where-Object { $_.Extent.StartOffset -lt $CursorPosition } |
        ForEach-Object { $_.ToString() })
    $Program = $Elements[0]
    $Words = @()
    if ($Elements.Count -gt 1) { $Words = $Elements[1..($Elements.Count - 1)] }
    if ($WordToComplete -ne '' -and $Words.Count -gt 0) {
        $Words = @($Words | Select-Object -SkipLast 1)
    }
    $Current = $WordToComplete
    # Older PowerShell drops empty arguments to native programs.
    if ($Current -eq '' -and ($PSVersionTable.PSVersion -lt [version]'7.3' -or
            $PSNativeCommandArgumentPassing -eq 'Legacy')) {
        $Current = '""'
    }

    $Out = @(& $Program __complete @Words $Current 2>$null)
    if ($Out.Count -eq 0) { return }
    $Directive = 0
    if ($Out[-1] -match '^:(\d+)$') { $Directive = [int]$Matches[1] } else { return }
    $Lines = @()
    if ($Out.Count -gt 1) { $Lines = $Out[0..($Out.Count - 2)] }

    if ($Directive -band 1) { return }
    if ($Directive -band 16) {
        $Prefix = ''
        $Value = $WordToComplete
        if ($WordToComplete -match '^(-[^=]*=)(.*)$') { $Prefix = $Matches[1]; $Value = $Matches[2] }
        Get-ChildItem -Directory -Path "$Value*" -ErrorAction SilentlyContinue | ForEach-Object {
            $Text = $Prefix + $_.FullName
            [System.Management.Automation.CompletionResult]::new($Text, $_.Name, 'ProviderContainer', $_.FullName)
        }
        return
    }
    $Results = @()
    foreach ($Line in $Lines) {
        if ($Line -eq '') { continue }
        $Parts = $Line -split "`t", 2
        $Name = $Parts[0]
        $Description = if ($Parts.Count -gt 1 -and $Parts[1] -ne '') { $Parts[1] } else { $Name }
        $Text = $Name
        if (-not ($Directive -band 2)) { $Text = "$Name " }
        $Results += [System.Management.Automation.CompletionResult]::new($Text, $Name, 'ParameterValue', $Description)
    }
    if ($Results.Count -eq 0 -and -not ($Directive -band 4)) {
        Get-ChildItem -Path "$WordToComplete*" -ErrorAction SilentlyContinue | ForEach-Object {
            [System.Management.Automation.CompletionResult]::new($_.FullName, $_.Name, 'ProviderItem', $_.FullName)
        }
        return
    }
    $Results
}
)PS";

}  // namespace

// Each generator only fills its template with the program name.
std::string BashCompletionScript(std::string_view program) { return Fill(kBashScript, program); }
std::string ZshCompletionScript(std::string_view program) { return Fill(kZshScript, program); }
std::string FishCompletionScript(std::string_view program) { return Fill(kFishScript, program); }
std::string PowershellCompletionScript(std::string_view program) { return Fill(kPowershellScript, program); }

}  // namespace cli
