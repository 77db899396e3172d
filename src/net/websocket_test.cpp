/*
 * Exercises WebSocket against a fake HTTP server whose routes upgrade requests with
 * fake::WebSocketConnection. Each test registers a route and dials it with Options. The handlers
 * record into an Inbox under a mutex, since they run on the connection's I/O thread, and the test
 * waits on the Inbox no longer than kPatience. The cases cover headers and echoes, refused and
 * malformed dials, the context and the handshake limit ending a dial, and closing while reads or
 * writes are pending. They also cover the size limit, a handler that stops reading, the server
 * ending the connection, and many threads sending at once.
 */
#include "net/websocket.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "fakes/http_server.h"
#include "fakes/websocket_server.h"

namespace net {
namespace {

using namespace std::chrono_literals;
using fake::HttpRequest;
using fake::ResponseWriter;
using fake::WebSocketConnection;

// Generous: only a hang fails it.
constexpr auto kPatience = 10s;

// What the client's handlers saw.
class Inbox {
 public:
  // The returned handler records each message and returns go_on. With false, the client stops
  // reading after the first message.
  WebSocketMessageHandler OnMessage(bool go_on = true) {
    return [this, go_on](std::string_view message) {
      std::lock_guard lock(mu_);
      messages_.emplace_back(message);
      cv_.notify_all();
      return go_on;
    };
  }
  WebSocketEndHandler OnEnd() {
    return [this](const std::string& reason) {
      std::lock_guard lock(mu_);
      ends_.push_back(reason);
      cv_.notify_all();
    };
  }
  // Returns false if fewer than count messages arrived within kPatience.
  bool WaitMessages(std::size_t count) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, kPatience, [&] { return messages_.size() >= count; });
  }
  bool WaitEnd() {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, kPatience, [&] { return !ends_.empty(); });
  }
  // Copies under the lock, because the I/O thread may still be appending.
  std::vector<std::string> messages() const {
    std::lock_guard lock(mu_);
    return messages_;
  }
  std::vector<std::string> ends() const {
    std::lock_guard lock(mu_);
    return ends_;
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> messages_;
  std::vector<std::string> ends_;
};

class WebSocketTest : public ::testing::Test {
 protected:
  void SetUp() override { server_ = fake::HttpServer::ListenTcp(); }

  // The URL carries the server's current port. Both handlers record into the fixture's inbox_.
  WebSocketOptions Options(const std::string& path = "/ws/") {
    return {.url = fmt::format("ws://127.0.0.1:{}{}", server_->port(), path),
            .on_message = inbox_.OnMessage(),
            .on_end = inbox_.OnEnd()};
  }

  // A failed dial is a non-fatal failure here and yields a null socket, so callers follow with
  // ASSERT_TRUE(socket).
  std::unique_ptr<WebSocket> DialOk(WebSocketOptions options) {
    auto dial = WebSocket::Dial(ctx_, std::move(options));
    EXPECT_TRUE(dial.status.ok()) << dial.status.error();
    return std::move(dial.socket);
  }

  // A route that hands every accepted connection to `serve`.
  void Serve(std::function<void(WebSocketConnection&, ResponseWriter&)> serve, const std::string& path = "/ws/") {
    server_->Handle("GET", path, [serve](const HttpRequest& request, ResponseWriter& w) {
      // A null result means the request was not an acceptable upgrade, and nothing is served.
      // After serve returns, the server's side is closed.
      auto socket = WebSocketConnection::Accept(request, w);
      if (!socket) return;
      serve(*socket, w);
      socket->Close();
    });
  }

  std::unique_ptr<fake::HttpServer> server_;
  Inbox inbox_;
  core::Context ctx_ = core::Context::Background();
};

TEST_F(WebSocketTest, SendsWithHeadersAndReceivesTextAndBinaryAlike) {
  Serve([](WebSocketConnection& socket, ResponseWriter&) {
    while (auto message = socket.Receive()) {
      socket.Send("echo " + message->payload);
      // The binary message must reach on_message exactly like the text echo.
      socket.Send("\x01\x02 binary", WebSocketConnection::Opcode::kBinary);
    }
  });
  auto options = Options();
  options.headers = {{"X-SECRET-KEY", "s3cret"}};
  auto socket = DialOk(std::move(options));
  ASSERT_TRUE(socket);
  ASSERT_TRUE(socket->Send(ctx_, "hello").ok());
  ASSERT_TRUE(inbox_.WaitMessages(2));
  EXPECT_EQ(inbox_.messages(), (std::vector<std::string>{"echo hello", "\x01\x02 binary"}));

  const auto requests = server_->Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/ws/");
  EXPECT_EQ(requests[0].Header("x-secret-key"), "s3cret");
  // The Host header is the URL's authority as written, host and port together.
  EXPECT_EQ(requests[0].Header("host"), fmt::format("127.0.0.1:{}", server_->port()));
  EXPECT_TRUE(socket->Close().ok());
  EXPECT_TRUE(socket->Close().ok()) << "a second close does nothing";
  // Close ends the reading without calling on_end.
  EXPECT_TRUE(inbox_.ends().empty()) << "closing is not reported as the end of reading";
}

