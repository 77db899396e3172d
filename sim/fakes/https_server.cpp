/*
 * Puts TLS on a loopback port in front of an HttpServer. The constructor uses OpenSSL to make a CA
 * and a server certificate, builds the SSL context with an ALPN callback that records each
 * client's offer, and opens the listener. Only then does it publish the CA as PEM, and it starts
 * the accepting thread last. Relay runs for each accepted connection: it completes the handshake,
 * dials the HttpServer in plain TCP and copies bytes both ways until a side closes or Stop sets
 * stopping_. Script and ServeDirectory add GET routes to that HttpServer, and WriteCannedReply
 * streams a scripted reply that may misstate its length, stall or be cut.
 */
#include "fakes/https_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fake {

namespace {

// The body ServeDirectory sends for a missing file, a directory or a path with a ".." segment.
constexpr char kNotFoundBody[] = "404: Not Found";

// Turns an OpenSSL free function into a unique_ptr deleter, so each object below is released on
// every path, including when Throw unwinds.
template <typename T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using Extension = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION, X509_EXTENSION_free>>;
using Bignum = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>>;
using SslContext = std::unique_ptr<SSL_CTX, Deleter<SSL_CTX, SSL_CTX_free>>;
using Ssl = std::unique_ptr<SSL, Deleter<SSL, SSL_free>>;

// Puts the oldest queued OpenSSL error, if any, into the message, then clears the rest of this
// thread's queue so a later failure does not report a stale reason.
[[noreturn]] void Throw(const std::string& what) {
  std::string reason;
  if (const unsigned long code = ERR_get_error(); code != 0) {
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    reason = std::string(": ") + text;
  }
  ERR_clear_error();
  throw std::runtime_error("https server: " + what + reason);
}

// Each call makes a new P-256 key; the CA and the server certificate each get their own.
Key NewKey() {
  Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  if (!key) Throw("cannot make a key");
  return key;
}

// The context names issuer and subject, which the "hash" and "keyid" values need to find the keys;
// with no config database, values cannot refer to config sections.
void AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  Extension extension(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
  if (!extension || X509_add_ext(cert, extension.get(), -1) != 1) Throw(fmt::format("cannot add {}", value));
}

// A certificate for `common_name` and `key`, signed by `issuer_key`; with
// no `issuer` it is self-signed.
Cert NewCertificate(const std::string& common_name, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuer_key, bool is_ca) {
  Cert cert(X509_new());
  if (!cert) Throw("cannot make a certificate");
  // A random 64-bit serial, so certificates made by different servers under the same CA name are
  // told apart.
  Bignum serial(BN_new());
  if (!serial || BN_rand(serial.get(), 64, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) != 1 ||
      BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get())) == nullptr) {
    Throw("cannot make a serial number");
  }
  X509_NAME* name = X509_get_subject_name(cert.get());
  // Version value 2 means X.509 v3, which the extensions need; validity runs from an hour ago,
  // allowing some clock skew, to a day ahead, and with no issuer the issuer name is the subject
  // name itself.
  if (X509_set_version(cert.get(), 2) != 1 ||
      X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name.c_str()),
                                 -1, -1, 0) != 1 ||
      X509_set_issuer_name(cert.get(), issuer != nullptr ? X509_get_subject_name(issuer) : name) != 1 ||
      X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600) == nullptr ||
      X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600) == nullptr || X509_set_pubkey(cert.get(), key) != 1) {
    Throw("cannot fill a certificate");
  }
  // The subject key identifier is added first because for a self-signed certificate the authority
  // key identifier is read from it.
  X509* signer = issuer != nullptr ? issuer : cert.get();
  AddExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
  AddExtension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
  if (is_ca) {
    AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE,pathlen:0");
    AddExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    AddExtension(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
    AddExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    AddExtension(cert.get(), signer, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
  }
  // Signing comes last so it covers every field and extension set above; X509_sign returns the
  // signature size, 0 on failure.
  if (X509_sign(cert.get(), issuer_key, EVP_sha256()) == 0) Throw("cannot sign a certificate");
  return cert;
}

// The returned string copies the memory BIO's buffer before the BIO is freed.
std::string CertificatePem(X509* cert) {
  std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>> bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_X509(bio.get(), cert) != 1) Throw("cannot write a certificate");
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

// Writes `content` to `path` through a temporary file beside it, so that a
// reader never sees half of it.
void WriteFileAtomically(const std::string& path, const std::string& content) {
  // The ".part" file sits in the same directory, so rename stays on one filesystem and replaces
  // `path` in one step.
  const std::string temporary = path + ".part";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << content;
    // Flushing inside the block reports a write error before the rename; the stream closes when
    // the block ends.
    if (!out.flush()) throw std::runtime_error("https server: cannot write " + temporary);
  }
  // errno is saved first because remove may change it.
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    const std::string error = std::strerror(errno);
    std::remove(temporary.c_str());
    throw std::runtime_error("https server: cannot write " + path + ": " + error);
  }
}

