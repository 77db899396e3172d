/*
 * Exercises the fake flow platform through the real HTTP client, so its answers are checked as the
 * tool would see them. The fixture makes one client for the fake's URL. Call builds a request,
 * attaches a JSON body only when one is given and returns the response; Ids pulls the id of each
 * entry in a page's list. Each test loads the shared data document or scripts the fake directly.
 * It then checks login, lookup, search and paging, token checks on the /_/ routes, template
 * composition, and the override, outage, delay and recording controls.
 */
#include "fakes/flow_platform.h"

#include <gtest/gtest.h>

#include <chrono>

#include "net/http_client.h"

namespace fake {
namespace {

using nlohmann::json;

// Behaviour of the fake that tests of the tool rely on, without the tool's
// client in between.
class FlowPlatformTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto client = net::Client::Make({.base_url = platform_.url()});
    ASSERT_TRUE(client.ok()) << client.error();
    client_ = std::make_unique<net::Client>(std::move(client).value());
  }

  net::Response Call(net::Method method, const std::string& path, net::Fields query = {}, net::Fields headers = {},
                     const json& body = nullptr) {
    net::Request request{.method = method, .path = path, .query = std::move(query), .headers = std::move(headers)};
    if (!body.is_null()) request.SetJson(body);
    auto response = client_->Do(core::Context::Background(), request);
    EXPECT_TRUE(response.ok()) << response.error();
    // A transport failure is recorded as a non-fatal failure and yields an empty Response, so the
    // caller's own checks fail instead of reading a missing value.
    return response.ok() ? response.value() : net::Response{};
  }

  std::vector<std::string> Ids(const net::Response& response) {
    std::vector<std::string> ids;
    const json page = json::parse(response.body);
    // at() throws when the body has no list or an entry has no id, and the exception fails the
    // test.
    for (const auto& flow : page.at("list")) ids.push_back(flow.at("id"));
    return ids;
  }

  FlowPlatform platform_;
  std::unique_ptr<net::Client> client_;
};

// One namespace with no users, a verified user with a token and an unverified one without, three
// public flows that differ in description, tags and the form of their variables, and three private
// flows owned by u1 and u2.
constexpr char kData[] = R"({
  "namespaces": ["empty"],
  "users": [
    {"id": "u1", "namespace": "acme", "email": "ann@example.com", "password": "pw", "token": "tok-1", "name": "Ann"},
    {"id": "u2", "namespace": "tembra", "email": "bob@example.com", "password": "pw2", "verified": false}
  ],
  "public_flows": [
    {"id": "tembra@bob@web", "name": "Web Server", "description": "nginx", "tags": ["web"],
     "template": "port: ${PORT}", "variables": {"PORT": {"label": "Port", "value": 80}, "A": {}}},
    {"id": "tembra@bob@db", "name": "Database", "description": "for the WEB", "tags": ["db"], "variables": "{}"},
    {"id": "tembra@ann@cache", "name": "Cache", "description": "redis", "tags": ["web", "db"]}
  ],
  "private_flows": [
    {"id": "u1@one", "userId": "u1", "name": "One", "state": "ACTIVE", "visibility": "PRIVATE"},
    {"id": "u1@two", "userId": "u1", "name": "Two", "state": "DRAFT"},
    {"id": "u2@three", "userId": "u2", "name": "Three"}
  ]
})";

TEST_F(FlowPlatformTest, LoadsADataFile) {
  ASSERT_TRUE(platform_.Load(kData).ok());

  auto login = Call(net::Method::kPost, "/auth/login/", {}, {},
                    {{"namespace", "acme"}, {"email", "ann@example.com"}, {"password", "pw"}});
  EXPECT_EQ(login.status, 200);
  EXPECT_EQ(json::parse(login.body), (json{{"token", "tok-1"},
                                           {"user",
                                            {{"id", "u1"},
                                             {"name", "Ann"},
                                             {"email", "ann@example.com"},
                                             {"role", "USER"},
                                             {"verified", true},
                                             {"namespace", "acme"}}}}));
  // A user without a token gets one made from the id.
  login = Call(net::Method::kPost, "/auth/login/", {}, {},
               {{"namespace", "tembra"}, {"email", "bob@example.com"}, {"password", "pw2"}});
  // The made token is the user's id after "token-".
  EXPECT_EQ(json::parse(login.body)["token"], "token-u2");
  EXPECT_EQ(json::parse(login.body)["user"]["verified"], false);
  // A declared namespace with nobody in it exists: the refusal is about the user.
  login = Call(net::Method::kPost, "/auth/login/", {}, {},
               {{"namespace", "empty"}, {"email", "ann@example.com"}, {"password", "pw"}});
  EXPECT_EQ(login.status, 401);

  // Variables written as an object are served as its JSON text, in order.
  auto web = Call(net::Method::kGet, "/flows/tembra@bob@web/");
  EXPECT_EQ(web.status, 200);
  // The expected text has PORT before A, which is document order, not sorted order.
  EXPECT_EQ(json::parse(web.body)["variables"], R"({"PORT":{"label":"Port","value":80},"A":{}})");
  // The db flow's variables are already a string in the data and come back unchanged.
  EXPECT_EQ(json::parse(Call(net::Method::kGet, "/flows/tembra@bob@db/").body)["variables"], "{}");

  auto mine = Call(net::Method::kGet, "/_/flows/", {}, {{"TOKEN", "tok-1"}});
  // Only u1's private flows, in the order the data lists them; u2's flow is left out.
  EXPECT_EQ(Ids(mine), (std::vector<std::string>{"u1@one", "u1@two"}));
}

