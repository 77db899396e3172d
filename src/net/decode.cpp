/*
 * Reads members of one JSON object into record fields, producing error texts that name the JSON
 * type, the record and the field. Each typed read fetches its member through Member, which yields
 * nothing once an error is kept. So the first failure, whether recorded by Mismatch or Time, is
 * the one reported, and later reads leave their fields untouched.
 */
#include "net/decode.h"

#include <fmt/format.h>

#include <limits>

namespace net {

// Integer and floating numbers both read "number"; any kind not listed reads "value".
const char* JsonTypeName(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::string:
      return "string";
    case nlohmann::json::value_t::boolean:
      return "bool";
    case nlohmann::json::value_t::array:
      return "array";
    case nlohmann::json::value_t::object:
      return "object";
    case nlohmann::json::value_t::number_float:
      return "number";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
      return "number";
    case nlohmann::json::value_t::null:
      return "null";
    default:
      return "value";
  }
}

namespace {

// Returns false when the span runs past the end, so callers can probe positions in short texts
// without reading out of bounds.
bool Digits(std::string_view s, std::size_t pos, std::size_t count) {
  if (pos + count > s.size()) return false;
  for (std::size_t i = pos; i < pos + count; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
  }
  return true;
}

// Relies on Digits having checked the span; e.g. "2024" at pos 0, count 4 builds 2, 20, 202, 2024.
int Number(std::string_view s, std::size_t pos, std::size_t count) {
  int n = 0;
  for (std::size_t i = pos; i < pos + count; ++i) n = n * 10 + (s[i] - '0');
  return n;
}

}  // namespace

// Digits(s,0,4) and the size check together guarantee that indexes 4 to 19 exist before they are
// read; the shortest accepted text, "2024-05-01T10:20:30Z", has 20 characters.
bool IsRfc3339(std::string_view s) {
  // YYYY-MM-DDTHH:MM:SS[.frac](Z|+HH:MM|-HH:MM)
  if (!Digits(s, 0, 4) || s.size() < 20 || s[4] != '-' || !Digits(s, 5, 2) || s[7] != '-' || !Digits(s, 8, 2) ||
      (s[10] != 'T' && s[10] != 't') || !Digits(s, 11, 2) || s[13] != ':' || !Digits(s, 14, 2) || s[16] != ':' ||
      !Digits(s, 17, 2)) {
    return false;
  }
  const int month = Number(s, 5, 2), day = Number(s, 8, 2);
  // Each field is range-checked on its own; the day is bounded by 31 whatever the month.
  if (month < 1 || month > 12 || day < 1 || day > 31 || Number(s, 11, 2) > 23 || Number(s, 14, 2) > 59 ||
      Number(s, 17, 2) > 59) {
    return false;
  }
  std::size_t pos = 19;
  // A fraction needs at least one digit, so "...30.Z" fails at the check below.
  if (pos < s.size() && s[pos] == '.') {
    const std::size_t start = ++pos;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos;
    if (pos == start) return false;
  }
  // A zone is required: "2024-05-01T10:20:30" reaches the end here and fails.
  if (pos == s.size()) return false;
  if (s[pos] == 'Z' || s[pos] == 'z') return pos + 1 == s.size();
  if (s[pos] != '+' && s[pos] != '-') return false;
  // An offset is exactly ±HH:MM and must end the text; e.g. "+02:00" starting at pos 19 needs a
  // size of 25.
  return pos + 6 == s.size() && Digits(s, pos + 1, 2) && s[pos + 3] == ':' && Digits(s, pos + 4, 2) &&
         Number(s, pos + 1, 2) <= 23 && Number(s, pos + 4, 2) <= 59;
}

// A null value is accepted, and every Member lookup on it then finds nothing, so the record stays
// empty; any other non-object fails at once.
Decoder::Decoder(const nlohmann::json& value, std::string record) : value_(value), record_(std::move(record)) {
  if (!value_.is_object() && !value_.is_null()) {
    error_ = fmt::format("json: cannot unmarshal {} into {}", JsonTypeName(value_), record_);
  }
}

const nlohmann::json* Decoder::Member(const char* key) {
  if (error_ || !value_.is_object()) return nullptr;
  const auto it = value_.find(key);
  // A null member counts as absent, so the field keeps whatever value it held before.
  if (it == value_.end() || it->is_null()) return nullptr;
  return &*it;
}

void Decoder::Mismatch(const char* key, const char* want) {
  // Every caller reaches this only after Member found `key`, so at() finds the member.
  const auto& member = value_.at(key);
  error_ =
      fmt::format("json: cannot unmarshal {} into field {}.{} of type {}", JsonTypeName(member), record_, key, want);
}

