#pragma once
// Shell completion. The scripts for each shell are thin: they hand the words
// typed so far to the program's hidden completion request command, which
// answers from the command tree itself, so completion follows the commands
// and flags as they are defined.
//
// Request:  <program> __complete <word>... <word being completed>
// Answer:   one candidate per line, optionally followed by a tab and a
//           description, then one last line ":<directive>".

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/command.h"

namespace cli {

/// The name of the hidden completion request command.
inline constexpr char kCompleteCommand[] = "__complete";

/// Bits of the last answer line, telling the shell what to do besides
/// offering the candidates.
enum Directive : unsigned {
  kDirectiveDefault = 0,      // no candidates: fall back to file names
  kDirectiveError = 1,        // offer nothing at all
  kDirectiveNoSpace = 2,      // no blank after the completed word
  kDirectiveNoFileComp = 4,   // no candidates: offer nothing
  kDirectiveFilterDirs = 16,  // offer directories (after "--flag=" when so typed)
};

struct Completions {
  /// Candidate and description (possibly empty), in the order offered.
  std::vector<std::pair<std::string, std::string>> candidates;
  unsigned directive = kDirectiveDefault;
};

/// Candidates for the last of `words` (the words after the program name up
/// to the cursor; the last one is the partial word, possibly empty). Never
/// fails: a word list that leads nowhere gives no candidates.
[[nodiscard]] Completions Complete(Command& root, const std::vector<std::string>& words);

/// The answer text of the completion request for `completions`.
[[nodiscard]] std::string FormatCompletions(const Completions& completions);

/// Completion scripts for `program`, as the completion command prints them.
[[nodiscard]] std::string BashCompletionScript(std::string_view program);
[[nodiscard]] std::string ZshCompletionScript(std::string_view program);
[[nodiscard]] std::string FishCompletionScript(std::string_view program);
[[nodiscard]] std::string PowershellCompletionScript(std::string_view program);

}  // namespace cli
