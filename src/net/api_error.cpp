/*
 * Reads an API error body into ApiError and renders it as one line. Parse and FromJson give
 * nullopt for text that is not JSON or for JSON that is not an object.
 */
#include "net/api_error.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "net/json.h"

namespace net {

namespace {
constexpr char kUnknownError[] = "Unknown error";
}  // namespace

std::optional<ApiError> ApiError::Parse(std::string_view body) {
  auto parsed = ParseJson(body);
  if (!parsed.ok()) return std::nullopt;
  return FromJson(*parsed);
}

std::optional<ApiError> ApiError::FromJson(const nlohmann::json& body) {
  if (!body.is_object()) return std::nullopt;
  ApiError error;
  error.StatusCode = GetInt(body, "statusCode");
  error.StatusMessage = GetString(body, "statusMessage");
  error.Message = GetString(body, "message");
  return error;
}

std::string ApiError::Text() const {
  const std::string& text = !Message.empty() ? Message : !StatusMessage.empty() ? StatusMessage : kUnknownError;
  // A code shows only when positive: 503 with message "busy" gives "503 busy", code 0 gives
  // "busy".
  if (StatusCode > 0) return fmt::format("{} {}", StatusCode, text);
  return text;
}

}  // namespace net