TEST_F(FlowPlatformTest, ABadDataFileAddsNothing) {
  // Covers text that is not JSON, a top level that is not an object, a wrongly typed section, an
  // unexpected "flows" key, a non-string namespace, a user with only an id, and flows without an
  // id or an owner.
  for (const char* bad : {
           "",
           "[]",
           R"({"users": {}})",
           R"({"flows": []})",
           R"({"namespaces": [1]})",
           R"({"users": [{"id": "u9"}]})",
           R"({"public_flows": [{"name": "no id"}]})",
           R"({"public_flows": [{"id": "ok"}], "private_flows": [{"id": "no owner"}]})",
       }) {
    EXPECT_FALSE(platform_.Load(bad).ok()) << bad;
  }
  // The last document had a valid public flow "ok" before its faulty private flow, so its absence
  // shows a failed load keeps nothing.
  EXPECT_EQ(Call(net::Method::kGet, "/flows/ok/").status, 404);
  EXPECT_EQ(json::parse(Call(net::Method::kGet, "/flows/").body)["totals"], 0);
}

TEST_F(FlowPlatformTest, SearchesWithEveryFilterAndPages) {
  ASSERT_TRUE(platform_.Load(kData).ok());
  // Traced on kData: keyword matches without case and reaches descriptions and ids ("web" finds
  // the db flow through "for the WEB", "ann@" finds only the cache). Name matches only the name,
  // so "nginx" misses. A tag must equal a whole tag, so "d" finds none. Empty filters are ignored.
  // Totals counts every match before limit and offset, so offset 9 gives an empty list with totals
  // 3.
  const struct {
    net::Fields query;
    std::vector<std::string> ids;
    int totals;
  } cases[] = {
      {{}, {"tembra@bob@web", "tembra@bob@db", "tembra@ann@cache"}, 3},
      {{{"keyword", "web"}}, {"tembra@bob@web", "tembra@bob@db", "tembra@ann@cache"}, 3},
      {{{"keyword", "REDIS"}}, {"tembra@ann@cache"}, 1},
      {{{"keyword", "ann@"}}, {"tembra@ann@cache"}, 1},
      {{{"name", "server"}}, {"tembra@bob@web"}, 1},
      {{{"name", "nginx"}}, {}, 0},
      {{{"tag", "db"}}, {"tembra@bob@db", "tembra@ann@cache"}, 2},
      {{{"tag", "d"}}, {}, 0},
      {{{"keyword", ""}, {"name", ""}, {"tag", "web"}, {"limit", "1"}, {"offset", "0"}}, {"tembra@bob@web"}, 2},
      {{{"tag", "web"}, {"limit", "25"}, {"offset", "1"}}, {"tembra@ann@cache"}, 2},
      {{{"offset", "9"}}, {}, 3},
  };
  for (const auto& c : cases) {
    auto page = Call(net::Method::kGet, "/flows/", c.query);
    ASSERT_EQ(page.status, 200) << page.body;
    EXPECT_EQ(Ids(page), c.ids) << page.body;
    EXPECT_EQ(json::parse(page.body)["totals"], c.totals);
  }
  // A limit that is not a number and a negative offset are refused rather than ignored.
  EXPECT_EQ(Call(net::Method::kGet, "/flows/", {{"limit", "x"}}).status, 400);
  EXPECT_EQ(Call(net::Method::kGet, "/flows/", {{"offset", "-1"}}).status, 400);

  auto drafts = Call(net::Method::kGet, "/_/flows/", {{"state", "DRAFT"}}, {{"TOKEN", "tok-1"}});
  EXPECT_EQ(Ids(drafts), std::vector<std::string>{"u1@two"});
  // "o" matches both One and Two without case, but u1@two has no visibility field, so only u1@one
  // is left.
  auto hidden = Call(net::Method::kGet, "/_/flows/", {{"visibility", "PRIVATE"}, {"name", "o"}}, {{"TOKEN", "tok-1"}});
  EXPECT_EQ(Ids(hidden), std::vector<std::string>{"u1@one"});
}

