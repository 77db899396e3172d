/*
 * Tests the HTTP client against a fake server listening on a Unix socket in a temporary directory,
 * and once against a TCP one. They cover how paths, queries, headers and bodies are put on the
 * wire, and how Do collects an answer while Stream hands it to sinks. They also cover how a
 * context, the client's own limits and a cut connection end a request, and which errors name the
 * request. Each fixture test makes its own server in SetUp and builds clients through MakeClient,
 * which points them at that server unless told otherwise.
 */
#include "net/http_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "fakes/http_server.h"
#include "support/test_support.h"

namespace net {
namespace {

using namespace std::chrono_literals;
using fake::HttpRequest;
using fake::ResponseWriter;

class HttpClientTest : public ::testing::Test {
 protected:
  // A fresh socket and server for each test, so the requests a test records are only its own.
  void SetUp() override { server_ = fake::HttpServer::ListenUnix(dir_ / "api.sock"); }

  Client MakeClient(ClientOptions options = {}) {
    if (options.base_url.empty()) options.base_url = server_->url();
    auto client = Client::Make(std::move(options));
    EXPECT_TRUE(client.ok()) << client.error();
    return std::move(client).value();
  }

  // Expects exactly one recorded request; with none it returns an empty HttpRequest, so the checks
  // that follow fail instead of reading past the end.
  HttpRequest OnlyRequest() {
    auto requests = server_->Requests();
    EXPECT_EQ(requests.size(), 1u);
    return requests.empty() ? HttpRequest{} : requests.front();
  }

  test::TempDir dir_;
  std::unique_ptr<fake::HttpServer> server_;
  core::Context ctx_ = core::Context::Background();
};

TEST_F(HttpClientTest, SendsPathQueryAndHeadersOverUnixSocket) {
  server_->Handle("GET", "/v9/items/(.*)", [](const HttpRequest&, ResponseWriter& w) {
    w.Send(200, R"({"ok":true})", {{"Content-Type", "application/json"}, {"X-Reply", "  yes  "}});
  });
  // The host and the /v9/ prefix come from base_url while the bytes go over unix_socket; the
  // common header X-Common is added to every request.
  Client client = MakeClient(
      {.base_url = "http://localhost/v9/", .unix_socket = dir_ / "api.sock", .headers = {{"X-Common", "c"}}});
  // EscapePathSegment turns "a/b c" into "a%2Fb%20c", so the slash stays inside one segment; query
  // values are escaped when the target is built.
  Request request{.method = Method::kGet,
                  .path = "/items/" + EscapePathSegment("a/b c"),
                  .query = {{"fromImage", "tembra/redis"}, {"q", "x y&z=1"}},
                  .headers = {{"X-Registry-Auth", ""}, {"X-Own", "o"}}};
  auto response = client.Do(ctx_, request);
  ASSERT_TRUE(response.ok()) << response.error();
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->body, R"({"ok":true})");
  // Header lookup ignores case and trims surrounding white space: "  yes  " reads as "yes".
  EXPECT_EQ(response->Header("x-REPLY"), "yes");

