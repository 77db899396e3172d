/*
 * Tests the flow platform client and ReadVariables. The client tests run each operation against a
 * fake flow platform seeded with one user, one public flow and one private flow. They then check
 * the decoded result, or the error and hints, alongside the recorded method, target, headers and
 * body. AnswerAll replaces the fake's routes with one canned reply, so tables of statuses and
 * bodies can be played through every decoding operation. The ReadVariables tests feed JSON texts
 * straight to the function.
 */
#include "platform/tembra.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "fakes/flow_platform.h"
#include "net/json.h"
#include "support/test_support.h"

namespace tembra {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Spelled out because the tables compare hints by this exact text.
constexpr char kConnectionHint[] = "Please check the internet connection";

class TembraTest : public ::testing::Test {
 protected:
  // The user's token, the public flow's template and variables, and the private flow's identifier
  // are all read back by the tests below.
  void SetUp() override {
    platform_.AddUser({.id = "u1",
                       .name_space = "acme",
                       .email = "ann@example.com",
                       .password = "pw",
                       .token = "tok-1",
                       .name = "Ann"});
    platform_.AddPublicFlow(fake::FlowPlatform::MakeFlow(
        {.id = "tembra@bob@demo",
         .name = "Demo",
         .description = "A demo flow",
         .template_text = "port: ${PORT}\n",
         .variables = {{"PORT", {{"label", "Port"}, {"hint", "where it listens"}, {"value", 8080}}}},
         .tags = {"web"},
         .user_id = "bob"}));
    platform_.AddPrivateFlow(
        fake::FlowPlatform::MakeFlow({.id = "u1@tool", .name = "Tool", .description = "Mine", .user_id = "u1"}));
  }

  // The doubled trailing slash must be trimmed, or the targets would not start with a single
  // "/api/".
  ApiService Service() { return ApiService(platform_.url() + "//"); }

  // An empty log fails the expectation, and the default request avoids calling back() on an empty
  // vector.
  fake::HttpRequest LastRequest() {
    auto requests = platform_.Requests();
    EXPECT_FALSE(requests.empty());
    return requests.empty() ? fake::HttpRequest{} : requests.back();
  }

  // Replaces every route with one fixed answer.
  void AnswerAll(int status, const std::string& body) {
    // Only GET and POST are replaced, the two methods the flow client sends.
    for (const char* method : {"GET", "POST"}) {
      platform_.Handle(method, ".*", [status, body](const fake::HttpRequest&, fake::ResponseWriter& w) {
        w.Send(status, body, {{"Content-Type", "application/json"}});
      });
    }
  }