// mkstemps replaces the six X's, keeps the 4-character ".pem" suffix and creates a new file; it is
// closed at once and then filled by WriteFileAtomically, which replaces it through rename.
std::string FreshTemporaryFile(const std::string& content) {
  std::string path = "/tmp/tembra-ca-XXXXXX.pem";
  const int fd = mkstemps(path.data(), 4);
  if (fd < 0) throw std::runtime_error(std::string("https server: cannot make a CA file: ") + std::strerror(errno));
  close(fd);
  WriteFileAtomically(path, content);
  return path;
}

// Backslash-escapes regex metacharacters so Script's pattern matches the path literally: "/a.b"
// becomes "/a\.b", which no longer matches "/axb".
std::string RegexEscape(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (std::strchr(R"(\^$.|?*+()[]{})", c) != nullptr) out += '\\';
    out += c;
  }
  return out;
}

// Loops because send may take only part of the buffer; it retries on EINTR, and MSG_NOSIGNAL makes
// a closed peer give an error instead of SIGPIPE. A zero or failed send gives false.
bool SendAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t sent = send(fd, data, size, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    data += sent;
    size -= static_cast<std::size_t>(sent);
  }
  return true;
}

// Loops in case fewer bytes are reported written; any failure gives false at once, with no retry
// on want-read or want-write.
bool SendAll(SSL* ssl, const char* data, std::size_t size) {
  while (size > 0) {
    std::size_t written = 0;
    if (SSL_write_ex(ssl, data, size, &written) != 1) return false;
    data += written;
    size -= written;
  }
  return true;
}

}  // namespace

// Owns the single SSL_CTX from which Relay makes each connection's SSL object.
struct HttpsServer::Tls {
  SslContext context;
};

