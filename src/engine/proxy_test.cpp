/*
 * Tests ProxyService against a fake engine whose API and proxy both listen on free ports. SetUp
 * creates project demo with one container and marks it running, because the fake proxy refuses a
 * stopped container with 409. LastRequest reads the proxy's own request log, which is kept apart
 * from the API's. The cases cover the JSON body, escaping of the target and the local refusal of
 * an empty one. They also cover lenient decoding of answers, the error-to-hint mapping shared with
 * the engine API, and failures with no proxy or a cancelled context.
 */
#include "engine/proxy.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "engine/messages.h"
#include "fakes/engine.h"

namespace service {
namespace {

using namespace std::chrono_literals;

constexpr char kSecret[] = "engine-secret";

class ProxyServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine_ = fake::Engine::Start({.api_port = 0, .proxy_port = 0, .secret = kSecret});
    auto created = engine_->AddProject("name: demo\nservices:\n  app:\n    image: a:1\n");
    id_ = std::get<fake::Engine::Project>(created).containers.at(0);
    // The fake proxy opens sessions only for running containers.
    engine_->SetContainerStatus(id_, "running");
  }

  ProxyService Proxy(const std::string& secret = kSecret) const {
    // The trailing slash checks that the client joins it with the path without doubling it.
    return MakeProxyService(secret, {.url = engine_->proxy_url() + "/"});
  }

  fake::HttpRequest LastRequest() const {
    const auto requests = engine_->ProxyRequests();
    return requests.empty() ? fake::HttpRequest{} : requests.back();
  }

  std::unique_ptr<fake::Engine> engine_;
  std::string id_;
  core::Context ctx_ = core::Context::Background();
};

TEST_F(ProxyServiceTest, TheProductDefaults) {
  const ProxyServiceOptions defaults;
  EXPECT_EQ(defaults.url, "http://localhost");
  EXPECT_EQ(defaults.request_limit, 120s);
}

TEST_F(ProxyServiceTest, OpensASessionForAContainer) {
  const AddSessionInput input{.Environments = {{"TMB_PROXY_TOOLBAR", "false"}}, .Secrets = {{"user", "u-secret"}}};
  auto output = Proxy().AddSession(ctx_, id_, input);
  ASSERT_TRUE(output.ok()) << output.error();
  EXPECT_FALSE(output->Target.empty());
  EXPECT_FALSE(output->Secret.empty());
  EXPECT_EQ(output->Payload.at("project-name"), "demo");
  EXPECT_EQ(output->Payload.at("container-name"), "demo-app-1");

  const fake::HttpRequest request = LastRequest();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/poroxies/" + id_ + "/");
  EXPECT_EQ(request.Header("content-type"), "application/json; charset=utf-8");
  EXPECT_EQ(request.Header("x-secret-key"), kSecret);
  // The body is compact JSON with the keys in sorted order.
  EXPECT_EQ(request.body, R"({"environments":{"TMB_PROXY_TOOLBAR":"false"},"secrets":{"user":"u-secret"}})");
}

TEST_F(ProxyServiceTest, EmptyMapsAreSentAsEmptyObjects) {
  ASSERT_TRUE(Proxy().AddSession(ctx_, id_, {}).ok());
  EXPECT_EQ(LastRequest().body, R"({"environments":{},"secrets":{}})");
}

TEST_F(ProxyServiceTest, TheTargetIsEscapedAsOnePathSegment) {
  // The pattern captures one segment, and the fake records that capture in params.
  engine_->SetProxyReply("/poroxies/([^/]+)/", {.status = 200, .body = R"({"target":"t","secret":"s"})"});
  const struct {
    std::string target;
    std::string segment;
  } cases[] = {{"a/b", "a%2Fb"}, {"..", "%2E%2E"}, {"../../redirect", "..%2F..%2Fredirect"}, {"x?y#z", "x%3Fy%23z"}};
  for (const auto& c : cases) {
    ASSERT_TRUE(Proxy().AddSession(ctx_, c.target, {}).ok()) << c.target;
    EXPECT_EQ(LastRequest().target, "/poroxies/" + c.segment + "/");
    // The fake decodes the segment back to the original target, so escaping loses nothing.
    EXPECT_EQ(LastRequest().params, std::vector<std::string>{c.target});
  }
  const auto before = engine_->ProxyRequests().size();
  // An empty target is refused with the check-error hint and sends nothing.
  auto empty = Proxy().AddSession(ctx_, "", {});
  EXPECT_EQ(empty.hints(), core::Hints{kCheckErrorHint});
  EXPECT_EQ(engine_->ProxyRequests().size(), before) << "nothing is sent for an empty target";
}

