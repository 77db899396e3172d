#include "net/http_client.h"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

#include "core/text.h"
#include "net/curl_loader.h"
#include "net/exchange.h"
#include "net/header_text.h"
#include "net/json.h"
#include "net/trace.h"

namespace net {

namespace {

// libcurl through the table LoadCurl filled; Exchange loads it before any
// transfer starts.
const CurlFunctions& Api() { return *LoadCurl().value(); }

constexpr char kUnixScheme[] = "unix://";
constexpr char kUnixHostUrl[] = "http://localhost";
// How a named pipe is named in errors.
constexpr char kPipeScheme[] = "npipe://";
// The room for a Unix socket's path in its address, with the closing NUL
// (sockaddr_un's sun_path: 108 bytes on Linux and on Windows).
constexpr std::size_t kUnixSocketPathBytes = 108;
// How long one wait for socket activity may last before the loop looks at
// the context again; cancellation itself wakes the wait at once.
constexpr int kPollMillis = 1000;
// How much earlier than its time limit libcurl may end a transfer, by the
// steady clock.
constexpr long long kClockSlackMillis = 10;
// libcurl's read buffer for a streamed body (the curl tool's size).
constexpr long kStreamBufferBytes = 100 * 1024;

struct EasyDeleter {
  void operator()(CURL* handle) const { Api().easy_cleanup(handle); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

struct SlistDeleter {
  void operator()(curl_slist* list) const { Api().slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;

// One easy handle driven by its own multi handle, so that the waiting thread
// can be woken from another thread when the context is canceled.
class MultiTransfer {
 public:
  explicit MultiTransfer(CURL* easy) : easy_(easy), multi_(Api().multi_init()) {
    if (multi_ != nullptr && Api().multi_add_handle(multi_, easy_) != CURLM_OK) {
      Api().multi_cleanup(multi_);
      multi_ = nullptr;
    }
  }
  ~MultiTransfer() {
    if (multi_ == nullptr) return;
    Api().multi_remove_handle(multi_, easy_);
    Api().multi_cleanup(multi_);
  }
  MultiTransfer(const MultiTransfer&) = delete;
  MultiTransfer& operator=(const MultiTransfer&) = delete;

  [[nodiscard]] CURLM* get() const { return multi_; }

 private:
  CURL* easy_;
  CURLM* multi_;
};

// What the callbacks of one transfer share.
struct Transfer {
  CURL* easy = nullptr;
  Answer answer;
};

bool IsUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

std::string PercentEscape(std::string_view text, std::string_view also_keep) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (IsUnreserved(c) || also_keep.find(ch) != std::string_view::npos) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0f];
    }
  }
  return out;
}

// True when `text` holds a control character, a space or a byte above 0x7e:
// such text would change the meaning of a request line or header.
bool HasUnsafeUrlByte(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return c <= 0x20 || c >= 0x7f;
  });
}

// Hands the complete head with `code` to the answer; false when its head
// sink fails, which must end the transfer.
bool NotifyHead(Transfer* transfer, long code) {
  curl_off_t length = -1;
  Api().GetInfo<CURLINFO_CONTENT_LENGTH_DOWNLOAD_T>(transfer->easy, &length);
  std::optional<std::uint64_t> announced;
  if (length >= 0) announced = static_cast<std::uint64_t>(length);
  return transfer->answer.Head(code, announced);
}

std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  std::string_view line(data, length);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.substr(0, 5) == "HTTP/") {
    // A new head: an informational one (1xx) may come before the final one.
    transfer->answer.response.headers.clear();
    transfer->answer.head_done = false;
    return length;
  }
  if (line.empty()) {
    long code = 0;
    Api().GetInfo<CURLINFO_RESPONSE_CODE>(transfer->easy, &code);
    if (code >= 200 && !transfer->answer.head_done) {
      if (!NotifyHead(transfer, code)) return 0;  // ends the transfer with CURLE_WRITE_ERROR
    }
    return length;
  }
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return length;
  transfer->answer.response.headers.emplace_back(core::AsciiLower(core::TrimSpace(line.substr(0, colon))),
                                                 std::string(core::TrimSpace(line.substr(colon + 1))));
  return length;
}