  const HttpRequest got = OnlyRequest();
  EXPECT_EQ(got.method, "GET");
  // The fake server reports the decoded path here, while target keeps the bytes exactly as they
  // were sent.
  EXPECT_EQ(got.path, "/v9/items/a/b c");
  // The /v9/ prefix of base_url is joined to the request path, and "x y&z=1" becomes
  // "x%20y%26z%3D1" so its & and = cannot split the query.
  EXPECT_EQ(got.target, "/v9/items/a%2Fb%20c?fromImage=tembra%2Fredis&q=x%20y%26z%3D1");
  EXPECT_EQ(got.Query("q"), "x y&z=1");
  EXPECT_EQ(got.Header("x-common"), "c");
  EXPECT_EQ(got.Header("x-own"), "o");
  EXPECT_EQ(got.Header("x-registry-auth"), "") << "an empty header is sent, not dropped";
  // Host is taken from base_url even though the connection goes over a Unix socket.
  EXPECT_EQ(got.Header("host"), "localhost");
  EXPECT_FALSE(got.Header("expect").has_value());
}

TEST_F(HttpClientTest, UnixBaseUrlAndTcpBaseUrlReachTheSameHandlers) {
  auto tcp = fake::HttpServer::ListenTcp();
  for (auto* server : {server_.get(), tcp.get()}) {
    server->Handle("DELETE", "/things/1", [](const HttpRequest&, ResponseWriter& w) { w.Send(204, ""); });
    Client client = MakeClient({.base_url = server->url()});
    auto response = client.Do(ctx_, {.method = Method::kDelete, .path = "/things/1", .query = {{"force", "1"}}});
    ASSERT_TRUE(response.ok()) << response.error();
    EXPECT_EQ(response->status, 204);
    ASSERT_EQ(server->Requests().size(), 1u);
    EXPECT_EQ(server->Requests()[0].method, "DELETE");
    EXPECT_EQ(server->Requests()[0].Query("force"), "1");
  }
}

TEST_F(HttpClientTest, BodiesCarryTheirOwnTypeAndNeverWaitForContinue) {
  server_->Handle("POST", "/echo", [](const HttpRequest&, ResponseWriter& w) { w.Send(201, "done"); });
  Client client = MakeClient();

  Request json_request{.method = Method::kPost, .path = "/echo"};
  // 2 << 20 is a 2 MiB text member, large enough that a client might otherwise ask for
  // 100-continue.
  json_request.SetJson({{"Name", "tembra-network"}, {"text", std::string(2 << 20, 'x')}});
  Request empty_post{.method = Method::kPost, .path = "/echo"};
  // A designated initializer from "raw\0bytes" stops at the NUL, so the next line sets all 9 bytes
  // explicitly.
  Request raw_put{.method = Method::kPut, .path = "/echo", .body = "raw\0bytes", .content_type = "text/plain"};
  raw_put.body = std::string("raw\0bytes", 9);
  server_->Handle("PUT", "/echo", [](const HttpRequest&, ResponseWriter& w) { w.Send(200, ""); });

  // Requests are cleared before each round, so OnlyRequest sees only the request just sent.
  for (const Request* request : {&json_request, &empty_post, &raw_put}) {
    server_->ClearRequests();
    auto response = client.Do(ctx_, *request);
    ASSERT_TRUE(response.ok()) << response.error();
    const HttpRequest got = OnlyRequest();
    EXPECT_EQ(got.body, request->body);
    // The length is sent even for the empty POST, as "0".
    EXPECT_EQ(got.Header("content-length"), std::to_string(request->body.size()));
    EXPECT_FALSE(got.Header("expect").has_value()) << "no 100-continue, even for a 2 MB body";
    if (request->content_type.empty()) {
      EXPECT_FALSE(got.Header("content-type").has_value()) << "no form type added to a bare POST";
    } else {
      EXPECT_EQ(got.Header("content-type"), request->content_type);
    }
  }
  // The body SetJson wrote is the one checked above against what the server received.
  EXPECT_EQ(nlohmann::json::parse(json_request.body)["Name"], "tembra-network");
}

TEST_F(HttpClientTest, StreamHandsOverPiecesAsTheyArrive) {
  std::promise<void> first_seen;
  // Shared, so the handler's copy can wait on the future while the test keeps the promise.
  auto first_seen_future = first_seen.get_future().share();
  server_->Handle("GET", "/stream", [first_seen_future](const HttpRequest&, ResponseWriter& w) {
    w.Begin(200, ResponseWriter::Framing::kChunked);
    w.Write("first");
    // The second piece is only written once the client has seen the first:
    // a client that buffered the whole body would wait here forever.
    if (first_seen_future.wait_for(10s) != std::future_status::ready) return w.Cut();
    w.Write("second");
    w.End();
  });
  Client client = MakeClient();
  std::string received;
  bool signalled = false;
  // The promise is set once, when the received text is exactly "first"; signalled guards against a
  // second set_value, which std::promise does not allow.
  StreamResult result = client.Stream(ctx_, {.path = "/stream"}, [&](std::string_view piece) {
    received += piece;
    if (!signalled && received == "first") {
      signalled = true;
      first_seen.set_value();
    }
    return core::Status();
  });
  ASSERT_TRUE(result.status.ok()) << result.status.error();
  EXPECT_EQ(result.response.status, 200);
  EXPECT_EQ(received, "firstsecond");
  // Stream hands the pieces to the sink and leaves response.body empty.
  EXPECT_TRUE(result.response.body.empty()) << "a streamed body is not kept";
}

TEST_F(HttpClientTest, StreamCollectsErrorBodiesAndStopsOnSinkFailure) {
  server_->Handle("GET", "/missing",
                  [](const HttpRequest&, ResponseWriter& w) { w.Send(500, R"({"message":"no such image"})"); });
  server_->Handle("GET", "/endless", [](const HttpRequest&, ResponseWriter& w) {
    w.Begin(200, ResponseWriter::Framing::kChunked);
    // Writes until Write or Sleep reports failure, which happens once the client has gone.
    while (w.Write("data") && w.Sleep(5ms)) {
    }
  });
  Client client = MakeClient();
  int calls = 0;
  auto counting_sink = [&calls](std::string_view) {
    ++calls;
    // calls is shared by both streams below: still 0 after /missing, then the third piece fails
    // the sink.
    return calls == 3 ? core::Fail("enough") : core::Status();
  };

  StreamResult missing = client.Stream(ctx_, {.path = "/missing"}, counting_sink);
  // A 500 is an answer: the status is ok, the body is collected whole and the sink is never
  // called.
  EXPECT_TRUE(missing.status.ok());
  EXPECT_EQ(missing.response.status, 500);
  EXPECT_EQ(missing.response.body, R"({"message":"no such image"})");
  EXPECT_EQ(calls, 0);

  StreamResult stopped = client.Stream(ctx_, {.path = "/endless"}, counting_sink);
  EXPECT_EQ(stopped.status.error(), "enough");
  // answered() is true because the head arrived before the sink stopped the transfer.
  EXPECT_TRUE(stopped.answered());
  EXPECT_EQ(calls, 3);
}

TEST_F(HttpClientTest, ContextThatAlreadyEndedSendsNothing) {
  Client client = MakeClient();
  core::Context canceled = ctx_.WithCancel();
  canceled.Cancel();
  // A timeout of -1 ms has already passed when the request starts.
  core::Context expired = ctx_.WithTimeout(-1ms);
  EXPECT_EQ(client.Do(canceled, {.path = "/x"}).error(), core::Context::kCanceled);
  EXPECT_EQ(client.Do(expired, {.path = "/x"}).error(), core::Context::kDeadlineExceeded);
  // Neither request reached the server: the ended context is checked before anything is sent.
  EXPECT_TRUE(server_->Requests().empty());
}

TEST_F(HttpClientTest, ContextThatEndsStopsARunningRequestAtOnce) {
  server_->Handle("GET", "/hang", [](const HttpRequest&, ResponseWriter& w) {
    w.Begin(200, ResponseWriter::Framing::kChunked);
    w.Write("{");
    w.Sleep(60s);
  });
  server_->Handle("GET", "/silent", [](const HttpRequest&, ResponseWriter& w) { w.Sleep(60s); });
  Client client = MakeClient({.timeout = 60s});

  core::Context cancelable = ctx_.WithCancel();
  // Cancels 100 ms into the stream, while the server sits in its 60 s sleep after sending "{".
  std::thread canceler([&] {
    std::this_thread::sleep_for(100ms);
    cancelable.Cancel();
  });
  auto start = std::chrono::steady_clock::now();
  StreamResult canceled = client.Stream(cancelable, {.path = "/hang"}, [](std::string_view) { return core::Status(); });
  canceler.join();
  EXPECT_EQ(canceled.status.error(), core::Context::kCanceled);
  // Well under the 60 s sleep, so cancelling interrupts the wait instead of being noticed only
  // after it.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);

  start = std::chrono::steady_clock::now();
  // The context deadline of 200 ms falls far below the client's 60 s timeout, so the context's
  // error is reported.
  auto expired = client.Do(ctx_.WithTimeout(200ms), {.path = "/silent"});
  EXPECT_EQ(expired.error(), core::Context::kDeadlineExceeded);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST_F(HttpClientTest, ClientLimitIsATransportErrorNotTheContexts) {
  server_->Handle("GET", "/silent", [](const HttpRequest&, ResponseWriter& w) { w.Sleep(60s); });
  Client client = MakeClient({.timeout = 150ms});
  auto result = client.Do(ctx_.WithTimeout(60s), {.path = "/silent"});
  ASSERT_FALSE(result.ok());
  EXPECT_NE(result.error(), core::Context::kDeadlineExceeded);
  EXPECT_NE(result.error().find("GET unix://"), std::string::npos) << result.error();
  EXPECT_NE(result.error().find("/silent"), std::string::npos) << result.error();
}

TEST_F(HttpClientTest, AStalledAnswerEndsAtTheIdleLimitAsTheTransportsFailure) {
  // Under a context whose deadline is far off, as a step's is: the idle limit
  // ends the request long before it, and says so. A client without the idle
  // limit runs into the deadline, which bounds the test.
  server_->Handle("GET", "/silent", [](const HttpRequest&, ResponseWriter& w) { w.Sleep(60s); });
  server_->Handle("GET", "/stalled", [](const HttpRequest&, ResponseWriter& w) {
    w.Begin(200, ResponseWriter::Framing::kChunked);
    w.Write("{\"status\":\"Downloading\"}\n");
    w.Sleep(60s);
  });
  struct Case {
    const char* path;
    bool answered;
    std::string received;
  };
  // /silent never sends a head, so it is not answered; /stalled sends a head and one line, then
  // stops.
  const std::vector<Case> cases = {{"/silent", false, ""}, {"/stalled", true, "{\"status\":\"Downloading\"}\n"}};
  Client client = MakeClient({.timeout = 60s});
  for (const Case& c : cases) {
    std::string received;
    const auto start = std::chrono::steady_clock::now();
    // The idle limit is 1 s and the context allows 20 s.
    StreamResult result = client.Stream(ctx_.WithTimeout(20s), {.path = c.path, .timeout = 0ms, .idle_timeout = 1s},
                                        [&received](std::string_view piece) {
                                          received += piece;
                                          return core::Status();
                                        });
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(result.status.error().rfind(std::string("GET unix://") + (dir_ / "api.sock") + c.path + ": ", 0), 0u)
        << c.path << ": " << result.status.error();
    // The low-speed text shows that the idle limit ended the request, not the 20 s context.
    EXPECT_NE(result.status.error().find("Operation too slow"), std::string::npos) << result.status.error();
    EXPECT_EQ(result.answered(), c.answered) << c.path;
    EXPECT_EQ(received, c.received) << c.path;
    EXPECT_GE(took, 1s) << c.path;
    // libcurl averages the speed over its last five seconds: the piece sent
    // keeps the stalled answer above the limit that long.
    EXPECT_LT(took, 15s) << c.path;
  }
}

TEST_F(HttpClientTest, AnAnswerThatKeepsMovingOutlastsTheIdleLimit) {
  // Twice the idle limit in all, a piece every tenth of it.
  server_->Handle("GET", "/moving", [](const HttpRequest&, ResponseWriter& w) {
    w.Begin(200, ResponseWriter::Framing::kChunked);
    for (int i = 0; i < 20; ++i) {
      // Stops as soon as the client has gone.
      if (!w.Write("{\"status\":\"Extracting\"}\n") || !w.Sleep(100ms)) return;
    }
    w.End();
  });
  Client client = MakeClient();
  int pieces = 0;
  StreamResult result = client.Stream(ctx_, {.path = "/moving", .idle_timeout = 1s}, [&pieces](std::string_view piece) {
    // Pieces may merge or split lines on the way, so lines are counted by newline rather than by
    // sink call.
    pieces += static_cast<int>(std::count(piece.begin(), piece.end(), '\n'));
    return core::Status();
  });
  EXPECT_TRUE(result.status.ok()) << result.status.error();
  EXPECT_EQ(pieces, 20);
}

TEST_F(HttpClientTest, TransportFailuresNameTheRequest) {
  // No server listens at nobody.sock, so the connection itself fails.
  Client client = MakeClient({.base_url = "unix://" + (dir_ / "nobody.sock")});
  StreamResult result = client.Stream(ctx_, {.method = Method::kPost, .path = "/v1/x", .query = {{"secret", "s3"}}},
                                      [](std::string_view) { return core::Status(); });
  ASSERT_FALSE(result.status.ok());
  EXPECT_FALSE(result.answered());
  // The error names method, address and path, but not the query, so the value "s3" must not appear
  // in it.
  EXPECT_EQ(result.status.error().rfind("POST unix://" + (dir_ / "nobody.sock") + "/v1/x: ", 0), 0u)
      << result.status.error();
  EXPECT_EQ(result.status.error().find("s3"), std::string::npos) << "queries stay out of errors";
}

// A chunked body ending without its last chunk is a failure even though "part" was already handed
// over; a body framed by the connection's end is complete when the connection closes.
TEST_F(HttpClientTest, CutBodyFailsUnlessTheBodyEndsWithTheConnection) {
  server_->Handle("GET", "/chunked-cut", [](const HttpRequest&, ResponseWriter& w) {
    w.Begin(200, ResponseWriter::Framing::kChunked);
    w.Write("part");
    w.Cut();
  });
  server_->Handle("GET", "/until-close", [](const HttpRequest&, ResponseWriter& w) {
    w.Begin(200, ResponseWriter::Framing::kUntilClose);
    w.Write("all");
    w.End();
  });
  Client client = MakeClient();
  std::string received;
  auto sink = [&received](std::string_view piece) {
    received += piece;
    return core::Status();
  };
  StreamResult cut = client.Stream(ctx_, {.path = "/chunked-cut"}, sink);
  EXPECT_FALSE(cut.status.ok());
  EXPECT_TRUE(cut.answered());
  EXPECT_EQ(received, "part");

  received.clear();
  StreamResult closed = client.Stream(ctx_, {.path = "/until-close"}, sink);
  EXPECT_TRUE(closed.status.ok()) << closed.status.error();
  EXPECT_EQ(received, "all");
}

TEST(HttpClientMakeTest, RejectsUnusableAddresses) {
  for (const char* bad : {"", "localhost:80", "ftp://host", "http://", "unix://", "unix://relative.sock",
                          "http://host/a b", "http://host/?q=1", "http://ho\r\nst"}) {
    // Refused: empty, no scheme, an unsupported scheme, no host, an empty or relative socket path,
    // a space or a query in the path, and CR LF in the host.
    EXPECT_FALSE(Client::Make({.base_url = bad}).ok()) << bad;
  }
  // A socket path of 200 characters is refused at Make.
  EXPECT_FALSE(Client::Make({.base_url = "unix:///" + std::string(200, 's')}).ok());
  // CR LF in a common header value is refused at Make, not when sending.
  EXPECT_FALSE(Client::Make({.base_url = "http://h", .headers = {{"X-A", "1\r\nX-Injected: 1"}}}).ok());
  for (const char* good : {"http://127.0.0.1:2375", "https://api.example.com/api/", "unix:///var/run/docker.sock"}) {
    EXPECT_TRUE(Client::Make({.base_url = good}).ok()) << good;
  }
  auto client = Client::Make({.base_url = "unix:///var/run/docker.sock"});
  ASSERT_TRUE(client.ok());
  // Describe gives back the base URL as it was given.
  EXPECT_EQ(client->Describe(), "unix:///var/run/docker.sock");
}

TEST(HttpClientMakeTest, RequestsWithUnsafePartsAreRefusedBeforeSending) {
  auto client = Client::Make({.base_url = "http://127.0.0.1:9"});
  ASSERT_TRUE(client.ok());
  const core::Context ctx = core::Context::Background();
  // A space in the path, a relative path, a query inside the path, a newline in a header value and
  // a space in a header name.
  for (const Request& request : {Request{.path = "/a b"}, Request{.path = "relative"}, Request{.path = "/a?b=1"},
                                 Request{.path = "/x", .headers = {{"X-A", "v\nX-B: 1"}}},
                                 Request{.path = "/x", .headers = {{"Bad Name", "v"}}}}) {
    auto result = client->Do(ctx, request);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().find("127.0.0.1:9"), std::string::npos)
        << "refused before any connection: " << result.error();
  }
}

TEST(NetEscapeTest, QueryValuesAndPathSegments) {
  struct Case {
    std::string_view input, query, segment;
  };
  // Query values escape '+' but path segments keep it; ".." is escaped only as a segment;
  // non-ASCII bytes are escaped one by one in uppercase hex.
  for (const Case& c : {Case{"tembra/redis", "tembra%2Fredis", "tembra%2Fredis"}, Case{"a b+c", "a%20b%2Bc", "a%20b+c"},
                        Case{"x?y#z", "x%3Fy%23z", "x%3Fy%23z"}, Case{"..", "..", "%2E%2E"}, Case{"a.b", "a.b", "a.b"},
                        Case{"AZaz09-._~", "AZaz09-._~", "AZaz09-._~"}, Case{"\xc3\xa9", "%C3%A9", "%C3%A9"}}) {
    EXPECT_EQ(EscapeQueryValue(c.input), c.query) << c.input;
    EXPECT_EQ(EscapePathSegment(c.input), c.segment) << c.input;
  }
}

}  // namespace
}  // namespace net

