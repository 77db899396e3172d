// The only translation unit that includes Boost.Beast: it costs seconds and
// hundreds of megabytes to compile, so everything of it stays behind the
// WebSocket pimpl.
#include "net/websocket.h"

#include <fmt/format.h>
#include <pthread.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/websocket.hpp>
#include <charconv>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "net/header_text.h"

namespace net {

// A ws:// URL taken apart. Outside the anonymous namespace: WebSocket::Impl,
// which has external linkage, holds one.
struct WsUrl {
  std::string host;  // without brackets
  std::string port;
  std::string target;
  std::string host_header;
};

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;

constexpr char kClosed[] = "use of closed network connection";
// The name of every I/O thread, as tools such as top show it.
constexpr char kThreadName[] = "ws-io";

std::optional<WsUrl> ParseUrl(std::string_view url) {
  constexpr std::string_view kScheme = "ws://";
  if (url.size() < kScheme.size() || url.substr(0, kScheme.size()) != kScheme) return std::nullopt;
  std::string_view rest = url.substr(kScheme.size());
  const auto slash = rest.find('/');
  const std::string_view authority = rest.substr(0, slash);
  WsUrl out;
  out.target = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
  std::string_view host = authority;
  std::string_view port = "80";
  if (!authority.empty() && authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(1, close - 1);
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      port = after.substr(1);
    }
  } else if (const auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  unsigned number = 0;
  const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), number);
  if (host.empty() || port.empty() || error != std::errc() || end != port.data() + port.size() || number == 0 ||
      number > 65535) {
    return std::nullopt;
  }
  for (const char c : out.target) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f || c == '#') return std::nullopt;
  }
  out.host = std::string(host);
  out.port = std::string(port);
  out.host_header = std::string(authority);
  return out;
}

}  // namespace

struct WebSocket::Impl {
  // Waits of callers of Send, and the dial's outcome.
  struct Ticket {
    std::optional<core::Status> result;
  };
  struct Outgoing {
    std::string text;
    std::shared_ptr<Ticket> ticket;  // null for Post
  };

  Impl(std::string url_text, WsUrl url, WebSocketOptions opts)
      : url_text(std::move(url_text)), url(std::move(url)), options(std::move(opts)) {}
  ~Impl() { (void)Close(); }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  // The io_context is declared first so that it is destroyed last: the
  // socket deregisters from it when destroyed.
  asio::io_context ioc{1};
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(ioc);
  websocket::stream<tcp::socket> ws{ioc};
  // Bounds the dial when the options ask for it; it must not outlive the
  // dial, or the I/O thread would not run out of work when closed.
  asio::steady_timer dial_timer{ioc};
  websocket::response_type handshake_response;
  beast::flat_buffer read_buffer;
  std::thread io_thread;

  const std::string url_text;
  const WsUrl url;
  const WebSocketOptions options;

  // I/O thread only.
  bool dial_finished = false;  // the dial's outcome is decided
  std::deque<Outgoing> outgoing;
  bool writing = false;
  bool closing = false;  // set by the close handler; no handler is called after it
  bool read_ended = false;
  beast::error_code close_error;

  // Shared with callers, under mu.
  std::mutex mu;
  std::condition_variable cv;
  bool closed = false;
  Ticket dial;
  int http_status = 0;

  std::string Describe(std::string_view reason) const { return fmt::format("dial {}: {}", url_text, reason); }

  void Finish(const std::shared_ptr<Ticket>& ticket, core::Status status) {
    if (!ticket) return;
    std::lock_guard lock(mu);
    ticket->result = std::move(status);
    cv.notify_all();
  }

  // --- I/O thread ---------------------------------------------------------

  // Decides the dial's outcome once: after the handshake limit ran out, the
  // connect or handshake that it cut short has nothing more to say.
  void FinishDial(core::Status status, int status_code) {
    if (dial_finished) return;
    dial_finished = true;
    dial_timer.cancel();
    std::lock_guard lock(mu);
    dial.result = std::move(status);
    http_status = status_code;
    cv.notify_all();
  }

