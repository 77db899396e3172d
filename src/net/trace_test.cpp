/*
 * Checks that credentials never reach the debug trace. It tests the name checks and
 * RedactedHeaders directly, then sends one real POST through Client to a fake TCP server while a
 * test sink collects every line. The sink is removed before the lines are inspected, because it
 * refers to the test's locals.
 */
#include "net/trace.h"

#include <gtest/gtest.h>

#include <mutex>
#include <nlohmann/json.hpp>
#include <vector>

#include "fakes/http_server.h"
#include "support/test_support.h"

namespace net {
namespace {

TEST(TraceTest, SecretsAreNeverTraced) {
  for (const char* name :
       {"X-SECRET-KEY", "x-secret-key", "TOKEN", "Authorization", "X-Registry-Auth", "user_secret", "password"}) {
    EXPECT_TRUE(IsSecretHeader(name)) << name;
  }
  EXPECT_FALSE(IsSecretHeader("User-Agent"));
  // An empty secret value is still masked, because masking depends on the header name alone.
  EXPECT_EQ(RedactedHeaders({{"User-Agent", "Korvan-CLI/1.0.0"}, {"TOKEN", "t0k3n"}, {"X-SECRET-KEY", ""}}),
            "User-Agent: Korvan-CLI/1.0.0, TOKEN: ***, X-SECRET-KEY: ***");
}

TEST(TraceTest, OneLinePerExchangeWithoutSecrets) {
  std::mutex mu;
  std::vector<std::string> lines;
  // The mutex is needed because the sink may be called from any thread.
  SetTraceSink([&](std::string_view line) {
    std::lock_guard lock(mu);
    lines.emplace_back(line);
  });
  auto server = fake::HttpServer::ListenTcp();
  server->Handle("POST", "/api/auth/login/",
                 [](const fake::HttpRequest&, fake::ResponseWriter& w) { w.Send(200, R"({"token":"t0k3n"})"); });
  auto client = Client::Make({.base_url = server->url() + "/api", .headers = {{"X-SECRET-KEY", "s3cr3t"}}});
  ASSERT_TRUE(client.ok());
  Request request{.method = Method::kPost,
                  .path = "/auth/login/",
                  .query = {{"name", "demo"}, {"token", "t0k3n"}},
                  .headers = {{"TOKEN", "t0k3n"}}};
  request.SetJson(nlohmann::json{{"password", "pa55"}});
  ASSERT_TRUE(client->Do(core::Context::Background(), request).ok());
  SetTraceSink(nullptr);

  ASSERT_EQ(lines.size(), 1u);
  const std::string& line = lines[0];
  EXPECT_EQ(line.rfind("http: POST " + server->url() + "/api/auth/login/?name=demo&token=*** -> 200 (", 0), 0u) << line;
  // Byte counts of the bodies: {"password":"pa55"} is 19 bytes and {"token":"t0k3n"} is 17.
  EXPECT_NE(line.find("sent 19 B, received 17 B"), std::string::npos) << line;
  EXPECT_NE(line.find("[X-SECRET-KEY: ***, TOKEN: ***]"), std::string::npos) << line;
  for (const char* secret : {"s3cr3t", "t0k3n", "pa55"}) EXPECT_EQ(line.find(secret), std::string::npos) << secret;
}

}  // namespace
}  // namespace net