  fake::FlowPlatform platform_;
  const core::Context ctx_ = core::Context::Background();
};

TEST_F(TembraTest, LoginSendsTheThreeKeysAsJsonAndNoCredential) {
  // The login input is namespace, email and password, in that order.
  auto login = Service().Login(ctx_, {"acme", "ann@example.com", "pw"});
  ASSERT_TRUE(login.ok()) << login.error();
  EXPECT_EQ(login->Token, "tok-1");
  EXPECT_EQ(login->User.Id, "u1");
  EXPECT_EQ(login->User.Email, "ann@example.com");
  EXPECT_EQ(login->User.Name, "Ann");
  EXPECT_EQ(login->User.Namespace, "acme");
  EXPECT_TRUE(login->User.Verified);

  const auto r = LastRequest();
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/api/auth/login/");
  EXPECT_EQ(r.Header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(r.Header("User-Agent"), "Korvan-CLI/1.0.0");
  // Login carries no TOKEN header, and the body holds exactly the three input keys.
  EXPECT_FALSE(r.Header("TOKEN").has_value());
  EXPECT_EQ(json::parse(r.body), (json{{"namespace", "acme"}, {"email", "ann@example.com"}, {"password", "pw"}}));

  // A wrong password and an unknown email give the same refusal text and the credentials hint.
  for (const LoginInput& wrong : {LoginInput{"acme", "ann@example.com", "nope"}, LoginInput{"acme", "bob@x", "pw"}}) {
    auto refused = Service().Login(ctx_, wrong);
    EXPECT_EQ(refused.error(), "401 invalid email or password");
    EXPECT_EQ(refused.hints(), core::Hints{"Please check the namespace, email, and password"});
  }
  // A namespace the user does not belong to is refused with its own message.
  auto elsewhere = Service().Login(ctx_, {"tembra", "ann@example.com", "pw"});
  EXPECT_EQ(elsewhere.error(), "404 namespace not found");
}

TEST_F(TembraTest, PublicSearchSendsEveryFilterValueAndNoCredential) {
  // Unset filter members default to empty texts and zero, and are still sent.
  auto found = Service().GetPublicFlows(ctx_, {.Keyword = "demo", .Limit = 25});
  ASSERT_TRUE(found.ok()) << found.error();
  EXPECT_EQ(found->Totals, 1);
  ASSERT_EQ(found->List.size(), 1u);
  EXPECT_EQ(found->List[0].Id, "tembra@bob@demo");
  EXPECT_EQ(found->List[0].Name, "Demo");
  EXPECT_EQ(found->List[0].Description, "A demo flow");
  auto r = LastRequest();
  EXPECT_EQ(r.method, "GET");
  // The target shows the order keyword, name, tag, limit, offset, with empty values kept.
  EXPECT_EQ(r.target, "/api/flows/?keyword=demo&name=&tag=&limit=25&offset=0");
  EXPECT_FALSE(r.Header("TOKEN").has_value());
  // A GET has no body and so no Content-Type.
  EXPECT_FALSE(r.Header("Content-Type").has_value());
  EXPECT_EQ(r.body, "");

  auto flow = Service().GetPublicFlow(ctx_, "tembra@bob@demo");
  ASSERT_TRUE(flow.ok()) << flow.error();
  EXPECT_EQ(flow->Template, "port: ${PORT}\n");
  const auto variables = ReadVariables(flow->Variables);
  ASSERT_EQ(variables.size(), 1u);
  EXPECT_EQ(variables[0].Name, "PORT");
  EXPECT_EQ(variables[0].Label, "Port");
  EXPECT_EQ(variables[0].Hint, "where it listens");
  // The number 8080 in the variables document reads as the text "8080".
  EXPECT_EQ(variables[0].Value, "8080");
  r = LastRequest();
  EXPECT_EQ(r.target, "/api/flows/tembra@bob@demo/");
  EXPECT_FALSE(r.Header("TOKEN").has_value());

  // Filter texts are sent as written, escaped only for the query.
  auto none = Service().GetPublicFlows(ctx_, {.Keyword = "a b&c=d/é", .Tag = "x", .Limit = -1, .Offset = 7});
  // Filter texts are percent-escaped in the query and decoded back unchanged by the fake; a
  // negative limit is sent as written.
  EXPECT_EQ(LastRequest().target, "/api/flows/?keyword=a%20b%26c%3Dd%2F%C3%A9&name=&tag=x&limit=-1&offset=7");
  EXPECT_EQ(LastRequest().Query("keyword"), "a b&c=d/é");
}

TEST_F(TembraTest, PrivateOperationsSendTheTokenAlone) {
  auto mine = Service().GetPrivateFlows(ctx_, "tok-1", {.Name = "tool", .Limit = 25});
  ASSERT_TRUE(mine.ok()) << mine.error();
  ASSERT_EQ(mine->List.size(), 1u);
  EXPECT_EQ(mine->List[0].Id, "u1@tool");
  auto r = LastRequest();
  // The six private filter values appear in this order, empty ones included.
  EXPECT_EQ(r.target, "/api/_/flows/?name=tool&tag=&visibility=&state=&limit=25&offset=0");
  EXPECT_EQ(r.Header("TOKEN"), "tok-1");
  EXPECT_FALSE(r.Header("Authorization").has_value());

  auto flow = Service().GetPrivateFlow(ctx_, "tok-1", "u1@tool");
  ASSERT_TRUE(flow.ok()) << flow.error();
  EXPECT_EQ(flow->Name, "Tool");
  r = LastRequest();
  EXPECT_EQ(r.target, "/api/_/flows/u1@tool/");
  EXPECT_EQ(r.Header("TOKEN"), "tok-1");

  // An empty token is still sent, as an empty value, and refused.
  auto anonymous = Service().GetPrivateFlows(ctx_, "", {});
  EXPECT_EQ(anonymous.error(), "401 invalid token");
  EXPECT_EQ(anonymous.hints(), core::Hints{"Please check the error message and try again"});
  EXPECT_EQ(LastRequest().Header("TOKEN"), "");

  auto wrong = Service().GetPrivateFlow(ctx_, "tok-2", "u1@tool");
  EXPECT_EQ(wrong.error(), "401 invalid token");
  // GetPrivateFlow refuses with the flow id hint, not the hint of the list operation.
  EXPECT_EQ(wrong.hints(), core::Hints{"Please check the flow id and try again"});

  // The public flow is not among the user's own.
  auto other = Service().GetPrivateFlow(ctx_, "tok-1", "tembra@bob@demo");
  EXPECT_EQ(other.error(), "404 flow not found");
}

TEST_F(TembraTest, FlowRecordIsDecodedWithEveryMember) {
  // Every member is set, plus one unknown member the decoder must ignore; the null inside tags
  // becomes an empty text.
  const json record = {{"id", "tembra@bob@full"},
                       {"name", "Full"},
                       {"description", "d"},
                       {"cover", "c.png"},
                       {"properties", {{"stars", 5}, {"nested", {{"a", nullptr}}}}},
                       {"template", "t"},
                       {"variables", R"({"A": {"value": 1}})"},
                       {"tags", {"x", nullptr, "z"}},
                       {"state", "ACTIVE"},
                       {"createdAt", "2026-01-15T09:30:00Z"},
                       {"updatedAt", "2026-01-16T09:30:00.25+02:00"},
                       {"userId", "bob"},
                       {"unknown", {1, 2}}};
  AnswerAll(200, record.dump());
  auto flow = Service().GetPublicFlow(ctx_, "tembra@bob@full");
  ASSERT_TRUE(flow.ok()) << flow.error();
  EXPECT_EQ(flow->Id, "tembra@bob@full");
  EXPECT_EQ(flow->Cover, "c.png");
  // Properties keep any JSON object, nesting and nulls included.
  EXPECT_EQ(flow->Properties, record["properties"]);
  EXPECT_EQ(flow->Template, "t");
  EXPECT_EQ(flow->Variables, R"({"A": {"value": 1}})");
  EXPECT_EQ(flow->Tags, (std::vector<std::string>{"x", "", "z"}));
  EXPECT_EQ(flow->CreatedAt, "2026-01-15T09:30:00Z");
  EXPECT_EQ(flow->UpdatedAt, "2026-01-16T09:30:00.25+02:00");
  EXPECT_EQ(flow->UserId, "bob");

  // Null members leave their fields empty.
  AnswerAll(200, R"({"id": "x", "tags": null, "properties": null, "variables": null})");
  flow = Service().GetPublicFlow(ctx_, "x");
  ASSERT_TRUE(flow.ok()) << flow.error();
  EXPECT_TRUE(flow->Tags.empty());
  EXPECT_EQ(flow->Properties, json::object());
  EXPECT_EQ(flow->Variables, "");
}

TEST_F(TembraTest, ComposeSendsTemplateAndVariablesAndKeepsTheReplyAsItIs) {
  auto text = Service().ComposeFlow(
      ctx_, {"port: ${PORT}\nname: ${PROJECT_NAME}\n", {{"PORT", "8080"}, {"PROJECT_NAME", "Demo"}}});
  ASSERT_TRUE(text.ok()) << text.error();
  // The fake substitutes the variables into the template, so this text shows both arrived intact.
  EXPECT_EQ(*text, "port: 8080\nname: Demo\n");
  const auto r = LastRequest();
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/api/compose/");
  EXPECT_EQ(r.Header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_FALSE(r.Header("TOKEN").has_value());
  EXPECT_EQ(json::parse(r.body), (json{{"template", "port: ${PORT}\nname: ${PROJECT_NAME}\n"},
                                       {"variables", {{"PORT", "8080"}, {"PROJECT_NAME", "Demo"}}}}));

  // No variables: still an object.
  ASSERT_TRUE(Service().ComposeFlow(ctx_, {"t", {}}).ok());
  EXPECT_EQ(json::parse(LastRequest().body), (json{{"template", "t"}, {"variables", json::object()}}));

  // The explicit length keeps the embedded NUL byte; the body is not JSON and must come back byte
  // for byte.
  const std::string bytes("a: 1\r\n\0b: {\"not\": json\n\xff", 24);
  // Any success status returns the body as is: an array under 201, an empty 204, and padding
  // spaces all survive.
  for (const auto& [status, body] : std::vector<std::pair<int, std::string>>{
           {200, bytes}, {200, ""}, {201, "[1, 2]"}, {204, ""}, {200, "  {\"x\": 1}  "}}) {
    AnswerAll(status, body);
    auto raw = Service().ComposeFlow(ctx_, {"t", {}});
    ASSERT_TRUE(raw.ok()) << raw.error();
    EXPECT_EQ(*raw, body);
  }

  // A refusal with an error object gives the status code and message with the compose hint.
  AnswerAll(400, R"({"statusCode": 400, "message": "variable PORT is not a number"})");
  auto refused = Service().ComposeFlow(ctx_, {"t", {}});
  EXPECT_EQ(refused.error(), "400 variable PORT is not a number");
  EXPECT_EQ(refused.hints(), core::Hints{"Please check the variables and try again"});
  // A refusal whose body is not an error object is a failed exchange, so the connection hint
  // replaces the compose hint.
  AnswerAll(502, "<html>bad gateway</html>");
  EXPECT_EQ(Service().ComposeFlow(ctx_, {"t", {}}).hints(), core::Hints{kConnectionHint});
}

// Every operation that decodes JSON, with its refusal hint.
struct Operation {
  const char* name;
  std::function<core::Status(const ApiService&, const core::Context&)> call;
  const char* refusal_hint;
};

// ComposeFlow is left out because its body is never decoded; each call uses empty inputs, so only
// the reply decides the outcome.
std::vector<Operation> JsonOperations() {
  return {
      {"Login", [](const ApiService& s, const core::Context& c) { return s.Login(c, {}).status(); },
       "Please check the namespace, email, and password"},
      {"GetPublicFlows", [](const ApiService& s, const core::Context& c) { return s.GetPublicFlows(c, {}).status(); },
       "Please check the error message and try again"},
      {"GetPublicFlow", [](const ApiService& s, const core::Context& c) { return s.GetPublicFlow(c, "x").status(); },
       "Please check the flow id and try again"},
      {"GetPrivateFlows",
       [](const ApiService& s, const core::Context& c) { return s.GetPrivateFlows(c, "t", {}).status(); },
       "Please check the error message and try again"},
      {"GetPrivateFlow",
       [](const ApiService& s, const core::Context& c) { return s.GetPrivateFlow(c, "t", "x").status(); },
       "Please check the flow id and try again"},
  };
}

// An empty 204 and an empty object succeed; empty, blank, non-JSON, doubled or array bodies and
// mistyped members are failed exchanges, as is a 404 without an error object. An error object's
// message is prefixed with its status code, a lone statusMessage stands alone, and neither gives
// "Unknown error", as does an empty 302.
TEST_F(TembraTest, RepliesAreJudgedAlikeByEveryJsonOperation) {
  // Matched by address, not by text, when the expected hint is chosen, and then replaced by the
  // operation's own refusal hint.
  const char* kRefusal = "";  // stands for the operation's own hint
  const struct {
    int status;
    std::string body;
    std::string error;  // empty: success, or only the hint is checked
    const char* hint;   // nullptr: success
  } cases[] = {
      {204, "", "", nullptr},
      {200, "{}", "", nullptr},
      {200, "", "", kConnectionHint},
      {200, "   ", "", kConnectionHint},
      {200, "not json", "", kConnectionHint},
      {200, "{} {}", "", kConnectionHint},
      {200, "[]", "", kConnectionHint},
      {200, R"({"totals": "many", "token": 5, "id": 5})", "", kConnectionHint},
      {404, "", "", kConnectionHint},
      {404, "<html>not found</html>", "", kConnectionHint},
      {404, "[]", "", kConnectionHint},
      {404, R"({"statusCode": 404, "statusMessage": "Not Found", "message": "flow not found"})", "404 flow not found",
       kRefusal},
      {403, R"({"statusMessage": "Forbidden"})", "Forbidden", kRefusal},
      {500, "{}", "Unknown error", kRefusal},
      {302, "", "Unknown error", kRefusal},
  };
  for (const auto& op : JsonOperations()) {
    for (const auto& c : cases) {
      AnswerAll(c.status, c.body);
      // The trace is added after the call, so it labels the expectations that follow with the
      // operation and the reply.
      const core::Status status = op.call(Service(), ctx_);
      SCOPED_TRACE(::testing::Message() << op.name << " " << c.status << " " << c.body);
      if (c.hint == nullptr) {
        EXPECT_TRUE(status.ok()) << status.error();
        continue;
      }
      EXPECT_EQ(status.hints(), core::Hints{c.hint == kRefusal ? op.refusal_hint : c.hint});
      if (!c.error.empty()) {
        EXPECT_EQ(status.error(), c.error);
      }
    }
  }
}

TEST_F(TembraTest, FlowsThatDoNotDecodeAreFailedExchanges) {
  // `variables` is a JSON document inside a string; an object there is not.
  const ordered_json variables_as_object = {{"id", "tembra@bob@bad"}, {"variables", {{"PORT", {{"value", 80}}}}}};
  platform_.AddPublicFlow(variables_as_object);
  auto flow = Service().GetPublicFlow(ctx_, "tembra@bob@bad");
  EXPECT_EQ(flow.hints(), core::Hints{kConnectionHint});
  // The decode error names the offending member.
  EXPECT_NE(flow.error().find("variables"), std::string::npos) << flow.error();

  // Each bad record breaks one rule: a time that is not a timestamp, tags as text or holding a
  // number, properties as text, or a numeric name.
  for (const json& bad : {json{{"createdAt", "yesterday"}}, json{{"tags", "web"}}, json{{"tags", {1}}},
                          json{{"properties", "none"}}, json{{"name", 5}}}) {
    AnswerAll(200, bad.dump());
    EXPECT_EQ(Service().GetPublicFlow(ctx_, "x").hints(), core::Hints{kConnectionHint}) << bad.dump();
    // One bad entry fails the whole page.
    AnswerAll(200, json{{"totals", 2}, {"list", {json::object(), bad}}}.dump());
    // The empty object before the bad entry is itself a valid flow.
    EXPECT_EQ(Service().GetPublicFlows(ctx_, {}).hints(), core::Hints{kConnectionHint}) << bad.dump();
  }
  // Login fails when user is not an object or holds a mistyped member; in the last record the null
  // token alone would be accepted.
  for (const json& bad :
       {json{{"user", "u1"}}, json{{"user", {{"verified", "yes"}}}}, json{{"token", nullptr}, {"user", {{"id", 1}}}}}) {
    AnswerAll(200, bad.dump());
    EXPECT_EQ(Service().Login(ctx_, {}).hints(), core::Hints{kConnectionHint}) << bad.dump();
  }
  // 2^63 is one past the largest int64, so totals does not fit and the page fails.
  AnswerAll(200, R"({"totals": 9223372036854775808})");
  EXPECT_EQ(Service().GetPrivateFlows(ctx_, "t", {}).hints(), core::Hints{kConnectionHint});
}

// "/", "?", "#", "%", spaces and line breaks are escaped, and "." and ".." are escaped whole so
// they are not taken as dot segments, while "@", "=" and ":" stay. Escaping "%" keeps an escape
// already in the identifier from being read twice.
TEST_F(TembraTest, IdentifiersStayOneSegment) {
  const struct {
    std::string id;
    std::string segment;
  } cases[] = {
      {"acme@bob@demo", "acme@bob@demo"},
      {"a/b", "a%2Fb"},
      {"x?y=1", "x%3Fy=1"},
      {"x#y", "x%23y"},
      {"..", "%2E%2E"},
      {".", "%2E"},
      {"../../auth/login", "..%2F..%2Fauth%2Flogin"},
      {"a b%2F", "a%20b%252F"},
      {"\r\nX: y", "%0D%0AX:%20y"},
  };
  for (const auto& c : cases) {
    (void)Service().GetPublicFlow(ctx_, c.id);
    EXPECT_EQ(LastRequest().target, "/api/flows/" + c.segment + "/") << c.id;
    // The fake's decoded path gives back the identifier exactly, so escaping loses nothing.
    EXPECT_EQ(LastRequest().path, "/api/flows/" + c.id + "/") << c.id;
    (void)Service().GetPrivateFlow(ctx_, "tok-1", c.id);
    EXPECT_EQ(LastRequest().target, "/api/_/flows/" + c.segment + "/") << c.id;
  }

  // The platform receives the whole identifier, whatever it holds.
  platform_.AddPublicFlow(fake::FlowPlatform::MakeFlow({.id = "odd/../id?#", .name = "Odd"}));
  auto odd = Service().GetPublicFlow(ctx_, "odd/../id?#");
  ASSERT_TRUE(odd.ok()) << odd.error();
  EXPECT_EQ(odd->Name, "Odd");
}

TEST_F(TembraTest, ExchangesThatFailGiveTheConnectionHint) {
  // A refused port, a non-http scheme and a text that is not a URL all fail with the connection
  // hint, for decoding operations and for ComposeFlow alike.
  for (const char* base : {"http://127.0.0.1:1/api", "ftp://example.com/api", "not a url"}) {
    auto flows = ApiService(base).GetPublicFlows(ctx_, {});
    EXPECT_EQ(flows.hints(), core::Hints{kConnectionHint}) << base;
    EXPECT_EQ(ApiService(base).ComposeFlow(ctx_, {}).hints(), core::Hints{kConnectionHint}) << base;
  }

  // A platform that is down fails every operation the same way; the reset afterwards lets the
  // delay check reach the fake.
  platform_.SetDown(true);
  for (const auto& op : JsonOperations()) {
    EXPECT_EQ(op.call(Service(), ctx_).hints(), core::Hints{kConnectionHint}) << op.name;
  }
  EXPECT_EQ(Service().ComposeFlow(ctx_, {}).hints(), core::Hints{kConnectionHint});
  platform_.SetDown(false);

  // The 30 s delay outlasts the 200 ms context, so the end of the context is what stops the
  // exchange.
  platform_.SetDelay(std::chrono::seconds(30));
  core::Context ctx = core::Context::Background().WithTimeout(std::chrono::milliseconds(200));
  auto composed = Service().ComposeFlow(ctx, {"t", {}});
  EXPECT_EQ(composed.error(), "context deadline exceeded");
  EXPECT_EQ(composed.hints(), core::Hints{kConnectionHint});
}

// --- ReadVariables ---------------------------------------------------------

std::string ValueOf(const std::string& member) {
  const auto variables = ReadVariables(R"({"V": {"value": )" + member + "}}");
  EXPECT_EQ(variables.size(), 1u) << member;
  return variables.empty() ? "<none>" : variables[0].Value;
}

// Strings are unescaped, and integers keep their digits at any length, beyond 64 bits too. Other
// numbers get their shortest plain decimal, so 1.50 gives 1.5 and 1E+21 gives all 22 digits. Null
// gives empty text, and objects and arrays are compacted with their numbers left as written.
TEST(ReadVariablesTest, MembersReadAsText) {
  const struct {
    std::string json;
    std::string text;
  } cases[] = {
      {R"("localhost")", "localhost"},
      {R"("")", ""},
      {R"("a\"b\\c\u00e9\n")", "a\"b\\c\xc3\xa9\n"},
      {"8080", "8080"},
      {"-12", "-12"},
      {"0", "0"},
      {"9223372036854775807", "9223372036854775807"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"18446744073709551615", "18446744073709551615"},
      {"18446744073709551616", "18446744073709551616"},
      {"-123456789012345678901234567890", "-123456789012345678901234567890"},
      {"1.5", "1.5"},
      {"1.50", "1.5"},
      {"-0.25", "-0.25"},
      {"0.1", "0.1"},
      {"1.0", "1"},
      {"1e3", "1000"},
      {"1E+21", "1000000000000000000000"},
      {"2.5e-3", "0.0025"},
      {"123456789.125", "123456789.125"},
      {"true", "true"},
      {"false", "false"},
      {"null", ""},
      {"{}", "{}"},
      {"[]", "[]"},
      {R"({ "a" : 1 , "b" : [ true , null , "x" ] })", R"({"a":1,"b":[true,null,"x"]})"},
      {R"({"z": {"y": {}}, "a": [[], [1.50, 1e3, 12345678901234567890123]]})",
       R"({"z":{"y":{}},"a":[[],[1.50,1e3,12345678901234567890123]]})"},
      {R"(["q\"uote", {"k": "v\u0001"}])", R"(["q\"uote",{"k":"v\u0001"}])"},
  };
  for (const auto& c : cases) EXPECT_EQ(ValueOf(c.json), c.text) << c.json;
}

TEST(ReadVariablesTest, KeepsDocumentOrderAndReadsThreeMembers) {
  // Order follows the document, not the names; members other than label, hint and value, and a
  // label nested deeper, are ignored, and a numeric hint reads as its digits.
  const auto variables = ReadVariables(R"({
    "ZETA": {"label": "Zeta", "hint": "last letter", "value": "z", "type": "text"},
    "ALPHA": {"value": 1},
    "MID": {"label": null, "hint": 7, "other": {"label": "not this"}}
  })");
  ASSERT_EQ(variables.size(), 3u);
  EXPECT_EQ(variables[0].Name, "ZETA");
  EXPECT_EQ(variables[0].Label, "Zeta");
  EXPECT_EQ(variables[0].Hint, "last letter");
  EXPECT_EQ(variables[0].Value, "z");
  EXPECT_EQ(variables[1].Name, "ALPHA");
  EXPECT_EQ(variables[1].Label, "");
  EXPECT_EQ(variables[1].Value, "1");
  EXPECT_EQ(variables[2].Name, "MID");
  EXPECT_EQ(variables[2].Label, "");
  EXPECT_EQ(variables[2].Hint, "7");
  EXPECT_EQ(variables[2].Value, "");
}

