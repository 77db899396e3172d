/*
 * Client of the engine's realtime websocket that hands events to listener callbacks on a thread of
 * its own. The socket's I/O thread calls Hub::OnMessage, which decodes and queues. The dispatcher
 * thread, running State::Dispatch, takes entries under the Hub mutex, calls callbacks with the
 * mutex released, and sends keep-alive pings in between. The Hub is shared by shared_ptr between
 * the on_message lambda and State. Connect must succeed before Listen, and Disconnect closes the
 * socket before it stops the dispatcher.
 */
#include "engine/socket.h"

#include <fmt/format.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>
#include <utility>

#include "engine/messages.h"
#include "net/header_text.h"
#include "net/json.h"
#include "net/reply.h"
#include "net/trace.h"
#include "net/websocket.h"

namespace service {

namespace {

constexpr char kNotConnected[] = "the engine socket is not connected";

// One message as the engine expects it: the event, then the payload, and a
// line feed after the object.
std::string SocketMessage(std::string_view event, const nlohmann::json& payload) {
  // The event name goes through DumpJson too, so it is quoted and escaped as JSON; the ping
  // message is the event ping with a null payload.
  return "{\"event\":" + net::DumpJson(nlohmann::json(event)) + ",\"payload\":" + net::DumpJson(payload) + "}\n";
}

const EventCallback& CallbackFor(const ApiSocketServiceListener& listener, SocketEvent::Kind kind) {
  // A static empty callback lets kinds without one, such as kDrop and kEnd, still return a
  // reference, which callers test as false.
  static const EventCallback kNone;
  switch (kind) {
    case SocketEvent::Kind::kImage:
      return listener.ImageEvent;
    case SocketEvent::Kind::kContainerInformation:
      return listener.ContainerInformation;
    case SocketEvent::Kind::kContainerEvent:
      return listener.ContainerEvent;
    default:
      return kNone;
  }
}

}  // namespace

namespace {

// How the trace names a message.
std::string_view KindName(SocketEvent::Kind kind) {
  switch (kind) {
    case SocketEvent::Kind::kImage:
      return "image event";
    case SocketEvent::Kind::kContainerInformation:
      return "container:information event";
    case SocketEvent::Kind::kContainerEvent:
      return "container:event event";
    case SocketEvent::Kind::kDrop:
      return "other message";
    case SocketEvent::Kind::kEnd:
      return "message that is not JSON (reading ends)";
  }
  return "message";
}

}  // namespace

// What the I/O thread, the dispatcher and the command's thread share.
struct Hub {
  struct Pending {
    SocketEvent::Kind kind;
    std::string first;
    std::string second;
  };

  std::mutex mu;
  std::condition_variable cv;
  std::shared_ptr<const ApiSocketServiceListener> listener;
  // Undelivered events in order of arrival, at most one per callback.
  std::deque<Pending> queue;
  // Lets Swap wait until a running callback has returned.
  bool delivering = false;  // a callback is running
  bool stopping = false;
  // Atomic because received() reads it from any thread without taking mu.
  std::atomic<std::uint64_t> received{0};

  // I/O thread: decodes and queues; never waits for a callback.
  bool OnMessage(std::string_view message) {
    SocketEvent event = DecodeSocketMessage(message);
    if (net::TraceEnabled()) net::Trace(fmt::format("socket: <- {} ({} B)", KindName(event.kind), message.size()));
    const bool go_on = event.kind != SocketEvent::Kind::kEnd;
    if (go_on && event.kind != SocketEvent::Kind::kDrop) {
      std::lock_guard lock(mu);
      // An event is not queued at all when there is no listener or the current listener leaves
      // that callback empty.
      if (listener && CallbackFor(*listener, event.kind)) {
        const auto older =
            std::find_if(queue.begin(), queue.end(), [&](const Pending& p) { return p.kind == event.kind; });
        // Only the newest event per kind is kept, and it moves to the back: with image A and
        // information B queued, image C leaves B then C.
        if (older != queue.end()) queue.erase(older);
        queue.push_back(Pending{event.kind, std::move(event.first), std::move(event.second)});
        cv.notify_one();
      }
    }
    // Counted once the message is queued or dropped.
    received.fetch_add(1, std::memory_order_release);
    // Returning false on kEnd ends the socket's reading.
    return go_on;
  }