std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  if (!transfer->answer.head_done) {
    long code = 0;
    Api().GetInfo<CURLINFO_RESPONSE_CODE>(transfer->easy, &code);
    if (!NotifyHead(transfer, code)) return 0;
  }
  // A sink's failure or a body too large ends the transfer with
  // CURLE_WRITE_ERROR.
  return transfer->answer.Body(std::string_view(data, length)) ? length : 0;
}

// "/v1.44" of "http://localhost/v1.44".
std::string_view BasePath(std::string_view base_url) {
  const auto host = base_url.find("://");
  const auto path = base_url.find('/', host == std::string_view::npos ? 0 : host + 3);
  return path == std::string_view::npos ? std::string_view() : base_url.substr(path);
}

bool HasBody(Method method) {
  return method == Method::kPost || method == Method::kPut || method == Method::kPatch || method == Method::kDelete;
}

// The address a request goes to, with its query escaped. A path that would
// change the meaning of the request line is refused.
core::Result<std::string> RequestUrl(const ClientOptions& options, const Request& request) {
  if ((!request.path.empty() && request.path.front() != '/') || HasUnsafeUrlByte(request.path) ||
      request.path.find_first_of("?#") != std::string::npos) {
    return core::Failure{fmt::format("invalid request path {}", core::Quote(request.path)), {}};
  }
  std::string url = options.base_url + request.path;
  char separator = '?';
  for (const auto& [name, value] : request.query) {
    url += separator;
    url += EscapeQueryValue(name);
    url += '=';
    url += EscapeQueryValue(value);
    separator = '&';
  }
  return url;
}

// The header fields of a request, in the order they are sent: the
// client's, then the request's; and the body's type, for a method that has
// a body. A name or value that would break the head is refused.
struct HeadFields {
  std::vector<std::pair<std::string, std::string>> fields;
  std::optional<std::string> content_type;
};

core::Result<HeadFields> RequestFields(const ClientOptions& options, const Request& request) {
  HeadFields head;
  for (const auto& [name, value] : options.headers) head.fields.emplace_back(name, value);
  for (const auto& [name, value] : request.headers) {
    if (!IsHeaderName(name) || HasLineBreak(value)) {
      return core::Failure{fmt::format("invalid header {}", core::Quote(name)), {}};
    }
    head.fields.emplace_back(name, value);
  }
  if (HasLineBreak(request.content_type)) return core::Failure{"invalid content type", {}};
  if (HasBody(request.method)) head.content_type = request.content_type;
  return head;
}

// The fields as libcurl takes them: "Name;" sends an empty value ("Name:"
// would remove the header), an empty "Content-Type:" keeps libcurl from
// adding a form type to every POST, and an empty "Expect:" from waiting for
// "100 Continue".
std::vector<std::string> CurlHeaderLines(const HeadFields& head) {
  std::vector<std::string> lines;
  for (const auto& [name, value] : head.fields) lines.push_back(value.empty() ? name + ";" : name + ": " + value);
  if (head.content_type) {
    lines.push_back(head.content_type->empty() ? "Content-Type:" : "Content-Type: " + *head.content_type);
  }
  lines.emplace_back("Expect:");
  return lines;
}

// The head of a request sent over a named pipe.
std::string PipeRequestHead(const Request& request, std::string_view url, const HeadFields& fields) {
  const std::string_view host_url = kUnixHostUrl;
  std::string head = fmt::format("{} {} HTTP/1.1\r\nHost: localhost\r\n", MethodName(request.method),
                                 url.starts_with(host_url) ? url.substr(host_url.size()) : url);
  for (const auto& [name, value] : fields.fields) {
    head += value.empty() ? fmt::format("{}:\r\n", name) : fmt::format("{}: {}\r\n", name, value);
  }
  if (fields.content_type && !fields.content_type->empty()) {
    head += fmt::format("Content-Type: {}\r\n", *fields.content_type);
  }
  if (HasBody(request.method)) head += fmt::format("Content-Length: {}\r\n", request.body.size());
  head += "\r\n";
  return head;
}

