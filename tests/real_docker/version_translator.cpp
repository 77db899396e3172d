/*
 * Forwards Docker API requests from a Unix listening socket to the daemon's socket, with one
 * thread per client connection. The constructor binds and starts AcceptLoop. AcceptLoop accepts
 * clients, gives each a Connection in connections_ and a thread running Serve, and reaps finished
 * connections before adding a new one. Serve reads the request head, rewrites its version prefix
 * and some fields, and forwards it with any body. It then relays the rewritten reply head and
 * streams the rest back. The destructor sets stopping_ under mu_, shuts every socket down and
 * writes the wake pipe so that every thread can be joined.
 */
#include "real_docker/version_translator.h"

#include <fcntl.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace test {

namespace {

// Both prefixes keep their trailing slash. Serve derives the route by dropping all but that slash:
// "/v1.41/version" gives "/version".
constexpr std::string_view kClientPrefix = "/v1.44/";
constexpr std::string_view kDaemonPrefix = "/v1.41/";
constexpr char kClientVersion[] = "1.44";
// ReadHead gives up once more than this much has arrived without a blank line, so a head that
// never ends cannot grow the buffer without bound.
constexpr std::size_t kMaxHead = 64 * 1024;

// Loops over partial sends and retries on EINTR. MSG_NOSIGNAL turns a send to a closed peer into a
// false return rather than a SIGPIPE that would end the test process.
bool SendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Appends what `fd` has to `buffer`; false at the end of the stream or an error.
bool ReadSome(int fd, std::string& buffer) {
  char chunk[16384];
  for (;;) {
    const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    // Zero means the peer ended its stream; it ends the caller's loop the same way an error does.
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(n));
    // Returns after one read, so streamed replies are passed on as each chunk arrives.
    return true;
  }
}

// Reads until the end of a message head; the head (with its blank line) is
// cut from `buffer`, which keeps what followed it.
std::optional<std::string> ReadHead(int fd, std::string& buffer) {
  for (;;) {
    // The whole buffer is searched each time, so a terminator split across two reads is still
    // found.
    if (const auto end = buffer.find("\r\n\r\n"); end != std::string::npos) {
      std::string head = buffer.substr(0, end + 4);
      buffer.erase(0, end + 4);
      return head;
    }
    // The cap is checked before each read, so the buffer can pass kMaxHead by up to one chunk
    // before this gives up.
    if (buffer.size() > kMaxHead || !ReadSome(fd, buffer)) return std::nullopt;
  }
}

// Fields stay in arrival order, and Set appends its field last, so Text rebuilds the head in order
// with the changed fields at the end.
struct Head {
  std::string first_line;
  std::vector<std::pair<std::string, std::string>> fields;

  static Head Parse(std::string_view text) {
    Head head;
    std::size_t at = text.find("\r\n");
    head.first_line = std::string(text.substr(0, at));
    while (at != std::string_view::npos) {
      const std::size_t next = text.find("\r\n", at + 2);
      // When no further CRLF follows, the line runs to the end of the text; the blank line that
      // ends a head comes out empty and is skipped.
      const std::string_view line = text.substr(at + 2, next == std::string_view::npos ? next : next - at - 2);
      at = next;
      const auto colon = line.find(':');
      // Lines without a colon are dropped, so Text never repeats them.
      if (line.empty() || colon == std::string_view::npos) continue;
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      head.fields.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
    return head;
  }
  // HTTP field names ignore case, so "content-length" matches "Content-Length".
  static bool Same(std::string_view a, std::string_view b) {
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
  }
  std::optional<std::string> Get(std::string_view name) const {
    for (const auto& [key, value] : fields) {
      if (Same(key, name)) return value;
    }
    return std::nullopt;
  }
  // Removing every field of that name first leaves exactly one, which is placed last.
  void Set(std::string_view name, std::string value) {
    Remove(name);
    fields.emplace_back(std::string(name), std::move(value));
  }
  void Remove(std::string_view name) {
    std::erase_if(fields, [&](const auto& field) { return Same(field.first, name); });
  }
  std::string Text() const {
    std::string text = first_line + "\r\n";
    for (const auto& [key, value] : fields) text += key + ": " + value + "\r\n";
    return text + "\r\n";
  }
};

// Returns -1 when the path leaves no room for its NUL in sun_path, or when connect fails.
// Otherwise the caller owns the descriptor.
int ConnectUnix(const std::string& path) {
  sockaddr_un address{};
  if (path.size() >= sizeof address.sun_path) return -1;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Sent when the daemon cannot be reached; its send result is ignored because the connection ends
// right after.
void Refuse(int client, std::string_view why) {
  const std::string body = nlohmann::json{{"message", why}}.dump();
  (void)SendAll(client,
                "HTTP/1.1 502 Bad Gateway\r\nContent-Type: application/json\r\nConnection: close\r\n"
                "Content-Length: " +
                    std::to_string(body.size()) + "\r\n\r\n" + body);
}

}  // namespace

// The old socket file is unlinked because bind fails on an existing path. The errno text is
// captured before close, which may change errno. The acceptor starts last, once every field it
// reads is set.
DockerVersionTranslator::DockerVersionTranslator(std::string listen_path, std::string daemon_path)
    : listen_path_(std::move(listen_path)), daemon_path_(std::move(daemon_path)) {
  sockaddr_un address{};
  if (listen_path_.size() >= sizeof address.sun_path) throw std::runtime_error("socket path too long");
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, listen_path_.c_str(), listen_path_.size() + 1);
  unlink(listen_path_.c_str());
  listen_fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0 || bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listen_fd_, 64) != 0 || pipe2(wake_, O_CLOEXEC) != 0) {
    const std::string error = std::strerror(errno);
    if (listen_fd_ >= 0) close(listen_fd_);
    throw std::runtime_error("cannot listen on " + listen_path_ + ": " + error);
  }
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

