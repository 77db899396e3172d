/*
 * Checks DecodeSocketMessage against a table of raw frames, then drives ApiSocketService against
 * an in-process fake engine. Each fixture test starts its own fake engine, connects a service with
 * the matching key and installs a listener, often built from a Seen recorder. It waits until the
 * engine sees the watch subscription, then pushes events and compares the calls recorded. Seen
 * lets a test block until a count or a given call arrives; Received polls the socket's read
 * counter instead, for cases where no callback fires. Every wait is bounded by kPatience, so a
 * hang fails instead of blocking the run.
 */
#include "engine/socket.h"

#include <dirent.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "engine/messages.h"
#include "fakes/engine.h"

namespace service {
namespace {

using namespace std::chrono_literals;
using Kind = SocketEvent::Kind;
using nlohmann::json;

// The key the fake engine is started with; the test of a refused handshake connects with a
// different key to get a 401.
constexpr char kSecret[] = "engine-secret";
// Generous: only a hang fails it.
constexpr auto kPatience = 10s;

// Three groups of rows: messages decoded into an event, messages read and dropped (kDrop with
// empty texts), and messages after which reading ends (kEnd). The event name is matched as a
// case-sensitive prefix, so "imageXYZ:pull" is an image event while "Image" and a bare "container"
// are dropped. For a repeated key the last value counts: "image":"old","image":"new" yields "new",
// a later "image":5 clears it and drops the message, and a later payload that is not an object
// drops it too.
TEST(DecodeSocketMessageTest, ActsOnlyOnTheThreeEventsWithTwoNonEmptyTexts) {
  // first and second are the two payload texts in the prefix table's order: image then label, name
  // then status, container then label.
  const struct {
    std::string message;
    Kind kind;
    std::string first;
    std::string second;
  } cases[] = {
      {R"({"event":"image","payload":{"image":"nginx:1","label":"pulling"}})", Kind::kImage, "nginx:1", "pulling"},
      {R"({"event":"imageXYZ:pull","payload":{"label":"done","image":"a"}})", Kind::kImage, "a", "done"},
      {R"({"payload":{"name":"c","status":"running"},"event":"container:information"})", Kind::kContainerInformation,
       "c", "running"},
      {R"({"event":"container:information:more","payload":{"name":"c","status":"dead","x":1}})",
       Kind::kContainerInformation, "c", "dead"},
      {R"({"event":"container:event","payload":{"container":"c","label":"start"}})", Kind::kContainerEvent, "c",
       "start"},
      {"  {\"event\":\"image\",\"payload\":{\"image\":\"i\",\"label\":\"l\"}} trailing garbage {", Kind::kImage, "i",
       "l"},
      {"{\"event\":\"image\",\"payload\":{\"image\":\"i\",\"label\":\"l\"}}\n", Kind::kImage, "i", "l"},
      {R"({"event":"image","payload":{"image":"old","image":"new","label":"l"}})", Kind::kImage, "new", "l"},
      {R"({"event":"image","payload":{"image":"caf\u00e9 \"q\"","label":"l"}})", Kind::kImage, "caf\xc3\xa9 \"q\"",
       "l"},
      {R"({"event":"image","event":null,"payload":{"image":"i","label":"l"}})", Kind::kImage, "i", "l"},
      {R"({"payload":{"image":"i","label":"x"},"event":"image","payload":{"label":"l","image":"j"}})", Kind::kImage,
       "j", "l"},
      // Read and dropped.
      {R"({"event":"image","payload":{"image":"i","label":"l","image":5}})", Kind::kDrop, "", ""},
      {R"({"event":"image","payload":{"image":"i","label":"l"},"payload":"x"})", Kind::kDrop, "", ""},
      {R"({"event":"image","payload":{"image":"i","label":"l"},"payload":[1]})", Kind::kDrop, "", ""},
      {R"({"event":"image","payload":{"image":{"x":"i"},"label":"l"}})", Kind::kDrop, "", ""},
      {R"({"event":"image","payload":{"image":["i"],"label":"l"}})", Kind::kDrop, "", ""},
      {R"({"event":"image","payload":{"x":{"image":"i","label":"l"}}})", Kind::kDrop, "", ""},
      {R"({"x":{"event":"image"},"payload":{"image":"i","label":"l"}})", Kind::kDrop, "", ""},
      {R"({"event":"container:information","payload":{"name":"c","status":""}})", Kind::kDrop, "", ""},
      {R"({"event":"container:event","payload":{"container":"c","label":7}})", Kind::kDrop, "", ""},
      {R"({"event":"image","payload":{"image":"i"}})", Kind::kDrop, "", ""},
      {R"({"event":"image","payload":"nginx"})", Kind::kDrop, "", ""},
      {R"({"event":"image","payload":null})", Kind::kDrop, "", ""},
      {R"({"event":"image"})", Kind::kDrop, "", ""},
      {R"({"event":"Image","payload":{"image":"i","label":"l"}})", Kind::kDrop, "", ""},
      {R"({"event":"container","payload":{"container":"c","label":"l"}})", Kind::kDrop, "", ""},
      {R"({"event":"pong","payload":null})", Kind::kDrop, "", ""},
      {R"({"event":null,"payload":{"image":"i","label":"l"}})", Kind::kDrop, "", ""},
      {R"({"payload":{"image":"i","label":"l"}})", Kind::kDrop, "", ""},
      {"null", Kind::kDrop, "", ""},
      {"{}", Kind::kDrop, "", ""},
      // Not a message: reading ends.
      {"not json", Kind::kEnd, "", ""},
      {"", Kind::kEnd, "", ""},
      {"  \n", Kind::kEnd, "", ""},
      {R"({"event":"image","payload":{"image":"i","label":"l"})", Kind::kEnd, "", ""},
      {R"({"event":"image",})", Kind::kEnd, "", ""},
      {R"({"event":5,"payload":{}})", Kind::kEnd, "", ""},
      {R"({"event":["image"],"payload":{}})", Kind::kEnd, "", ""},
      {R"({"event":{"name":"image"},"payload":{}})", Kind::kEnd, "", ""},
      {R"({"event":"image","event":true,"payload":{"image":"i","label":"l"}})", Kind::kEnd, "", ""},
      {R"(["event","image"])", Kind::kEnd, "", ""},
      {R"("image")", Kind::kEnd, "", ""},
      {"42", Kind::kEnd, "", ""},
      {"nullx", Kind::kEnd, "", ""},
      {std::string("{\"event\":\"image\",\"payload\":{\"image\":\"\xff\",\"label\":\"l\"}}"), Kind::kEnd, "", ""},
      {std::string(100000, '[') + std::string(100000, ']'), Kind::kEnd, "", ""},
      // Nested deeper than outside JSON may be: not JSON.
      {"{\"a\":" + std::string(100000, '[') + std::string(100000, ']') + "}", Kind::kEnd, "", ""},
  };
  // Each row is checked independently, so one failing row does not hide the others.
  for (const auto& c : cases) {
    const SocketEvent event = DecodeSocketMessage(c.message);
    // At most 80 characters, so the 100000-bracket rows do not flood the failure output; shorter
    // messages are used whole.
    const std::string label = c.message.substr(0, 80);
    EXPECT_EQ(event.kind, c.kind) << label;
    EXPECT_EQ(event.first, c.first) << label;
    EXPECT_EQ(event.second, c.second) << label;
  }
}