void WriteCannedReply(const CannedReply& reply, ResponseWriter& writer) {
  Fields headers = reply.headers;
  // With no_length the body ends only when the connection closes. Otherwise the announced length
  // may differ from the body: announced_length 100 with a 40-byte body scripts a short body.
  if (!reply.no_length) {
    headers.emplace_back("Content-Length", std::to_string(reply.announced_length.value_or(reply.body.size())));
  }
  // kUntilClose means the end of the connection marks the end of the body, so the Content-Length
  // above, true or not, is the only length the client is told; a false Begin abandons the reply.
  if (!writer.Begin(reply.status, ResponseWriter::Framing::kUntilClose, headers)) return;
  enum class Ending { kWhole, kStall, kCut };
  Ending ending = Ending::kWhole;
  // The smaller of stall_after and cut_after wins, and a cut wins a tie because it is checked
  // second. With a 100-byte body, stall_after 60 and cut_after 30, 30 bytes are sent and then cut;
  // an offset past the body is ignored.
  std::size_t stop = reply.body.size();
  if (reply.stall_after && *reply.stall_after <= stop) {
    stop = *reply.stall_after;
    ending = Ending::kStall;
  }
  if (reply.cut_after && *reply.cut_after <= stop) {
    stop = *reply.cut_after;
    ending = Ending::kCut;
  }
  // piece_size 0 means one piece spanning up to stop; the minimum of 1 keeps the loop step above
  // zero, and with stop 0 the loop does not run.
  const std::size_t piece = reply.piece_size == 0 ? std::max<std::size_t>(stop, 1) : reply.piece_size;
  for (std::size_t at = 0; at < stop; at += piece) {
    // The pause falls only between pieces, not before the first; a false from Sleep or Write
    // abandons the reply without ending it.
    if (at > 0 && reply.piece_pause.count() > 0 && !writer.Sleep(reply.piece_pause)) return;
    if (!writer.Write(std::string_view(reply.body).substr(at, std::min(piece, stop - at)))) return;
  }
  switch (ending) {
    case Ending::kStall:
      writer.Sleep(std::chrono::hours(24));  // until the server stops
      return;
    case Ending::kCut:
      // Closes the connection without ending the body, so the client gets fewer bytes than any
      // length announced.
      writer.Cut();
      return;
    case Ending::kWhole:
      writer.End();
      return;
  }
}

// Closing the descriptor releases the flock taken in the constructor, so the next server naming
// the same CA file can go on.
HttpsServer::FileLock::~FileLock() {
  if (fd >= 0) close(fd);
}

