// The HTTP client over TLS against a local HTTPS server with its own
// certificate authority: trust, protocol offer, connection limit, and the
// head of a streamed answer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "fakes/https_server.h"
#include "net/http_client.h"

namespace net {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Fixture for a local HTTPS server whose certificate is signed by its own authority; each test
// starts with a fresh server.
class HttpsClientTest : public ::testing::Test {
 protected:
  // Fills in the server's URL and authority file only where the options leave them empty, so a
  // test can still aim at another address or trust another authority.
  Client MakeClient(ClientOptions options = {}) {
    if (options.base_url.empty()) options.base_url = server_.url();
    if (options.ca_file.empty()) options.ca_file = server_.ca_file();
    auto client = Client::Make(std::move(options));
    EXPECT_TRUE(client.ok()) << client.error();
    return std::move(client).value();
  }

  fake::HttpsServer server_;
  core::Context ctx_ = core::Context::Background();
};

TEST_F(HttpsClientTest, TrustsOnlyTheGivenAuthorityAndOffersHttp2WhenAsked) {
  server_.Script("/file", {.body = "content"});
  auto plain = MakeClient().Do(ctx_, {.path = "/file"});
  ASSERT_TRUE(plain.ok()) << plain.error();
  EXPECT_EQ(plain->body, "content");

  auto preferring = MakeClient({.prefer_http2 = true}).Do(ctx_, {.path = "/file"});
  ASSERT_TRUE(preferring.ok()) << preferring.error();
  ASSERT_FALSE(server_.OfferedProtocols().empty());
  // The last TLS hello from the client offered h2 ahead of http/1.1, the offer prefer_http2 asks
  // for.
  EXPECT_THAT(server_.OfferedProtocols().back(), ElementsAre("h2", "http/1.1"));

  // A second server with its own authority: a client trusting only that authority must reject the
  // certificate server_ presents.
  fake::HttpsServer stranger;
  auto refused = MakeClient({.ca_file = stranger.ca_file()}).Do(ctx_, {.path = "/file"});
  ASSERT_FALSE(refused.ok());
  EXPECT_THAT(refused.error(), HasSubstr("certificate")) << refused.error();
  // The two requests are the plain one and the h2-preferring one; the third failed in the
  // handshake, before any HTTP was sent.
  EXPECT_EQ(server_.http().Requests().size(), 2u) << "the refused request never reached the server";
}

TEST_F(HttpsClientTest, TheHeadSinkLearnsTheAnnouncedLengthBeforeTheFirstPiece) {
  // 10000 bytes sent as ten 1000-byte pieces with a 1 ms pause between them, so the head reaches
  // the client while most of the body is still to come.
  server_.Script("/announced", {.body = std::string(10000, 'a'), .piece_size = 1000, .piece_pause = 1ms});
  // Sent without a length, so the head sink must receive std::nullopt.
  server_.Script("/unannounced", {.body = "abc", .no_length = true});
  server_.Script("/refused", {.status = 404, .body = "404: Not Found"});
  Client client = MakeClient();
  struct Case {
    std::string path;
    std::optional<std::uint64_t> announced;
    bool head_seen;
  } cases[] = {{"/announced", 10000, true}, {"/unannounced", std::nullopt, true}, {"/refused", std::nullopt, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::vector<std::string> events;
    std::optional<std::uint64_t> announced;
    StreamResult result = client.Stream(
        ctx_, {.path = c.path},
        [&](const Response& head, std::optional<std::uint64_t> length) {
          events.push_back("head " + std::to_string(head.status));
          announced = length;
          return core::Status();
        },
        [&](std::string_view) {
          events.emplace_back("piece");
          return core::Status();
        });
    // Even the 404 case succeeds: a refusal the server answers is not a transport failure.
    ASSERT_TRUE(result.status.ok()) << result.status.error();
    EXPECT_EQ(announced, c.announced);
    if (c.head_seen) {
      ASSERT_GE(events.size(), 2u);
      EXPECT_EQ(events.front(), "head 200");
      // The head sink runs exactly once and before any piece; at least one piece follows it.
      EXPECT_EQ(std::count(events.begin(), events.end(), "head 200"), 1);
    } else {
      EXPECT_TRUE(events.empty()) << "a refusal is collected, not streamed";
      EXPECT_EQ(result.response.body, "404: Not Found");
    }
  }
}

TEST_F(HttpsClientTest, AFailingHeadSinkStopsTheTransferBeforeAnyPiece) {
  // A 1 MiB body, so the transfer is certain to still be under way when the head sink fails.
  server_.Script("/big", {.body = std::string(1 << 20, 'b')});
  int pieces = 0;
  StreamResult result = MakeClient().Stream(
      ctx_, {.path = "/big"},
      [](const Response&, std::optional<std::uint64_t>) { return core::Fail("too big", {"a hint"}); },
      [&pieces](std::string_view) {
        ++pieces;
        return core::Status();
      });
  // The head sink's failure becomes the stream's status, with its hints unchanged.
  EXPECT_EQ(result.status.error(), "too big");
  EXPECT_THAT(result.status.hints(), ElementsAre("a hint"));
  // The head has already arrived, so its status is still reported next to the sink's failure.
  EXPECT_EQ(result.response.status, 200);
  EXPECT_EQ(pieces, 0);
}

TEST_F(HttpsClientTest, TheConnectionLimitEndsAHandshakeThatNeverAnswers) {
  // Connections are taken by the kernel and never answered.
  const int silent = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Zero-initialised, so the port is 0 and the kernel picks a free one; getsockname then reads
  // that port back.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // The kernel completes TCP connections into the backlog of 8, but nothing ever accepts them, so
  // the TLS handshake never gets an answer.
  ASSERT_EQ(listen(silent, 8), 0);
  ASSERT_EQ(getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length), 0);
  // connect_timeout of 300 ms, far below both the 60 s request timeout and the 60 s context
  // timeout, so only the connection limit can end the handshake.
  Client client = MakeClient({.base_url = "https://127.0.0.1:" + std::to_string(ntohs(address.sin_port)),
                              .timeout = 60s,
                              .connect_timeout = 300ms});

  // Also when a context with a far deadline limits the request as a whole:
  // the connection limit is the transport's failure, not the context's.
  for (const core::Context& ctx : {ctx_, ctx_.WithTimeout(60s)}) {
    const auto start = std::chrono::steady_clock::now();
    auto result = client.Do(ctx, {.path = "/x"});
    ASSERT_FALSE(result.ok());
    // The failure must be the transport's, naming the request, and not the context's deadline
    // text.
    EXPECT_NE(result.error(), core::Context::kDeadlineExceeded);
    EXPECT_THAT(result.error(), HasSubstr("GET https://127.0.0.1:")) << result.error();
    // 20 s is a generous bound over 300 ms, yet still well short of either 60 s limit.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
  }
  close(silent);
}

}  // namespace
}  // namespace net
