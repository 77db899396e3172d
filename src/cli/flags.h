#pragma once
// Command-line flags: booleans, texts and text lists, kept in the order in
// which a command defines them, parsed with the usual GNU conventions.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/status.h"

namespace cli {

enum class FlagKind { kBool, kText, kTextList };

/// One flag: its definition and, after parsing, its value. The value lives
/// in the flag itself or, for a bound flag, in a field of the command's
/// options record, which parsing then fills directly.
///
/// A text list takes comma-separated values (double quotes keep commas
/// inside an entry); the first occurrence on the command line replaces the
/// default, later occurrences append.
class Flag {
 public:
  Flag(FlagKind kind, std::string name, char shorthand, std::string usage);

  [[nodiscard]] FlagKind kind() const { return kind_; }
  [[nodiscard]] const std::string& name() const { return name_; }
  /// 0 when the flag has no one-letter form.
  [[nodiscard]] char shorthand() const { return shorthand_; }
  [[nodiscard]] const std::string& usage() const { return usage_; }
  /// True once the command line gave the flag (an empty value counts).
  [[nodiscard]] bool changed() const { return changed_; }
  [[nodiscard]] bool required() const { return required_; }
  /// True when the flag's value names a directory (shell completion offers
  /// directories for it).
  [[nodiscard]] bool directory_name() const { return directory_name_; }
  /// True when the flag's value is a secret: dispatch overwrites it in the
  /// process's arguments, which other local users can read, as soon as the
  /// flags are parsed.
  [[nodiscard]] bool secret() const { return secret_; }
  [[nodiscard]] bool takes_value() const { return kind_ != FlagKind::kBool; }

  [[nodiscard]] bool bool_value() const { return *bool_value_; }
  [[nodiscard]] const std::string& text_value() const { return *text_value_; }
  [[nodiscard]] const std::vector<std::string>& list_value() const { return *list_value_; }

  /// The default as help shows it; empty when the default is the zero value.
  [[nodiscard]] const std::string& DefaultForHelp() const { return default_for_help_; }
  /// "-p, --profile" or "--no-color", as error texts name the flag.
  [[nodiscard]] std::string DisplayName() const;

  Flag& MarkRequired() {
    required_ = true;
    return *this;
  }
  Flag& MarkDirectoryName() {
    directory_name_ = true;
    return *this;
  }
  Flag& MarkSecret() {
    secret_ = true;
    return *this;
  }

  /// Applies one value from the command line. Fails with the conventional
  /// "invalid argument ..." text when the value does not suit the flag.
  [[nodiscard]] core::Status Set(std::string_view value);

  /// Sets the value the flag has when the command line does not give it.
  void SetDefaultBool(bool value);
  void SetDefaultText(std::string value);
  void SetDefaultList(std::vector<std::string> value);

  /// Keeps the value in `field` instead, whose current value becomes the
  /// default. The field must outlive the flag.
  void Bind(bool* field);
  void Bind(std::string* field);
  void Bind(std::vector<std::string>* field);

 private:
  FlagKind kind_;
  std::string name_;
  char shorthand_;
  std::string usage_;
  bool required_ = false;
  bool directory_name_ = false;
  bool secret_ = false;
  bool changed_ = false;
  bool own_bool_ = false;
  std::string own_text_;
  std::vector<std::string> own_list_;
  bool* bool_value_ = &own_bool_;
  std::string* text_value_ = &own_text_;
  std::vector<std::string>* list_value_ = &own_list_;
  std::string default_for_help_;
};

/// The flags of one command in definition order. Names and shorthands are
/// unique within a command and the flags it inherits; defining a duplicate is
/// a programming error.
class FlagSet {
 public:
  Flag& AddBool(std::string name, char shorthand, bool default_value, std::string usage);
  Flag& AddText(std::string name, char shorthand, std::string default_value, std::string usage);
  Flag& AddTextList(std::string name, char shorthand, std::vector<std::string> default_value, std::string usage);

  /// Flags whose value is a field of the command's options record: the
  /// field's value when the flag is defined is its default, and parsing
  /// writes the field. `field` must outlive the flag set.
  Flag& BindBool(std::string name, char shorthand, bool* field, std::string usage);
  Flag& BindText(std::string name, char shorthand, std::string* field, std::string usage);
  Flag& BindTextList(std::string name, char shorthand, std::vector<std::string>* field, std::string usage);

  [[nodiscard]] Flag* Find(std::string_view name) const;
  [[nodiscard]] Flag* FindShorthand(char shorthand) const;
  [[nodiscard]] bool empty() const { return flags_.empty(); }
  [[nodiscard]] std::size_t size() const { return flags_.size(); }
  [[nodiscard]] Flag& at(std::size_t i) const { return *flags_[i]; }

 private:
  Flag& Add(std::unique_ptr<Flag> flag);
  std::vector<std::unique_ptr<Flag>> flags_;
};

/// Reads a boolean the way flags accept it: 1, t, T, TRUE, true, True and
/// 0, f, F, FALSE, false, False.
[[nodiscard]] core::Result<bool> ParseBool(std::string_view text);

/// Splits one comma-separated record. A field that starts with a double
/// quote runs to the closing quote, may hold commas, and writes a quote as
/// two quotes; a quote anywhere else is an error. An empty text gives an
/// empty list.
[[nodiscard]] core::Result<std::vector<std::string>> SplitCsv(std::string_view text);

}  // namespace cli
