#include "net/json.h"

#include <limits>
#include <nlohmann/json.hpp>

namespace net {

core::Result<nlohmann::json> ParseJson(std::string_view text) {
  try {
    return core::Result<nlohmann::json>(nlohmann::json::parse(text.begin(), text.end()));
  } catch (const nlohmann::json::exception& e) {
    return core::Failure{e.what(), {}};
  }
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
