#pragma once
// The JSON error body that the HTTP APIs the tool calls answer with, and the
// error made from it.

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace net {

/// {"statusCode": ..., "statusMessage": ..., "message": ...}; any member may
/// be missing.
struct ApiError {
  std::int64_t StatusCode = 0;
  std::string StatusMessage;
  std::string Message;

  /// Decodes an error body. Members that are missing, null or of another type
  /// stay 0 or empty; nullopt when `body` is not a JSON object.
  [[nodiscard]] static std::optional<ApiError> Parse(std::string_view body);
  /// The same from a body already parsed.
  [[nodiscard]] static std::optional<ApiError> FromJson(const nlohmann::json& body);

  /// The error text: Message, else StatusMessage, else "Unknown error";
  /// prefixed with the code and a space when StatusCode is above 0.
  [[nodiscard]] std::string Text() const;
};

}  // namespace net
