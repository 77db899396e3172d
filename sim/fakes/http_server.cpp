/*
 * Serves HTTP/1.1 over a Unix or TCP listening socket, where connections_.AcceptUntil runs Serve
 * for each accepted connection until stopping_ is set. Serve parses requests with a buffered
 * Reader, keeps the connection for further requests, and passes each request to Dispatch. Dispatch
 * records and routes the request under mu_, then runs the handler outside the lock with a
 * ResponseWriter. The writer's state moves from idle to done, streaming, switched or closed, and
 * only a request that ends in done lets the connection carry another. Stop sets stopping_, wakes
 * sleeping handlers through stop_cv_, and unblocks the acceptor by shutting the listener down.
 */
#include "fakes/http_server.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace fake {

namespace {

// Cap on the buffered bytes while looking for the blank line that ends a request head, and while
// reading the line after the last chunk; past it the request is dropped.
constexpr std::size_t kMaxHeadBytes = 64 * 1024;

// Each char goes through unsigned char because std::tolower on a negative char is undefined.
std::string Lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Strips spaces and tabs at both ends, and a carriage return at the end as well.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A "%" followed by two hex digits becomes one byte; a "%" without them is copied as is, so "100%"
// stays "100%", and with plus_is_space "a+b" becomes "a b".
std::string PercentDecode(std::string_view s, bool plus_is_space) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Example: "%2F" gives 2*16+15 = 47, the byte "/", and the two digits are skipped.
    if (s[i] == '%' && i + 2 < s.size() && HexValue(s[i + 1]) >= 0 && HexValue(s[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2]));
      i += 2;
    } else if (plus_is_space && s[i] == '+') {
      out += ' ';
    } else {
      out += s[i];
    }
  }
  return out;
}

// Reads from a connection with a buffer of what was received but not used.
class Reader {
 public:
  // The descriptor is only borrowed; Reader never closes it.
  explicit Reader(int fd) : fd_(fd) {}