DockerVersionTranslator::~DockerVersionTranslator() {
  {
    // Shutting the sockets down under mu_ wakes threads blocked in recv. stopping_ keeps
    // AcceptLoop from adding connections and makes Serve shut down a daemon socket it opens later.
    std::lock_guard lock(mu_);
    stopping_ = true;
    // Wakes every connection thread out of its reads.
    for (auto& connection : connections_) {
      shutdown(connection.client, SHUT_RDWR);
      if (const int daemon = connection.daemon.load(); daemon >= 0) shutdown(daemon, SHUT_RDWR);
    }
  }
  (void)!write(wake_[1], "x", 1);
  // The acceptor is joined first, so connections_ no longer changes while it is walked.
  acceptor_.join();
  for (auto& connection : connections_) connection.thread.join();
  // Client descriptors are closed only after every thread is joined, so no thread reads a closed
  // or reused descriptor.
  for (auto& connection : connections_) close(connection.client);
  close(listen_fd_);
  close(wake_[0]);
  close(wake_[1]);
  unlink(listen_path_.c_str());
}

void DockerVersionTranslator::AcceptLoop() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0 && errno != EINTR) return;
    // Any event on the wake pipe ends the loop.
    if (fds[1].revents != 0) return;
    if ((fds[0].revents & POLLIN) == 0) continue;
    const int client = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    // Called before taking mu_, because ReapFinished locks mu_ itself and joins threads.
    ReapFinished();
    std::lock_guard lock(mu_);
    // This check happens under the lock that the destructor uses to set stopping_, so a client
    // accepted during shutdown is closed instead of being added after the destructor has walked
    // the list.
    if (stopping_) {
      close(client);
      return;
    }
    // A std::list keeps element addresses stable, so the thread's reference survives other
    // insertions and splices.
    Connection& connection = connections_.emplace_back();
    connection.client = client;
    connection.thread = std::thread([this, &connection] { Serve(connection); });
  }
}

void DockerVersionTranslator::ReapFinished() {
  std::list<Connection> finished;
  {
    std::lock_guard lock(mu_);
    for (auto it = connections_.begin(); it != connections_.end();) {
      // next is saved before the splice, because the splice moves it into the other list.
      const auto next = std::next(it);
      if (it->done.load()) finished.splice(finished.end(), connections_, it);
      it = next;
    }
  }
  // Joined and closed outside mu_. done is each thread's last step, so these joins return
  // promptly.
  for (auto& connection : finished) {
    connection.thread.join();
    close(connection.client);
  }
}