core::Result<HeaderList> MakeHeaderList(const std::vector<std::string>& lines) {
  HeaderList list;
  for (const auto& line : lines) {
    curl_slist* next = Api().slist_append(list.get(), line.c_str());
    if (next == nullptr) return core::Failure{"out of memory", {}};
    (void)list.release();
    list.reset(next);
  }
  return list;
}

// Fails with kDeadlineExceeded when the context's deadline has passed.
core::Result<TimeLimits> Limits(const core::Context& ctx, const ClientOptions& options, const Request& request) {
  TimeLimits limits;
  limits.total_ms = (request.timeout ? *request.timeout : options.timeout).count();
  if (auto remaining = ctx.Remaining()) {
    const long long left = std::chrono::ceil<std::chrono::milliseconds>(*remaining).count();
    if (left <= 0) return core::Failure{core::Context::kDeadlineExceeded, {}};
    if (limits.total_ms <= 0 || left <= limits.total_ms) {
      limits.total_ms = left;
      limits.context_limits = true;
    }
  }
  // Only worth setting below the overall limit, which covers connecting too.
  const long long connect_ms = options.connect_timeout.count();
  limits.connect_limits = connect_ms > 0 && (limits.total_ms <= 0 || connect_ms < limits.total_ms);
  limits.idle_seconds = static_cast<long>(std::max<std::chrono::seconds::rep>(request.idle_timeout.count(), 0));
  return limits;
}

// Sets everything of a transfer but its method and body on a new handle.
// `url`, `headers`, `transfer` and `error_buffer` must outlive the handle.
void PrepareHandle(CURL* h, const ClientOptions& options, const std::string& url, curl_slist* headers,
                   Transfer* transfer, char* error_buffer, const TimeLimits& limits) {
  const CurlFunctions& curl = Api();
  curl.SetOption<CURLOPT_URL>(h, url.c_str());
  curl.SetOption<CURLOPT_PROTOCOLS_STR>(h, "http,https");
  curl.SetOption<CURLOPT_NOSIGNAL>(h, 1L);
  curl.SetOption<CURLOPT_ERRORBUFFER>(h, error_buffer);
  curl.SetOption<CURLOPT_HTTPHEADER>(h, headers);
  curl.SetOption<CURLOPT_HEADERFUNCTION>(h, OnHeader);
  curl.SetOption<CURLOPT_HEADERDATA>(h, transfer);
  curl.SetOption<CURLOPT_WRITEFUNCTION>(h, OnBody);
  curl.SetOption<CURLOPT_WRITEDATA>(h, transfer);
  // A streamed body is read in larger pieces than libcurl's default 16 KiB,
  // as the curl tool reads: a long stream then costs a sixth of the reads.
  if (transfer->answer.sink != nullptr) curl.SetOption<CURLOPT_BUFFERSIZE>(h, kStreamBufferBytes);
  if (limits.total_ms > 0) {
    curl.SetOption<CURLOPT_TIMEOUT_MS>(h, static_cast<long>(std::max(limits.total_ms, 1LL)));
  }
  if (!options.unix_socket.empty()) {
    curl.SetOption<CURLOPT_UNIX_SOCKET_PATH>(h, options.unix_socket.c_str());
    // A proxy from the environment must never see requests meant for a
    // local socket.
    curl.SetOption<CURLOPT_PROXY>(h, "");
  }
  if (!options.ca_file.empty()) curl.SetOption<CURLOPT_CAINFO>(h, options.ca_file.c_str());
  if (limits.connect_limits) {
    curl.SetOption<CURLOPT_CONNECTTIMEOUT_MS>(h, static_cast<long>(options.connect_timeout.count()));
  }
  if (limits.idle_seconds > 0) {
    // Below one byte a second for that long: no answer is coming.
    curl.SetOption<CURLOPT_LOW_SPEED_LIMIT>(h, 1L);
    curl.SetOption<CURLOPT_LOW_SPEED_TIME>(h, limits.idle_seconds);
  }
  if (options.prefer_http2) curl.SetOption<CURLOPT_HTTP_VERSION>(h, static_cast<long>(CURL_HTTP_VERSION_2TLS));
}

