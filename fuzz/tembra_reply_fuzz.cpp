// libFuzzer target for the flow platform's replies: any status (the first
// byte picks one) and body, judged the way tembra::ApiService judges each
// operation's reply (net::JudgeRecord with the records' decoders, and the
// compose reply kept as text), and the `variables` document of every flow
// decoded. Checks, beyond memory safety, that
// - each record decodes exactly when its schema accepts the body
//   (fuzz/record_check.h: types, RFC 3339 dates), and what it decodes,
//   written back as JSON, shows the body and decodes to the same record
//   again;
// - the judgement follows the status: 2xx gives the decoded record (an empty
//   one for 204) or the connection hint alone, a refusal the text of its
//   error object with the operation's hint, anything else "Unknown error";
// - a successful compose reply is the body byte for byte;
// - the variables of a decoded flow are read without failing, each name
//   once (flow_variables_fuzz checks their values).

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <string_view>

#include "platform/reply.h"
#include "platform/tembra.h"
#include "platform_reply_check.h"
#include "record_check.h"

namespace {

using fuzz::Check;
using fuzz::Json;
using fuzz::Kind;
using fuzz::Schema;

const Schema kFlow = {
    {"id", Kind::kText},
    {"name", Kind::kText},
    {"description", Kind::kText},
    {"cover", Kind::kText},
    {"properties", Kind::kAnyObject},
    {"template", Kind::kText},
    {"variables", Kind::kText},
    {"tags", Kind::kTextList},
    {"state", Kind::kText},
    {"createdAt", Kind::kTime},
    {"updatedAt", Kind::kTime},
    {"userId", Kind::kText},
};
const Schema kUser = {{"id", Kind::kText},   {"name", Kind::kText},     {"email", Kind::kText},
                      {"role", Kind::kText}, {"verified", Kind::kBool}, {"namespace", Kind::kText}};
const Schema kLogin = {{"token", Kind::kText}, {"user", Kind::kObject, &kUser}};
const Schema kPage = {{"totals", Kind::kInt64}, {"list", Kind::kList, &kFlow}};

// A date that is not there is not written (an empty text is no date).
Json Time(const std::string& text) { return text.empty() ? Json() : Json(text); }

Json Encode(const tembra::Flow& f) {
  return {{"id", f.Id},
          {"name", f.Name},
          {"description", f.Description},
          {"cover", f.Cover},
          {"properties", f.Properties},
          {"template", f.Template},
          {"variables", f.Variables},
          {"tags", f.Tags},
          {"state", f.State},
          {"createdAt", Time(f.CreatedAt)},
          {"updatedAt", Time(f.UpdatedAt)},
          {"userId", f.UserId}};
}

Json Encode(const tembra::LoginOutput& out) {
  const tembra::User& u = out.User;
  return {{"token", out.Token},
          {"user",
           {{"id", u.Id},
            {"name", u.Name},
            {"email", u.Email},
            {"role", u.Role},
            {"verified", u.Verified},
            {"namespace", u.Namespace}}}};
}

template <typename Page>
Json EncodePage(const Page& page) {
  Json list = Json::array();
  for (const auto& flow : page.List) list.push_back(Encode(flow));
  return {{"totals", page.Totals}, {"list", list}};
}
Json Encode(const tembra::GetPublicFlowsOutput& page) { return EncodePage(page); }
Json Encode(const tembra::GetPrivateFlowsOutput& page) { return EncodePage(page); }

void CheckVariables(const tembra::Flow& flow) {
  std::set<std::string> names;
  for (const auto& variable : tembra::ReadVariables(flow.Variables)) Check(names.insert(variable.Name).second);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const net::Response reply = fuzz::MakeReply(std::string_view(reinterpret_cast<const char*>(data), size));
  const Json body = fuzz::ParseOutsideJson(reply.body);

  const auto encode = [](const auto& value) { return Encode(value); };
  (void)fuzz::CheckOperation<tembra::LoginOutput>(reply, body, kLogin, "LoginOutput", tembra::DecodeLogin,
                                                  {"Please check the namespace, email, and password"}, encode);
  const auto flow = fuzz::CheckOperation<tembra::Flow>(reply, body, kFlow, "Flow", tembra::DecodeFlow,
                                                       {"Please check the flow id and try again"}, encode);
  if (flow.ok()) CheckVariables(*flow);
  const auto page = fuzz::CheckOperation<tembra::GetPublicFlowsOutput>(
      reply, body, kPage, "GetPublicFlowsOutput", tembra::DecodePage<tembra::GetPublicFlowsOutput>,
      {"Please check the error message and try again"}, encode);
  if (page.ok()) {
    for (const auto& listed : page->List) CheckVariables(listed);
  }
  (void)fuzz::CheckOperation<tembra::GetPrivateFlowsOutput>(reply, body, kPage, "GetPrivateFlowsOutput",
                                                            tembra::DecodePage<tembra::GetPrivateFlowsOutput>,
                                                            {"Please check the error message and try again"}, encode);

  // The compose reply is the flow file itself, never decoded.
  const core::Hints compose_hints = {"Please check the variables and try again"};
  const auto composed = net::JudgeText(reply, net::ReplyRules{{platform::kConnectionHint}, compose_hints});
  if (reply.ok()) {
    Check(composed.ok() && *composed == reply.body);
  } else {
    const auto judged = net::JudgeReply(reply, net::ReplyRules{{platform::kConnectionHint}, compose_hints});
    Check(!composed.ok() && composed.error() == judged.error() && composed.hints() == judged.hints());
  }
  return 0;
}