  // Fills the buffer with at least `want` bytes; false at end or error.
  bool Fill(std::size_t want) {
    char chunk[16384];
    // One recv may return fewer bytes than asked, so it loops until the buffer holds `want` bytes
    // in all.
    while (buffer_.size() < want) {
      const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
      if (n < 0 && errno == EINTR) continue;
      // Zero means the peer closed; any other error also ends the read.
      if (n <= 0) return false;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
    return true;
  }

  // The bytes up to `delimiter`, which is consumed too; nullopt at end.
  std::optional<std::string> ReadUntil(std::string_view delimiter, std::size_t limit) {
    // The search resumes near the old end of the buffer, so bytes already scanned are not scanned
    // again.
    std::size_t searched = 0;
    while (true) {
      const auto at = buffer_.find(delimiter, searched);
      if (at != std::string::npos) {
        std::string out = buffer_.substr(0, at);
        buffer_.erase(0, at + delimiter.size());
        return out;
      }
      // Checked only after a failed search, so a delimiter found within the buffer wins even when
      // the buffer is longer than `limit`.
      if (buffer_.size() > limit) return std::nullopt;
      // Backs up delimiter size minus one bytes so a delimiter split across two recv calls is
      // still found: with "\r\n\r\n" and 10 bytes buffered, the next search starts at 7.
      searched = buffer_.size() >= delimiter.size() ? buffer_.size() - delimiter.size() + 1 : 0;
      // Asks for at least one more byte than is buffered.
      if (!Fill(buffer_.size() + 1)) return std::nullopt;
    }
  }

  // What was received but not used yet.
  std::string& buffer() { return buffer_; }

  // Takes exactly `count` bytes; any surplus stays buffered for the next request on the
  // connection.
  std::optional<std::string> Read(std::size_t count) {
    if (!Fill(count)) return std::nullopt;
    std::string out = buffer_.substr(0, count);
    buffer_.erase(0, count);
    return out;
  }

 private:
  int fd_;
  std::string buffer_;
};

// Returns nullopt when the connection ends first or the request line lacks two spaces; a
// non-numeric length or chunk size throws from std::stoul, which the caller handles. With neither
// Content-Length nor chunked encoding the body stays empty.
std::optional<HttpRequest> ReadRequest(Reader& reader) {
  auto head = reader.ReadUntil("\r\n\r\n", kMaxHeadBytes);
  if (!head) return std::nullopt;
  HttpRequest request;
  std::string_view rest = *head;
  const auto line_end = rest.find("\r\n");
  const std::string_view request_line = rest.substr(0, line_end);
  rest = line_end == std::string_view::npos ? std::string_view() : rest.substr(line_end + 2);
  const auto first_space = request_line.find(' ');
  const auto last_space = request_line.rfind(' ');
  // Needs method, target and version separated by spaces; the version itself is not checked.
  if (first_space == std::string_view::npos || last_space == first_space) return std::nullopt;
  request.method = std::string(request_line.substr(0, first_space));
  request.target = std::string(request_line.substr(first_space + 1, last_space - first_space - 1));
  const auto question = request.target.find('?');
  // With no "?" the find gives npos and the whole target is taken.
  request.path = PercentDecode(std::string_view(request.target).substr(0, question), false);
  if (question != std::string::npos) {
    request.raw_query = request.target.substr(question + 1);
    std::string_view query = request.raw_query;
    while (!query.empty()) {
      const auto amp = query.find('&');
      const std::string_view pair = query.substr(0, amp);
      const auto eq = pair.find('=');
      // A pair without "=" gets an empty value: "a=1&b" gives ("a","1") and ("b",""); "&&" yields
      // an empty pair.
      request.query.emplace_back(PercentDecode(pair.substr(0, eq), true),
                                 eq == std::string_view::npos ? "" : PercentDecode(pair.substr(eq + 1), true));
      query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    }
  }
  while (!rest.empty()) {
    const auto end = rest.find("\r\n");
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
    const auto colon = line.find(':');
    // Lines without a colon are skipped.
    if (colon == std::string_view::npos) continue;
    request.headers.emplace_back(Lower(Trim(line.substr(0, colon))), std::string(Trim(line.substr(colon + 1))));
  }
  // Content-Length is used in preference to chunked encoding when both are sent.
  if (auto length = request.Header("content-length")) {
    const std::size_t size = std::stoul(*length);
    auto body = reader.Read(size);
    if (!body) return std::nullopt;
    request.body = std::move(*body);
  } else if (auto encoding = request.Header("transfer-encoding"); encoding && Lower(*encoding) == "chunked") {
    while (true) {
      auto size_line = reader.ReadUntil("\r\n", 1024);
      if (!size_line) return std::nullopt;
      // std::stoul stops at the first non-hex char, so "1a;ext" reads as 26; an empty size line
      // throws.
      const std::size_t size = std::stoul(*size_line, nullptr, 16);
      if (size == 0) {
        if (!reader.ReadUntil("\r\n", kMaxHeadBytes)) return std::nullopt;  // no trailers expected
        break;
      }
      // The two extra bytes are the CRLF after each chunk's data, dropped by the append below.
      auto data = reader.Read(size + 2);
      if (!data) return std::nullopt;
      request.body.append(*data, 0, size);
    }
  }
  return request;
}

// Writes the status line, the caller's headers in order, the framing header (empty or ending in
// CRLF), then the blank line.
std::string HeadBytes(int status, const Fields& headers, std::string_view framing_header) {
  std::string head = fmt::format("HTTP/1.1 {} {}\r\n", status, ReasonPhrase(status));
  for (const auto& [name, value] : headers) head += fmt::format("{}: {}\r\n", name, value);
  head += framing_header;
  head += "\r\n";
  return head;
}

}  // namespace

// Stored names are lower case, so the asked name is lowered too; the first match wins.
std::optional<std::string> HttpRequest::Header(std::string_view name) const {
  const std::string lower = Lower(name);
  for (const auto& [key, value] : headers) {
    if (key == lower) return value;
  }
  return std::nullopt;
}

// Compares decoded names exactly, case included.
std::optional<std::string> HttpRequest::Query(std::string_view name) const {
  for (const auto& [key, value] : query) {
    if (key == name) return value;
  }
  return std::nullopt;
}

std::string_view ReasonPhrase(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 204:
      return "No Content";
    case 304:
      return "Not Modified";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 409:
      return "Conflict";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    // Statuses not listed get the generic phrase.
    default:
      return "Status";
  }
}

// --- ResponseWriter ---------------------------------------------------------

