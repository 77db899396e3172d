#pragma once
// A small HTTP/1.1 server for fakes of the tool's peers: listens on a Unix
// socket or a loopback TCP port, serves each connection on its own thread,
// routes requests to scripted handlers and records every request.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "fakes/connection_threads.h"

namespace fake {

using Fields = std::vector<std::pair<std::string, std::string>>;

/// One request as the server received it.
struct HttpRequest {
  std::string method;
  /// The request target as sent: escaped path and query.
  std::string target;
  /// The path, percent-decoded.
  std::string path;
  /// The query as sent (escaped), without "?".
  std::string raw_query;
  /// The query, decoded ("+" is a space), in order.
  Fields query;
  /// Header names in lower case, values trimmed, in order.
  Fields headers;
  std::string body;
  /// The groups matched by the route's path pattern.
  std::vector<std::string> params;

  /// The first header of that name (any case); nullopt when absent.
  [[nodiscard]] std::optional<std::string> Header(std::string_view name) const;
  /// The first query value of that name; nullopt when absent.
  [[nodiscard]] std::optional<std::string> Query(std::string_view name) const;
};

class HttpServer;

/// Writes the answer to one request. A handler either Sends a whole answer,
/// or Begins a streamed one, Writes pieces and Ends or Cuts it. A handler that
/// writes nothing answers 500.
class ResponseWriter {
 public:
  enum class Framing {
    kChunked,     // Transfer-Encoding: chunked; every Write is one chunk
    kUntilClose,  // no length: the body ends when the connection closes
  };

  /// A whole answer with Content-Length.
  void Send(int status, std::string_view body, const Fields& headers = {});
  /// A whole answer with a JSON body.
  void SendJson(int status, const nlohmann::json& body);
  /// Starts a streamed answer; false once the client is gone.
  bool Begin(int status, Framing framing, const Fields& headers = {});
  /// Writes one piece of a streamed answer; false once the client is gone or
  /// the server stops.
  bool Write(std::string_view piece);
  /// Ends a streamed answer cleanly.
  void End();
  /// Closes the connection at once, wherever the answer is.
  void Cut();
  /// Waits, but returns false at once when the server stops.
  bool Sleep(std::chrono::milliseconds duration);

  /// Answers "101 Switching Protocols" with `headers`: from then on the
  /// connection belongs to the handler, which speaks the new protocol with
  /// ReadRaw and WriteRaw; the server closes it when the handler returns.
  bool SwitchProtocols(const Fields& headers);
  /// After SwitchProtocols: appends the next bytes received (at least one)
  /// to `out`; false at the end of the connection or when the server stops.
  /// Only the handler's thread reads.
  bool ReadRaw(std::string& out);
  /// After SwitchProtocols: writes all of `bytes`; false once the peer is
  /// gone. Any thread may write, one at a time, until the handler returns.
  bool WriteRaw(std::string_view bytes);
  /// After SwitchProtocols: shuts the connection down at once; any thread.
  void CutRaw();

  [[nodiscard]] bool responded() const { return state_ != State::kIdle; }
  /// The status of the answer sent or begun; 0 before one, or when the
  /// connection was closed without an answer.
  [[nodiscard]] int status() const { return status_; }

 private:
  friend class HttpServer;
  enum class State { kIdle, kStreaming, kDone, kClosed, kSwitched };
  ResponseWriter(HttpServer& server, int fd, std::string* unread = nullptr)
      : server_(server), fd_(fd), unread_(unread) {}
  bool WriteAll(std::string_view bytes);

