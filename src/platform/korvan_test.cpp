/*
 * Tests the compute platform client against an in-process fake platform that records every request
 * it receives. Each test builds a fresh ApiService over the fake's URL and calls operations. It
 * then checks the decoded result, or the error and hints, together with the method, target,
 * headers and body the fake recorded. AnswerAll swaps every route for one canned reply, so the
 * client's judging of statuses and bodies can be driven case by case.
 */
#include "platform/korvan.h"

#include <gtest/gtest.h>

#include "fakes/compute_platform.h"

namespace korvan {
namespace {

using nlohmann::json;

class KorvanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform_.AddNamespace("ns-1", "ns-secret");
    platform_.AddUser("user-1", "user-secret");
    // The second type's pointer and CPU count are read back by the first test, so editing these
    // records changes its expectations.
    platform_.SetComputeTypes(json::array({
        {{"pointer", "t-small"}, {"provider", "SELF"}, {"cpu", 0}, {"memory", 8}, {"disk", 0}},
        {{"pointer", "t-big"}, {"provider", "SELF"}, {"cpu", 4}, {"memory", 0}},
    }));
  }

  // The doubled trailing slash must be trimmed by the client, or the recorded targets would not
  // start with a single "/api/".
  ApiService Service() { return ApiService(platform_.url() + "//"); }

  // An empty log fails the expectation, and the default request keeps back() from being called on
  // an empty vector.
  fake::HttpRequest LastRequest() {
    auto requests = platform_.server().Requests();
    EXPECT_FALSE(requests.empty());
    return requests.empty() ? fake::HttpRequest{} : requests.back();
  }

  // Replaces every route with one fixed answer.
  void AnswerAll(int status, const std::string& body) {
    for (const char* method : {"GET", "POST", "PUT", "DELETE"}) {
      // Status and body are captured by value because the handler runs long after AnswerAll has
      // returned.
      platform_.server().Handle(method, ".*", [status, body](const fake::HttpRequest&, fake::ResponseWriter& w) {
        w.Send(status, body, {{"Content-Type", "application/json"}});
      });
    }
  }

  fake::ComputePlatform platform_;
  const core::Context ctx_ = core::Context::Background();
};

TEST_F(KorvanTest, ComputeTypesSendsEveryFilterValueAndTheSecret) {
  // The provider is empty and limit and offset are zero, yet the expected target shows all five
  // values are still sent.
  auto types = Service().GetComputeTypes(ctx_, {"ns-1", "ns-secret"}, {"ACTIVE", "", "AMD64", 0, 0});
  ASSERT_TRUE(types.ok()) << types.error();
  ASSERT_EQ(types->List.size(), 2u);
  EXPECT_EQ(types->Total, 2);
  EXPECT_EQ(types->List[1].Pointer, "t-big");
  EXPECT_EQ(types->List[1].CPU, 4);
  const auto r = LastRequest();
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(r.target, "/api/namespaces/ns-1/compute/types/?state=ACTIVE&provider=&arch=AMD64&limit=0&offset=0");
  // The namespace secret travels only in X-SECRET-KEY; no Authorization header is added.
  EXPECT_EQ(r.Header("X-SECRET-KEY"), "ns-secret");
  EXPECT_EQ(r.Header("User-Agent"), "Korvan-CLI/1.0.0");
  EXPECT_FALSE(r.Header("Authorization").has_value());
}

