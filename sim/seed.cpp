/*
 * Reads a seed document into the two JSON texts the fake platforms load, together with the
 * identity taken from the first namespace and first user of the compute platform. ParseSeed checks
 * only the seed's shape, so a seed it accepts can still fail later in LoadSeed. LoadSeed hands the
 * two texts to the platforms in order. IdentityConfigLines turns the identity into the tool's
 * configuration lines, quoted and escaped.
 */
#include "seed.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

namespace sim {

namespace {

using Json = nlohmann::ordered_json;

// A missing key and a value that is not a string both give an empty string, so a scope without a
// text pointer or secret leaves the identity field empty rather than failing.
std::string TextOf(const Json& record, const char* key) {
  const auto it = record.find(key);
  return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A value as the configuration file writes it: double-quoted, escaped.
std::string Quoted(const std::string& value) {
  // Only '"' and '\\' are escaped, each by a preceding backslash; for example a"b becomes "a\"b".
  // Every other character, newlines included, passes through unchanged.
  std::string out = "\"";
  for (const char c : value) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

// The string_view's length comes from the first NUL, which is why kDefaultSeed must be
// NUL-terminated.
std::string_view DefaultSeed() { return reinterpret_cast<const char*>(kDefaultSeed); }

core::Result<Seed> ParseSeed(std::string_view document) {
  // Parsing without exceptions yields a discarded value on bad input, so an empty document or any
  // syntax error becomes the "not valid JSON" failure instead of a throw.
  const Json doc = Json::parse(document, nullptr, false);
  if (doc.is_discarded()) return core::Failure{"seed: not valid JSON", {}};
  if (!doc.is_object()) return core::Failure{"seed: not a JSON object", {}};
  Seed seed;
  // Any member other than the two known ones fails at once, naming the member; a seed with neither
  // member is still accepted.
  for (const auto& [key, value] : doc.items()) {
    if (key != "flow_platform" && key != "compute_platform") {
      return core::Failure{fmt::format("seed: unknown member \"{}\"", key), {}};
    }
    if (!value.is_object()) return core::Failure{fmt::format("seed: \"{}\" is not an object", key), {}};
    (key == "flow_platform" ? seed.flow_platform : seed.compute_platform) = value.dump();
  }
  // A member that is absent becomes "{}", so both Load calls always receive a JSON object; a
  // member given as {} dumps to "{}" as well.
  if (seed.flow_platform.empty()) seed.flow_platform = "{}";
  if (seed.compute_platform.empty()) seed.compute_platform = "{}";
  const Json compute = Json::parse(seed.compute_platform);
  // Takes the first element of the named array only when that element is an object. Any other case
  // gives a null Json, which the is_object checks below skip, leaving those identity fields empty.
  auto first = [&compute](const char* list) -> Json {
    const auto it = compute.find(list);
    return it != compute.end() && it->is_array() && !it->empty() && it->front().is_object() ? it->front() : Json();
  };
  if (const Json ns = first("namespaces"); ns.is_object()) {
    seed.identity.namespace_pointer = TextOf(ns, "pointer");
    seed.identity.namespace_secret = TextOf(ns, "secret");
  }
  if (const Json user = first("users"); user.is_object()) {
    seed.identity.user_pointer = TextOf(user, "pointer");
    seed.identity.user_secret = TextOf(user, "secret");
  }
  return seed;
}

core::Status LoadSeed(const Seed& seed, fake::FlowPlatform& flows, fake::ComputePlatform& compute) {
  // The flow platform loads first; when it fails, the compute platform is never loaded and that
  // failure is returned.
  if (auto loaded = flows.Load(seed.flow_platform); !loaded.ok()) return loaded;
  return compute.Load(seed.compute_platform);
}

std::string IdentityConfigLines(const Identity& identity) {
  return fmt::format(
      "korvan-namespace-pointer: {}\nkorvan-namespace-secret: {}\nkorvan-user-pointer: {}\nkorvan-user-secret: {}\n",
      Quoted(identity.namespace_pointer), Quoted(identity.namespace_secret), Quoted(identity.user_pointer),
      Quoted(identity.user_secret));
}

}  // namespace sim
