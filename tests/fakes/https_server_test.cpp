// What other tests rely on in the fake HTTPS host.
#include "fakes/https_server.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "net/http_client.h"
#include "support/test_support.h"

namespace fake {
namespace {

using namespace std::chrono_literals;

// A client that checks the server against the authority in ca_file, with a 30 s timeout.
net::Client ClientOf(const HttpsServer& server, const std::string& ca_file) {
  auto client = net::Client::Make({.base_url = server.url(), .timeout = 30s, .ca_file = ca_file});
  EXPECT_TRUE(client.ok()) << client.error();
  return std::move(client).value();
}

TEST(HttpsServerTest, WritesItsAuthorityWhereAskedAndServesADirectory) {
  test::TempDir dir;
  const std::string ca_file = dir / "ca.pem";
  // The file holds other text first, so the later check that it starts with a certificate shows
  // the server overwrote it.
  test::WriteFile(ca_file, "an older authority");
  test::WriteFile(dir / "secret", "outside the served folder");
  std::filesystem::create_directories(dir / "root/a");
  // Fourteen bytes with a NUL inside, so a body cut at the first NUL would be caught.
  test::WriteFile(dir / "root/a/file", std::string("bytes\0and more", 14));
  const core::Context ctx = core::Context::Background();
  {
    HttpsServer server({.ca_file = ca_file});
    EXPECT_EQ(server.ca_file(), ca_file);
    EXPECT_EQ(test::ReadFile(ca_file).rfind("-----BEGIN CERTIFICATE-----", 0), 0u);
    server.ServeDirectory(dir / "root");
    const net::Client client = ClientOf(server, ca_file);

    auto found = client.Do(ctx, {.path = "/a/file"});
    ASSERT_TRUE(found.ok()) << found.error();
    EXPECT_EQ(found->status, 200);
    EXPECT_EQ(found->body, std::string("bytes\0and more", 14));

    // A missing file, a directory, and ".." sent escaped so the client does not resolve it all
    // answer 404. The recorded path shows ".." reached the server, so the file outside the root
    // was asked for and refused.
    for (const std::string& path :
         {std::string("/a/missing"), std::string("/a"), "/" + net::EscapePathSegment("..") + "/secret"}) {
      auto missing = client.Do(ctx, {.path = path});
      ASSERT_TRUE(missing.ok()) << missing.error();
      EXPECT_EQ(missing->status, 404) << path;
      EXPECT_EQ(missing->body, "404: Not Found") << path;
    }

    EXPECT_EQ(server.http().Requests().back().path, "/../secret") << "the server was asked to step out";

    server.Script("/a/file", {.status = 503, .body = "scripted"});
    auto scripted = client.Do(ctx, {.path = "/a/file"});
    ASSERT_TRUE(scripted.ok()) << scripted.error();
    EXPECT_EQ(scripted->status, 503);
    EXPECT_EQ(scripted->body, "scripted");
    // Five requests: the found file, the three misses and the scripted reply.
    EXPECT_EQ(server.http().Requests().size(), 5u);
  }
  EXPECT_TRUE(std::filesystem::exists(ca_file)) << "a file it was given is left in place";

  std::string own_ca;
  {
    HttpsServer server;
    own_ca = server.ca_file();
    EXPECT_TRUE(std::filesystem::exists(own_ca));
  }
  EXPECT_FALSE(std::filesystem::exists(own_ca)) << "its own temporary file goes with it";
}

TEST(HttpsServerTest, CannedRepliesKeepOrBreakTheirWordAsScripted) {
  HttpsServer server;
  const std::string body(100000, 'z');
  // Traced: the 100000 bytes arrive whole in 7000-byte pieces and also with no length. A length
  // one byte too long and a cut after 10 bytes both fail. A stall after 10 bytes ends through the
  // 300 ms timeout, checked with 50 ms of slack.
  server.Script("/whole", {.body = body, .piece_size = 7000, .piece_pause = 1ms});
  server.Script("/short", {.body = body, .announced_length = body.size() + 1});
  server.Script("/cut", {.body = body, .cut_after = 10});
  server.Script("/stall", {.body = body, .stall_after = 10});
  server.Script("/open-ended", {.body = body, .no_length = true});
  const net::Client client = ClientOf(server, server.ca_file());
  const core::Context ctx = core::Context::Background();

  for (const char* path : {"/whole", "/open-ended"}) {
    auto whole = client.Do(ctx, {.path = path});
    ASSERT_TRUE(whole.ok()) << path << ": " << whole.error();
    EXPECT_EQ(whole->body, body) << path;
  }
  for (const char* path : {"/short", "/cut"}) {
    EXPECT_FALSE(client.Do(ctx, {.path = path}).ok()) << path;
  }
  const auto start = std::chrono::steady_clock::now();
  auto stalled = client.Do(ctx, {.path = "/stall", .timeout = 300ms});
  EXPECT_FALSE(stalled.ok());
  EXPECT_GE(std::chrono::steady_clock::now() - start, 250ms);
}

}  // namespace
}  // namespace fake