HttpsServer::HttpsServer(HttpsServerOptions options) : tls_(std::make_unique<Tls>()) {
  // Only a named CA file is shared, so only it is guarded by "<ca_file>.lock", which is created if
  // missing; the lock is taken before any key is made.
  if (!options.ca_file.empty()) {
    const std::string lock = options.ca_file + ".lock";
    ca_lock_.fd = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (ca_lock_.fd < 0) Throw("cannot open " + lock);
    // flock blocks until any other holder, in this or another process, closes its descriptor; an
    // interrupted wait is retried.
    while (flock(ca_lock_.fd, LOCK_EX) != 0) {
      if (errno != EINTR) Throw("cannot lock " + lock);
    }
  }
  // The certificate authority and the server's certificate.
  Key ca_key = NewKey();
  // The CA is self-signed with its own key; the server certificate is signed by the CA key, and
  // its common name is the address clients dial.
  Cert ca = NewCertificate("tembra test CA", ca_key.get(), nullptr, ca_key.get(), true);
  Key server_key = NewKey();
  Cert server_cert = NewCertificate("127.0.0.1", server_key.get(), ca.get(), ca_key.get(), false);
  // TLS 1.2 is the lowest version accepted; SSL_CTX_check_private_key confirms the key matches the
  // certificate.
  SslContext context(SSL_CTX_new(TLS_server_method()));
  if (!context || SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION) != 1 ||
      SSL_CTX_use_certificate(context.get(), server_cert.get()) != 1 ||
      SSL_CTX_use_PrivateKey(context.get(), server_key.get()) != 1 || SSL_CTX_check_private_key(context.get()) != 1) {
    Throw("cannot set up TLS");
  }
  // A record that is not application data must not block the relay in
  // SSL_read while the other direction has bytes to pass on.
  SSL_CTX_clear_mode(context.get(), SSL_MODE_AUTO_RETRY);
  // The callback gets this server through its last argument and runs on relay threads during
  // handshakes.
  SSL_CTX_set_alpn_select_cb(
      context.get(),
      [](SSL*, const unsigned char** out, unsigned char* out_size, const unsigned char* in, unsigned int in_size,
         void* self) -> int {
        std::vector<std::string> offered;
        const unsigned char* chosen = nullptr;
        // The offer list is length-prefixed: bytes 2 'h' '2' 8 'http/1.1' give "h2" and
        // "http/1.1", and chosen points at the 8. A prefix running past the end stops parsing,
        // keeping the offers read so far.
        for (unsigned int at = 0; at < in_size;) {
          const unsigned int size = in[at];
          if (at + 1 + size > in_size) break;
          offered.emplace_back(reinterpret_cast<const char*>(in + at + 1), size);
          if (offered.back() == "http/1.1") chosen = in + at;
          at += 1 + size;
        }
        static_cast<HttpsServer*>(self)->RecordOffer(std::move(offered));
        // Every offer is recorded even when none is chosen; NOACK lets the handshake go on without
        // ALPN.
        if (chosen == nullptr) return SSL_TLSEXT_ERR_NOACK;
        *out = chosen + 1;
        *out_size = *chosen;
        return SSL_TLSEXT_ERR_OK;
      },
      this);
  tls_->context = std::move(context);

  // The HTTP server takes a free port; each relay dials it on loopback.
  http_ = HttpServer::ListenTcp(0);

  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  // SO_REUSEADDR lets a fixed port be bound again while old connections on it linger in TIME_WAIT.
  if (listen_fd_ >= 0) setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // Port 0 asks the kernel for a free port; getsockname reads back the one chosen, which becomes
  // port_.
  address.sin_port = htons(static_cast<std::uint16_t>(options.port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listen_fd_ < 0 || bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listen_fd_, 64) != 0 || getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    // errno is saved before close may change it.
    const std::string error = std::strerror(errno);
    if (listen_fd_ >= 0) close(listen_fd_);
    throw std::runtime_error(fmt::format("https server: cannot listen on 127.0.0.1:{}: {}", options.port, error));
  }
  port_ = ntohs(address.sin_port);

  // Clients learn whom to trust only once there is a server to trust.
  try {
    const std::string ca_pem = CertificatePem(ca.get());
    if (options.ca_file.empty()) {
      // A temporary file is marked owned so the destructor removes it; a named file is replaced in
      // place and left for the next server.
      ca_file_ = FreshTemporaryFile(ca_pem);
      own_ca_file_ = true;
    } else {
      ca_file_ = options.ca_file;
      WriteFileAtomically(ca_file_, ca_pem);
    }
  } catch (...) {
    // A throwing constructor runs no destructor, so the listener is closed here; members already
    // built, such as http_ and ca_lock_, are still destroyed, which releases the lock.
    close(listen_fd_);
    throw;
  }
  // Started last, once every field the relays use is set; each accepted connection runs Relay
  // until stopping_ is set.
  acceptor_ = std::thread([this] {
    connections_.AcceptUntil(stopping_, listen_fd_,
                             [this](ConnectionThreads::Connection& connection) { Relay(connection); });
  });
}

// Stopping first means no relay thread still uses the TLS context or the HTTP server while members
// are destroyed; the owned CA file goes afterwards.
HttpsServer::~HttpsServer() {
  Stop();
  if (own_ca_file_) std::remove(ca_file_.c_str());
}

std::string HttpsServer::url() const { return "https://" + host(); }

std::string HttpsServer::host() const { return fmt::format("127.0.0.1:{}", port_); }

void HttpsServer::ServeDirectory(const std::string& root) {
  http_->Handle("GET", "/.*", [root](const HttpRequest& request, ResponseWriter& writer) {
    // relative_path drops the leading "/", so "/a/b" opens root/a/b. "/a/../b" is refused because
    // of its ".." segment rather than normalised.
    const std::filesystem::path relative = std::filesystem::path(request.path).relative_path();
    bool escapes = false;
    for (const auto& part : relative) escapes = escapes || part == "..";
    std::ifstream in(std::filesystem::path(root) / relative, std::ios::binary);
    // Directories and unopenable files get the same 404 as a missing one; any other file is read
    // whole and sent as octet-stream.
    if (escapes || !in || std::filesystem::is_directory(std::filesystem::path(root) / relative)) {
      writer.Send(404, kNotFoundBody, {{"Content-Type", "text/plain; charset=utf-8"}});
      return;
    }
    std::ostringstream content;
    content << in.rdbuf();
    writer.Send(200, content.str(), {{"Content-Type", "application/octet-stream"}});
  });
}