TEST_F(WebSocketTest, RefusedHandshakeReportsTheHttpStatus) {
  server_->Handle("GET", "/ws/", [](const HttpRequest&, ResponseWriter& w) {
    w.Send(401, R"({"message":"invalid secret"})", {{"Content-Type", "application/json"}});
  });
  auto dial = WebSocket::Dial(ctx_, Options());
  EXPECT_FALSE(dial.socket);
  // The refusal's status is passed through, and the reason text "Unauthorized" is taken from the
  // response.
  EXPECT_EQ(dial.http_status, 401);
  EXPECT_EQ(dial.status.error(),
            fmt::format("dial ws://127.0.0.1:{}/ws/: bad handshake (401 Unauthorized)", server_->port()));
}

TEST_F(WebSocketTest, RefusedConnectionHasNoHttpStatus) {
  const int port = server_->port();
  // With the server stopped, connecting fails before any HTTP answer, so http_status stays 0.
  server_->Stop();
  auto dial = WebSocket::Dial(ctx_, Options());
  EXPECT_FALSE(dial.socket);
  EXPECT_EQ(dial.http_status, 0);
  EXPECT_EQ(dial.status.error(), fmt::format("dial ws://127.0.0.1:{}/ws/: Connection refused", port));
}

TEST_F(WebSocketTest, MalformedUrlsAndHeadersFailBeforeDialling) {
  for (const char* url :
       {"http://127.0.0.1:1/", "ws://", "ws://host:0/", "ws://host:99999/", "ws://[::1/", "ws://host/a b"}) {
    auto dial = WebSocket::Dial(ctx_, {.url = url});
    EXPECT_FALSE(dial.status.ok()) << url;
    EXPECT_NE(dial.status.error().find("malformed"), std::string::npos) << url;
  }
  auto options = Options();
  // A line break in a header value would start a new header line, so Dial rejects it.
  options.headers = {{"X-Bad", "a\r\nInjected: yes"}};
  auto dial = WebSocket::Dial(ctx_, std::move(options));
  EXPECT_NE(dial.status.error().find("invalid header"), std::string::npos);
  // Every rejection happens before connecting, so the server logs no request.
  EXPECT_TRUE(server_->Requests().empty());
}

TEST_F(WebSocketTest, TheContextBoundsTheHandshake) {
  // A server that accepts the connection and never answers the handshake.
  server_->Handle("GET", "/ws/", [](const HttpRequest&, ResponseWriter& w) { w.Sleep(60s); });
  {
    const auto start = std::chrono::steady_clock::now();
    auto dial = WebSocket::Dial(ctx_.WithTimeout(200ms), Options());
    // The error is exactly the context's own text, without the "dial <url>:" prefix.
    EXPECT_EQ(dial.status.error(), core::Context::kDeadlineExceeded);
    EXPECT_EQ(dial.http_status, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, kPatience);
  }
  {
    const core::Context ctx = ctx_.WithCancel();
    std::thread canceler([&] {
      while (server_->Requests().size() < 2) std::this_thread::sleep_for(5ms);
      ctx.Cancel();
    });
    auto dial = WebSocket::Dial(ctx, Options());
    canceler.join();
    EXPECT_EQ(dial.status.error(), core::Context::kCanceled);
  }
  const core::Context done = ctx_.WithCancel();
  done.Cancel();
  // A context cancelled in advance fails the dial before anything is resolved.
  EXPECT_EQ(WebSocket::Dial(done, Options()).status.error(), core::Context::kCanceled);
}