void Decoder::Text(const char* key, std::string& field) {
  const auto* m = Member(key);
  if (m == nullptr) return;
  if (!m->is_string()) return Mismatch(key, "string");
  field = m->get<std::string>();
}

void Decoder::Int64(const char* key, std::int64_t& field) {
  const auto* m = Member(key);
  if (m == nullptr) return;
  // is_number_integer() holds for unsigned numbers too: those above the
  // int64 range must be caught first, not wrapped to negative values.
  if (m->is_number_unsigned()) {
    if (m->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return Mismatch(key, "int64");
    }
    field = static_cast<std::int64_t>(m->get<std::uint64_t>());
  } else if (m->is_number_integer()) {
    field = m->get<std::int64_t>();
  } else {
    Mismatch(key, "int64");
  }
}

// The Member check keeps an absent key from being treated as 0. Int64 then reports non-integers as
// int64; 3000000000 passes Int64 but fails the int32 range below.
void Decoder::Int32(const char* key, std::int32_t& field) {
  std::int64_t wide = 0;
  const auto* m = Member(key);
  if (m == nullptr) return;
  Int64(key, wide);
  if (!ok()) return;
  if (wide < std::numeric_limits<std::int32_t>::min() || wide > std::numeric_limits<std::int32_t>::max()) {
    return Mismatch(key, "int32");
  }
  field = static_cast<std::int32_t>(wide);
}

void Decoder::Float(const char* key, double& field) {
  const auto* m = Member(key);
  if (m == nullptr) return;
  // Integer members are accepted too and converted to double.
  if (!m->is_number()) return Mismatch(key, "float64");
  field = m->get<double>();
}

void Decoder::Bool(const char* key, bool& field) {
  const auto* m = Member(key);
  if (m == nullptr) return;
  if (!m->is_boolean()) return Mismatch(key, "bool");
  field = m->get<bool>();
}

void Decoder::Time(const char* key, std::string& field) {
  const auto* m = Member(key);
  if (m == nullptr) return;
  if (!m->is_string()) return Mismatch(key, "time");
  const auto text = m->get<std::string>();
  // The error quotes the member as JSON, e.g. parsing time "yesterday" as RFC 3339: cannot parse.
  if (!IsRfc3339(text)) {
    error_ = fmt::format("parsing time {} as RFC 3339: cannot parse", m->dump());
    return;
  }
  field = text;
}

void Decoder::TextMap(const char* key, std::map<std::string, std::string>& field) {
  const auto* m = Member(key);
  if (m == nullptr) return;
  if (!m->is_object()) return Mismatch(key, "map");
  for (const auto& [k, v] : m->items()) {
    // A null map value is kept as an empty text under its key. Entries written before a later
    // mismatch stay in `field`, while the error is kept.
    if (v.is_null()) {
      field[k];
      continue;
    }
    if (!v.is_string()) return Mismatch(key, "map of string");
    field[k] = v.get<std::string>();
  }
}

void Decoder::TextList(const char* key, std::vector<std::string>& field) {
  const auto* m = Member(key);
  if (m == nullptr) return;
  if (!m->is_array()) return Mismatch(key, "[]string");
  // The list is built locally, so `field` is replaced only when every element was a text or null.
  std::vector<std::string> texts;
  texts.reserve(m->size());
  for (const auto& item : *m) {
    if (item.is_null()) {
      texts.emplace_back();
      continue;
    }
    if (!item.is_string()) return Mismatch(key, "[]string");
    texts.push_back(item.get<std::string>());
  }
  field = std::move(texts);
}

void Decoder::AnyObject(const char* key, nlohmann::json& field) {
  const auto* m = Member(key);
  if (m == nullptr) return;
  if (!m->is_object()) return Mismatch(key, "map");
  field = *m;
}

void Decoder::UInt64(const char* key, std::uint64_t& field) {
  const auto* m = Member(key);
  if (m == nullptr) return;
  if (m->is_number_unsigned()) {
    field = m->get<std::uint64_t>();
  } else if (m->is_number_integer() && m->get<std::int64_t>() >= 0) {
    field = static_cast<std::uint64_t>(m->get<std::int64_t>());
  } else {
    Mismatch(key, "uint64");
  }
}

void Decoder::JsonMap(const char* key, std::map<std::string, std::string>& field) {
  const auto* m = Member(key);
  if (m == nullptr) return;
  if (!m->is_object()) return Mismatch(key, "map");
  for (const auto& [k, v] : m->items()) {
    // Every value is dumped compactly (indent -1), nulls as "null". Invalid UTF-8 inside strings
    // is replaced rather than thrown on; an existing key in `field` is overwritten.
    field[k] = v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
}

}  // namespace net