// The threads of this process; with a name, only those of that name.
int ThreadCount(const std::string& name = "") {
  int count = 0;
  // Linux lists one entry per thread under this directory; where it cannot be opened the count
  // stays 0.
  if (DIR* dir = opendir("/proc/self/task")) {
    while (const dirent* entry = readdir(dir)) {
      // Skips the "." and ".." entries; thread ids are numeric, so no real entry starts with a
      // dot.
      if (entry->d_name[0] == '.') continue;
      if (name.empty()) {
        ++count;
        continue;
      }
      // The comm file holds the thread's name and a newline; getline drops the newline, so the
      // line compares equal to a name such as "ws-io".
      std::ifstream comm(fmt::format("/proc/self/task/{}/comm", entry->d_name));
      std::string line;
      std::getline(comm, line);
      // The comparison adds 1 for a matching name and 0 otherwise.
      count += line == name;
    }
    closedir(dir);
  }
  return count;
}

// The socket's own threads, and no thread besides them: the fake engine in
// this process adds one thread per connection.
void ExpectSocketThreads(int before) {
  // Exactly one reader thread and one dispatch thread, whatever the number of events.
  EXPECT_EQ(ThreadCount("ws-io"), 1);
  EXPECT_EQ(ThreadCount("engine-events"), 1);
  // The socket's two threads plus the one thread the fake engine adds for the connection; with
  // before at 4, at most 7 threads may exist.
  EXPECT_LE(ThreadCount(), before + 2 + 1);
}

