#include "net/json.h"

#include <fmt/format.h>

#include <limits>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

namespace net {

namespace {

using Json = nlohmann::json;
using ParseEvents = nlohmann::json_sax<Json>;

// Passes the parser's events on to `inner` and stops the parse at the first
// array or object nested deeper than kMaxJsonDepth, and at the first error:
// the one place where outside JSON read through nlohmann-json is bounded.
class DepthBound final : public ParseEvents {
 public:
  explicit DepthBound(ParseEvents& inner) : inner_(inner) {}

  bool null() override { return inner_.null(); }
  bool boolean(bool value) override { return inner_.boolean(value); }
  bool number_integer(number_integer_t value) override { return inner_.number_integer(value); }
  bool number_unsigned(number_unsigned_t value) override { return inner_.number_unsigned(value); }
  bool number_float(number_float_t value, const string_t& written) override {
    return inner_.number_float(value, written);
  }
  bool string(string_t& value) override { return inner_.string(value); }
  bool binary(binary_t& value) override { return inner_.binary(value); }
  bool start_object(std::size_t elements) override { return Enter() && inner_.start_object(elements); }
  bool key(string_t& name) override { return inner_.key(name); }
  bool end_object() override {
    --depth_;
    return inner_.end_object();
  }
  bool start_array(std::size_t elements) override { return Enter() && inner_.start_array(elements); }
  bool end_array() override {
    --depth_;
    return inner_.end_array();
  }
  bool parse_error(std::size_t position, const std::string& last_token,
                   const nlohmann::detail::exception& error) override {
    error_ = error.what();
    (void)inner_.parse_error(position, last_token, error);
    return false;
  }

  // Why the parse stopped.
  [[nodiscard]] std::string error() const { return !error_.empty() ? error_ : "the JSON reader stopped"; }

 private:
  bool Enter() {
    if (depth_ == kMaxJsonDepth) {
      error_ = fmt::format("invalid JSON: {}", kJsonTooDeep);
      return false;
    }
    ++depth_;
    return true;
  }

  ParseEvents& inner_;
  std::size_t depth_ = 0;
  std::string error_;
};

// Builds the value as nlohmann-json's own parser does: the last of equal keys
// wins.
class ValueBuilder final : public ParseEvents {
 public:
  Json value;

  bool null() override { return Put(nullptr); }
  bool boolean(bool v) override { return Put(v); }
  bool number_integer(number_integer_t v) override { return Put(v); }
  bool number_unsigned(number_unsigned_t v) override { return Put(v); }
  bool number_float(number_float_t v, const string_t& /*written*/) override { return Put(v); }
  // The parser clears its text before it reads the next token.
  bool string(string_t& v) override { return Put(std::move(v)); }
  bool binary(binary_t& v) override { return Put(Json::binary(std::move(v))); }  // never in JSON text
  bool start_object(std::size_t /*elements*/) override {
    open_.push_back(Place(Json::object()));
    return true;
  }
  bool key(string_t& name) override {
    slot_ = &(*open_.back())[name];
    return true;
  }
  bool end_object() override {
    open_.pop_back();
    return true;
  }
  bool start_array(std::size_t /*elements*/) override {
    open_.push_back(Place(Json::array()));
    return true;
  }
  bool end_array() override {
    open_.pop_back();
    return true;
  }
  bool parse_error(std::size_t /*position*/, const std::string& /*last_token*/,
                   const nlohmann::detail::exception& /*error*/) override {
    return false;
  }

 private:
  // Puts `v` where the document has it: the whole value, the next element
  // of the open array, or the member of the last key. Open arrays and
  // objects are only added to at their end, so the places of those still
  // open never move.
  Json* Place(Json v) {
    if (open_.empty()) {
      value = std::move(v);
      return &value;
    }
    Json& open = *open_.back();
    if (open.is_array()) {
      open.push_back(std::move(v));
      return &open.back();
    }
    *slot_ = std::move(v);
    return slot_;
  }
  bool Put(Json v) {
    Place(std::move(v));
    return true;
  }

  std::vector<Json*> open_;  // the arrays and objects being read, innermost last
  Json* slot_ = nullptr;     // the member named by the last key
};

}  // namespace

core::Status ParseJsonEvents(std::string_view text, ParseEvents& events) {
  DepthBound bound(events);
  try {
    if (Json::sax_parse(text.begin(), text.end(), &bound)) return {};
  } catch (const Json::exception& e) {  // the parser reports through parse_error; this is only a guard
    return core::Fail(e.what());
  }
  return core::Fail(bound.error());
}

core::Result<nlohmann::json> ParseJson(std::string_view text) {
  ValueBuilder builder;
  if (core::Status status = ParseJsonEvents(text, builder); !status.ok()) return status.failure();
  return std::move(builder.value);
}

std::string DumpJson(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

const nlohmann::json* Member(const nlohmann::json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

std::string GetString(const nlohmann::json& object, std::string_view key, std::string_view fallback) {
  const nlohmann::json* member = Member(object, key);
  if (member == nullptr || !member->is_string()) return std::string(fallback);
  return member->get_ref<const std::string&>();
}

std::int64_t GetInt(const nlohmann::json& object, std::string_view key, std::int64_t fallback) {
  const nlohmann::json* member = Member(object, key);
  if (member == nullptr) return fallback;
  if (member->is_number_unsigned()) {
    const auto value = member->get<std::uint64_t>();
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return fallback;
    return static_cast<std::int64_t>(value);
  }
  if (member->is_number_integer()) return member->get<std::int64_t>();
  return fallback;
}

bool GetBool(const nlohmann::json& object, std::string_view key, bool fallback) {
  const nlohmann::json* member = Member(object, key);
  if (member == nullptr || !member->is_boolean()) return fallback;
  return member->get<bool>();
}

const nlohmann::json& GetArray(const nlohmann::json& object, std::string_view key) {
  static const nlohmann::json kEmpty = nlohmann::json::array();
  const nlohmann::json* member = Member(object, key);
  return member != nullptr && member->is_array() ? *member : kEmpty;
}

const nlohmann::json& GetObject(const nlohmann::json& object, std::string_view key) {
  static const nlohmann::json kEmpty = nlohmann::json::object();
  const nlohmann::json* member = Member(object, key);
  return member != nullptr && member->is_object() ? *member : kEmpty;
}

}  // namespace net
