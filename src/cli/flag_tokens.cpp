/*
 * Next reads one argument per call. It hands long forms to ReadLong and groups of letters to
 * ReadLetter, and both use TakeNextArgument when the value lies in the following argument. A group
 * of letters is read across several calls through group_, and after_dashes_ turns every later word
 * into an argument.
 */
#include "cli/flag_tokens.h"

#include "cli/command.h"

namespace cli {

std::optional<FlagToken> FlagTokenizer::Next(const Command& command) {
  if (!group_.empty()) return ReadLetter(command);
  if (next_ >= args_.size()) return std::nullopt;
  const std::size_t index = next_++;
  const std::string_view word = args_[index];
  FlagToken token{.index = index, .text = word};
  if (after_dashes_) return token;
  if (word == "--") {
    after_dashes_ = true;
    token.kind = TokenKind::kEndOfFlags;
    return token;
  }
  // A lone "-", an empty word and any word without a leading "-" are arguments.
  if (word.size() < 2 || word[0] != '-') return token;
  if (word[1] == '-') return ReadLong(command, index);
  group_ = word.substr(1);
  group_index_ = index;
  return ReadLetter(command);
}

FlagToken FlagTokenizer::ReadLong(const Command& command, std::size_t index) {
  const std::string_view name = std::string_view(args_[index]).substr(2);
  FlagToken token{.kind = TokenKind::kFlag, .index = index, .text = name};
  if (name.empty() || name[0] == '-' || name[0] == '=') {
    token.error = TokenError::kBadSyntax;
    return token;
  }
  if (const std::size_t eq = name.find('='); eq != std::string_view::npos) {
    token.text = name.substr(0, eq);
    token.value = name.substr(eq + 1);
    // For "--profile=dev", eq is 7, so the value starts at byte 2 + 7 + 1 = 10 and is 11 - 7 - 1 =
    // 3 bytes long.
    token.value_span = {index, 2 + eq + 1, name.size() - eq - 1};
  }
  token.flag = command.FindFlag(token.text);
  // Returning here means an unknown flag never takes the next argument, which is then read as its
  // own token; a value after "=" stays on the token.
  if (token.flag == nullptr) {
    token.error = TokenError::kUnknownFlag;
    return token;
  }
  if (!token.value && token.flag->takes_value()) TakeNextArgument(token);
  return token;
}

FlagToken FlagTokenizer::ReadLetter(const Command& command) {
  const std::string_view group = group_;
  // Where the letter stands in its argument.
  const std::size_t at = args_[group_index_].size() - group.size();
  FlagToken token{.kind = TokenKind::kFlag, .index = group_index_, .text = group, .shorthand = true};
  token.flag = command.FindShorthand(group[0]);
  // Cleared before the branches, so an unknown letter, a value or a missing value ends the group;
  // only a letter without a value keeps the rest pending.
  group_ = {};
  if (token.flag == nullptr) {
    token.error = TokenError::kUnknownFlag;
  } else if (group.size() > 2 && group[1] == '=') {
    token.value = group.substr(2);
    token.value_span = {group_index_, at + 2, group.size() - 2};
  } else if (!token.flag->takes_value()) {
    group_ = group.substr(1);
  } else if (group.size() > 1) {
    token.value = group.substr(1);
    token.value_span = {group_index_, at + 1, group.size() - 1};
  } else {
    TakeNextArgument(token);
  }
  return token;
}

// The next argument is taken whatever it is, even "--", and after_dashes_ stays unset.
void FlagTokenizer::TakeNextArgument(FlagToken& token) {
  if (next_ >= args_.size()) {
    token.error = TokenError::kMissingValue;
    return;
  }
  token.value = args_[next_];
  token.value_span = {next_, 0, args_[next_].size()};
  ++next_;
}

}  // namespace cli