bool ResponseWriter::WriteAll(std::string_view bytes) {
  // Once closed, every later write fails at once.
  if (state_ == State::kClosed) return false;
  while (!bytes.empty()) {
    // MSG_NOSIGNAL makes a vanished peer an error return instead of SIGPIPE.
    const ssize_t n = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Marks the writer closed so Serve drops the connection after the handler.
      state_ = State::kClosed;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void ResponseWriter::Send(int status, std::string_view body, const Fields& headers) {
  // Only the first answer counts; a Send after Begin, Cut or another Send does nothing.
  if (state_ != State::kIdle) return;
  state_ = State::kDone;
  status_ = status;
  // 204 and 304 are sent without Content-Length and without the body passed in.
  const bool no_body = status == 204 || status == 304;
  std::string bytes = HeadBytes(status, headers, no_body ? "" : fmt::format("Content-Length: {}\r\n", body.size()));
  if (!no_body) bytes += body;
  if (!WriteAll(bytes)) state_ = State::kClosed;
}

void ResponseWriter::SendJson(int status, const nlohmann::json& body) {
  Send(status, body.dump(), {{"Content-Type", "application/json"}});
}

// kUntilClose announces Connection: close because its body has no length and End must close the
// connection.
bool ResponseWriter::Begin(int status, Framing framing, const Fields& headers) {
  if (state_ != State::kIdle) return false;
  framing_ = framing;
  state_ = State::kStreaming;
  status_ = status;
  return WriteAll(HeadBytes(status, headers,
                            framing == Framing::kChunked ? "Transfer-Encoding: chunked\r\n" : "Connection: close\r\n"));
}

bool ResponseWriter::Write(std::string_view piece) {
  // stopping_ is checked here so streaming handlers see their writes fail and return when the
  // server stops.
  if (state_ != State::kStreaming || server_.stopping_) return false;
  // An empty piece is skipped because a zero-size chunk would end a chunked body.
  if (piece.empty()) return true;
  if (framing_ == Framing::kChunked) {
    // The chunk size is in hex: a 300-byte piece is framed as "12c\r\n" followed by the piece and
    // CRLF.
    std::string bytes = fmt::format("{:x}\r\n", piece.size());
    bytes += piece;
    bytes += "\r\n";
    return WriteAll(bytes);
  }
  return WriteAll(piece);
}

void ResponseWriter::End() {
  if (state_ != State::kStreaming) return;
  if (framing_ == Framing::kChunked) {
    // Done lets Serve read the next request on the same connection.
    state_ = State::kDone;
    if (!WriteAll("0\r\n\r\n")) state_ = State::kClosed;
    return;
  }
  Cut();  // a body delimited by the close ends by closing
}

// shutdown ends both directions without freeing the descriptor, so the peer sees the end and later
// reads and writes on it fail.
void ResponseWriter::Cut() {
  if (state_ == State::kClosed) return;
  state_ = State::kClosed;
  shutdown(fd_, SHUT_RDWR);
}

// wait_for returns the predicate's value, true when stopping, so the result is true only when the
// whole duration passed; Stop notifies under mu_, so a stop cannot slip between the check and the
// wait.
bool ResponseWriter::Sleep(std::chrono::milliseconds duration) {
  std::unique_lock lock(server_.mu_);
  return !server_.stop_cv_.wait_for(lock, duration, [this] { return server_.stopping_.load(); });
}

// The switched state makes Serve end the connection once the handler returns.
bool ResponseWriter::SwitchProtocols(const Fields& headers) {
  if (state_ != State::kIdle) return false;
  state_ = State::kSwitched;
  status_ = 101;
  std::string head = "HTTP/1.1 101 Switching Protocols\r\n";
  for (const auto& [name, value] : headers) head += fmt::format("{}: {}\r\n", name, value);
  head += "\r\n";
  return WriteRaw(head);
}

// Bytes the Reader buffered after the upgrade request are handed out first, before any new recv.
bool ResponseWriter::ReadRaw(std::string& out) {
  if (state_ != State::kSwitched || server_.stopping_) return false;
  if (unread_ != nullptr && !unread_->empty()) {
    out += *unread_;
    unread_->clear();
    return true;
  }
  char chunk[16384];
  while (true) {
    const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    // stopping_ is checked again after recv, which may have blocked while the server stopped.
    if (n <= 0 || server_.stopping_) return false;
    out.append(chunk, static_cast<std::size_t>(n));
    return true;
  }
}

// Does not touch state_, so any thread may call it while the handler reads.
void ResponseWriter::CutRaw() { shutdown(fd_, SHUT_RDWR); }

bool ResponseWriter::WriteRaw(std::string_view bytes) {
  // Leaves state_ alone: other threads write while the handler reads.
  while (!bytes.empty()) {
    const ssize_t n = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// --- HttpServer -------------------------------------------------------------

std::unique_ptr<HttpServer> HttpServer::ListenUnix(const std::string& path) {
  // Throws when the path does not fit or the socket cannot be set up.
  sockaddr_un address{};
  // ">=" leaves room for the terminating NUL, which the copy below includes.
  if (path.size() >= sizeof address.sun_path) throw std::runtime_error("socket path too long: " + path);
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  // Removes a file left at the path, which would otherwise make bind fail.
  unlink(path.c_str());
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 64) != 0) {
    // errno is saved before close, which could overwrite it.
    const std::string error = std::strerror(errno);
    if (fd >= 0) close(fd);
    throw std::runtime_error("cannot listen on " + path + ": " + error);
  }
  return std::unique_ptr<HttpServer>(new HttpServer(fd, path, 0));
}

std::unique_ptr<HttpServer> HttpServer::ListenTcp(int port, Interfaces interfaces) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  // SO_REUSEADDR lets a port be bound again while old connections on it linger.
  if (fd >= 0) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(interfaces == Interfaces::kAll ? INADDR_ANY : INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // getsockname reads back the port the kernel chose when `port` is 0.
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 64) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    const std::string error = std::strerror(errno);
    if (fd >= 0) close(fd);
    throw std::runtime_error(fmt::format("cannot listen on {}:{}: {}",
                                         interfaces == Interfaces::kAll ? "0.0.0.0" : "127.0.0.1", port, error));
  }
  return std::unique_ptr<HttpServer>(new HttpServer(fd, "", ntohs(address.sin_port)));
}