  void Start(tcp::resolver::results_type endpoints) {
    if (options.handshake_timeout.count() > 0) {
      dial_timer.expires_after(options.handshake_timeout);
      dial_timer.async_wait([this](const beast::error_code& ec) {
        if (ec || closing || dial_finished) return;
        FinishDial(core::Fail(Describe(beast::error_code(beast::error::timeout).message())), 0);
        // Ends the pending connect or handshake; their handlers find the
        // dial decided.
        beast::error_code ignored;
        beast::get_lowest_layer(ws).close(ignored);
      });
    }
    asio::async_connect(ws.next_layer(), endpoints, [this](const beast::error_code& ec, const tcp::endpoint&) {
      if (closing || dial_finished) return;
      if (ec) return FinishDial(core::Fail(Describe(ec.message())), 0);
      OnConnected();
    });
  }

  void OnConnected() {
    const Fields headers = options.headers;
    ws.set_option(websocket::stream_base::decorator([headers](websocket::request_type& request) {
      for (const auto& [name, value] : headers) request.set(name, value);
    }));
    ws.read_message_max(options.max_message_bytes);
    // No limits of the stream's own: the dial's timer and the caller's
    // context bound the handshake, and an idle connection is fine.
    ws.set_option(
        websocket::stream_base::timeout{websocket::stream_base::none(), websocket::stream_base::none(), false});
    // Only the asynchronous handshake fills the response when the server
    // refuses the upgrade.
    ws.async_handshake(handshake_response, url.host_header, url.target, [this](const beast::error_code& ec) {
      if (closing || dial_finished) return;
      if (ec) {
        const int status = handshake_response.result_int();
        if (ec == websocket::error::upgrade_declined && status != 0) {
          std::string reason(handshake_response.reason());
          if (reason.empty()) reason = std::string(beast::http::obsolete_reason(handshake_response.result()));
          return FinishDial(core::Fail(Describe(fmt::format("bad handshake ({} {})", status, reason))), status);
        }
        return FinishDial(core::Fail(Describe(ec.message())), 0);
      }
      handshake_response = {};
      FinishDial(core::Status(), 0);
      Read();
    });
  }

  void Read() {
    ws.async_read(read_buffer, [this](const beast::error_code& ec, std::size_t) { OnRead(ec); });
  }

  void EndRead(const std::string& reason) {
    if (read_ended) return;
    read_ended = true;
    if (options.on_end) options.on_end(reason);
  }

  void OnRead(const beast::error_code& ec) {
    if (closing) return;
    if (ec) {
      EndRead(ec == websocket::error::closed ? "websocket: close frame received" : ec.message());
      return;
    }
    const auto data = read_buffer.data();
    const std::string_view message(static_cast<const char*>(data.data()), data.size());
    bool go_on = true;
    if (options.on_message) {
      try {
        go_on = options.on_message(message);
      } catch (const std::exception&) {
        go_on = false;
      }
    }
    read_buffer.consume(read_buffer.size());
    // One very large message must not keep its memory for the life of the
    // connection.
    if (read_buffer.capacity() > 64 * 1024) read_buffer.shrink_to_fit();
    if (!go_on) return EndRead("");
    Read();
  }

  void Enqueue(Outgoing message) {
    if (closing) return Finish(message.ticket, core::Fail(kClosed));
    outgoing.push_back(std::move(message));
    if (!writing) WriteNext();
  }

  void WriteNext() {
    writing = true;
    ws.text(true);
    ws.async_write(asio::buffer(outgoing.front().text), [this](const beast::error_code& ec, std::size_t) {
      Outgoing done = std::move(outgoing.front());
      outgoing.pop_front();
      Finish(done.ticket, ec ? core::Fail(fmt::format("write {}: {}", url_text, ec.message())) : core::Status());
      if (closing) {
        for (auto& rest : outgoing) Finish(rest.ticket, core::Fail(kClosed));
        outgoing.clear();
        writing = false;
        return;
      }
      if (outgoing.empty()) {
        writing = false;
      } else {
        WriteNext();
      }
    });
  }

  void CloseSocket() {
    closing = true;
    dial_timer.cancel();
    beast::error_code ignored;
    auto& socket = beast::get_lowest_layer(ws);
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(close_error);
    if (!writing) {
      for (auto& rest : outgoing) Finish(rest.ticket, core::Fail(kClosed));
      outgoing.clear();
    }
  }

  // --- any thread ---------------------------------------------------------

  // Waits under `lock` until `done()` or the end of `ctx`; false when the
  // context ended first.
  template <typename Pred>
  bool WaitFor(const core::Context& ctx, Pred done) {
    // Removed after `lock` is released: the callback takes `mu` itself.
    const core::CancelRegistration wake = ctx.OnCancel([this] {
      std::lock_guard lock(mu);
      cv.notify_all();
    });
    std::unique_lock lock(mu);
    const auto deadline = ctx.Deadline();
    while (!done()) {
      if (ctx.Done()) return false;
      if (deadline) {
        cv.wait_until(lock, *deadline);
      } else {
        cv.wait(lock);
      }
    }
    return true;
  }

