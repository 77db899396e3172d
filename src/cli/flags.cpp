/*
 * Defines command-line flags whose value sits either in the flag's own storage or in a caller's
 * field, and the set that owns them in definition order. Each FlagSet Add or Bind method builds a
 * Flag, appends it through Add, which asserts a unique name and shorthand, and then sets its
 * default, which writes the value and records its help text. Set then applies each command-line
 * value, parsing booleans with ParseBool and lists with SplitCsv. The changed_ mark that Set
 * raises makes the first list value replace the default and later ones append.
 */
#include "cli/flags.h"

#include <fmt/format.h>

#include <cassert>
#include <utility>

#include "cli/messages.h"
#include "core/text.h"

namespace cli {

Flag::Flag(FlagKind kind, std::string name, char shorthand, std::string usage)
    : kind_(kind), name_(std::move(name)), shorthand_(shorthand), usage_(std::move(usage)) {}

void Flag::SetDefaultBool(bool value) {
  *bool_value_ = value;
  // A false default shows nothing in help, following the rule that the zero value prints no
  // default.
  default_for_help_ = value ? "true" : "";
}

void Flag::SetDefaultText(std::string value) {
  // The help text is worked out before the move below empties value; "AUTO" shows as "\"AUTO\""
  // and an empty default shows nothing.
  default_for_help_ = value.empty() ? "" : core::Quote(value);
  *text_value_ = std::move(value);
}

void Flag::SetDefaultList(std::vector<std::string> value) {
  // Entries are joined by commas with no quoting, so {"A=1"} shows as [A=1] and {"a","b"} as
  // [a,b].
  default_for_help_ = value.empty() ? "" : "[" + core::Join(value, ",") + "]";
  *list_value_ = std::move(value);
}

// Repoints the value at the caller's field, then passes the field's current value through
// SetDefaultBool so it becomes the help default; the write back through the pointer stores the
// same value.
void Flag::Bind(bool* field) {
  // Set chooses the pointer by kind_, so the field must match the kind given at construction; the
  // assert is compiled out under NDEBUG.
  assert(kind_ == FlagKind::kBool);
  bool_value_ = field;
  SetDefaultBool(*field);
}

void Flag::Bind(std::string* field) {
  assert(kind_ == FlagKind::kText);
  text_value_ = field;
  SetDefaultText(*field);
}

void Flag::Bind(std::vector<std::string>* field) {
  assert(kind_ == FlagKind::kTextList);
  list_value_ = field;
  SetDefaultList(*field);
}

std::string Flag::DisplayName() const {
  // A shorthand of 0 means none, so only the long form is shown, as in "--no-color"; otherwise
  // "-p, --profile".
  if (shorthand_ == 0) return "--" + name_;
  return fmt::format("-{}, --{}", shorthand_, name_);
}

core::Status Flag::Set(std::string_view value) {
  switch (kind_) {
    case FlagKind::kBool: {
      // Only the exact spellings ParseBool lists pass; a failure wraps its message, e.g. invalid
      // argument "maybe" for "-N, --no-start" flag: parsing "maybe": invalid syntax.
      auto parsed = ParseBool(value);
      if (!parsed.ok()) {
        return core::Fail(
            fmt::format(msg::kInvalidArgument, core::Quote(value), core::Quote(DisplayName()), parsed.error()));
      }
      *bool_value_ = *parsed;
      break;
    }
    // Any text, the empty one included, replaces the value, so of repeated occurrences the last
    // wins.
    case FlagKind::kText:
      *text_value_ = std::string(value);
      break;
    case FlagKind::kTextList: {
      // The record is split before anything is touched, so a malformed value leaves the list as it
      // was.
      auto entries = SplitCsv(value);
      if (!entries.ok()) {
        return core::Fail(
            fmt::format(msg::kInvalidArgument, core::Quote(value), core::Quote(DisplayName()), entries.error()));
      }
      // changed_ is still false on the first occurrence only, so with default {a,b} the words
      // --tag c --tag d,e give c, d, e.
      if (!changed_) list_value_->clear();
      for (auto& entry : *entries) list_value_->push_back(std::move(entry));
      break;
    }
  }
  // Reached only on success; a rejected value leaves changed_ as it was.
  changed_ = true;
  return {};
}

// Add runs before the default is stored, so the duplicate checks happen first and the default goes
// into the flag's own storage.
Flag& FlagSet::AddBool(std::string name, char shorthand, bool default_value, std::string usage) {
  Flag& flag = Add(std::make_unique<Flag>(FlagKind::kBool, std::move(name), shorthand, std::move(usage)));
  flag.SetDefaultBool(default_value);
  return flag;
}

Flag& FlagSet::AddText(std::string name, char shorthand, std::string default_value, std::string usage) {
  Flag& flag = Add(std::make_unique<Flag>(FlagKind::kText, std::move(name), shorthand, std::move(usage)));
  flag.SetDefaultText(std::move(default_value));
  return flag;
}

Flag& FlagSet::AddTextList(std::string name, char shorthand, std::vector<std::string> default_value,
                           std::string usage) {
  Flag& flag = Add(std::make_unique<Flag>(FlagKind::kTextList, std::move(name), shorthand, std::move(usage)));
  flag.SetDefaultList(std::move(default_value));
  return flag;
}

Flag& FlagSet::BindBool(std::string name, char shorthand, bool* field, std::string usage) {
  Flag& flag = Add(std::make_unique<Flag>(FlagKind::kBool, std::move(name), shorthand, std::move(usage)));
  flag.Bind(field);
  return flag;
}

Flag& FlagSet::BindText(std::string name, char shorthand, std::string* field, std::string usage) {
  Flag& flag = Add(std::make_unique<Flag>(FlagKind::kText, std::move(name), shorthand, std::move(usage)));
  flag.Bind(field);
  return flag;
}

Flag& FlagSet::BindTextList(std::string name, char shorthand, std::vector<std::string>* field, std::string usage) {
  Flag& flag = Add(std::make_unique<Flag>(FlagKind::kTextList, std::move(name), shorthand, std::move(usage)));
  flag.Bind(field);
  return flag;
}

// Duplicates are checked only by assert and only within this set; each flag is held by unique_ptr,
// so a returned reference does not move when flags_ grows.
Flag& FlagSet::Add(std::unique_ptr<Flag> flag) {
  assert(Find(flag->name()) == nullptr && "flag defined twice");
  assert((flag->shorthand() == 0 || FindShorthand(flag->shorthand()) == nullptr) && "shorthand defined twice");
  flags_.push_back(std::move(flag));
  return *flags_.back();
}

// Linear scan in definition order; an unknown name gives null.
Flag* FlagSet::Find(std::string_view name) const {
  for (const auto& flag : flags_) {
    if (flag->name() == name) return flag.get();
  }
  return nullptr;
}

Flag* FlagSet::FindShorthand(char shorthand) const {
  // 0 stands for no shorthand, so it must not match the flags that have none.
  if (shorthand == 0) return nullptr;
  for (const auto& flag : flags_) {
    if (flag->shorthand() == shorthand) return flag.get();
  }
  return nullptr;
}

// Matches are exact and case-sensitive: "tRUE", " true" and "" all fail.
core::Result<bool> ParseBool(std::string_view text) {
  if (text == "1" || text == "t" || text == "T" || text == "TRUE" || text == "true" || text == "True") {
    return true;
  }
  if (text == "0" || text == "f" || text == "F" || text == "FALSE" || text == "false" || text == "False") {
    return false;
  }
  return core::Failure{fmt::format(msg::kInvalidBool, core::Quote(text)), {}};
}

core::Result<std::vector<std::string>> SplitCsv(std::string_view text) {
  std::vector<std::string> fields;
  // Empty input gives no fields at all, whereas "," gives two empty fields.
  if (text.empty()) return fields;
  std::size_t i = 0;
  while (true) {
    std::string field;
    if (i < text.size() && text[i] == '"') {
      // Quoted field: runs to the closing quote; "" stands for one quote.
      ++i;
      while (true) {
        if (i >= text.size()) {
          // The text ended before the closing quote; the column in the message is 1-based.
          return core::Failure{fmt::format(msg::kBadQuotedField, i + 1), {}};
        }
        if (text[i] != '"') {
          field += text[i++];
          continue;
        }
        // A doubled quote inside a quoted field stands for one quote and does not end it.
        if (i + 1 < text.size() && text[i + 1] == '"') {
          field += '"';
          i += 2;
          continue;
        }
        ++i;  // the closing quote
        break;
      }
      // After the closing quote only a comma or the end may follow, so "a"b fails.
      if (i < text.size() && text[i] != ',') {
        return core::Failure{fmt::format(msg::kBadQuotedField, i + 1), {}};
      }
    } else {
      while (i < text.size() && text[i] != ',') {
        // A quote inside an unquoted field fails; for a"b, i is 1, so the message gives column 2.
        if (text[i] == '"') return core::Failure{fmt::format(msg::kBareQuote, i + 1), {}};
        field += text[i++];
      }
    }
    fields.push_back(std::move(field));
    if (i >= text.size()) return fields;
    ++i;  // the comma; a trailing comma leaves one more, empty field
  }
}

}  // namespace cli
