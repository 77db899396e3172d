// libFuzzer target for the reader of a flow's variables document. Checks,
// beyond memory safety, that it agrees with a full JSON parser: a text
// declares variables exactly when it is a JSON object with members, nested
// no deeper than net::kMaxJsonDepth (fuzz/outside_json.h), their
// names are its keys in order of first appearance, and a member read from an
// object or array gives JSON text that reads back as the same value.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "outside_json.h"
#include "platform/tembra.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

void CheckMember(const nlohmann::ordered_json& description, const char* key, const std::string& text) {
  const auto it = description.is_object() ? description.find(key) : description.end();
  if (!description.is_object() || it == description.end() || it->is_null()) return Check(text.empty());
  if (it->is_string()) return Check(text == it->get<std::string>());
  if (it->is_boolean()) return Check(text == (it->get<bool>() ? "true" : "false"));
  if (it->is_structured()) return Check(nlohmann::ordered_json::parse(text) == *it);
  // A number: an integer in its digits, any other in a plain decimal form
  // (no exponent) that reads back as the same double.
  if (it->is_number_integer()) return Check(text == it->dump());
  Check(!text.empty() && text.find_first_of("eE") == std::string::npos);
  Check(std::strtod(text.c_str(), nullptr) == it->get<double>());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto variables = tembra::ReadVariables(text);
  if (!fuzz::IsOutsideJson(text)) {
    Check(variables.empty());
    return 0;
  }
  const auto document = nlohmann::ordered_json::parse(text, nullptr, false);
  if (document.is_discarded() || !document.is_object()) {
    Check(variables.empty());
    return 0;
  }
  Check(variables.size() == document.size());
  std::size_t i = 0;
  for (const auto& [name, description] : document.items()) {
    const auto& variable = variables[i++];
    Check(variable.Name == name);
    CheckMember(description, "label", variable.Label);
    CheckMember(description, "hint", variable.Hint);
    CheckMember(description, "value", variable.Value);
  }
  return 0;
}
