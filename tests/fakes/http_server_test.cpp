/*
 * Checks that the fake HTTP server's request record keeps only the newest entries up to its limit,
 * that a limit of 0 empties it and keeps it empty, and that its observer hears of every request,
 * including one refused while down.
 */
#include "fakes/http_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include "net/http_client.h"

namespace fake {
namespace {

TEST(HttpServerTest, KeepsABoundedRecordAndTellsItsObserver) {
  auto server = HttpServer::ListenTcp();
  server->Handle("GET", "/ok/", [](const HttpRequest&, ResponseWriter& w) { w.Send(200, "ok"); });
  std::mutex mu;
  std::vector<std::string> seen;
  server->SetObserver([&](const HttpRequest& request, int status) {
    std::lock_guard lock(mu);
    seen.push_back(request.path + " " + std::to_string(status));
  });
  auto client = net::Client::Make({.base_url = server->url()});
  ASSERT_TRUE(client.ok());
  // /a/ and /b/ have no handler, so they answer 404; with a limit of 2 the first /ok/ drops out.
  server->SetRecordLimit(2);
  for (const char* path : {"/ok/", "/a/", "/b/"})
    ASSERT_TRUE(client->Do(core::Context::Background(), {.path = path}).ok());
  const auto kept = server->Requests();
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].path, "/a/");
  EXPECT_EQ(kept[1].path, "/b/");

  server->SetRecordLimit(0);
  EXPECT_TRUE(server->Requests().empty());
  ASSERT_TRUE(client->Do(core::Context::Background(), {.path = "/ok/"}).ok());
  EXPECT_TRUE(server->Requests().empty());

  server->SetDown(true);
  EXPECT_FALSE(client->Do(core::Context::Background(), {.path = "/ok/"}).ok());
  server->Stop();
  // Each connection's thread tells once it answered: the order of the calls
  // is not the order of the requests.
  std::lock_guard lock(mu);
  std::sort(seen.begin(), seen.end());
  // "/ok/ 0" is the request made while down, reported with status 0.
  EXPECT_EQ(seen, (std::vector<std::string>{"/a/ 404", "/b/ 404", "/ok/ 0", "/ok/ 200", "/ok/ 200"}));
}

}  // namespace
}  // namespace fake