// An array, a number, null or a string as a description gives three empty texts, even an array
// that holds an object with a label.
TEST(ReadVariablesTest, DescriptionsThatAreNotObjectsGiveEmptyTexts) {
  // The members of one description never leak into the next.
  const auto variables =
      ReadVariables(R"({"A": {"label": "a"}, "B": [{"label": "b"}, "c"], "C": 5, "D": null, "E": "text", "F": {}})");
  ASSERT_EQ(variables.size(), 6u);
  EXPECT_EQ(variables[0].Label, "a");
  for (std::size_t i = 1; i < variables.size(); ++i) {
    EXPECT_EQ(variables[i].Label + variables[i].Hint + variables[i].Value, "") << variables[i].Name;
  }
}

TEST(ReadVariablesTest, ANameGivenTwiceKeepsItsPlaceAndItsLastDescription) {
  // The second description of A replaces the first entirely, so its label and value are empty, yet
  // A stays ahead of B.
  const auto variables = ReadVariables(R"({"A": {"label": "one", "value": 1}, "B": {}, "A": {"hint": "two"}})");
  ASSERT_EQ(variables.size(), 2u);
  EXPECT_EQ(variables[0].Name, "A");
  EXPECT_EQ(variables[0].Label, "");
  EXPECT_EQ(variables[0].Hint, "two");
  EXPECT_EQ(variables[0].Value, "");
  EXPECT_EQ(variables[1].Name, "B");
}