TEST_F(WebSocketTest, TheHandshakeLimitEndsADialThatGetsNoAnswer) {
  // A server that accepts the connection and never answers the handshake,
  // under a context whose deadline is far off: the limit ends the dial as
  // the transport's failure. Without the limit the deadline ends it.
  server_->Handle("GET", "/ws/", [](const HttpRequest&, ResponseWriter& w) { w.Sleep(60s); });
  auto options = Options();
  options.handshake_timeout = 200ms;
  const auto start = std::chrono::steady_clock::now();
  // The context's deadline is kPatience, far beyond the 200 ms limit, so the limit fires first
  // with the transport's timeout text.
  auto dial = WebSocket::Dial(ctx_.WithTimeout(kPatience), std::move(options));
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_FALSE(dial.socket);
  EXPECT_EQ(dial.http_status, 0);
  EXPECT_EQ(dial.status.error(),
            fmt::format("dial ws://127.0.0.1:{}/ws/: The socket was closed due to a timeout", server_->port()));
  EXPECT_GE(took, 200ms);
  EXPECT_LT(took, kPatience / 2);
  EXPECT_TRUE(inbox_.ends().empty()) << "a dial that failed reports no end of reading";
}

TEST_F(WebSocketTest, AnOpenConnectionOutlivesTheHandshakeLimit) {
  Serve([](WebSocketConnection& socket, ResponseWriter&) {
    while (auto message = socket.Receive()) socket.Send("echo " + message->payload);
  });
  auto options = Options();
  // The limit bounds only the dial: the timer is cancelled once the handshake succeeds.
  options.handshake_timeout = 100ms;
  auto socket = DialOk(std::move(options));
  ASSERT_TRUE(socket);
  // Well past the limit, the connection still carries messages both ways.
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(socket->Send(ctx_, "late").ok());
  ASSERT_TRUE(inbox_.WaitMessages(1));
  EXPECT_EQ(inbox_.messages(), std::vector<std::string>{"echo late"});
  EXPECT_TRUE(inbox_.ends().empty());
}

TEST_F(WebSocketTest, CloseReturnsAtOnceWhileAReadIsPending) {
  std::atomic<bool> client_gone{false};
  Serve([&](WebSocketConnection& socket, ResponseWriter&) {
    // Sends nothing; learns that the client went away.
    while (socket.Receive()) {
    }
    client_gone = true;
  });
  auto socket = DialOk(Options());
  ASSERT_TRUE(socket);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(socket->Close().ok());
  EXPECT_LT(std::chrono::steady_clock::now() - start, kPatience);
  // Sending after Close fails at once. Post is ignored without error.
  EXPECT_FALSE(socket->Send(ctx_, "late").ok());
  socket->Post("late too");
  // Destroying the socket closes it again, which does nothing.
  socket.reset();
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!client_gone && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(client_gone) << "the server sees the connection end";
  server_->Stop();
  EXPECT_TRUE(inbox_.ends().empty());
}

TEST_F(WebSocketTest, CloseReturnsAtOnceWhileAWriteIsPending) {
  // The server never reads, so a large message fills the socket buffers and
  // its write stays pending.
  Serve([](WebSocketConnection&, ResponseWriter& w) { w.Sleep(60s); });
  auto socket = DialOk(Options());
  ASSERT_TRUE(socket);
  // 64 << 20 is 67,108,864 bytes, far more than the socket buffers hold, so this write stays
  // pending.
  socket->Post(std::string(64 << 20, 'x'));
  // Queued behind the large write, this one cannot finish.
  EXPECT_EQ(socket->Send(ctx_.WithTimeout(300ms), "small").error(), core::Context::kDeadlineExceeded);

  // This Send has no deadline. Only Close can end its wait, with a failure.
  std::thread waiter([&] { EXPECT_FALSE(socket->Send(ctx_, "waits").ok()); });
  const auto start = std::chrono::steady_clock::now();
  (void)socket->Close();
  waiter.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, kPatience);
}

TEST_F(WebSocketTest, AMessageOverTheLimitEndsReading) {
  Serve([](WebSocketConnection& socket, ResponseWriter& w) {
    socket.Send("small");
    socket.Send(std::string(4096, 'y'));
    socket.Send("after");
    w.Sleep(60s);
  });
  auto options = Options();
  // The 4096-byte message exceeds the 1024-byte limit and ends reading, so "after" is never
  // delivered.
  options.max_message_bytes = 1024;
  auto socket = DialOk(std::move(options));
  ASSERT_TRUE(socket);
  ASSERT_TRUE(inbox_.WaitEnd());
  EXPECT_EQ(inbox_.messages(), std::vector<std::string>{"small"});
  // A failed read gives a non-empty reason, unlike a handler's stop.
  EXPECT_FALSE(inbox_.ends()[0].empty());
}