void DockerVersionTranslator::Serve(Connection& connection) {
  const int client = connection.client;
  std::string buffer;
  // buffer may also hold body bytes that arrived with the head.
  const auto request_text = ReadHead(client, buffer);
  if (!request_text) {
    connection.done = true;
    return;
  }
  Head request = Head::Parse(*request_text);
  // "POST /v1.44/networks/create HTTP/1.1"
  const auto space = request.first_line.find(' ');
  std::string path = space == std::string::npos ? "" : request.first_line.substr(space + 1);
  path = path.substr(0, path.find(' '));
  if (path.starts_with(kClientPrefix)) {
    request.first_line.replace(space + 1, kClientPrefix.size(), kDaemonPrefix);
    path.replace(0, kClientPrefix.size(), kDaemonPrefix);
  }
  const std::string route = path.starts_with(kDaemonPrefix) ? path.substr(kDaemonPrefix.size() - 1) : path;
  const bool version = route.starts_with("/version");
  const bool network_create = request.first_line.starts_with("POST ") && route.starts_with("/networks/create");
  // One request per connection: the daemon closes after its reply, which ends the relay loops
  // below.
  request.Set("Connection", "close");

  // A body of known length is read whole (it is small: JSON settings); a
  // chunked one streams on after the head.
  if (const auto length = request.Get("Content-Length")) {
    std::size_t size = 0;
    // A malformed value leaves size 0.
    std::from_chars(length->data(), length->data() + length->size(), size);
    while (buffer.size() < size && ReadSome(client, buffer)) {
    }
    if (network_create) {
      // Parsed without exceptions, so a body that is not a JSON object is forwarded unchanged.
      auto body = nlohmann::json::parse(buffer.substr(0, size), nullptr, false);
      if (body.is_object()) {
        // For example, {"Name":"n"} becomes {"CheckDuplicate":true,"Name":"n"}.
        body["CheckDuplicate"] = true;
        buffer = body.dump() + buffer.substr(std::min(size, buffer.size()));
        request.Set("Content-Length", std::to_string(buffer.size()));
      }
    }
  }

  // A new daemon connection is opened for each request, so the daemon need not be up when the
  // translator starts.
  const int daemon = ConnectUnix(daemon_path_);
  if (daemon < 0) {
    Refuse(client, "the daemon does not answer at " + daemon_path_);
    connection.done = true;
    return;
  }
  // The descriptor is stored before stopping_ is checked under mu_. Either the destructor sees it
  // and shuts it down, or this thread sees stopping_ and does so itself.
  connection.daemon = daemon;
  {
    std::lock_guard lock(mu_);
    if (stopping_) shutdown(daemon, SHUT_RDWR);
  }
  // Whatever the client sends after its head goes to the daemon as it comes.
  std::thread upstream;
  // The upstream relay starts only after the head and the buffered bytes reach the daemon. It then
  // carries chunked bodies and anything else the client writes.
  if (SendAll(daemon, request.Text()) && SendAll(daemon, buffer)) {
    upstream = std::thread([client, daemon] {
      std::string more;
      while (ReadSome(client, more)) {
        if (!SendAll(daemon, more)) break;
        more.clear();
      }
    });
  }
  std::string reply_buffer;
  if (const auto reply_text = ReadHead(daemon, reply_buffer)) {
    Head reply = Head::Parse(*reply_text);
    if (reply.Get("Api-Version")) reply.Set("Api-Version", kClientVersion);
    reply.Set("Connection", "close");
    // The /version body is read to the daemon's close, so it can be rewritten whole.
    if (version) {
      while (ReadSome(daemon, reply_buffer)) {
      }
      auto body = nlohmann::json::parse(reply_buffer, nullptr, false);
      if (body.is_object()) {
        body["ApiVersion"] = kClientVersion;
        reply_buffer = body.dump();
        // The body is now exactly the dumped JSON, framed by Content-Length alone.
        reply.Remove("Transfer-Encoding");
        reply.Set("Content-Length", std::to_string(reply_buffer.size()));
      }
      (void)(SendAll(client, reply.Text()) && SendAll(client, reply_buffer));
    } else if (SendAll(client, reply.Text()) && SendAll(client, reply_buffer)) {
      reply_buffer.clear();
      // Each chunk is passed on as it arrives, so pull progress reaches the client live.
      while (ReadSome(daemon, reply_buffer)) {
        if (!SendAll(client, reply_buffer)) break;
        reply_buffer.clear();
      }
    }
  }
  // These shutdowns end upstream's read from the client and its sends to the daemon, so the join
  // below returns.
  shutdown(client, SHUT_RDWR);
  shutdown(daemon, SHUT_RDWR);
  if (upstream.joinable()) upstream.join();
  {
    std::lock_guard lock(mu_);
    // Reset under mu_ before close, so the destructor never shuts down a descriptor that is closed
    // or reused.
    connection.daemon = -1;
  }
  close(daemon);
  // Set after every use of the descriptors, since ReapFinished may then join this thread and close
  // client.
  connection.done = true;
}

}  // namespace test