void HttpsServer::Script(const std::string& path, CannedReply reply) {
  // The escaped path is the whole pattern; the reply is moved into the handler and written anew
  // for each request.
  http_->Handle("GET", RegexEscape(path), [reply = std::move(reply)](const HttpRequest&, ResponseWriter& writer) {
    WriteCannedReply(reply, writer);
  });
}

std::vector<std::vector<std::string>> HttpsServer::OfferedProtocols() const {
  // Returns a copy under the lock because ALPN callbacks on relay threads may append at the same
  // time.
  std::lock_guard lock(mu_);
  return offered_;
}

void HttpsServer::RecordOffer(std::vector<std::string> protocols) {
  std::lock_guard lock(mu_);
  offered_.push_back(std::move(protocols));
}

void HttpsServer::Stop() {
  // exchange makes any later call, such as the destructor's after an explicit Stop, return at
  // once.
  if (stopping_.exchange(true)) return;
  // shutdown ends waits on the listener so the join can return; the descriptor is closed only
  // after the join, and relays and the HTTP server stop after that.
  shutdown(listen_fd_, SHUT_RDWR);
  if (acceptor_.joinable()) acceptor_.join();
  close(listen_fd_);
  connections_.Stop();
  http_->Stop();
}

// Runs the handshake, then passes bytes between the TLS client and a fresh
// connection to the HTTP server until either side closes. When the HTTP
// side closes (the end of a reply that ends with the connection, or a cut),
// the client gets a clean TLS close, so only the HTTP framing tells it
// whether the body was whole.
void HttpsServer::Relay(ConnectionThreads::Connection& connection) {
  Ssl ssl(SSL_new(tls_->context.get()));
  // A failed handshake drops the connection quietly; clearing this thread's error queue keeps its
  // errors out of a later Throw.
  if (!ssl || SSL_set_fd(ssl.get(), connection.fd) != 1 || SSL_accept(ssl.get()) != 1) {
    ERR_clear_error();
    return;
  }
  const int inner = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (!connections_.Attach(connection, inner)) return;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(http_->port()));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Each TLS connection gets its own plain connection to the HTTP server, so HTTP framing and
  // keep-alive pass through unchanged.
  if (inner < 0 || connect(inner, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return;

  // 16384 bytes is the largest TLS record plaintext, so one SSL_read_ex can take a whole record.
  char buffer[16384];
  while (!stopping_) {
    pollfd fds[2] = {{connection.fd, POLLIN, 0}, {inner, POLLIN, 0}};
    // Bytes OpenSSL already decrypted do not show on the socket.
    const bool pending = SSL_pending(ssl.get()) > 0;
    // When data is pending, poll is skipped and both revents stay 0, so that round reads only the
    // TLS side.
    if (!pending && poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // POLLHUP and POLLERR count as readable so that the read reports the close or error and ends
    // the loop.
    if (pending || (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      std::size_t got = 0;
      if (SSL_read_ex(ssl.get(), buffer, sizeof buffer, &got) != 1) {
        const int error = SSL_get_error(ssl.get(), 0);
        ERR_clear_error();
        // With auto-retry off, a record that is not application data makes the read return
        // want-read; the loop polls again instead of treating it as a close.
        if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) continue;
        break;  // the client closed or failed
      }
      if (!SendAll(inner, buffer, got)) break;
    }
    if ((fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      const ssize_t got = recv(inner, buffer, sizeof buffer, 0);
      // recv gives 0 when the HTTP server closes its side; the client then gets close_notify.
      if (got <= 0) {
        SSL_shutdown(ssl.get());
        break;
      }
      if (!SendAll(ssl.get(), buffer, static_cast<std::size_t>(got))) break;
    }
  }
  // Leaves this thread's OpenSSL error queue empty after any failure that broke the loop.
  ERR_clear_error();
}

}  // namespace fake
