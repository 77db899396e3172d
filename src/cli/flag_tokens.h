#pragma once
// The one reading of a command line's flag grammar. Parsing, finding the
// command, shell completion and the wiping of secret values all walk the
// arguments with it, so they agree on which word is a flag, which flag a
// letter names and which word or bytes are its value.
//
// The grammar, GNU style:
//   --name            a flag by its long name; a flag that takes a value
//   --name value      takes the next argument, whatever it looks like
//   --name=value      the value after the first "="
//   -x                a flag by its letter
//   -xvalue -x=value  a letter that takes a value takes the rest of the
//   -x value          argument ("=" dropped when something follows it), or
//                     the next argument when nothing follows the letter
//   -abx value        letters of flags without a value may be grouped; a
//                     letter that takes a value ends the group
//   --                ends the flags: every later argument is an argument
//   -                 alone, an argument like any word without a leading "-"

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace cli {

class Command;
class Flag;

/// Bytes of one argument: `length` bytes of argument `index` from byte
/// `offset`.
struct ArgSpan {
  std::size_t index = 0;
  std::size_t offset = 0;
  std::size_t length = 0;
  friend bool operator==(const ArgSpan&, const ArgSpan&) = default;
};

enum class TokenKind {
  kArgument,    // a word that is no flag: a command word or a positional argument
  kEndOfFlags,  // "--"
  kFlag,        // one occurrence of a flag
};

/// What keeps a flag occurrence from being applied.
enum class TokenError {
  kNone,
  kBadSyntax,     // "---name", "--=value": a long form without a usable name
  kUnknownFlag,   // no flag of the command has this name or letter
  kMissingValue,  // the flag takes a value and the arguments ended
};

/// One word of the command line, or one flag of a group of letters.
struct FlagToken {
  TokenKind kind = TokenKind::kArgument;
  /// The argument that held the word or the flag.
  std::size_t index = 0;
  /// kArgument: the whole argument. kFlag: the flag as typed: the long name
  /// without "--" and without "=value" ("profile"), or for a letter the
  /// group from that letter to the end of the argument ("pdev" in -Npdev).
  std::string_view text;
  /// kFlag: given by its letter.
  bool shorthand = false;
  /// kFlag: the flag of the command; null when the error is kBadSyntax or
  /// kUnknownFlag.
  Flag* flag = nullptr;
  TokenError error = TokenError::kNone;
  /// kFlag: the value given with the flag, attached or in the next
  /// argument. None for a flag without a value given alone (a boolean set
  /// to true), and when the value is missing.
  std::optional<std::string_view> value;
  /// Where the value stood in the arguments; meaningful with a value.
  ArgSpan value_span;

  /// The letter of a flag given by its letter.
  [[nodiscard]] char letter() const { return text.empty() ? '\0' : text.front(); }
};

/// Reads `args` token by token, each time with the flags of the command the
/// caller names, since the words read so far may lead to another command.
/// Unknown flags never take the next argument; after an unknown letter the
/// rest of its group is skipped. The tokenizer never fails: errors are
/// tokens, and reading goes on after them. It views `args`, which must
/// outlive it and stay unchanged. Single thread.
class FlagTokenizer {
 public:
  explicit FlagTokenizer(std::span<const std::string> args) : args_(args) {}

  /// The next token, looking flags up in `command` (FindFlag and
  /// FindShorthand: its own, inherited and -h/--help); none at the end.
  [[nodiscard]] std::optional<FlagToken> Next(const Command& command);

 private:
  [[nodiscard]] FlagToken ReadLong(const Command& command, std::size_t index);
  [[nodiscard]] FlagToken ReadLetter(const Command& command);
  // Makes `token` take the next argument as its value, or marks it missing.
  void TakeNextArgument(FlagToken& token);

  std::span<const std::string> args_;
  // The next argument to read.
  std::size_t next_ = 0;
  // The letters of a group not read yet, in argument group_index_.
  std::string_view group_;
  std::size_t group_index_ = 0;
  bool after_dashes_ = false;
};

}  // namespace cli
