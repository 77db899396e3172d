#pragma once
// The HTTP client every API client of the tool builds on: requests to one
// base URL over TCP, TLS or a Unix socket, bound to a cancellation context.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/context.h"
#include "core/status.h"

namespace net {

/// What the name of every Windows named pipe begins with.
inline constexpr std::string_view kNamedPipePrefix = "\\\\.\\pipe\\";

/// Header or query fields, sent in this order.
using Fields = std::vector<std::pair<std::string, std::string>>;

enum class Method { kGet, kHead, kPost, kPut, kPatch, kDelete };

/// "GET", "POST", ...
[[nodiscard]] std::string_view MethodName(Method method);

/// A request relative to the client's base URL.
struct Request {
  Method method = Method::kGet;
  /// Appended to the base URL's path; begins with "/" or is empty. Parts
  /// taken from outside input must be escaped with EscapePathSegment.
  std::string path{};
  /// Names and values are percent-escaped when sent.
  Fields query{};
  /// Sent after the client's common headers. An empty value is sent as an
  /// empty header ("Name:" with nothing after it).
  Fields headers{};
  /// Sent with POST, PUT, PATCH and DELETE; an empty body is sent as
  /// "Content-Length: 0".
  std::string body{};
  /// Content-Type of the body; none is sent when empty.
  std::string content_type{};
  /// Replaces the client's time limit for this request when set; zero
  /// leaves only the context.
  std::optional<std::chrono::milliseconds> timeout{};
  /// Ends the request when its answer stalls: when for this long less than
  /// one byte per second arrived (libcurl's low-speed limit, in whole
  /// seconds), waiting for the head included. libcurl averages the speed
  /// over its last five seconds, so a stall after data is noticed up to that
  /// much later. Meant for long streamed answers, which have no overall
  /// limit; zero: none. The failure is the transport's ("<METHOD> <url>:
  /// Operation too slow. ..."), also under a context with a later deadline.
  std::chrono::seconds idle_timeout{0};

  /// Sets `body` to the compact JSON text of `value` (invalid UTF-8 replaced)
  /// and `content_type` to "application/json".
  void SetJson(const nlohmann::json& value);
};

/// Status, headers and (depending on the call) body of an answer.
struct Response {
  /// The HTTP status; 0 until an answer arrived.
  long status = 0;
  /// Header names in lower case, values without surrounding white space.
  Fields headers{};
  std::string body{};

  [[nodiscard]] bool ok() const { return status >= 200 && status < 300; }
  /// The first header of that name (any case); empty when absent.
  [[nodiscard]] std::string Header(std::string_view name) const;
};

/// Receives a successful (2xx) response body piece by piece, in order, as it
/// arrives. A failed Status stops the transfer and becomes its result.
using BodySink = std::function<core::Status(std::string_view piece)>;

/// Learns the head of a successful (2xx) answer (status and headers, empty
/// body) and the body length the server announced (nullopt when none was
/// announced) before the first piece of the body reaches the BodySink. A
/// failed Status stops the transfer and becomes its result.
using HeadSink = std::function<core::Status(const Response& head, std::optional<std::uint64_t> announced_length)>;

/// The outcome of Client::Stream.
struct StreamResult {
  /// Status and headers once an answer arrived (status 0 when none did); the
  /// body of an answer other than 2xx, which is never streamed.
  Response response{};
  /// Failure of the transport, of the context or of the sink; success when
  /// the whole answer arrived.
  core::Status status{};

