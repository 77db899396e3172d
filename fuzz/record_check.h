#pragma once
// What the fuzz targets of the reply decoders (engine records, both
// platforms) check a decoded record against: the record's schema, read the
// way the peers' JSON is meant to be read, independently of net::Decoder.
//
// - Accepts: whether a JSON value decodes at all. A record is an object or
//   null; a member that is missing or null leaves its field empty; any other
//   member of a known key must have the field's type (integers in range,
//   date-times in RFC 3339), recursively.
// - Projects: whether a decoded record, written back as JSON with every
//   field (fuzz targets write their own encoders), shows what the original
//   held: each field equal to the original's member, or empty where the
//   original had none or null; maps and lists with as many entries.

#include <fmt/format.h>

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/status.h"
#include "net/decode.h"
#include "net/http_client.h"
#include "outside_json.h"

namespace fuzz {

inline void Check(bool condition) {
  if (!condition) std::abort();
}

enum class Kind {
  kText,
  kInt64,
  kInt32,
  kUInt64,
  kFloat,
  kBool,
  kTime,       // RFC 3339 text
  kTextMap,    // object of texts (null values read as empty texts)
  kTextList,   // array of texts (null elements read as empty texts)
  kAnyObject,  // object of anything, kept as it is
  kJsonMap,    // object of anything, each value kept as its JSON text
  kObject,     // nested record
  kList,       // array of records
  kObjectMap,  // object of records
};

struct Field;
using Schema = std::vector<Field>;

struct Field {
  const char* key;
  Kind kind;
  const Schema* inner = nullptr;  // for kObject, kList, kObjectMap
};

using Json = nlohmann::json;

inline bool IsInt64(const Json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>() <= std::uint64_t{std::numeric_limits<std::int64_t>::max()};
  return v.is_number_integer();
}

inline bool Accepts(const Schema& schema, const Json& record);

inline bool AcceptsField(const Field& field, const Json& v) {
  switch (field.kind) {
    case Kind::kText:
      return v.is_string();
    case Kind::kInt64:
      return IsInt64(v);
    case Kind::kInt32:
      return IsInt64(v) && v.get<std::int64_t>() >= std::numeric_limits<std::int32_t>::min() &&
             v.get<std::int64_t>() <= std::numeric_limits<std::int32_t>::max();
    case Kind::kUInt64:
      return v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0);
    case Kind::kFloat:
      return v.is_number();
    case Kind::kBool:
      return v.is_boolean();
    case Kind::kTime:
      return v.is_string() && net::IsRfc3339(v.get<std::string>());
    case Kind::kTextMap:
      if (!v.is_object()) return false;
      for (const auto& item : v) {
        if (!item.is_null() && !item.is_string()) return false;
      }
      return true;
    case Kind::kTextList:
      if (!v.is_array()) return false;
      for (const auto& item : v) {
        if (!item.is_null() && !item.is_string()) return false;
      }
      return true;
    case Kind::kAnyObject:
    case Kind::kJsonMap:
      return v.is_object();
    case Kind::kObject:
      return v.is_object() && Accepts(*field.inner, v);
    case Kind::kList:
      if (!v.is_array()) return false;
      for (const auto& item : v) {
        if (!Accepts(*field.inner, item)) return false;
      }
      return true;
    case Kind::kObjectMap:
      if (!v.is_object()) return false;
      for (const auto& item : v) {
        if (!Accepts(*field.inner, item)) return false;
      }
      return true;
  }
  return false;
}

inline bool Accepts(const Schema& schema, const Json& record) {
  if (record.is_null()) return true;
  if (!record.is_object()) return false;
  for (const Field& field : schema) {
    const auto it = record.find(field.key);
    if (it == record.end() || it->is_null()) continue;
    if (!AcceptsField(field, *it)) return false;
  }
  return true;
}

