// libFuzzer target for the records the engine API answers with: any reply
// body read as a project list, a project and a container, the way the engine
// client reads a successful answer (net::JudgeReply, then the decoders of
// engine/records.h). Checks, beyond memory safety, that
// - a body is JSON exactly when nlohmann-json's full parser accepts it and
//   it nests no deeper than net::kMaxJsonDepth (fuzz/outside_json.h);
// - each decoder succeeds exactly when the record's schema accepts the
//   value (fuzz/record_check.h), and what it decodes, written back as JSON,
//   shows the original and decodes to the same record again;
// - a list decodes to the records its elements decode to, in order.

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "engine/records.h"
#include "net/json.h"
#include "net/reply.h"
#include "record_check.h"

namespace {

using fuzz::Check;
using fuzz::Field;
using fuzz::Json;
using fuzz::Kind;
using fuzz::Schema;

const Schema kService = {{"image", Kind::kText}, {"scale", Kind::kUInt64}};
const Schema kProjectContainer = {
    {"id", Kind::kText}, {"name", Kind::kText}, {"status", Kind::kText}, {"date", Kind::kInt64}};
const Schema kEdge = {{"source", Kind::kText}, {"destination", Kind::kText}};
const Schema kProject = {
    {"name", Kind::kText},
    {"date", Kind::kInt64},
    {"services", Kind::kObjectMap, &kService},
    {"containers", Kind::kList, &kProjectContainer},
    {"edges", Kind::kList, &kEdge},
    {"template", Kind::kText},
    {"variables", Kind::kJsonMap},
    {"compose", Kind::kText},
};
const Schema kCommand = {{"path", Kind::kText}, {"args", Kind::kTextList}};
const Schema kVolume = {{"source", Kind::kText}, {"destination", Kind::kText}, {"rw", Kind::kBool}};
const Schema kPort = {{"host", Kind::kText}, {"container", Kind::kText}, {"protocol", Kind::kText}};
const Schema kEnvironment = {{"key", Kind::kText}, {"value", Kind::kText}};
const Schema kContainer = {
    {"project", Kind::kText},
    {"id", Kind::kText},
    {"name", Kind::kText},
    {"status", Kind::kText},
    {"date", Kind::kInt64},
    {"image", Kind::kText},
    {"entrypoint", Kind::kTextList},
    {"command", Kind::kObject, &kCommand},
    {"volumes", Kind::kList, &kVolume},
    {"ports", Kind::kList, &kPort},
    {"environments", Kind::kList, &kEnvironment},
};

Json Encode(const service::Project& p) {
  Json services = Json::object();
  for (const auto& [name, s] : p.Services) services[name] = {{"image", s.Image}, {"scale", s.Scale}};
  Json containers = Json::array();
  for (const auto& c : p.Containers) {
    containers.push_back({{"id", c.ID}, {"name", c.Name}, {"status", c.Status}, {"date", c.Date}});
  }
  Json edges = Json::array();
  for (const auto& e : p.Edges) edges.push_back({{"source", e.Source}, {"destination", e.Destination}});
  Json variables = Json::object();
  for (const auto& [name, text] : p.Variables) {
    auto value = net::ParseJson(text);
    Check(value.ok());  // each value is kept as JSON text
    variables[name] = *value;
  }
  return {{"name", p.Name}, {"date", p.Date},         {"services", services},   {"containers", containers},
          {"edges", edges}, {"template", p.Template}, {"variables", variables}, {"compose", p.Compose}};
}

Json Encode(const service::Container& c) {
  Json volumes = Json::array();
  for (const auto& v : c.Volumes)
    volumes.push_back({{"source", v.Source}, {"destination", v.Destination}, {"rw", v.RW}});
  Json ports = Json::array();
  for (const auto& p : c.Ports)
    ports.push_back({{"host", p.Host}, {"container", p.Container}, {"protocol", p.Protocol}});
  Json environments = Json::array();
  for (const auto& e : c.Environments) environments.push_back({{"key", e.Key}, {"value", e.Value}});
  return {{"project", c.Project},
          {"id", c.ID},
          {"name", c.Name},
          {"status", c.Status},
          {"date", c.Date},
          {"image", c.Image},
          {"entrypoint", c.Entrypoint},
          {"command", {{"path", c.Command.Path}, {"args", c.Command.Args}}},
          {"volumes", volumes},
          {"ports", ports},
          {"environments", environments}};
}

// The body as the engine client reads a 200 answer: the value handed to the
// decoder, or nothing when the body is not JSON.
const Json* Judged(const std::string& body, Json& storage) {
  bool decoded = false;
  const net::ReplyRules hints{{"unanswered"}, {"refused"}};
  const auto status = net::JudgeReply(net::Response{.status = 200, .body = body}, hints, [&](const Json& value) {
    storage = value;
    decoded = true;
    return core::Status();
  });
  Check(status.ok() == decoded);
  if (!decoded) Check(status.hints() == core::Hints{"unanswered"});
  return decoded ? &storage : nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);
  Json storage;
  const Json* value = Judged(body, storage);
  Check((value != nullptr) == fuzz::IsOutsideJson(body));
  if (value == nullptr) return 0;

  const auto decode_project = [](const Json& v) { return service::DecodeProject(v); };
  const auto decode_container = [](const Json& v) { return service::DecodeContainer(v); };
  const auto encode_project = [](const service::Project& p) { return Encode(p); };
  const auto encode_container = [](const service::Container& c) { return Encode(c); };
  fuzz::CheckRecord(kProject, *value, decode_project, encode_project);
  fuzz::CheckRecord(kContainer, *value, decode_container, encode_container);

  auto projects = service::DecodeProjects(*value);
  bool accepted = value->is_null() || value->is_array();
  if (value->is_array()) {
    for (const auto& item : *value) accepted = accepted && fuzz::Accepts(kProject, item);
  }
  Check(projects.ok() == accepted);
  if (projects.ok()) {
    Check(projects->size() == (value->is_array() ? value->size() : 0));
    for (std::size_t i = 0; i < projects->size(); ++i) {
      auto one = service::DecodeProject((*value)[i]);
      Check(one.ok() && Encode(*one) == Encode((*projects)[i]));
    }
  }
  return 0;
}