namespace net {
namespace {

// The cap of 16 << 10 = 16384 bytes limits what Do collects, even for an error body, but not what
// Stream passes to a sink.
TEST_F(HttpClientTest, CollectedAnswersAreCappedStreamedOnesAreNot) {
  const std::string piece(4096, 'x');
  // Writes 4096-byte pieces until the client goes away.
  server_->Handle("GET", "/endless", [&](const HttpRequest&, ResponseWriter& w) {
    if (!w.Begin(200, ResponseWriter::Framing::kChunked)) return;
    while (w.Write(piece)) {
    }
  });
  server_->Handle("GET", "/sized",
                  [&](const HttpRequest&, ResponseWriter& w) { w.Send(500, std::string(64 << 10, 'e')); });
  Client capped = MakeClient({.max_body_bytes = 16 << 10});

  auto endless = capped.Do(ctx_, {.path = "/endless"});
  ASSERT_FALSE(endless.ok());
  EXPECT_NE(endless.error().find("the answer is larger than 16384 bytes"), std::string::npos) << endless.error();
  auto refusal = capped.Do(ctx_, {.path = "/sized"});
  EXPECT_NE(refusal.error().find("larger than 16384 bytes"), std::string::npos) << "error bodies count too";

  std::size_t streamed = 0;
  StreamResult stream = capped.Stream(ctx_, {.path = "/endless"}, [&](std::string_view bytes) {
    streamed += bytes.size();
    // The sink stops the stream at 1 MiB, 64 times the cap, so reaching it shows Stream ignores
    // the cap.
    return streamed < (1 << 20) ? core::Status() : core::Fail("enough");
  });
  EXPECT_EQ(stream.status.error(), "enough") << "a sink sees the whole stream";
  // The default cap lets the full 64 KiB = 65536-byte error body through.
  EXPECT_EQ(MakeClient().Do(ctx_, {.path = "/sized"})->body.size(), 64u << 10) << "the default cap is far above";
}

}  // namespace
}  // namespace net