// The zero value of a field as an encoder writes it.
inline bool IsEmpty(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return true;
    case Json::value_t::string:
      return v.get_ref<const std::string&>().empty();
    case Json::value_t::boolean:
      return !v.get<bool>();
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return v.get<std::int64_t>() == 0;
    case Json::value_t::number_float:
      return v.get<double>() == 0;
    case Json::value_t::array:
      return v.empty();
    case Json::value_t::object:
      for (const auto& item : v) {
        if (!IsEmpty(item)) return false;
      }
      return true;
    default:
      return false;
  }
}

inline bool SameNumber(const Json& a, const Json& b) {
  if (!a.is_number() || !b.is_number()) return false;
  if (a.is_number_float() || b.is_number_float()) return a.get<double>() == b.get<double>();
  if (a.is_number_unsigned() != b.is_number_unsigned()) {
    const Json& u = a.is_number_unsigned() ? a : b;
    const Json& s = a.is_number_unsigned() ? b : a;
    return s.get<std::int64_t>() >= 0 && u.get<std::uint64_t>() == static_cast<std::uint64_t>(s.get<std::int64_t>());
  }
  return a == b;
}

inline bool Projects(const Schema& schema, const Json& encoded, const Json* original);

// `encoded` is the field as written back, `original` the member it came from
// (nullptr when missing).
inline bool ProjectsField(const Field& field, const Json& encoded, const Json* original) {
  if (original == nullptr || original->is_null()) return IsEmpty(encoded);
  const Json& o = *original;
  switch (field.kind) {
    case Kind::kText:
    case Kind::kTime:
    case Kind::kBool:
      return encoded == o;
    case Kind::kInt64:
    case Kind::kInt32:
    case Kind::kUInt64:
    case Kind::kFloat:
      return SameNumber(encoded, o);
    case Kind::kTextMap:
    case Kind::kJsonMap:
    case Kind::kAnyObject:
      if (!encoded.is_object() || encoded.size() != o.size()) return false;
      for (const auto& [key, value] : o.items()) {
        const auto it = encoded.find(key);
        if (it == encoded.end()) return false;
        // JSON texts are compared as texts: a number beyond a double's range
        // has none of its own.
        if (field.kind == Kind::kTextMap) {
          if (value.is_null() ? *it != "" : *it != value) return false;
        } else if (field.kind == Kind::kJsonMap ? it->dump() != value.dump() : *it != value) {
          return false;
        }
      }
      return true;
    case Kind::kTextList:
      if (!encoded.is_array() || encoded.size() != o.size()) return false;
      for (std::size_t i = 0; i < o.size(); ++i) {
        if (o[i].is_null() ? encoded[i] != "" : encoded[i] != o[i]) return false;
      }
      return true;
    case Kind::kObject:
      return Projects(*field.inner, encoded, &o);
    case Kind::kList:
      if (!encoded.is_array() || encoded.size() != o.size()) return false;
      for (std::size_t i = 0; i < o.size(); ++i) {
        if (!Projects(*field.inner, encoded[i], &o[i])) return false;
      }
      return true;
    case Kind::kObjectMap:
      if (!encoded.is_object() || encoded.size() != o.size()) return false;
      for (const auto& [key, value] : o.items()) {
        const auto it = encoded.find(key);
        if (it == encoded.end() || !Projects(*field.inner, *it, &value)) return false;
      }
      return true;
  }
  return false;
}

inline bool Projects(const Schema& schema, const Json& encoded, const Json* original) {
  if (original == nullptr || original->is_null()) return IsEmpty(encoded);
  if (!encoded.is_object() || encoded.size() != schema.size()) return false;
  for (const Field& field : schema) {
    const auto it = encoded.find(field.key);
    if (it == encoded.end()) return false;
    const auto member = original->find(field.key);
    if (!ProjectsField(field, *it, member == original->end() ? nullptr : &*member)) return false;
  }
  return true;
}