TEST_F(FlowPlatformTest, PrivateRoutesNeedAToken) {
  ASSERT_TRUE(platform_.Load(kData).ok());
  // Missing, empty and unknown tokens, and a valid token under the wrong header, all get the same
  // 401 body on both routes.
  for (const net::Fields& headers : {net::Fields{}, net::Fields{{"TOKEN", ""}}, net::Fields{{"TOKEN", "tok-2"}},
                                     net::Fields{{"Authorization", "tok-1"}}}) {
    for (const char* path : {"/_/flows/", "/_/flows/u1@one/"}) {
      auto refused = Call(net::Method::kGet, path, {}, headers);
      EXPECT_EQ(refused.status, 401) << path;
      EXPECT_EQ(json::parse(refused.body),
                (json{{"statusCode", 401}, {"statusMessage", "Unauthorized"}, {"message", "invalid token"}}));
    }
  }
  // Header names are matched without regard to case; each user sees only
  // their own flows, and public flows are not among them.
  EXPECT_EQ(Call(net::Method::kGet, "/_/flows/u1@one/", {}, {{"token", "tok-1"}}).status, 200);
  // Another user's flow and a public flow answer 404 on the private route, and a private flow
  // answers 404 on the public one.
  EXPECT_EQ(Call(net::Method::kGet, "/_/flows/u2@three/", {}, {{"TOKEN", "tok-1"}}).status, 404);
  EXPECT_EQ(Call(net::Method::kGet, "/_/flows/tembra@bob@web/", {}, {{"TOKEN", "tok-1"}}).status, 404);
  EXPECT_EQ(Call(net::Method::kGet, "/flows/u1@one/").status, 404);
}

TEST_F(FlowPlatformTest, ComposeReplacesGivenVariablesOnly) {
  // Only the exact ${NAME} form is replaced, and values are not expanded again: B keeps "${A}", C
  // without a value stays, and "${ A}" and the unclosed "${A" are untouched. Null or missing
  // variables are accepted. A missing or non-string template, a non-string value, or variables
  // given as an array answer 400.
  const struct {
    json body;
    int status;
    std::string text;
  } cases[] = {
      {{{"template", "a: ${A}\nb: ${B}\nc: ${C}\n"}, {"variables", {{"A", "1"}, {"B", "${A}"}}}},
       200,
       "a: 1\nb: ${A}\nc: ${C}\n"},
      {{{"template", "${A}${A} ${ A} ${A"}, {"variables", {{"A", "x"}}}}, 200, "xx ${ A} ${A"},
      {{{"template", ""}, {"variables", nullptr}}, 200, ""},
      {{{"template", "plain"}}, 200, "plain"},
      {{{"variables", json::object()}}, 400, ""},
      {{{"template", 5}}, 400, ""},
      {{{"template", "t"}, {"variables", {{"A", 1}}}}, 400, ""},
      {{{"template", "t"}, {"variables", {"A"}}}, 400, ""},
  };
  for (const auto& c : cases) {
    auto reply = Call(net::Method::kPost, "/compose/", {}, {}, c.body);
    EXPECT_EQ(reply.status, c.status) << c.body;
    if (c.status == 200) {
      EXPECT_EQ(reply.body, c.text);
      // A composed template comes back as raw YAML text, while errors are JSON carrying the
      // status.
      EXPECT_EQ(reply.Header("Content-Type"), "text/yaml; charset=utf-8");
    } else {
      EXPECT_EQ(json::parse(reply.body)["statusCode"], c.status) << reply.body;
    }
  }
}

TEST_F(FlowPlatformTest, OverridesOutagesDelaysAndRecords) {
  platform_.Handle("GET", "/flows/", [](const HttpRequest&, ResponseWriter& w) { w.Send(503, "busy"); });
  EXPECT_EQ(Call(net::Method::kGet, "/flows/").body, "busy");
  EXPECT_EQ(Call(net::Method::kGet, "/elsewhere/").status, 404);

  platform_.SetDown(true);
  // The request sent while down fails in the client yet is still recorded, which is why GET
  // /flows/ counts three below.
  auto down = client_->Do(core::Context::Background(), {.path = "/flows/"});
  EXPECT_FALSE(down.ok());
  platform_.SetDown(false);

  platform_.SetDelay(std::chrono::milliseconds(300));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Call(net::Method::kGet, "/flows/").status, 503);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
  platform_.SetDelay(std::chrono::milliseconds(0));

  EXPECT_EQ(platform_.RequestsTo("GET", "/flows/").size(), 3u);
  EXPECT_EQ(platform_.RequestsTo("GET", "/elsewhere/").size(), 1u);
  EXPECT_EQ(platform_.Requests().size(), 4u);
  platform_.ClearRequests();
  EXPECT_TRUE(platform_.Requests().empty());
}

}  // namespace
}  // namespace fake
