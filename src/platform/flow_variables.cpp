// ReadVariables (platform/tembra.h): the variables a flow declares, read from
// the JSON document its `variables` member carries as text.
//
// The document is walked as a stream of parse events rather than built into
// a tree, for two reasons: members keep document order, and numbers keep the
// digits they were written with (a tree would turn an integer beyond 64 bits
// into a rounded double). It is read as all outside JSON is (net::
// ParseJsonEvents): a document nested deeper than net::kMaxJsonDepth is not
// read, as one that is not JSON, and declares no variables.

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "net/json.h"
#include "platform/tembra.h"

namespace tembra {

namespace {

// A number written with digits only (and perhaps a minus sign) keeps them,
// however many; any other number is written in plain decimal, with the
// fewest digits that read back as the same double.
std::string PlainDecimal(double value, const std::string& written) {
  std::size_t at = !written.empty() && written[0] == '-' ? 1 : 0;
  bool digits_only = at < written.size();
  for (; at < written.size(); ++at) digits_only = digits_only && written[at] >= '0' && written[at] <= '9';
  if (digits_only || !std::isfinite(value)) return written;
  char buffer[400];  // the longest fixed form of a double is about 330 bytes
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  if (error != std::errc()) return written;
  return std::string(buffer, end);
}

// Receives the parser's events (the SAX interface of nlohmann::json).
// Depth 1 is inside the document's object, where keys name variables; depth
// 2 is inside a variable's description, where `label`, `hint` and `value`
// are read. A description member that is an object or an array is written
// out as compact JSON text while the parser goes through it.
class VariablesReader final : public nlohmann::json_sax<nlohmann::json> {
 public:
  using Json = nlohmann::json;

  bool null() override { return Scalar(std::string()); }
  bool boolean(bool value) override { return Scalar(value ? "true" : "false", value ? "true" : "false"); }
  bool number_integer(number_integer_t value) override { return Scalar(std::to_string(value)); }
  bool number_unsigned(number_unsigned_t value) override { return Scalar(std::to_string(value)); }
  bool number_float(number_float_t value, const string_t& written) override {
    return Scalar(PlainDecimal(value, written), written);
  }
  bool string(string_t& value) override { return Scalar(value, net::DumpJson(Json(value))); }
  bool binary(binary_t& /*value*/) override { return true; }  // not part of JSON text

  bool start_object(std::size_t /*elements*/) override {
    if (depth_ == 0) {
      top_is_object_ = true;
    } else if (depth_ == 1) {
      StartDescription();
    } else if (Capturing() || StartCapture()) {
      Open('{');
    }
    ++depth_;
    return true;
  }
  bool end_object() override { return Close('}'); }
  bool start_array(std::size_t /*elements*/) override {
    if (depth_ == 0) return false;  // not an object: no variables
    if (depth_ == 1) {
      StartDescription();
    } else if (Capturing() || StartCapture()) {
      Open('[');
    }
    ++depth_;
    return true;
  }
  bool end_array() override { return Close(']'); }

  bool key(string_t& name) override {
    if (depth_ == 1) {
      const auto [it, added] = index_.try_emplace(name, variables_.size());
      if (added) variables_.push_back(Variable{.Name = name});
      current_ = it->second;
    } else if (depth_ == 2) {
      target_ = name == "label"   ? &Variable::Label
                : name == "hint"  ? &Variable::Hint
                : name == "value" ? &Variable::Value
                                  : nullptr;
    } else if (Capturing()) {
      Separate();
      capture_ += net::DumpJson(Json(name));
      capture_ += ':';
      after_key_ = true;
    }
    return true;
  }

  bool parse_error(std::size_t /*position*/, const std::string& /*last_token*/,
                   const nlohmann::detail::exception& /*error*/) override {
    return false;
  }

  // The variables once the whole text was read as one JSON object.
  std::vector<Variable> Take() { return top_is_object_ ? std::move(variables_) : std::vector<Variable>(); }

 private:
  // A scalar: `text` is what a description member reads as, `json` how it
  // is written inside an object or array.
  bool Scalar(const std::string& text) { return Scalar(text, text.empty() ? "null" : text); }
  bool Scalar(const std::string& text, const std::string& json) {
    if (depth_ == 0) return false;  // not an object: no variables
    if (depth_ == 1) {
      StartDescription();
    } else if (depth_ == 2) {
      if (target_ != nullptr) Current().*target_ = text;
    } else if (Capturing()) {
      Separate();
      capture_ += json;
    }
    return true;
  }

  Variable& Current() { return variables_[current_]; }
  // The value of the current variable begins: it replaces an earlier
  // description of that name, and only its own members are read.
  void StartDescription() {
    Current() = Variable{.Name = Current().Name};
    target_ = nullptr;
  }
  bool Capturing() const { return !open_.empty(); }

  // An object or array opened as a description member: captured only when
  // the member is one of the three that are read.
  bool StartCapture() {
    if (depth_ != 2 || target_ == nullptr) return false;
    capture_.clear();
    return true;
  }
  void Separate() {
    if (!after_key_ && !open_.empty() && open_.back()) capture_ += ',';
    if (!open_.empty()) open_.back() = true;
    after_key_ = false;
  }
  void Open(char bracket) {
    Separate();
    capture_ += bracket;
    open_.push_back(false);
  }
  bool Close(char bracket) {
    --depth_;
    if (Capturing()) {
      capture_ += bracket;
      open_.pop_back();
      if (open_.empty()) Current().*target_ = std::move(capture_);
    }
    return true;
  }

  int depth_ = 0;
  bool top_is_object_ = false;
  std::vector<Variable> variables_;
  std::map<std::string, std::size_t> index_;  // name -> place in variables_
  std::size_t current_ = 0;
  // The member of the description being read (depth 2); null for members
  // that are not read and inside a description that is not an object.
  std::string Variable::*target_ = nullptr;
  // The object or array being written out: one entry per open bracket,
  // true once it has an element.
  std::vector<bool> open_;
  bool after_key_ = false;
  std::string capture_;
};

}  // namespace

std::vector<Variable> ReadVariables(std::string_view variables) {
  VariablesReader reader;
  if (!net::ParseJsonEvents(variables, reader).ok()) return {};
  return reader.Take();
}

}  // namespace tembra
