/*
 * Implements the server half of RFC 6455 over the raw byte stream of a ResponseWriter after a 101
 * upgrade. Accept checks the upgrade headers and answers with the accept key. Receive pulls frames
 * through ReadFrame, which uses Need to buffer bytes from ReadRaw until a whole frame is there.
 * Send, SendRaw and Cut share write_mu_ and stop once cut_ is set or Close has cleared writer_,
 * while buffer_ is used only by the reading handler.
 */
#include "fakes/websocket_server.h"

#include <openssl/evp.h>

#include <array>
#include <cctype>

namespace fake {

namespace {

// The fixed value RFC 6455 appends to the client's key before hashing.
constexpr char kAcceptGuid[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

// Standard base64 with '=' padding: each 3-byte group gives 4 characters, a trailing single byte
// gives 2 and "==", two bytes give 3 and "=". A 20-byte SHA-1 digest thus becomes 28 characters
// ending in one '='.
std::string Base64(const unsigned char* data, std::size_t size) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < size; i += 3) {
    std::uint32_t group = static_cast<std::uint32_t>(data[i]) << 16;
    if (i + 1 < size) group |= static_cast<std::uint32_t>(data[i + 1]) << 8;
    if (i + 2 < size) group |= data[i + 2];
    out += kAlphabet[(group >> 18) & 63];
    out += kAlphabet[(group >> 12) & 63];
    out += i + 1 < size ? kAlphabet[(group >> 6) & 63] : '=';
    out += i + 2 < size ? kAlphabet[group & 63] : '=';
  }
  return out;
}

// The key is hashed as sent, base64 text and all, without decoding it.
std::string AcceptKey(const std::string& key) {
  const std::string text = key + kAcceptGuid;
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  EVP_Digest(text.data(), text.size(), digest.data(), &size, EVP_sha1(), nullptr);
  return Base64(digest.data(), size);
}

// Lower-cases the header and finds the token anywhere in it, so "keep-alive, Upgrade" contains
// "upgrade"; a missing header gives false.
bool ContainsToken(const std::optional<std::string>& header, std::string_view token) {
  if (!header) return false;
  std::string lower;
  for (const char c : *header) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower.find(token) != std::string::npos;
}

}  // namespace

std::shared_ptr<WebSocketConnection> WebSocketConnection::Accept(const HttpRequest& request, ResponseWriter& writer) {
  const auto key = request.Header("sec-websocket-key");
  // A missing version compares unequal to "13", so it too gets the 400.
  if (!key || key->empty() || !ContainsToken(request.Header("upgrade"), "websocket") ||
      !ContainsToken(request.Header("connection"), "upgrade") || request.Header("sec-websocket-version") != "13") {
    writer.Send(400, "not a websocket handshake", {{"Content-Type", "text/plain"}});
    return nullptr;
  }
  if (!writer.SwitchProtocols(
          {{"Upgrade", "websocket"}, {"Connection", "Upgrade"}, {"Sec-WebSocket-Accept", AcceptKey(*key)}})) {
    return nullptr;
  }
  // The connection holds the writer by pointer, so it is usable only while the handler owning that
  // writer runs.
  return std::make_shared<WebSocketConnection>(writer, request.path);
}

// Frames are unmasked with FIN set. Sizes under 126 use the 7-bit field, up to 65535 a 126 marker
// plus 16 big-endian bits, else 127 plus 64 bits: a 300-byte text frame starts 0x81, 126, 0x01,
// 0x2C.
std::string WebSocketConnection::Frame(std::string_view payload, Opcode opcode) {
  std::string frame;
  frame.reserve(payload.size() + 10);
  frame += static_cast<char>(0x80 | static_cast<std::uint8_t>(opcode));
  const std::uint64_t size = payload.size();
  if (size < 126) {
    frame += static_cast<char>(size);
  } else if (size <= 0xffff) {
    frame += static_cast<char>(126);
    frame += static_cast<char>((size >> 8) & 0xff);
    frame += static_cast<char>(size & 0xff);
  } else {
    frame += static_cast<char>(127);
    for (int shift = 56; shift >= 0; shift -= 8) frame += static_cast<char>((size >> shift) & 0xff);
  }
  frame += payload;
  return frame;
}

