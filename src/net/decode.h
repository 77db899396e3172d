#pragma once
// Strict decoding of JSON replies into records: a missing or null member
// leaves the field empty, a member of the wrong type fails the whole reply.

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/status.h"

namespace net {

/// Reads members of one JSON object into fields; the first mismatch is kept
/// in `error` and later reads do nothing.
///
/// The value is one that ParseJson read, so nested at most kMaxJsonDepth
/// deep (json.h): AnyObject's copy and JsonMap's dumps recurse through a
/// member, and that bound is what keeps them within the stack.
class Decoder {
 public:
  /// `value` must be an object or null (null decodes as an empty object).
  explicit Decoder(const nlohmann::json& value, std::string record);

  void Text(const char* key, std::string& field);
  void Int64(const char* key, std::int64_t& field);
  void Int32(const char* key, std::int32_t& field);
  void Float(const char* key, double& field);
  void Bool(const char* key, bool& field);
  /// An RFC 3339 date-time text, kept as text.
  void Time(const char* key, std::string& field);
  void TextMap(const char* key, std::map<std::string, std::string>& field);
  /// A list of texts; a null element reads as an empty text.
  void TextList(const char* key, std::vector<std::string>& field);
  /// An object of any JSON values, kept as it arrived.
  void AnyObject(const char* key, nlohmann::json& field);
  void UInt64(const char* key, std::uint64_t& field);
  /// An object of arbitrary JSON values, each kept as its compact JSON text.
  void JsonMap(const char* key, std::map<std::string, std::string>& field);
  /// An object of objects, each decoded by `decode(decoder, element)`; a
  /// null member is an empty element.
  template <typename T, typename F>
  void ObjectMap(const char* key, std::map<std::string, T>& field, F&& decode) {
    const nlohmann::json* member = Member(key);
    if (member == nullptr) return;
    if (!member->is_object()) return Mismatch(key, "map");
    for (const auto& [name, item] : member->items()) {
      T element{};
      Decoder inner(item, record_ + "." + key);
      decode(inner, element);
      if (!inner.ok()) {
        error_ = inner.error();
        return;
      }
      field[name] = std::move(element);
    }
  }
  /// A nested object, decoded by `decode(decoder)`.
  template <typename F>
  void Object(const char* key, F&& decode) {
    const nlohmann::json* member = Member(key);
    if (member == nullptr) return;
    if (!member->is_object()) return Mismatch(key, "object");
    Decoder inner(*member, record_ + "." + key);
    decode(inner);
    if (!inner.ok()) error_ = inner.error();
  }
  /// A list of objects, each decoded by `decode(decoder, element)`.
  template <typename T, typename F>
  void List(const char* key, std::vector<T>& field, F&& decode) {
    const nlohmann::json* member = Member(key);
    if (member == nullptr) return;
    if (!member->is_array()) return Mismatch(key, "array");
    for (const auto& item : *member) {
      T element{};
      Decoder inner(item, record_ + "." + key);
      decode(inner, element);
      if (!inner.ok()) {
        error_ = inner.error();
        return;
      }
      field.push_back(std::move(element));
    }
  }

  [[nodiscard]] bool ok() const { return !error_.has_value(); }
  [[nodiscard]] const std::string& error() const { return *error_; }

 private:
  // The member under `key`; nullptr when absent, null, or decoding already failed.
  const nlohmann::json* Member(const char* key);
  void Mismatch(const char* key, const char* want);

  const nlohmann::json& value_;
  std::string record_;
  std::optional<std::string> error_;
};

/// A record T decoded from `value` (an object, or null for an empty T) by
/// `decode(decoder, record)`; `record` names T in the error of a mismatch.
template <typename T, typename F>
[[nodiscard]] core::Result<T> DecodeRecord(const nlohmann::json& value, const char* record, F&& decode) {
  T out{};
  Decoder decoder(value, record);
  decode(decoder, out);
  if (!decoder.ok()) return core::Failure{decoder.error(), {}};
  return out;
}

/// "string", "number", "object", ...: the JSON type of `value` as decoding
/// errors name it.
[[nodiscard]] const char* JsonTypeName(const nlohmann::json& value);

/// True for an RFC 3339 date-time such as 2024-05-01T10:20:30.5+02:00.
[[nodiscard]] bool IsRfc3339(std::string_view text);

}  // namespace net