TEST_F(WebSocketTest, AHandlerThatStopsReadingLeavesTheConnectionOpenForSending) {
  Inbox server_inbox;
  auto on_server_message = server_inbox.OnMessage();
  Serve([&](WebSocketConnection& socket, ResponseWriter&) {
    socket.Send("one");
    socket.Send("two");
    while (auto message = socket.Receive()) on_server_message(message->payload);
  });
  auto options = Options();
  // The handler returns false on "one", so "two" is never read and on_end gets an empty reason.
  options.on_message = inbox_.OnMessage(false);
  auto socket = DialOk(std::move(options));
  ASSERT_TRUE(socket);
  ASSERT_TRUE(inbox_.WaitEnd());
  EXPECT_EQ(inbox_.ends(), std::vector<std::string>{""});
  // Stopping the reading leaves writing open, so this Send still reaches the server.
  EXPECT_TRUE(socket->Send(ctx_, "still open").ok());
  EXPECT_TRUE(server_inbox.WaitMessages(1));
  (void)socket->Close();
  server_->Stop();
  EXPECT_EQ(inbox_.messages(), std::vector<std::string>{"one"});
  EXPECT_EQ(server_inbox.messages(), std::vector<std::string>{"still open"});
}

TEST_F(WebSocketTest, TheServerEndingTheConnectionEndsReading) {
  Serve(
      [](WebSocketConnection& socket, ResponseWriter&) {
        socket.Send("bye");
        // A close frame ends the client's reading with "websocket: close frame received". The
        // /cut/ route instead drops the connection abruptly.
        socket.Send("", WebSocketConnection::Opcode::kClose);
        while (socket.Receive()) {
        }
      },
      "/close/");
  Serve([](WebSocketConnection& socket, ResponseWriter&) { socket.Cut(); }, "/cut/");
  for (const char* path : {"/close/", "/cut/"}) {
    Inbox inbox;
    auto options = Options(path);
    options.on_message = inbox.OnMessage();
    options.on_end = inbox.OnEnd();
    auto socket = DialOk(std::move(options));
    ASSERT_TRUE(socket);
    ASSERT_TRUE(inbox.WaitEnd()) << path;
    EXPECT_FALSE(inbox.ends()[0].empty()) << path;
    // Whichever way the server ends things, on_end is called exactly once.
    EXPECT_EQ(inbox.ends().size(), 1u);
  }
}

TEST_F(WebSocketTest, SendsFromManyThreadsArriveWholeAndInOrderPerThread) {
  Inbox server_inbox;
  auto on_server_message = server_inbox.OnMessage();
  Serve([&](WebSocketConnection& socket, ResponseWriter&) {
    while (auto message = socket.Receive()) on_server_message(message->payload);
  });
  auto socket = DialOk(Options());
  ASSERT_TRUE(socket);
  // 4 threads × 200 messages is 800, plus "last", for 801 in all.
  constexpr int kThreads = 4, kEach = 200;
  std::vector<std::thread> senders;
  for (int t = 0; t < kThreads; ++t) {
    senders.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        // Even indexes use Send, which waits, and odd ones Post, which does not, so both paths
        // share one queue.
        if (i % 2 == 0) {
          EXPECT_TRUE(socket->Send(ctx_, fmt::format("{}:{}:{}", t, i, std::string(300, 'p'))).ok());
        } else {
          socket->Post(fmt::format("{}:{}:{}", t, i, std::string(300, 'p')));
        }
      }
    });
  }
  for (auto& sender : senders) sender.join();
  // "last" is queued after every sender has joined, so it must arrive last.
  EXPECT_TRUE(socket->Send(ctx_, "last").ok());
  constexpr std::size_t kAll = kThreads * kEach + 1;
  EXPECT_TRUE(server_inbox.WaitMessages(kAll));
  (void)socket->Close();
  server_->Stop();
  const std::vector<std::string> received = server_inbox.messages();
  ASSERT_EQ(received.size(), kAll);
  EXPECT_EQ(received.back(), "last");
  std::vector<int> next(kThreads, 0);
  for (std::size_t k = 0; k + 1 < received.size(); ++k) {
    int t = -1, i = -1;
    ASSERT_EQ(std::sscanf(received[k].c_str(), "%d:%d:", &t, &i), 2) << received[k];
    // next[t] is the index expected next from thread t, so any reordering within one thread fails
    // here.
    EXPECT_EQ(i, next[t]++) << "messages of one thread keep their order";
    // The prefix up to the last colon plus 300 'p' characters gives the full length. For "0:0:…"
    // the colon is at 3 and the size is 304, which shows that no message was cut or interleaved.
    EXPECT_EQ(received[k].size(), received[k].find_last_of(':') + 301);
  }
}

}  // namespace
}  // namespace net