// Sets the method and, for the methods that carry one, the body, which is
// not copied and must outlive the handle.
void AttachBody(CURL* h, const Request& request) {
  const CurlFunctions& curl = Api();
  switch (request.method) {
    case Method::kGet:
      curl.SetOption<CURLOPT_HTTPGET>(h, 1L);
      break;
    case Method::kHead:
      curl.SetOption<CURLOPT_NOBODY>(h, 1L);
      break;
    case Method::kPost:
    case Method::kPut:
    case Method::kPatch:
    case Method::kDelete:
      curl.SetOption<CURLOPT_POST>(h, 1L);
      curl.SetOption<CURLOPT_POSTFIELDSIZE_LARGE>(h, static_cast<curl_off_t>(request.body.size()));
      curl.SetOption<CURLOPT_POSTFIELDS>(h, request.body.data());
      if (request.method != Method::kPost) curl.SetOption<CURLOPT_CUSTOMREQUEST>(h, MethodName(request.method).data());
      break;
  }
}

// How a transfer ended.
struct TransferEnd {
  // The context ended while the transfer ran.
  bool stopped_by_context = false;
  // libcurl's verdict; none when the transfer did not finish.
  std::optional<CURLcode> code;
  // From before libcurl started the transfer to its end.
  std::chrono::milliseconds elapsed{0};
};

// Drives the transfer of `h` on `m` until it ends or the context does; a
// cancel wakes the wait at once.
TransferEnd RunTransfer(const core::Context& ctx, CURLM* m, CURL* h) {
  TransferEnd end;
  {
    const core::CancelRegistration wake = ctx.OnCancel([m] { Api().multi_wakeup(m); });
    while (true) {
      int running = 0;
      if (Api().multi_perform(m, &running) != CURLM_OK) break;
      if (running == 0) break;
      if (ctx.Done()) {
        end.stopped_by_context = true;
        break;
      }
      if (Api().multi_poll(m, nullptr, 0, kPollMillis, nullptr) != CURLM_OK) break;
    }
  }
  int queued = 0;
  while (CURLMsg* message = Api().multi_info_read(m, &queued)) {
    if (message->msg == CURLMSG_DONE && message->easy_handle == h) end.code = message->data.result;
  }
  return end;
}

// The outcome of an ended transfer: success, or the failure of the context,
// of a sink, of the body cap or of the transport. `where` names the request.
core::Status JudgeTransfer(const core::Context& ctx, const TransferEnd& end, Transfer& transfer,
                           const TimeLimits& limits, const char* error_buffer, const std::string& where) {
  if (end.stopped_by_context) {
    std::string err = ctx.Err();
    return core::Fail(err.empty() ? std::string(core::Context::kCanceled) : std::move(err));
  }
  if (end.code && *end.code == CURLE_OK) return {};
  if (std::optional<core::Failure> failure = transfer.answer.Failure(where)) return core::Status(std::move(*failure));
  if (std::string err = ctx.Err(); !err.empty()) return core::Fail(std::move(err));
  if (!end.code) return core::Fail(fmt::format("{}: transfer failed", where));
  // The context's deadline ran out when the transfer lasted as long as it
  // allowed (libcurl rounds its clock up, so it may end a transfer a
  // millisecond early); a limit that ran out earlier (of the connection
  // phase, of a stalled answer) is the transport's failure.
  if (*end.code == CURLE_OPERATION_TIMEDOUT && limits.context_limits &&
      end.elapsed.count() + kClockSlackMillis >= limits.total_ms) {
    return core::Fail(core::Context::kDeadlineExceeded);
  }
  const std::string reason = error_buffer[0] != '\0' ? error_buffer : Api().easy_strerror(*end.code);
  return core::Fail(fmt::format("{}: {}", where, reason));
}

}  // namespace

std::string_view MethodName(Method method) {
  switch (method) {
    case Method::kGet:
      return "GET";
    case Method::kHead:
      return "HEAD";
    case Method::kPost:
      return "POST";
    case Method::kPut:
      return "PUT";
    case Method::kPatch:
      return "PATCH";
    case Method::kDelete:
      return "DELETE";
  }
  return "GET";
}

