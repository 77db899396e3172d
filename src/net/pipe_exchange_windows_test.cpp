// The HTTP client over a Windows named pipe, against a pipe server in the
// test that reads one request and answers as it is told.

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "core/wide.h"
#include "net/http_client.h"

namespace net {
namespace {

using namespace std::chrono_literals;

// One instance of a pipe that serves one request: it reads the head and a
// body of Content-Length bytes, keeps them, and writes `answer` (nothing
// when empty, holding the connection until the test ends).
class PipeServer {
 public:
  // Names each pipe by process id and a per-process counter, so no two servers share a name.
  // Creates it with room for one instance and starts serving at once.
  explicit PipeServer(std::string answer, std::function<void()> on_request = {})
      : on_request_(std::move(on_request)),
        name_("\\\\.\\pipe\\tembra-test-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(counter_++)),
        answer_(std::move(answer)) {
    pipe_ = CreateNamedPipeW(core::Widen(name_).c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 65536,
                             65536, 0, nullptr);
    // Started last, because Serve reads pipe_, answer_ and on_request_, which must already be set.
    thread_ = std::thread([this] { Serve(); });
  }
  // done_ is set before the pipe's I/O is cancelled, so the serving thread leaves instead of
  // waiting again. The handle is closed only after the join, so the thread never uses it once
  // closed.
  ~PipeServer() {
    done_ = true;
    CancelIoEx(pipe_, nullptr);
    if (thread_.joinable()) thread_.join();
    CloseHandle(pipe_);
  }
  const std::string& name() const { return name_; }
  // What the client sent, once the answer was written.
  std::string received() {
    // Joins only when an answer is written, since the thread then ends by itself. With an empty
    // answer the thread holds the connection until the destructor, so joining here would never
    // return.
    if (thread_.joinable() && !answer_.empty()) thread_.join();
    return received_;
  }

 private:
  void Serve() {
    // ERROR_PIPE_CONNECTED means the client connected between creation and this call, which counts
    // as connected.
    if (!ConnectNamedPipe(pipe_, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) return;
    char buffer[4096];
    std::size_t want = std::string::npos;
    while (!done_) {
      DWORD got = 0;
      if (!ReadFile(pipe_, buffer, sizeof buffer, &got, nullptr) || got == 0) return;
      received_.append(buffer, got);
      const auto end = received_.find("\r\n\r\n");
      if (end == std::string::npos) continue;
      if (want == std::string::npos) {
        // The head plus its blank line. A "Content-Length: " written exactly so inside the head
        // adds the body: a blank line at index 96 with a length of 25 gives 125 bytes.
        want = end + 4;
        const auto length = received_.find("Content-Length: ");
        if (length != std::string::npos && length < end) want += std::stoul(received_.substr(length + 16));
      }
      if (received_.size() >= want) break;
    }
    // Runs with the whole request in hand and before any answer is written, which lets a test act
    // while the client waits.
    if (on_request_) on_request_();
    if (answer_.empty()) {
      while (!done_) std::this_thread::sleep_for(10ms);
      return;
    }
    DWORD written = 0;
    // The flush waits until the client has read the answer, because disconnecting discards
    // whatever is still unread.
    WriteFile(pipe_, answer_.data(), static_cast<DWORD>(answer_.size()), &written, nullptr);
    FlushFileBuffers(pipe_);
    DisconnectNamedPipe(pipe_);
  }

  static inline std::atomic<int> counter_{0};
  std::function<void()> on_request_;
  std::string name_;
  std::string answer_;
  HANDLE pipe_ = INVALID_HANDLE_VALUE;
  std::string received_;
  // Atomic because the test thread sets it while the serving thread polls it.
  std::atomic<bool> done_{false};
  std::thread thread_;
};

Client PipeClient(const std::string& pipe, std::chrono::milliseconds timeout = 0ms) {
  auto client = Client::Make({.base_url = "http://localhost/v1.44", .named_pipe = pipe, .timeout = timeout});
  EXPECT_TRUE(client.ok()) << client.error();
  return std::move(client).value();
}

TEST(PipeExchangeTest, SendsTheRequestAndCollectsTheAnswer) {
  PipeServer server(
      "HTTP/1.1 404 Not Found\r\nContent-Type: application/json\r\nContent-Length: 29\r\n\r\n"
      "{\"message\":\"no such network\"}");
  net::Request request{.method = Method::kPost, .path = "/networks/create", .query = {{"a b", "c/d"}}};
  request.headers = {{"X-Registry-Auth", ""}};
  request.SetJson({{"Name", "tembra-network"}});
  auto answer = PipeClient(server.name()).Do(core::Context::Background(), request);
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(answer->status, 404);
  EXPECT_EQ(answer->Header("content-type"), "application/json");
  EXPECT_EQ(answer->body, "{\"message\":\"no such network\"}");
  const std::string sent = server.received();
  // The space and the slash in the query are percent-encoded, and the base path /v1.44 comes
  // before the request path.
  EXPECT_EQ(sent.substr(0, sent.find("\r\n")), "POST /v1.44/networks/create?a%20b=c%2Fd HTTP/1.1");
  EXPECT_NE(sent.find("\r\nX-Registry-Auth:\r\n"), std::string::npos) << sent;
  EXPECT_NE(sent.find("\r\nContent-Type: application/json\r\n"), std::string::npos) << sent;
  EXPECT_TRUE(sent.ends_with("\r\n\r\n{\"Name\":\"tembra-network\"}")) << sent;
}

TEST(PipeExchangeTest, StreamsAChunkedBodyToTheSink) {
  PipeServer server("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n");
  std::string streamed;
  const StreamResult result =
      PipeClient(server.name())
          .Stream(core::Context::Background(), {.path = "/images/create"}, [&streamed](std::string_view piece) {
            streamed.append(piece);
            return core::Status();
          });
  ASSERT_TRUE(result.status.ok()) << result.status.error();
  EXPECT_EQ(result.response.status, 200);
  EXPECT_EQ(streamed, "hello world");
}

TEST(PipeExchangeTest, FailsOnAMissingPipeAStalledAnswerAndACancel) {
  const std::string missing = "\\\\.\\pipe\\tembra-test-missing";
  auto refused = PipeClient(missing).Do(core::Context::Background(), {.path = "/version"});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().rfind("GET npipe://" + missing + "/v1.44/version: ", 0), 0u) << refused.error();

  PipeServer silent("");
  // The silent server never answers, so the 300 ms total limit has to end the request.
  auto timed_out = PipeClient(silent.name(), 300ms).Do(core::Context::Background(), {.path = "/version"});
  ASSERT_FALSE(timed_out.ok());
  EXPECT_NE(timed_out.error().find("Operation timed out after"), std::string::npos) << timed_out.error();

  // Canceled once the request has arrived, while its answer is awaited.
  const core::Context ctx = core::Context::Background().WithCancel();
  // The server cancels from its own thread once the whole request has arrived, so the client is
  // already waiting on the answer.
  PipeServer held("", [ctx] { ctx.Cancel(); });
  auto canceled = PipeClient(held.name()).Do(ctx, {.path = "/version"});
  ASSERT_FALSE(canceled.ok());
  EXPECT_EQ(canceled.error(), core::Context::kCanceled);
}

TEST(PipeExchangeTest, OnlyPipeNamesAreTaken) {
  // A bare prefix with no name, forward slashes, a share path and a name ending in CR LF must each
  // be rejected when the client is made.
  for (const char* name : {"\\\\.\\pipe\\", "//./pipe/x", "\\\\host\\share", "\\\\.\\pipe\\x\r\n"}) {
    EXPECT_FALSE(Client::Make({.base_url = "http://localhost", .named_pipe = name}).ok()) << name;
  }
}

}  // namespace
}  // namespace net