  HttpServer& server_;
  int fd_;
  // Bytes received after the request, not read yet.
  std::string* unread_;
  State state_ = State::kIdle;
  Framing framing_ = Framing::kChunked;
  int status_ = 0;
};

/// Threads: the server runs one accepting thread and one thread per
/// connection; every public method may be called from any thread at any
/// time. Handlers run on connection threads, possibly several
/// at once. The destructor stops the server: it closes every connection and
/// waits for the handlers to return (streaming handlers see Write or Sleep
/// fail).
class HttpServer {
 public:
  using Handler = std::function<void(const HttpRequest&, ResponseWriter&)>;
  /// Told of each request once it was answered, with the answer's status (0:
  /// closed without one), on the request's connection thread.
  using Observer = std::function<void(const HttpRequest&, int status)>;

  /// Listens on a Unix socket at `path` (an existing file there is removed).
  [[nodiscard]] static std::unique_ptr<HttpServer> ListenUnix(const std::string& path);
  /// Where a TCP server listens.
  enum class Interfaces {
    kLoopback,  // 127.0.0.1 only
    kAll,       // 0.0.0.0: inside a container, where published ports arrive on its network address
  };
  /// Listens on 127.0.0.1 (or every interface) at `port`, or at a free port
  /// when 0.
  [[nodiscard]] static std::unique_ptr<HttpServer> ListenTcp(int port = 0,
                                                             Interfaces interfaces = Interfaces::kLoopback);

  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  /// Routes `method` requests whose decoded path fully matches the regular
  /// expression `path_pattern` to `handler`. The route added last wins, so a
  /// test may override any route of a fake. Unrouted requests get 404.
  void Handle(std::string method, const std::string& path_pattern, Handler handler);
  /// As Handle, but the pattern is matched against the path as sent, still
  /// percent-escaped, so that an escaped "/" cannot split a segment; the
  /// groups handed to the handler (HttpRequest::params) are decoded.
  void HandleRaw(std::string method, const std::string& raw_path_pattern, Handler handler);

  /// Every request received so far, in order of arrival (within the limit
  /// below).
  [[nodiscard]] std::vector<HttpRequest> Requests() const;
  void ClearRequests();
  /// Keeps only the last `limit` requests (0: records none), so that a
  /// long-running server does not grow; older ones are dropped at once. By
  /// default every request is kept.
  void SetRecordLimit(std::size_t limit);
  /// Calls `observer` (null: nobody) after each request; see Observer.
  void SetObserver(Observer observer);

  // Faults, applied to every request before it is routed.

  /// Every answer waits this long first (zero: none); a server that stops
  /// ends the wait and closes the connection.
  void SetDelay(std::chrono::milliseconds delay);
  /// While down, each request is recorded and its connection closed without
  /// an answer.
  void SetDown(bool down);

  /// "unix:///path" or "http://127.0.0.1:port".
  [[nodiscard]] std::string url() const;
  /// The socket path; empty for TCP.
  [[nodiscard]] const std::string& socket_path() const { return socket_path_; }
  /// The TCP port; 0 for a Unix socket.
  [[nodiscard]] int port() const { return port_; }

  /// Closes the listener and every connection and joins all threads.
  void Stop();

 private:
  friend class ResponseWriter;
  struct Route {
    std::string method;
    std::regex pattern;
    Handler handler;
    bool raw = false;  // matched against the escaped path
  };
  using Connection = ConnectionThreads::Connection;

  HttpServer(int listen_fd, std::string socket_path, int port);
  void Serve(Connection& connection);
  void Dispatch(HttpRequest& request, ResponseWriter& writer);

  int listen_fd_;
  std::string socket_path_;
  int port_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> down_{false};
  std::atomic<std::chrono::milliseconds::rep> delay_ms_{0};
  std::thread acceptor_;

  mutable std::mutex mu_;  // guards everything below
  std::condition_variable stop_cv_;
  std::vector<Route> routes_;
  std::deque<HttpRequest> requests_;
  std::size_t record_limit_ = static_cast<std::size_t>(-1);
  Observer observer_;
  ConnectionThreads connections_;
};

/// The reason phrase of an HTTP status ("OK", "Not Modified", ...).
[[nodiscard]] std::string_view ReasonPhrase(int status);

}  // namespace fake