void Request::SetJson(const nlohmann::json& value) {
  body = DumpJson(value);
  content_type = "application/json";
}

std::string Response::Header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (core::EqualsIgnoreCase(key, name)) return value;
  }
  return {};
}

std::string EscapeQueryValue(std::string_view value) { return PercentEscape(value, ""); }

std::string EscapePathSegment(std::string_view segment) {
  // "." and ".." would be resolved away by URL normalisation on either side.
  if (segment == ".") return "%2E";
  if (segment == "..") return "%2E%2E";
  return PercentEscape(segment, "!$&'()*+,;=:@");
}

core::Result<Client> Client::Make(ClientOptions options) {
  std::string& base = options.base_url;
  if (base.rfind(kUnixScheme, 0) == 0) {
    options.unix_socket = base.substr(sizeof(kUnixScheme) - 1);
    base = kUnixHostUrl;
    if (options.unix_socket.empty() || options.unix_socket.front() != '/') {
      return core::Failure{fmt::format("invalid Unix socket address {}", core::Quote(options.base_url)), {}};
    }
  }
  const auto scheme_end = base.find("://");
  if (scheme_end == std::string::npos) {
    return core::Failure{fmt::format("invalid base URL {}", core::Quote(base)), {}};
  }
  const std::string scheme = core::AsciiLower(base.substr(0, scheme_end));
  const std::string_view rest = std::string_view(base).substr(scheme_end + 3);
  const std::string_view host = rest.substr(0, rest.find('/'));
  if ((scheme != "http" && scheme != "https") || host.empty() || HasUnsafeUrlByte(base) ||
      base.find_first_of("?#") != std::string::npos) {
    return core::Failure{fmt::format("invalid base URL {}", core::Quote(base)), {}};
  }
  while (base.size() > scheme_end + 3 + host.size() && base.back() == '/') base.pop_back();
  if (!options.unix_socket.empty()) {
    if (options.unix_socket.size() >= kUnixSocketPathBytes || HasLineBreak(options.unix_socket)) {
      return core::Failure{fmt::format("invalid Unix socket path {}", core::Quote(options.unix_socket)), {}};
    }
  }
  if (!options.named_pipe.empty() &&
      (!options.named_pipe.starts_with(kNamedPipePrefix) || options.named_pipe.size() == kNamedPipePrefix.size() ||
       HasLineBreak(options.named_pipe))) {
    return core::Failure{fmt::format("invalid named pipe {}", core::Quote(options.named_pipe)), {}};
  }
  for (const auto& [name, value] : options.headers) {
    if (!IsHeaderName(name) || HasLineBreak(value)) {
      return core::Failure{fmt::format("invalid header {}", core::Quote(name)), {}};
    }
  }
  return Client(std::move(options));
}

std::string Client::Describe() const {
  if (!options_.unix_socket.empty()) return std::string(kUnixScheme) + options_.unix_socket;
  if (!options_.named_pipe.empty()) return std::string(kPipeScheme) + options_.named_pipe;
  return options_.base_url;
}

bool Client::LocalSocket() const { return !options_.unix_socket.empty() || !options_.named_pipe.empty(); }

core::Result<Response> Client::Do(const core::Context& ctx, const Request& request) const {
  StreamResult result = Perform(ctx, request, nullptr);
  if (!result.status.ok()) return result.status.failure();
  return std::move(result.response);
}

StreamResult Client::Stream(const core::Context& ctx, const Request& request, const BodySink& sink) const {
  return Perform(ctx, request, &sink);
}

StreamResult Client::Stream(const core::Context& ctx, const Request& request, const HeadSink& head,
                            const BodySink& sink) const {
  return Perform(ctx, request, &sink, &head);
}