/// Checks one decoding of `body` against `schema`: it succeeds exactly when
/// the body is JSON that the schema accepts; a success, written back by
/// `encode`, shows the original; and decoding what was written gives the
/// same record again. `decode` maps a JSON value to core::Result<T>.
template <typename Decode, typename Encode>
void CheckRecord(const Schema& schema, const Json& value, Decode&& decode, Encode&& encode) {
  auto record = decode(value);
  Check(record.ok() == Accepts(schema, value));
  if (!record.ok()) {
    Check(!record.error().empty());
    return;
  }
  const Json written = encode(*record);
  Check(Projects(schema, written, &value));
  auto again = decode(written);
  Check(again.ok() && encode(*again) == written);
}

/// A record T decoded from `value` by `decode(decoder, record)`, the way
/// net::JudgeRecord and the clients decode a reply.
template <typename T, typename F>
core::Result<T> DecodeWith(const Json& value, F&& decode) {
  T record{};
  net::Decoder decoder(value, "record");
  decode(decoder, record);
  if (!decoder.ok()) return core::Failure{decoder.error(), {}};
  return record;
}

/// A reply made of fuzz input: the first byte picks the status, the rest
/// is the body.
inline net::Response MakeReply(std::string_view input) {
  static constexpr long kStatuses[] = {200, 201, 204, 299, 100, 302, 304, 399, 400, 401, 404, 500, 599};
  net::Response reply;
  if (input.empty()) return reply;
  reply.status = kStatuses[static_cast<unsigned char>(input[0]) % std::size(kStatuses)];
  reply.body = std::string(input.substr(1));
  return reply;
}

/// The error text of a refusal whose body is the JSON object `body`: its
/// "message", else its "statusMessage" (texts), else "Unknown error", after
/// its "statusCode" and a space when that is a positive 64-bit integer.
inline std::string RefusalText(const Json& body) {
  std::string text = "Unknown error";
  const auto status_message = body.find("statusMessage");
  if (status_message != body.end() && status_message->is_string() &&
      !status_message->get_ref<const std::string&>().empty()) {
    text = status_message->get<std::string>();
  }
  const auto message = body.find("message");
  if (message != body.end() && message->is_string() && !message->get_ref<const std::string&>().empty()) {
    text = message->get<std::string>();
  }
  const auto code = body.find("statusCode");
  if (code != body.end() && IsInt64(*code) && code->get<std::int64_t>() > 0) {
    text = fmt::format("{} {}", code->get<std::int64_t>(), text);
  }
  return text;
}

/// Checks how a client judged `reply` into `judged`: a 2xx reply gives
/// `decoded` (the body decoded on its own; an empty T for 204), and a body
/// that does not decode fails with `connection_hint` alone; a refusal (400
/// and above) gives its error object's text with `refused` (the hints
/// of the operation), or fails like an unusable reply when its body is not
/// an object or null; any other status gives "Unknown error" with `refused`.
template <typename T, typename Encode>
void CheckJudged(const net::Response& reply, const core::Result<T>& judged, const core::Result<T>& decoded,
                 const std::string& connection_hint, const core::Hints& refused, Encode&& encode) {
  if (reply.status == 204) {
    Check(judged.ok() && encode(*judged) == encode(T{}));
    return;
  }
  if (reply.ok()) {
    Check(judged.ok() == decoded.ok());
    if (judged.ok()) {
      Check(encode(*judged) == encode(*decoded));
    } else {
      Check(judged.hints() == core::Hints{connection_hint});
    }
    return;
  }
  Check(!judged.ok());
  if (reply.status < 400) {
    Check(judged.error() == "Unknown error" && judged.hints() == refused);
    return;
  }
  const Json body = ParseOutsideJson(reply.body);
  if (body.is_discarded() || !(body.is_object() || body.is_null())) {
    Check(judged.hints() == core::Hints{connection_hint});
    return;
  }
  Check(judged.hints() == refused);
  Check(judged.error() == (body.is_null() ? "Unknown error" : RefusalText(body)));
}

}  // namespace fuzz