// Requests are accepted as soon as the thread runs; until Handle adds a route they get 404.
HttpServer::HttpServer(int listen_fd, std::string socket_path, int port)
    : listen_fd_(listen_fd), socket_path_(std::move(socket_path)), port_(port) {
  acceptor_ = std::thread([this] {
    connections_.AcceptUntil(stopping_, listen_fd_, [this](Connection& connection) { Serve(connection); });
  });
}

HttpServer::~HttpServer() { Stop(); }

// The exchange makes Stop run once, so the destructor's call after an explicit Stop does nothing.
void HttpServer::Stop() {
  if (stopping_.exchange(true)) return;
  {
    std::lock_guard lock(mu_);
    stop_cv_.notify_all();
  }
  // Shutting the listener down is what lets the accepting thread return, so it comes before the
  // join.
  shutdown(listen_fd_, SHUT_RDWR);
  if (acceptor_.joinable()) acceptor_.join();
  close(listen_fd_);
  connections_.Stop();
  if (!socket_path_.empty()) unlink(socket_path_.c_str());
}

// Serves requests one after another on one connection until it ends, a request fails to parse, or
// stopping_ is set.
void HttpServer::Serve(Connection& connection) {
  Reader reader(connection.fd);
  while (!stopping_) {
    std::optional<HttpRequest> request;
    try {
      request = ReadRequest(reader);
    } catch (const std::exception&) {  // a malformed length
      request.reset();
    }
    if (!request) break;
    // The writer gets the Reader's buffer so a switched protocol can read bytes already received.
    ResponseWriter writer(*this, connection.fd, &reader.buffer());
    if (auto expect = request->Header("expect"); expect && Lower(*expect) == "100-continue") {
      // The body was read already; a client that waits is told to go on.
      writer.WriteAll("HTTP/1.1 100 Continue\r\n\r\n");
    }
    Dispatch(*request, writer);
    if (!writer.responded()) writer.Send(500, R"({"message":"the fake wrote no answer"})");
    // The observer is copied under mu_ and called outside it, so it may call server methods that
    // lock mu_.
    Observer observer;
    {
      std::lock_guard lock(mu_);
      observer = observer_;
    }
    if (observer) observer(*request, writer.status());
    // Only an answer that ended cleanly keeps the connection; streaming without End, closed and
    // switched answers end it.
    if (writer.state_ != ResponseWriter::State::kDone) break;
    if (auto connection_header = request->Header("connection");
        connection_header && Lower(*connection_header) == "close") {
      break;
    }
  }
  shutdown(connection.fd, SHUT_RDWR);
}

