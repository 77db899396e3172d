#pragma once
// What every reader of outside JSON takes, judged apart from them, for the
// fuzz targets' checks: text that nlohmann-json's parser accepts, nested no
// deeper than net::kMaxJsonDepth arrays and objects. Nothing here builds a
// value of a text deeper than that: the recursive walks of nlohmann-json
// (copy, comparison, dump) would overflow the stack on one.

#include <algorithm>
#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "net/json.h"

namespace fuzz {

/// The deepest nesting of arrays and objects in `text`, the one JSON value
/// it holds (white space around it allowed); nullopt when nlohmann-json's
/// parser refuses it.
inline std::optional<std::size_t> JsonDepth(std::string_view text) {
  using Json = nlohmann::json;
  struct Deepest {
    std::size_t depth = 0;
    std::size_t deepest = 0;
    bool null() { return true; }
    bool boolean(bool) { return true; }
    bool number_integer(Json::number_integer_t) { return true; }
    bool number_unsigned(Json::number_unsigned_t) { return true; }
    bool number_float(Json::number_float_t, const std::string&) { return true; }
    bool string(std::string&) { return true; }
    bool binary(Json::binary_t&) { return true; }
    bool start_object(std::size_t) { return Open(); }
    bool key(std::string&) { return true; }
    bool end_object() { return Close(); }
    bool start_array(std::size_t) { return Open(); }
    bool end_array() { return Close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }
    bool Open() {
      deepest = std::max(deepest, ++depth);
      return true;
    }
    bool Close() {
      --depth;
      return true;
    }
  } deepest;
  if (!Json::sax_parse(text.begin(), text.end(), &deepest)) return std::nullopt;
  return deepest.deepest;
}

/// Whether every reader of outside JSON takes `text` as one JSON value.
inline bool IsOutsideJson(std::string_view text) {
  const std::optional<std::size_t> depth = JsonDepth(text);
  return depth && *depth <= net::kMaxJsonDepth;
}

/// `text` read as a JSON value when IsOutsideJson, discarded otherwise.
inline nlohmann::json ParseOutsideJson(std::string_view text) {
  if (!IsOutsideJson(text)) return nlohmann::json(nlohmann::json::value_t::discarded);
  return nlohmann::json::parse(text.begin(), text.end());
}

}  // namespace fuzz