  // Swaps the listener; returns once no callback of the old one runs.
  void Swap(std::shared_ptr<const ApiSocketServiceListener> next) {
    std::unique_lock lock(mu);
    listener = std::move(next);
    // Events queued for the old listener are dropped, not handed to the new one.
    queue.clear();
    // The dispatcher clears delivering and notifies under mu after each callback, so calling this
    // from a callback would wait on its own thread forever.
    cv.wait(lock, [this] { return !delivering; });
  }
};

struct ApiSocketService::State {
  std::shared_ptr<Hub> hub;
  std::unique_ptr<net::WebSocket> socket;
  std::thread dispatcher;

  // The dispatcher: delivers queued events one at a time and sends the
  // keep-alive pings.
  void Dispatch(std::chrono::milliseconds keep_alive) {
    const std::string ping = SocketMessage("ping", nullptr);
    auto next_ping = std::chrono::steady_clock::now() + keep_alive;
    std::unique_lock lock(hub->mu);
    while (!hub->stopping) {
      if (std::chrono::steady_clock::now() >= next_ping) {
        // mu is released while posting so the I/O thread can keep queuing events.
        lock.unlock();
        socket->Post(ping);  // a failed ping is of no consequence
        if (net::TraceEnabled()) net::Trace(fmt::format("socket: -> ping ({} B)", ping.size()));
        lock.lock();
        next_ping = std::chrono::steady_clock::now() + keep_alive;
        continue;
      }
      if (hub->queue.empty()) {
        // Wakes on a new event, on Disconnect's notify or at ping time; any wake just loops to
        // recheck.
        hub->cv.wait_until(lock, next_ping);
        continue;
      }
      Hub::Pending event = std::move(hub->queue.front());
      hub->queue.pop_front();
      // The copied shared_ptr keeps this listener alive through its callback even if Swap replaces
      // it meanwhile.
      const auto listener = hub->listener;
      // Set before unlocking, so a Swap that takes mu during the callback waits for it to finish.
      hub->delivering = true;
      lock.unlock();
      if (listener) {
        const EventCallback& callback = CallbackFor(*listener, event.kind);
        try {
          if (callback) callback(event.first, event.second);
        } catch (const std::exception&) {
          // A callback only shows text; its failure must not end the stream.
        }
      }
      lock.lock();
      hub->delivering = false;
      // notify_all, since a waiting Swap shares this condition variable with the dispatcher's own
      // wait.
      hub->cv.notify_all();
    }
  }
};

ApiSocketService::ApiSocketService(std::string secret, ApiSocketOptions options)
    : secret_(std::move(secret)), options_(std::move(options)) {}

ApiSocketService::~ApiSocketService() { (void)Disconnect(); }

ApiSocketService::ApiSocketService(ApiSocketService&&) noexcept = default;

ApiSocketService& ApiSocketService::operator=(ApiSocketService&& other) noexcept {
  // The check keeps a self-move from disconnecting itself; otherwise this service's own connection
  // is closed before it takes the other's state.
  if (this != &other) {
    (void)Disconnect();
    secret_ = std::move(other.secret_);
    options_ = std::move(other.options_);
    // The moved-from unique_ptr is left null, so the other's destructor has nothing to disconnect.
    state_ = std::move(other.state_);
  }
  return *this;
}

bool ApiSocketService::connected() const { return state_ != nullptr; }

std::uint64_t ApiSocketService::received() const {
  // The acquire load pairs with the release increment in Hub::OnMessage.
  return state_ ? state_->hub->received.load(std::memory_order_acquire) : 0;
}

core::Status ApiSocketService::Connect(const core::Context& ctx) {
  if (state_) return core::Fail("the engine socket is already connected", {kApiRunningHint});
  auto hub = std::make_shared<Hub>();
  // The on_message lambda holds its own shared_ptr to the Hub, so the Hub stays alive while the
  // socket keeps that lambda.
  net::WebSocketOptions options{
      .url = options_.url,
      .headers = {{net::kSecretKeyHeader, secret_}},
      .max_message_bytes = options_.max_message_bytes,
      .handshake_timeout = options_.handshake_limit,
      .on_message = [hub](std::string_view message) { return hub->OnMessage(message); },
      // Reading ends without a report: the progress line stops changing.
      .on_end = [](const std::string&) {},
  };
  const auto start = std::chrono::steady_clock::now();
  auto dial = net::WebSocket::Dial(ctx, std::move(options));
  if (net::TraceEnabled()) {
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    net::Trace(fmt::format("socket: connect {} -> {} ({} ms) [{}]{}", options_.url,
                           dial.status.ok() ? "open" : std::to_string(dial.http_status), millis,
                           net::RedactedHeaders({{net::kSecretKeyHeader, secret_}}),
                           dial.status.ok() ? "" : ": " + dial.status.error()));
  }
  const net::ReplyRules rules{
      .unanswered = {kApiRunningHint}, .refused = {kApiRunningHint}, .unauthorized = {kSecretCorrectHint}};
  if (core::Status dialed = net::JudgeHandshake(dial.status, dial.http_status, rules); !dialed.ok()) return dialed;
  auto state = std::make_unique<State>();
  state->hub = std::move(hub);
  state->socket = std::move(dial.socket);
  try {
    // The raw pointer stays valid because state_ owns the State until Disconnect has joined this
    // thread.
    State* raw = state.get();
    state->dispatcher = std::thread([raw, keep_alive = options_.keep_alive] { raw->Dispatch(keep_alive); });
    // Named here, so the name is in place when Connect returns.
    pthread_setname_np(state->dispatcher.native_handle(), "engine-events");
  } catch (const std::exception& e) {
    (void)state->socket->Close();
    // Reached when thread creation throws; the socket has just been closed, and State and Hub are
    // dropped on return.
    return core::Fail(e.what(), {kApiRunningHint});
  }
  state_ = std::move(state);
  return {};
}

core::Status ApiSocketService::Listen(const core::Context& ctx, ApiSocketServiceListener listener) {
  // Fails without any hint when Connect has not succeeded.
  if (!state_) return core::Fail(kNotConnected);
  // Swapping before sending watch means events that answer the subscription already go to the new
  // listener.
  state_->hub->Swap(std::make_shared<const ApiSocketServiceListener>(std::move(listener)));
  const std::string watch = SocketMessage("watch", "*");
  auto written = state_->socket->Send(ctx, watch);
  if (net::TraceEnabled()) {
    net::Trace(fmt::format("socket: -> watch ({} B){}", watch.size(), written.ok() ? "" : ": " + written.error()));
  }
  if (!written.ok()) return written.failure();
  return {};
}

void ApiSocketService::StopListening() {
  if (state_) state_->hub->Swap(nullptr);
}

core::Status ApiSocketService::Disconnect() {
  if (!state_) return {};
  // The I/O thread ends first, so nothing is queued after the dispatcher
  // has stopped.
  core::Status closed = state_->socket->Close();
  {
    std::lock_guard lock(state_->hub->mu);
    state_->hub->stopping = true;
    state_->hub->queue.clear();
    state_->hub->cv.notify_all();
  }
  // Joined before reset, since the dispatcher uses State through a raw pointer.
  if (state_->dispatcher.joinable()) state_->dispatcher.join();
  state_.reset();
  return closed;
}

}  // namespace service