  [[nodiscard]] bool answered() const { return response.status != 0; }
};

/// The default cap of a collected answer body: no peer of the tool sends
/// more in one answer, and a peer that does must not fill the memory.
inline constexpr std::size_t kMaxCollectedBody = std::size_t{32} << 20;

struct ClientOptions {
  /// "http://host[:port][/prefix]", "https://..." or "unix:///path/to.sock"
  /// (requests then go over that socket to "http://localhost").
  std::string base_url{};
  /// A Unix socket to connect to instead of the base URL's host; the base
  /// URL then only names the Host header and the path prefix.
  std::string unix_socket{};
  /// A Windows named pipe ("\\.\pipe\<name>") to send requests through
  /// instead of the base URL's host, as HTTP/1.1; the base URL then only
  /// names the path prefix. Where there are no named pipes every request
  /// fails ("named pipes are not available on this system").
  std::string named_pipe{};
  /// Sent with every request, before the request's own headers.
  Fields headers{};
  /// Overall limit of one request, connection to last byte; zero means that
  /// only the context limits it.
  std::chrono::milliseconds timeout{0};
  /// A PEM bundle of certificate authorities to trust for https instead of
  /// the system's.
  std::string ca_file{};
  /// The largest answer body collected in memory (bodies given to a sink
  /// are not collected); a longer one fails the request.
  std::size_t max_body_bytes = kMaxCollectedBody;
  /// Limit of the connection phase of one request (name lookup, TCP connect
  /// and TLS handshake); zero leaves only the overall limits.
  std::chrono::milliseconds connect_timeout{0};
  /// Over https, offer HTTP/2 before HTTP/1.1 (ALPN "h2", "http/1.1") and
  /// speak what the server picks; false leaves the choice to libcurl.
  bool prefer_http2 = false;
};

/// A client for one base URL. Immutable once made: any number of threads may
/// send requests through one client at once; each request uses its own
/// connection.
///
/// Every request is bound to the context it is given: a context that has
/// already ended fails the request before anything is sent, and one that ends
/// while the request runs stops it at once. Such requests fail with exactly
/// core::Context::kCanceled or kDeadlineExceeded. Failures of the transport,
/// among them the client's and the request's own time limits running out,
/// read "<METHOD> <url>: <reason>". An answer with any HTTP status is a
/// successful request; callers judge the status.
class Client {
 public:
  /// Fails when the base URL or socket path is not usable.
  [[nodiscard]] static core::Result<Client> Make(ClientOptions options);

  /// Sends `request` and collects the whole answer.
  [[nodiscard]] core::Result<Response> Do(const core::Context& ctx, const Request& request) const;

  /// Sends `request`; a 2xx body goes to `sink` as it arrives and is not
  /// kept, any other body is collected into the result's response.
  [[nodiscard]] StreamResult Stream(const core::Context& ctx, const Request& request, const BodySink& sink) const;
  /// As above; `head` first learns the head of a 2xx answer, once, before
  /// any piece of its body reaches `sink`.
  [[nodiscard]] StreamResult Stream(const core::Context& ctx, const Request& request, const HeadSink& head,
                                    const BodySink& sink) const;

  /// The base URL requests are sent to (with the socket or pipe, if any:
  /// "unix:///path", "npipe://\\.\pipe\name").
  [[nodiscard]] std::string Describe() const;

 private:
  explicit Client(ClientOptions options) : options_(std::move(options)) {}
  // Requests go through a Unix socket or a named pipe.
  [[nodiscard]] bool LocalSocket() const;
  StreamResult Perform(const core::Context& ctx, const Request& request, const BodySink* sink,
                       const HeadSink* head_sink = nullptr) const;
  // One exchange, without the trace.
  StreamResult Exchange(const core::Context& ctx, const Request& request, const BodySink* sink,
                        const HeadSink* head_sink = nullptr) const;

  ClientOptions options_;
};

/// `value` percent-escaped for a query name or value: everything except
/// A-Z a-z 0-9 "-" "." "_" "~" is escaped ("tembra/redis" -> "tembra%2Fredis").
[[nodiscard]] std::string EscapeQueryValue(std::string_view value);
/// `segment` percent-escaped as one path segment: "/", "?", "#" and the
/// whole of a "." or ".." segment are escaped, so that it stays one segment.
[[nodiscard]] std::string EscapePathSegment(std::string_view segment);

}  // namespace net