TEST_F(ProxyServiceTest, AnswersWithoutAPayloadGiveAnEmptyMap) {
  // The unknown member x is ignored, and the missing payload gives an empty map.
  engine_->SetProxyReply("/poroxies/([^/]+)/", {.status = 201, .body = R"({"target":"t","secret":"s","x":[1]})"});
  auto output = Proxy().AddSession(ctx_, id_, {});
  ASSERT_TRUE(output.ok()) << output.error();
  EXPECT_EQ(output->Target, "t");
  EXPECT_TRUE(output->Payload.empty());
  // operator[] inserts a key and yields an empty string, so no payload value is read here.
  EXPECT_TRUE(output->Payload["project-name"].empty());

  // A 204 gives a default output with an empty target.
  engine_->SetProxyReply("/poroxies/([^/]+)/", {.status = 204});
  auto no_content = Proxy().AddSession(ctx_, id_, {});
  ASSERT_TRUE(no_content.ok()) << no_content.error();
  EXPECT_TRUE(no_content->Target.empty());
}

TEST_F(ProxyServiceTest, JudgesAnswersLikeTheEngineApiWithItsOwnHint) {
  const struct {
    std::string label;
    fake::EngineReply reply;
    std::string error;  // empty: not checked
    std::string hint;
  } cases[] = {
      {"404 with an ApiError",
       {.status = 404, .body = R"({"statusCode":404,"message":"no such container"})"},
       "404 no such container",
       kCheckErrorHint},
      {"404 with an empty body", {.status = 404, .body = ""}, "", kProxyRunningHint},
      {"304", {.status = 304}, "Unknown error", kCheckErrorHint},
      {"200 that is not JSON", {.status = 200, .body = "<html>it works</html>"}, "", kProxyRunningHint},
      {"200 with a payload of numbers",
       {.status = 200, .body = R"({"payload":{"project-name":1}})"},
       "json: cannot unmarshal object into field AddSessionOutput.payload of type map of string",
       kProxyRunningHint},
  };
  for (const auto& c : cases) {
    engine_->SetProxyReply("/poroxies/([^/]+)/", c.reply);
    auto output = Proxy().AddSession(ctx_, id_, {});
    ASSERT_FALSE(output.ok()) << c.label;
    if (!c.error.empty()) {
      EXPECT_EQ(output.error(), c.error) << c.label;
    }
    EXPECT_EQ(output.hints(), core::Hints{c.hint}) << c.label;
  }
}

TEST_F(ProxyServiceTest, TheFakeProxyRefusesAWrongSecretAndAStoppedContainer) {
  auto refused = Proxy("wrong").AddSession(ctx_, id_, {});
  // The fake proxy refuses a wrong secret with an ApiError, so the failure is a refusal.
  EXPECT_EQ(refused.error(), "401 invalid secret");
  EXPECT_EQ(refused.hints(), core::Hints{kCheckErrorHint});
  // Pausing the container makes the fake proxy answer 409.
  engine_->SetContainerStatus(id_, "paused");
  auto stopped = Proxy().AddSession(ctx_, id_, {});
  EXPECT_NE(stopped.error().find("409"), std::string::npos) << stopped.error();
  EXPECT_EQ(stopped.hints(), core::Hints{kCheckErrorHint});
}

TEST_F(ProxyServiceTest, WithNoProxyItAsksForTheProxy) {
  // The URL is copied before the fake stops, so it names a port where nothing listens.
  const std::string url = engine_->proxy_url();
  engine_.reset();
  auto output = MakeProxyService(kSecret, {.url = url}).AddSession(ctx_, "c1", {});
  // The error names the method and the full request URL.
  EXPECT_NE(output.error().find("POST " + url + "/poroxies/c1/"), std::string::npos) << output.error();
  EXPECT_EQ(output.hints(), core::Hints{kProxyRunningHint});

  const core::Context canceled = ctx_.WithCancel();
  // Cancelled before the call; the failure still carries the proxy hint.
  canceled.Cancel();
  auto stopped = MakeProxyService(kSecret, {.url = url}).AddSession(canceled, "c1", {});
  EXPECT_EQ(stopped.error(), core::Context::kCanceled);
  EXPECT_EQ(stopped.hints(), core::Hints{kProxyRunningHint});
}

}  // namespace
}  // namespace service