bool WebSocketConnection::Need(std::size_t count) {
  while (buffer_.size() < count) {
    // Fails once Close has cleared writer_ or ReadRaw fails.
    if (writer_ == nullptr || !writer_->ReadRaw(buffer_)) return false;
  }
  return true;
}

// Bytes stay in buffer_ until the whole frame is there, so a short read loses nothing; bytes of
// the next frame stay buffered.
bool WebSocketConnection::ReadFrame(bool& fin, Opcode& opcode, std::string& payload) {
  if (!Need(2)) return false;
  const auto b0 = static_cast<std::uint8_t>(buffer_[0]);
  const auto b1 = static_cast<std::uint8_t>(buffer_[1]);
  fin = (b0 & 0x80) != 0;
  opcode = static_cast<Opcode>(b0 & 0x0f);
  const bool masked = (b1 & 0x80) != 0;
  std::uint64_t size = b1 & 0x7f;
  std::size_t header = 2;
  if (size == 126) {
    if (!Need(4)) return false;
    size = (static_cast<std::uint64_t>(static_cast<std::uint8_t>(buffer_[2])) << 8) |
           static_cast<std::uint8_t>(buffer_[3]);
    header = 4;
  } else if (size == 127) {
    if (!Need(10)) return false;
    size = 0;
    for (int i = 2; i < 10; ++i) size = (size << 8) | static_cast<std::uint8_t>(buffer_[i]);
    header = 10;
  }
  // Clients must mask; anything over the limit is refused before it is held.
  if (!masked || size > max_message_bytes) return false;
  // A 5-byte payload after a 2-byte header needs 11 bytes: the header, the 4-byte mask, then the
  // payload.
  if (!Need(header + 4 + size)) return false;
  const std::string mask = buffer_.substr(header, 4);
  payload.assign(buffer_, header + 4, size);
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(payload[i] ^ mask[i % 4]);
  buffer_.erase(0, header + 4 + size);
  return true;
}

std::optional<WebSocketConnection::Message> WebSocketConnection::Receive() {
  Message message;
  bool started = false;
  while (true) {
    bool fin = false;
    Opcode opcode{};
    std::string payload;
    if (!ReadFrame(fin, opcode, payload)) return std::nullopt;
    // Control frames may fall between fragments without breaking the message; a continuation with
    // no message started, a new data frame mid-message, or an unknown opcode ends Receive with
    // nullopt.
    switch (opcode) {
      case Opcode::kPing:
        Send(payload, Opcode::kPong);
        continue;
      case Opcode::kPong:
        continue;
      case Opcode::kClose:
        // The reply echoes at most the first two payload bytes, the status code.
        Send(payload.substr(0, 2), Opcode::kClose);
        return std::nullopt;
      case Opcode::kContinuation:
        if (!started) return std::nullopt;
        break;
      case Opcode::kText:
      case Opcode::kBinary:
        if (started) return std::nullopt;
        started = true;
        message.opcode = opcode;
        break;
      default:
        return std::nullopt;
    }
    message.payload += payload;
    // The joined size is checked as well, so many small fragments cannot pass max_message_bytes.
    if (message.payload.size() > max_message_bytes) return std::nullopt;
    if (fin) return message;
  }
}

bool WebSocketConnection::Send(std::string_view payload, Opcode opcode) { return SendRaw(Frame(payload, opcode)); }

bool WebSocketConnection::SendRaw(std::string_view bytes) {
  std::lock_guard lock(write_mu_);
  if (writer_ == nullptr || cut_) return false;
  return writer_->WriteRaw(bytes);
}

void WebSocketConnection::Cut() {
  std::lock_guard lock(write_mu_);
  if (writer_ == nullptr || cut_) return;
  // Once cut_ is set, later sends and a second Cut do nothing.
  cut_ = true;
  writer_->CutRaw();
}

void WebSocketConnection::Close() {
  std::lock_guard lock(write_mu_);
  // Later Send, SendRaw and Cut then fail instead of using a writer whose handler has returned.
  writer_ = nullptr;
}

}  // namespace fake