StreamResult Client::Perform(const core::Context& ctx, const Request& request, const BodySink* sink,
                             const HeadSink* head_sink) const {
  if (!TraceEnabled()) return Exchange(ctx, request, sink, head_sink);
  // The trace counts what a sink receives, since a streamed body is not kept.
  std::uint64_t streamed = 0;
  const BodySink counting = [&](std::string_view piece) {
    streamed += piece.size();
    return (*sink)(piece);
  };
  const auto start = std::chrono::steady_clock::now();
  StreamResult result = Exchange(ctx, request, sink != nullptr ? &counting : nullptr, head_sink);
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  std::string url = Describe() + std::string(LocalSocket() ? BasePath(options_.base_url) : "") + request.path;
  char separator = '?';
  for (const auto& [name, value] : request.query) {
    url += separator;
    url += name + "=" + (IsSecretName(name) ? "***" : EscapeQueryValue(value));
    separator = '&';
  }
  Fields headers = options_.headers;
  headers.insert(headers.end(), request.headers.begin(), request.headers.end());
  const std::string answer = result.response.status != 0 ? std::to_string(result.response.status) : "no answer";
  std::string line = fmt::format("http: {} {} -> {} ({} ms, sent {} B, received {} B)", MethodName(request.method), url,
                                 answer, millis, request.body.size(), result.response.body.size() + streamed);
  if (!headers.empty()) line += " [" + RedactedHeaders(headers) + "]";
  if (!result.status.ok()) line += ": " + result.status.error();
  Trace(line);
  return result;
}

StreamResult Client::Exchange(const core::Context& ctx, const Request& request, const BodySink* sink,
                              const HeadSink* head_sink) const {
  StreamResult result;
  if (std::string err = ctx.Err(); !err.empty()) {
    result.status = core::Fail(std::move(err));
    return result;
  }
  // The transfer record and the error buffer are declared before the handle
  // that points at them, so that they outlive it.
  Transfer transfer{.answer = {.sink = sink, .head_sink = head_sink, .max_body = options_.max_body_bytes}};
  char error_buffer[CURL_ERROR_SIZE] = {};
  TransferEnd end;
  TimeLimits limits;
  // The address without the query names the request in errors; queries may
  // carry secrets.
  const std::string where = fmt::format("{} {}{}{}", MethodName(request.method), Describe(),
                                        LocalSocket() ? BasePath(options_.base_url) : "", request.path);
  bool piped = false;
  result.status = [&]() -> core::Status {
    auto url = RequestUrl(options_, request);
    if (!url.ok()) return url.status();
    auto fields = RequestFields(options_, request);
    if (!fields.ok()) return fields.status();
    auto time_limits = Limits(ctx, options_, request);
    if (!time_limits.ok()) return time_limits.status();
    limits = *time_limits;
    if (!options_.named_pipe.empty()) {
      piped = true;
      const std::string head = PipeRequestHead(request, *url, *fields);
      const std::string_view body = HasBody(request.method) ? std::string_view(request.body) : std::string_view();
      return PipeExchange(ctx, options_.named_pipe, head, body, limits, transfer.answer, where);
    }
    if (auto loaded = LoadCurl(); !loaded.ok()) return loaded.status();
    auto headers = MakeHeaderList(CurlHeaderLines(*fields));
    if (!headers.ok()) return headers.status();

    EasyHandle easy(Api().easy_init());
    if (!easy) return core::Fail("cannot create an HTTP request");
    transfer.easy = easy.get();
    PrepareHandle(easy.get(), options_, *url, headers->get(), &transfer, error_buffer, limits);
    AttachBody(easy.get(), request);
    const auto started = std::chrono::steady_clock::now();
    MultiTransfer multi(easy.get());
    if (multi.get() == nullptr) return core::Fail("cannot create an HTTP transfer");
    end = RunTransfer(ctx, multi.get(), easy.get());
    end.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    return {};
  }();
  if (piped) {
    // The answer's status, headers and collected body count once it began,
    // also when the exchange failed after.
    if (transfer.answer.head_done) result.response = std::move(transfer.answer.response);
    return result;
  }
  if (!result.status.ok()) return result;

  result.response = std::move(transfer.answer.response);
  result.status = JudgeTransfer(ctx, end, transfer, limits, error_buffer, where);
  return result;
}

}  // namespace net