// Records the request and picks a handler under mu_, then applies faults and runs the handler
// outside the lock.
void HttpServer::Dispatch(HttpRequest& request, ResponseWriter& writer) {
  Handler handler;
  {
    std::lock_guard lock(mu_);
    HttpRequest* recorded = nullptr;
    if (record_limit_ > 0) {
      // The oldest record is dropped first to stay within the limit.
      if (requests_.size() >= record_limit_) requests_.pop_front();
      recorded = &requests_.emplace_back(request);
    }
    const std::string raw_path = request.target.substr(0, request.target.find('?'));
    // Routes are tried newest first, so a route added later overrides an earlier one that also
    // matches.
    for (auto it = routes_.rbegin(); it != routes_.rend(); ++it) {
      std::smatch match;
      // Raw routes see the escaped path: for "/a%2Fb/c" the pattern "/([^/]+)/c" matches and
      // yields "a/b", while the decoded "/a/b/c" would not match it.
      if (it->method == request.method && std::regex_match(it->raw ? raw_path : request.path, match, it->pattern)) {
        for (std::size_t i = 1; i < match.size(); ++i) {
          request.params.push_back(it->raw ? PercentDecode(match[i].str(), false) : match[i].str());
        }
        // The recorded copy was taken before matching, so it gets the params here.
        if (recorded != nullptr) recorded->params = request.params;
        handler = it->handler;
        break;
      }
    }
  }
  // A down server has already recorded the request and closes the connection without an answer.
  if (down_) return writer.Cut();
  if (const std::chrono::milliseconds delay(delay_ms_.load()); delay.count() > 0 && !writer.Sleep(delay)) {
    return writer.Cut();
  }
  if (!handler) {
    writer.Send(404, R"({"message":"page not found"})", {{"Content-Type", "application/json"}});
    return;
  }
  // If the handler had already started an answer when it threw, the exception is dropped and Serve
  // judges the connection by the writer's state.
  try {
    handler(request, writer);
  } catch (const std::exception& e) {
    // A handler that trips over a body it did not expect answers like a
    // server that failed, instead of ending the test process.
    if (!writer.responded()) {
      writer.Send(500, nlohmann::json{{"message", std::string("fake handler failed: ") + e.what()}}.dump(),
                  {{"Content-Type", "application/json"}});
    }
  }
}

// The pattern is compiled here, so an invalid one throws std::regex_error from this call.
void HttpServer::Handle(std::string method, const std::string& path_pattern, Handler handler) {
  std::lock_guard lock(mu_);
  routes_.push_back(Route{std::move(method), std::regex(path_pattern), std::move(handler)});
}

void HttpServer::HandleRaw(std::string method, const std::string& raw_path_pattern, Handler handler) {
  std::lock_guard lock(mu_);
  routes_.push_back(Route{std::move(method), std::regex(raw_path_pattern), std::move(handler), true});
}

std::vector<HttpRequest> HttpServer::Requests() const {
  std::lock_guard lock(mu_);
  return {requests_.begin(), requests_.end()};
}

// A limit of 0 drops every record now and makes Dispatch record none.
void HttpServer::SetRecordLimit(std::size_t limit) {
  std::lock_guard lock(mu_);
  record_limit_ = limit;
  while (requests_.size() > limit) requests_.pop_front();
}

void HttpServer::SetObserver(Observer observer) {
  std::lock_guard lock(mu_);
  observer_ = std::move(observer);
}

// Stored in an atomic, so it needs no lock and applies from the next request.
void HttpServer::SetDelay(std::chrono::milliseconds delay) { delay_ms_ = delay.count(); }

void HttpServer::SetDown(bool down) { down_ = down; }

void HttpServer::ClearRequests() {
  std::lock_guard lock(mu_);
  requests_.clear();
}

std::string HttpServer::url() const {
  if (!socket_path_.empty()) return "unix://" + socket_path_;
  return fmt::format("http://127.0.0.1:{}", port_);
}

}  // namespace fake