// What the callbacks saw, in order.
class Seen {
 public:
  // Each call is recorded as "tag first second", for example "image nginx:1 pulling"; the tag is
  // captured by value, and this by pointer.
  EventCallback Record(std::string tag) {
    return [this, tag](std::string_view first, std::string_view second) {
      std::lock_guard lock(mu_);
      calls_.push_back(fmt::format("{} {} {}", tag, first, second));
      // Wakes any WaitFor or WaitForCall; each re-checks its condition under mu_.
      cv_.notify_all();
    };
  }
  // False if kPatience passes first; callers wrap it in ASSERT_TRUE so a missing call fails the
  // test.
  bool WaitFor(std::size_t count) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, kPatience, [&] { return calls_.size() >= count; });
  }
  // Matches a whole recorded line, such as "later c again", anywhere in the list.
  bool WaitForCall(const std::string& call) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, kPatience, [&] { return std::find(calls_.begin(), calls_.end(), call) != calls_.end(); });
  }
  // A copy taken under the lock, so callbacks can go on recording while the test compares it.
  std::vector<std::string> calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }

 private:
  // Mutable so that the const calls() can lock it.
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> calls_;
};

// Waits until the socket has read `count` messages.
bool Received(const ApiSocketService& socket, std::uint64_t count) {
  // Polls every millisecond because received() is a counter with no notification; it also counts
  // messages that reach no callback, such as a frame that is not JSON.
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (socket.received() < count) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Builds {"event": name, "payload": payload}; the payload may be any JSON value, so tests can send
// texts, numbers and nulls where an object is expected.
json Event(const std::string& name, json payload) { return {{"event", name}, {"payload", std::move(payload)}}; }

class ApiSocketServiceTest : public ::testing::Test {
 protected:
  // A fresh fake engine for each test, started with the same key the services connect with.
  void SetUp() override { engine_ = fake::Engine::Start({.api_port = 0, .proxy_port = -1, .secret = kSecret}); }

  // The URL of this test's engine; tests change other options on the returned copy.
  ApiSocketOptions Options() const { return {.url = engine_->socket_url()}; }

  // EXPECT rather than ASSERT, because ASSERT cannot return from a function with a value; the
  // socket is returned even after a failed Connect, and later checks fail instead.
  std::unique_ptr<ApiSocketService> Connected(ApiSocketOptions options) {
    auto socket = std::make_unique<ApiSocketService>(kSecret, std::move(options));
    const core::Status status = socket->Connect(ctx_);
    EXPECT_TRUE(status.ok()) << status.error();
    return socket;
  }
  std::unique_ptr<ApiSocketService> Connected() { return Connected(Options()); }

  // One recorder behind all three callbacks, tagged "image", "info" and "event", so the order
  // across kinds is kept.
  ApiSocketServiceListener AllOf(Seen& seen) {
    return {.ImageEvent = seen.Record("image"),
            .ContainerInformation = seen.Record("info"),
            .ContainerEvent = seen.Record("event")};
  }

  std::unique_ptr<fake::Engine> engine_;
  core::Context ctx_ = core::Context::Background();
};

// Connect sends exactly one upgrade request to /realtime/ carrying the key; each Listen then sends
// one watch subscription.
TEST_F(ApiSocketServiceTest, ConnectsWithTheSecretAndSubscribesOnListen) {
  auto socket = Connected();
  EXPECT_TRUE(socket->connected());
  const auto requests = engine_->Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/realtime/");
  EXPECT_EQ(requests[0].Header("x-secret-key"), kSecret);
  EXPECT_EQ(requests[0].Header("upgrade"), "websocket");

  Seen seen;
  ASSERT_TRUE(socket->Listen(ctx_, AllOf(seen)).ok());
  // An empty listener still subscribes, so the engine receives two identical watch lines.
  ASSERT_TRUE(socket->Listen(ctx_, {}).ok());
  ASSERT_TRUE(engine_->WaitForSocketMessages(2, kPatience));
  EXPECT_EQ(engine_->SocketMessages(), (std::vector<std::string>{"{\"event\":\"watch\",\"payload\":\"*\"}\n",
                                                                 "{\"event\":\"watch\",\"payload\":\"*\"}\n"}));
  // A second Connect on a connected service fails.
  EXPECT_FALSE(socket->Connect(ctx_).ok()) << "a connected service is not connected again";
  EXPECT_TRUE(socket->Disconnect().ok());
  EXPECT_FALSE(socket->connected());
  // The engine itself sees the connection close, not only the service's flag.
  EXPECT_TRUE(engine_->WaitForNoSockets(kPatience));
}

// A 401 adds the key hint to the running hint; the 503 below gives only the running hint.
TEST_F(ApiSocketServiceTest, AHandshakeRefusedWith401AsksForTheSecretToo) {
  ApiSocketService socket("wrong", Options());
  const core::Status status = socket.Connect(ctx_);
  EXPECT_NE(status.error().find("401"), std::string::npos) << status.error();
  EXPECT_EQ(status.hints(), (core::Hints{kApiRunningHint, kSecretCorrectHint}));
  EXPECT_FALSE(socket.connected());
  EXPECT_TRUE(socket.Disconnect().ok()) << "a failed Connect leaves nothing to disconnect";

  // Later handshakes are refused with 503 and a JSON body.
  engine_->RefuseSockets(503, R"({"message":"busy"})");
  const core::Status busy = ApiSocketService(kSecret, Options()).Connect(ctx_);
  EXPECT_NE(busy.error().find("503"), std::string::npos) << busy.error();
  EXPECT_EQ(busy.hints(), core::Hints{kApiRunningHint});
}

// The options keep the URL of an engine that is then stopped, so the dial is refused.
TEST_F(ApiSocketServiceTest, WithNoEngineConnectFailsWithOneHint) {
  const ApiSocketOptions options = Options();
  engine_.reset();
  ApiSocketService socket(kSecret, options);
  const core::Status status = socket.Connect(ctx_);
  EXPECT_FALSE(status.ok());
  EXPECT_NE(status.error().find("refused"), std::string::npos) << status.error();
  EXPECT_EQ(status.hints(), core::Hints{kApiRunningHint});

  // A context canceled before Connect makes it report the canceled error, not a dial failure.
  const core::Context canceled = ctx_.WithCancel();
  canceled.Cancel();
  EXPECT_EQ(socket.Connect(canceled).error(), core::Context::kCanceled);
}

TEST_F(ApiSocketServiceTest, AnEngineThatNeverAnswersTheHandshakeFailsAtTheLimit) {
  // The engine accepts the connection and reads the handshake, but never
  // answers it. The command's context has no deadline, as run's has none;
  // the test's own deadline below only ends a dial that lacks the limit.
  engine_->HandleRaw("GET", "/realtime/?", [](const fake::HttpRequest&, fake::ResponseWriter& w) { w.Sleep(60s); });
  // A 200ms handshake limit against an engine that sleeps 60s before answering.
  ApiSocketOptions options = Options();
  options.handshake_limit = 200ms;
  ApiSocketService socket(kSecret, options);
  const auto start = std::chrono::steady_clock::now();
  // The 10s timeout only ends a dial that ignores handshake_limit.
  const core::Status status = socket.Connect(ctx_.WithTimeout(kPatience));
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(status.error(), "dial " + options.url + ": The socket was closed due to a timeout");
  EXPECT_EQ(status.hints(), core::Hints{kApiRunningHint}) << "no answer, so nothing about the secret";
  EXPECT_FALSE(socket.connected());
  EXPECT_GE(took, 200ms);
  // Half of kPatience is 5s; a dial ended only by the test's own 10s deadline would fail here.
  EXPECT_LT(took, kPatience / 2);
  // One request reached the engine, so the timed-out handshake was not retried.
  EXPECT_EQ(engine_->Requests().size(), 1u);
}

// Without a Connect, Disconnect succeeds, Listen fails, StopListening does nothing and no request
// reaches the engine.
TEST_F(ApiSocketServiceTest, NeverConnectedServicesDoNothingOnDisconnect) {
  ApiSocketService socket(kSecret, Options());
  EXPECT_TRUE(socket.Disconnect().ok());
  EXPECT_FALSE(socket.Listen(ctx_, {}).ok());
  socket.StopListening();
  EXPECT_TRUE(engine_->Requests().empty());
}

TEST_F(ApiSocketServiceTest, HandsEventsToTheListenersCallbacksInOrder) {
  auto socket = Connected();
  Seen seen;
  ASSERT_TRUE(socket->Listen(ctx_, AllOf(seen)).ok());
  ASSERT_TRUE(engine_->WaitForSubscribers(1, kPatience));
  // One of each, slowly enough that none replaces another.
  const std::vector<std::pair<json, std::string>> steps = {
      {Event("image:pull", {{"image", "nginx:1"}, {"label", "pulling"}}), "image nginx:1 pulling"},
      {Event("container:information", {{"name", "web"}, {"status", ""}}), ""},
      {Event("container:event", {{"container", "web"}, {"label", 3}}), ""},
      {Event("image", "nginx"), ""},
      {Event("container:information", {{"name", "web"}, {"status", "running"}}), "info web running"},
      {Event("container:event", {{"container", "web"}, {"label", "start"}}), "event web start"},
  };
  std::vector<std::string> expected;
  // A step with an empty call must be dropped: an empty status, a numeric label and a text
  // payload. After each expected call the test waits for it before pushing more, so every queued
  // event is consumed before the next one arrives, and any dropped event that reached a callback
  // would show up in the final list.
  for (const auto& [message, call] : steps) {
    engine_->Push(message);
    if (call.empty()) continue;
    expected.push_back(call);
    ASSERT_TRUE(seen.WaitFor(expected.size())) << call;
  }
  EXPECT_EQ(seen.calls(), expected);
}

// The second listener has only a ContainerEvent callback, so image and information events sent
// after it is installed are discarded; none of them goes to the first listener.
TEST_F(ApiSocketServiceTest, ANewListenerReplacesTheOldOneWhole) {
  auto socket = Connected();
  Seen first, second;
  ASSERT_TRUE(socket->Listen(ctx_, AllOf(first)).ok());
  ASSERT_TRUE(engine_->WaitForSubscribers(1, kPatience));
  engine_->Push(Event("image", {{"image", "a"}, {"label", "one"}}));
  ASSERT_TRUE(first.WaitFor(1));

  ASSERT_TRUE(socket->Listen(ctx_, {.ContainerEvent = second.Record("event")}).ok());
  engine_->Push(Event("image", {{"image", "a"}, {"label", "two"}}));
  engine_->Push(Event("container:information", {{"name", "c"}, {"status", "running"}}));
  engine_->Push(Event("container:event", {{"container", "c"}, {"label", "start"}}));
  ASSERT_TRUE(second.WaitFor(1));
  EXPECT_EQ(first.calls(), std::vector<std::string>{"image a one"});
  EXPECT_EQ(second.calls(), std::vector<std::string>{"event c start"});
  // One watch line per Listen call, both on the same connection.
  EXPECT_EQ(engine_->SocketMessages().size(), 2u) << "each Listen subscribes again";

  socket->StopListening();
  engine_->Push(Event("container:event", {{"container", "c"}, {"label", "stop"}}));
  // Five messages read: one before the second Listen, three after it, and the stop event sent
  // while no listener was installed.
  ASSERT_TRUE(Received(*socket, 5)) << "read while no listener is installed";
  ASSERT_TRUE(socket->Listen(ctx_, {.ContainerEvent = second.Record("later")}).ok());
  engine_->Push(Event("container:event", {{"container", "c"}, {"label", "again"}}));
  // Only the event sent after the new Listen reaches "later"; the stop event was never queued for
  // it.
  ASSERT_TRUE(second.WaitForCall("later c again"));
  EXPECT_EQ(second.calls(), (std::vector<std::string>{"event c start", "later c again"}))
      << "nothing reached a callback while no listener was installed";
}

// The callback sleeps 1ms per call so that one is likely running when the listener is replaced. It
// checks replaced only after sleeping, so a call that started before Listen returned but finished
// after it would count as late; the test needs Listen to wait out any running callback of the old
// listener.
TEST_F(ApiSocketServiceTest, NoCallbackOfAReplacedListenerRunsAfterListenReturns) {
  auto socket = Connected();
  std::atomic<bool> replaced{false};
  std::atomic<int> late_calls{0};
  std::atomic<int> calls{0};
  ASSERT_TRUE(socket
                  ->Listen(ctx_, {.ImageEvent =
                                      [&](std::string_view, std::string_view) {
                                        ++calls;
                                        std::this_thread::sleep_for(1ms);
                                        if (replaced) ++late_calls;
                                      }})
                  .ok());
  ASSERT_TRUE(engine_->WaitForSubscribers(1, kPatience));
  // 300 image events sent from another thread while the main thread replaces the listener.
  std::thread pusher([&] {
    for (int i = 0; i < 300; ++i) engine_->Push(Event("image", {{"image", "i"}, {"label", std::to_string(i)}}));
  });
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (calls == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  ASSERT_TRUE(socket->Listen(ctx_, {}).ok());
  replaced = true;
  pusher.join();
  (void)socket->Disconnect();
  EXPECT_EQ(late_calls, 0);
}

// After a frame that is not JSON, the service reads nothing more but keeps the connection: the
// engine still receives a later subscription and still counts one open socket.
TEST_F(ApiSocketServiceTest, AFrameThatIsNotJsonEndsDispatchButNotTheConnection) {
  auto socket = Connected();
  Seen seen;
  ASSERT_TRUE(socket->Listen(ctx_, AllOf(seen)).ok());
  ASSERT_TRUE(engine_->WaitForSubscribers(1, kPatience));
  engine_->Push(Event("image", {{"image", "a"}, {"label", "before"}}));
  ASSERT_TRUE(seen.WaitFor(1));
  engine_->SendRaw("this is not json");
  // Two messages: the first event and the frame that is not JSON.
  ASSERT_TRUE(Received(*socket, 2));
  engine_->Push(Event("image", {{"image", "a"}, {"label", "after"}}));
  // The connection is still open: a later subscription reaches the engine,
  // and an answer to it would be sent after the event above.
  ASSERT_TRUE(socket->Listen(ctx_, AllOf(seen)).ok());
  ASSERT_TRUE(engine_->WaitForSocketMessages(2, kPatience));
  engine_->Push(Event("image", {{"image", "a"}, {"label", "later"}}));
  EXPECT_EQ(engine_->OpenSockets(), 1u);
  // Read before Disconnect, so the count reflects only what was read while connected.
  const std::uint64_t read = socket->received();
  (void)socket->Disconnect();
  EXPECT_EQ(seen.calls(), std::vector<std::string>{"image a before"});
  // Neither of the two events pushed after the frame was read.
  EXPECT_EQ(read, 2u) << "nothing is read after the frame that is not JSON";
}

TEST_F(ApiSocketServiceTest, BinaryMessagesCountAsTextAndAMessageOverTheLimitEndsReading) {
  ApiSocketOptions options = Options();
  // A 4096-byte limit; the message with an 8192-character image exceeds it.
  options.max_message_bytes = 4096;
  auto socket = Connected(options);
  Seen seen;
  ASSERT_TRUE(socket->Listen(ctx_, AllOf(seen)).ok());
  ASSERT_TRUE(engine_->WaitForSubscribers(1, kPatience));
  // The true argument sends the event as a binary frame; it is still decoded and delivered.
  engine_->SendRaw(Event("image", {{"image", "b"}, {"label", "binary"}}).dump(), true);
  ASSERT_TRUE(seen.WaitFor(1));
  engine_->SendRaw(Event("image", {{"image", std::string(8192, 'x')}, {"label", "huge"}}).dump());
  engine_->Push(Event("image", {{"image", "b"}, {"label", "after"}}));
  // The client fails the connection on the huge message.
  EXPECT_TRUE(engine_->WaitForNoSockets(kPatience));
  // Only the binary message was read: neither the oversized one nor the event after it is counted.
  EXPECT_EQ(socket->received(), 1u);
  const auto start = std::chrono::steady_clock::now();
  (void)socket->Disconnect();
  // Disconnect after a failed connection still returns within kPatience.
  EXPECT_LT(std::chrono::steady_clock::now() - start, kPatience);
  EXPECT_EQ(seen.calls(), std::vector<std::string>{"image b binary"});
}

TEST_F(ApiSocketServiceTest, DisconnectReturnsPromptlyWhileAReadIsPending) {
  // Counted before Connect, so only the threads it starts are measured against this.
  const int before = ThreadCount();
  auto socket = Connected();
  Seen seen;
  ASSERT_TRUE(socket->Listen(ctx_, AllOf(seen)).ok());
  ASSERT_TRUE(engine_->WaitForSubscribers(1, kPatience));
  ExpectSocketThreads(before);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(socket->Disconnect().ok());
  EXPECT_LT(std::chrono::steady_clock::now() - start, kPatience);
  // Both named threads are gone once Disconnect returns.
  EXPECT_EQ(ThreadCount("ws-io") + ThreadCount("engine-events"), 0);
  EXPECT_TRUE(engine_->WaitForNoSockets(kPatience)) << "the engine sees the connection go";
  // A second Disconnect also succeeds.
  EXPECT_TRUE(socket->Disconnect().ok());
}

// After the engine drops the socket, the service's later Listen calls fail when writing the
// subscription, without hints; no callback runs.
TEST_F(ApiSocketServiceTest, AnEngineThatDropsTheSocketEndsEventsOnly) {
  auto socket = Connected();
  Seen seen;
  ASSERT_TRUE(socket->Listen(ctx_, AllOf(seen)).ok());
  ASSERT_TRUE(engine_->WaitForSubscribers(1, kPatience));
  engine_->DropSockets();
  ASSERT_TRUE(engine_->WaitForNoSockets(kPatience));
  EXPECT_FALSE(socket->Listen(ctx_, AllOf(seen)).ok()) << "the write fails";
  // A further Listen also fails, and its status carries no hints.
  EXPECT_TRUE(socket->Listen(ctx_, AllOf(seen)).hints().empty());
  EXPECT_TRUE(seen.calls().empty());
  (void)socket->Disconnect();
}

// With a 50ms keep-alive and no Listen, the only messages are pings: three of them, the first one
// interval after Connect, so at least 150ms pass.
TEST_F(ApiSocketServiceTest, SendsAKeepAlivePingAtEachInterval) {
  ApiSocketOptions options = Options();
  options.keep_alive = 50ms;
  const auto start = std::chrono::steady_clock::now();
  auto socket = Connected(options);
  ASSERT_TRUE(engine_->WaitForSocketMessages(3, kPatience));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 150ms) << "the first ping waits one interval";
  const auto messages = engine_->SocketMessages();
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(messages[i], "{\"event\":\"ping\",\"payload\":null}\n");
  (void)socket->Disconnect();
}

TEST_F(ApiSocketServiceTest, AFloodKeepsThreadsAndQueuedEventsBounded) {
  const int before = ThreadCount();
  auto socket = Connected();
  // The first callback blocks until the whole flood has been read, so every
  // later event must wait in the queue.
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  std::vector<std::string> delivered;
  std::atomic<int> running{0};
  std::atomic<bool> overlapped{false};
  // Whatever happens, the callback is released before the socket goes.
  const std::shared_ptr<void> release_on_exit(nullptr, [&](void*) {
    std::lock_guard lock(mu);
    release = true;
    cv.notify_all();
  });
  // running counts callbacks in progress; a second one entering before the first leaves sets
  // overlapped. The wait releases mu while blocked.
  auto callback = [&](std::string_view first, std::string_view second) {
    if (++running > 1) overlapped = true;
    std::unique_lock lock(mu);
    delivered.push_back(fmt::format("{} {}", first, second));
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
    --running;
  };
  // The image and information callbacks share one function, so overlap between kinds is detected
  // too.
  ASSERT_TRUE(socket->Listen(ctx_, {.ImageEvent = callback, .ContainerInformation = callback}).ok());
  ASSERT_TRUE(engine_->WaitForSubscribers(1, kPatience));
  engine_->Push(Event("image", {{"image", "img"}, {"label", "first"}}));
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, kPatience, [&] { return !delivered.empty(); }));
  }
  // Even indexes are image:pull events and odd ones information events. The last image is index
  // 19998 (kCount - 2), and the last information event from the flood, 19999, is replaced by
  // "last".
  constexpr std::size_t kCount = 20000;
  ASSERT_TRUE(engine_->Flood(kCount, [](std::size_t i) {
    return i % 2 == 0 ? Event("image:pull", {{"image", "img"}, {"label", std::to_string(i)}}).dump()
                      : Event("container:information", {{"name", "c"}, {"status", std::to_string(i)}}).dump();
  }));
  engine_->Push(Event("container:information", {{"name", "c"}, {"status", "last"}}));
  // The reader goes on while the first callback is blocked: it reads the
  // whole flood, and the queue keeps only the newest event of each callback.
  ASSERT_TRUE(Received(*socket, kCount + 2));
  // Thread counts are unchanged while the flood waits, so no thread is added for each event.
  ExpectSocketThreads(before);
  {
    std::lock_guard lock(mu);
    release = true;
    cv.notify_all();
  }
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, kPatience, [&] { return delivered.size() == 3; }));
    // Three calls: the blocked first one, then the newest event kept for each of the two
    // callbacks.
    EXPECT_EQ(delivered, (std::vector<std::string>{"img first", fmt::format("img {}", kCount - 2), "c last"}));
  }
  (void)socket->Disconnect();
  // Only one callback runs at a time.
  EXPECT_FALSE(overlapped) << "callbacks never run at the same time";
  EXPECT_EQ(delivered.size(), 3u) << "at most one queued event per callback";
  EXPECT_EQ(ThreadCount("ws-io") + ThreadCount("engine-events"), 0);
}

}  // namespace
}  // namespace service