  core::Status Close() {
    {
      std::lock_guard lock(mu);
      if (closed) return {};
      closed = true;
      cv.notify_all();
    }
    if (io_thread.joinable()) {
      asio::post(ioc, [this] { CloseSocket(); });
      // With the socket closed every pending operation completes at once, so
      // the I/O thread runs out of work and ends.
      work.reset();
      io_thread.join();
    } else {
      CloseSocket();
    }
    if (close_error) return core::Fail(fmt::format("close {}: {}", url_text, close_error.message()));
    return {};
  }
};

WebSocket::WebSocket(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

WebSocket::~WebSocket() = default;

WebSocketDial WebSocket::Dial(const core::Context& ctx, WebSocketOptions options) {
  WebSocketDial result;
  const std::string url_text = options.url;
  const auto url = ParseUrl(url_text);
  if (!url) {
    result.status = core::Fail(fmt::format("dial {}: malformed ws URL", url_text));
    return result;
  }
  for (const auto& [name, value] : options.headers) {
    if (!IsHeaderName(name) || HasLineBreak(value)) {
      result.status = core::Fail(fmt::format("dial {}: invalid header {}", url_text, name));
      return result;
    }
  }
  if (ctx.Done()) {
    result.status = core::Fail(ctx.Err());
    return result;
  }
  try {
    auto impl = std::make_unique<Impl>(url_text, *url, std::move(options));
    // Resolved on the calling thread: asynchronous resolution would start a
    // thread of its own. The hosts dialled are loopback names and addresses.
    tcp::resolver resolver(impl->ioc);
    beast::error_code ec;
    auto endpoints = resolver.resolve(impl->url.host, impl->url.port, tcp::resolver::numeric_service, ec);
    if (ec) {
      result.status = core::Fail(impl->Describe(ec.message()));
      return result;
    }
    Impl* raw = impl.get();
    asio::post(raw->ioc, [raw, endpoints] { raw->Start(endpoints); });
    raw->io_thread = std::thread([raw] { raw->ioc.run(); });
    pthread_setname_np(raw->io_thread.native_handle(), kThreadName);
    const bool finished = raw->WaitFor(ctx, [raw] { return raw->dial.result.has_value(); });
    core::Status outcome;
    int http_status = 0;
    {
      std::lock_guard lock(raw->mu);
      if (raw->dial.result) {
        outcome = *raw->dial.result;
        http_status = raw->http_status;
      }
    }
    if (!finished && outcome.ok()) outcome = core::Fail(ctx.Err());
    if (!outcome.ok()) {
      (void)raw->Close();
      result.status = std::move(outcome);
      result.http_status = http_status;
      return result;
    }
    result.socket = std::unique_ptr<WebSocket>(new WebSocket(std::move(impl)));
  } catch (const std::exception& e) {
    result.status = core::Fail(fmt::format("dial {}: {}", url_text, e.what()));
  }
  return result;
}

core::Status WebSocket::Send(const core::Context& ctx, std::string text) {
  if (ctx.Done()) return core::Fail(ctx.Err());
  auto ticket = std::make_shared<Impl::Ticket>();
  {
    std::lock_guard lock(impl_->mu);
    if (impl_->closed) return core::Fail(kClosed);
  }
  Impl* impl = impl_.get();
  asio::post(impl->ioc, [impl, message = Impl::Outgoing{std::move(text), ticket}]() mutable {
    impl->Enqueue(std::move(message));
  });
  bool closed = false;
  const bool finished = impl->WaitFor(ctx, [&] {
    closed = impl->closed;
    return ticket->result.has_value() || closed;
  });
  std::lock_guard lock(impl->mu);
  if (ticket->result) return *ticket->result;
  if (closed || finished) return core::Fail(kClosed);
  return core::Fail(ctx.Err());
}

void WebSocket::Post(std::string text) {
  {
    std::lock_guard lock(impl_->mu);
    if (impl_->closed) return;
  }
  Impl* impl = impl_.get();
  asio::post(impl->ioc, [impl, message = Impl::Outgoing{std::move(text), nullptr}]() mutable {
    impl->Enqueue(std::move(message));
  });
}

core::Status WebSocket::Close() { return impl_->Close(); }

}  // namespace net
