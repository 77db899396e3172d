// libFuzzer target for the compute platform's replies: any status (the
// first byte picks one) and body, judged the way korvan::ApiService judges
// each operation's reply (net::JudgeRecord with the records' decoders).
// Checks, beyond memory safety, that
// - each record decodes exactly when its schema accepts the body
//   (fuzz/record_check.h: types, 32-bit disk size, RFC 3339 creation time),
//   and what it decodes, written back as JSON, shows the body and decodes
//   to the same record again;
// - the judgement follows the status: 2xx gives the decoded record (an empty
//   one for 204) or the connection hint alone, a refusal the text of its
//   error object with the operation's hints, anything else "Unknown error";
// - a secret reply fills a unit scope with exactly the members present.

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "platform/korvan.h"
#include "platform/reply.h"
#include "platform_reply_check.h"
#include "record_check.h"

namespace {

using fuzz::Check;
using fuzz::Json;
using fuzz::Kind;
using fuzz::Schema;

const Schema kType = {
    {"pointer", Kind::kText}, {"provider", Kind::kText}, {"name", Kind::kText},    {"os", Kind::kText},
    {"arch", Kind::kText},    {"cpu", Kind::kInt64},     {"memory", Kind::kInt64}, {"disk", Kind::kInt64},
};
const Schema kDisk = {{"size", Kind::kInt32}, {"expanding", Kind::kBool}};
const Schema kUnit = {
    {"pointer", Kind::kText},  {"name", Kind::kText},  {"disk", Kind::kObject, &kDisk}, {"type", Kind::kObject, &kType},
    {"protocol", Kind::kText}, {"ip", Kind::kText},    {"status", Kind::kText},         {"created_at", Kind::kTime},
    {"usage", Kind::kFloat},   {"state", Kind::kText}, {"secrets", Kind::kTextMap},
};
const Schema kTypes = {{"total", Kind::kInt64}, {"list", Kind::kList, &kType}};
const Schema kOutput = {{"message", Kind::kText}};
const Schema kScope = {{"pointer", Kind::kText}, {"secret", Kind::kText}};

Json Encode(const korvan::ComputeType& t) {
  return {{"pointer", t.Pointer}, {"provider", t.Provider}, {"name", t.Name},     {"os", t.Os},
          {"arch", t.Arch},       {"cpu", t.CPU},           {"memory", t.Memory}, {"disk", t.Disk}};
}

Json Encode(const korvan::ComputeUnit& u) {
  return {{"pointer", u.Pointer},
          {"name", u.Name},
          {"disk", {{"size", u.Disk.Size}, {"expanding", u.Disk.Expanding}}},
          {"type", Encode(u.Type)},
          {"protocol", u.Protocol},
          {"ip", u.IP},
          {"status", u.Status},
          {"created_at", u.CreatedAt.empty() ? Json() : Json(u.CreatedAt)},  // no time: none written
          {"usage", u.Usage},
          {"state", u.State},
          {"secrets", u.Secrets}};
}

Json Encode(const korvan::GetComputeTypesOutput& out) {
  Json list = Json::array();
  for (const auto& t : out.List) list.push_back(Encode(t));
  return {{"total", out.Total}, {"list", list}};
}

Json Encode(const korvan::Output& out) { return {{"message", out.Message}}; }

Json Encode(const korvan::Scope& s) { return {{"pointer", s.Pointer}, {"secret", s.Secret}}; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const net::Response reply = fuzz::MakeReply(std::string_view(reinterpret_cast<const char*>(data), size));
  const Json body = fuzz::ParseOutsideJson(reply.body);

  const auto encode = [](const auto& value) { return Encode(value); };
  const core::Hints login = {"Please try to login again"};
  (void)fuzz::CheckOperation<korvan::GetComputeTypesOutput>(
      reply, body, kTypes, "GetComputeTypesOutput", korvan::DecodeTypes,
      {login[0], "Please check the namespace pointer and secret"}, encode);
  (void)fuzz::CheckOperation<korvan::ComputeUnit>(reply, body, kUnit, "ComputeUnit", korvan::DecodeUnit,
                                                  {login[0], "Please check the compute unit pointer"}, encode);
  (void)fuzz::CheckOperation<korvan::Output>(reply, body, kOutput, "Output", korvan::DecodeOutput, {}, encode);
  (void)fuzz::CheckOperation<korvan::Scope>(reply, body, kScope, "Scope", korvan::DecodeScope, login, encode);

  // The secret reply completes a scope in place: a member present replaces
  // the field, an absent or null one leaves it.
  if (!body.is_discarded() && body.is_object() && fuzz::Accepts(kScope, body)) {
    korvan::Scope unit{"old-pointer", "old-secret"};
    net::Decoder decoder(body, "Scope");
    korvan::DecodeScope(decoder, unit);
    Check(decoder.ok());
    for (const auto& [key, field] : {std::pair{"pointer", &unit.Pointer}, std::pair{"secret", &unit.Secret}}) {
      const auto member = body.find(key);
      const bool present = member != body.end() && !member->is_null();
      Check(*field == (present ? member->get<std::string>() : std::string("old-") + key));
    }
  }
  return 0;
}