TEST(ReadVariablesTest, TextsThatAreNotAnObjectDeclareNothing) {
  // Empty or blank text, JSON of another type, a string holding an object, broken or trailing
  // syntax, single quotes and an invalid byte all declare nothing.
  for (const char* text : {"", "   ", "null", "[]", R"([{"A": {}}])", R"("{\"A\": {}}")", "42", "true", "not json",
                           R"({"A": {})", R"({"A": {}} {})", R"({"A": {}},)", "{'A': {}}", "{\"A\": \"\xff\"}"}) {
    EXPECT_TRUE(ReadVariables(text).empty()) << text;
  }
  // An empty object is valid JSON but declares no variables.
  EXPECT_TRUE(ReadVariables("{}").empty());
  // Whitespace around the object is allowed.
  EXPECT_EQ(ReadVariables(" \n{\"A\": {}}\n ").size(), 1u);
}

// The document is read as all outside JSON is: nested to the limit it is
// read whole, one level deeper it is not JSON and declares nothing.
TEST(ReadVariablesTest, NestingIsReadUpToTheLimit) {
  // The wrapper adds two levels, so kMaxJsonDepth - 2 inside it reaches the limit exactly and
  // kMaxJsonDepth - 1 goes one level past.
  const std::string at_limit = test::NestedJson(net::kMaxJsonDepth - 2);  // inside {"V": {"value": ...}}
  EXPECT_EQ(ValueOf(at_limit), at_limit);
  EXPECT_TRUE(ReadVariables(R"({"V": {"value": )" + test::NestedJson(net::kMaxJsonDepth - 1) + "}}").empty());
  // Very deep nesting, even left unclosed, gives an empty result rather than an error.
  EXPECT_TRUE(ReadVariables(R"({"A": )" + test::NestedJson(200000) + "}").empty());
  EXPECT_TRUE(ReadVariables(std::string(200000, '{')).empty());
}

}  // namespace
}  // namespace tembra