TEST_F(KorvanTest, RefusalsCarryTheApiErrorAndTheOperationsHints) {
  // The error joins the status code and the platform's message, and the two hints name login and
  // the namespace credentials.
  auto types = Service().GetComputeTypes(ctx_, {"ns-1", "wrong"}, {});
  EXPECT_EQ(types.error(), "401 invalid secret key");
  EXPECT_EQ(types.hints(), (core::Hints{"Please try to login again", "Please check the namespace pointer and secret"}));

  // From here every route answers 500 with an error object, so each unit operation gets the same
  // error text while its hints differ.
  AnswerAll(500, R"({"statusCode": 500, "message": "boom"})");
  Scope unit{"u-1", "s"};
  // Each status is taken while the table is built, so every call runs against the 500 reply;
  // ReadyComputeUnit and TerminateComputeUnit add no hints.
  const struct {
    core::Status status;
    core::Hints hints;
  } cases[] = {
      {Service().CreateComputeUnit(ctx_, {"user-1", "x"}, {}).status(),
       {"Please try to login again", "Please check the compute unit name, type, disk, protocol, and IP"}},
      {Service().GetComputeUnit(ctx_, {"user-1", "x"}, unit).status(),
       {"Please try to login again", "Please check the compute unit pointer"}},
      {Service().ReadyComputeUnit(ctx_, unit).status(), {}},
      {Service().TerminateComputeUnit(ctx_, unit).status(), {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.status.error(), "500 boom");
    EXPECT_EQ(c.status.hints(), c.hints);
  }
}

// An empty 204 succeeds with an empty page. Missing, non-JSON or mistyped bodies under 200, 404
// and 418 give the connection hint. A 302 with no body and a 403 error object count as refusals
// with the namespace hints, and a lone statusMessage becomes the error without a status code.
TEST_F(KorvanTest, RepliesThatDoNotDecodeAreFailedExchanges) {
  const struct {
    int status;
    std::string body;
    std::string error;  // empty: only the hint is checked
    core::Hints hints;
  } cases[] = {
      {204, "", "", {}},
      {200, "", "", {"Please check the internet connection"}},
      {200, R"({"total": "many"})", "", {"Please check the internet connection"}},
      {404, "not json", "", {"Please check the internet connection"}},
      {418, "", "", {"Please check the internet connection"}},
      {302, "", "Unknown error", {"Please try to login again", "Please check the namespace pointer and secret"}},
      {403,
       R"({"statusMessage": "Forbidden"})",
       "Forbidden",
       {"Please try to login again", "Please check the namespace pointer and secret"}},
  };
  for (const auto& c : cases) {
    AnswerAll(c.status, c.body);
    auto types = Service().GetComputeTypes(ctx_, {"ns-1", "ns-secret"}, {});
    EXPECT_EQ(types.hints(), c.hints) << c.status << " " << c.body;
    if (c.status == 204) {
      EXPECT_TRUE(types.ok() && types->List.empty() && types->Total == 0);
    }
    if (!c.error.empty()) {
      EXPECT_EQ(types.error(), c.error);
    }
  }
}

TEST_F(KorvanTest, UnitRepliesAreDecodedStrictly) {
  // A null secrets member and a time with fractional seconds and an offset must both be accepted.
  const json good = {{"pointer", "u-1"},
                     {"disk", {{"size", 465}}},
                     {"created_at", "2026-12-16T10:00:00.5+01:00"},
                     {"type", {{"provider", "SELF"}}},
                     {"secrets", nullptr},
                     {"usage", 1}};
  AnswerAll(200, good.dump());
  Scope unit{"u-1", "s"};
  auto ok = Service().GetComputeUnit(ctx_, {"user-1", "user-secret"}, unit);
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_EQ(ok->Disk.Size, 465);
  EXPECT_EQ(ok->Type.Provider, "SELF");

  // Each bad record breaks one rule: a time that is not a timestamp, a disk size of 2^32 that does
  // not fit, a type given as text instead of an object, or an array in place of the record.
  for (const json& bad : {json{{"created_at", "yesterday"}}, json{{"disk", {{"size", 4294967296}}}},
                          json{{"type", "SELF"}}, json::array()}) {
    AnswerAll(200, bad.dump());
    auto unit_reply = Service().GetComputeUnit(ctx_, {"user-1", "user-secret"}, unit);
    EXPECT_EQ(unit_reply.hints(), core::Hints{"Please check the internet connection"}) << bad.dump();
  }
}

// The input lists name, type, disk, protocol, IP, extensions and secret; each must reach the body
// under its own key, with the extensions list kept whole, empty entry included.
TEST_F(KorvanTest, RegistrationSendsTheSevenKeysAsJson) {
  auto unit = Service().CreateComputeUnit(ctx_, {"user-1", "user-secret"},
                                          {"build box", "t-big", 465, "HTTPS", "AUTO", {"proxy", ""}, "self.abc"});
  ASSERT_TRUE(unit.ok()) << unit.error();
  // An IP of AUTO is answered by the fake with its own address constant, which the decoded unit
  // must carry.
  EXPECT_EQ(unit->IP, fake::ComputePlatform::kAutoAddress);
  const auto r = LastRequest();
  EXPECT_EQ(r.target, "/api/users/user-1/compute/units/");
  EXPECT_EQ(r.Header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(json::parse(r.body), (json{{"name", "build box"},
                                       {"type", "t-big"},
                                       {"disk", 465},
                                       {"protocol", "HTTPS"},
                                       {"ip", "AUTO"},
                                       {"extensions", {"proxy", ""}},
                                       {"secret", "self.abc"}}));
}

// An empty scope secret makes GetComputeUnit first ask the user route for the unit's secret, using
// the user's secret. It then queries the unit with the secret it got and writes that secret back
// into the caller's Scope.
TEST_F(KorvanTest, UnitSecretIsFetchedFirstWhenMissing) {
  platform_.AddUnit({{"pointer", "u-1"}, {"state", "ACTIVE"}}, "unit-secret");
  Scope unit{"u-1", ""};
  auto got = Service().GetComputeUnit(ctx_, {"user-1", "user-secret"}, unit);
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(unit.Secret, "unit-secret");
  auto requests = platform_.server().Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/api/users/user-1/compute/units/u-1/secret/");
  EXPECT_EQ(requests[0].Header("X-SECRET-KEY"), "user-secret");
  EXPECT_EQ(requests[1].Header("X-SECRET-KEY"), "unit-secret");

  // With a secret in hand there is no fetch.
  platform_.server().ClearRequests();
  // The scope now holds the fetched secret, so this call makes a single request.
  ASSERT_TRUE(Service().GetComputeUnit(ctx_, {"user-1", "user-secret"}, unit).ok());
  EXPECT_EQ(platform_.server().Requests().size(), 1u);

  // A refused fetch stops there, with its own hint only.
  Scope other{"u-1", ""};
  // The wrong user secret stops the fetch before the unit is queried, so the unit pointer hint
  // never appears.
  auto refused = Service().GetComputeUnit(ctx_, {"user-1", "wrong"}, other);
  EXPECT_EQ(refused.hints(), core::Hints{"Please try to login again"});
}

TEST_F(KorvanTest, SecretReplyFillsOnlyWhatItCarries) {
  // Both routes name u-2 instead of the requested u-1, to show that the fetch reply overwrites the
  // scope's pointer.
  platform_.server().Handle("GET", "/api/users/.*/secret/", [](const fake::HttpRequest&, fake::ResponseWriter& w) {
    w.SendJson(200, {{"pointer", "u-2"}});
  });
  platform_.server().Handle("GET", "/api/compute/units/([^/]+)/",
                            [](const fake::HttpRequest&, fake::ResponseWriter& w) {
                              w.SendJson(200, {{"pointer", "u-2"}});
                            });
  Scope unit{"u-1", ""};
  ASSERT_TRUE(Service().GetComputeUnit(ctx_, {"user-1", "user-secret"}, unit).ok());
  EXPECT_EQ(unit.Pointer, "u-2");
  // The fetch reply carried no secret, so the scope's secret stays empty and the unit request
  // still sends the header with an empty value.
  EXPECT_EQ(unit.Secret, "");
  const auto r = LastRequest();
  EXPECT_EQ(r.target, "/api/compute/units/u-2/");
  EXPECT_EQ(r.Header("X-SECRET-KEY"), "") << "sent, empty";
}

TEST_F(KorvanTest, PointersCannotChangeThePath) {
  // Slashes, dots and the question mark must be escaped into one path segment; no unit of that
  // name exists, so the call fails.
  Scope unit{"../../namespaces/x?y", "s"};
  auto ready = Service().ReadyComputeUnit(ctx_, unit);
  EXPECT_EQ(LastRequest().target, "/api/compute/units/..%2F..%2Fnamespaces%2Fx%3Fy/ready/");
  EXPECT_FALSE(ready.ok());
}

TEST_F(KorvanTest, ExchangesThatFailGiveTheConnectionHint) {
  // Port 1 on loopback has no listener here, so the exchange fails before any reply.
  ApiService nowhere("http://127.0.0.1:1/api");
  auto types = nowhere.GetComputeTypes(ctx_, {"ns-1", "s"}, {});
  EXPECT_EQ(types.hints(), core::Hints{"Please check the internet connection"});

  // The DELETE handler stalls far past the 200 ms deadline, so the context ends the exchange and
  // its error text comes back with the connection hint.
  platform_.server().Handle(
      "DELETE", ".*", [](const fake::HttpRequest&, fake::ResponseWriter& w) { w.Sleep(std::chrono::seconds(30)); });
  core::Context ctx = core::Context::Background().WithTimeout(std::chrono::milliseconds(200));
  auto terminated = Service().TerminateComputeUnit(ctx, {"u-1", "s"});
  EXPECT_EQ(terminated.error(), "context deadline exceeded");
  EXPECT_EQ(terminated.hints(), core::Hints{"Please check the internet connection"});
}

}  // namespace
}  // namespace korvan
