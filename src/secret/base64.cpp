/*
 * Converts bytes to and from padded URL-safe base64. Encoding packs each three input bytes into a
 * 24-bit value and emits four 6-bit indexes into kAlphabet, padding a short tail with '='.
 * Decoding reads groups of four through kDecode, a reverse table built at compile time, and
 * rejects any character outside the alphabet, padding anywhere but the last group, and nonzero
 * unused bits. Every rejection goes through IllegalAt with the offset it blames.
 */
#include "secret/base64.h"

#include <fmt/format.h>

#include <array>
#include <cstdint>

namespace secret {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr char kPad = '=';
constexpr std::uint8_t kInvalid = 0xFF;

// All 256 entries start as kInvalid and only the 64 alphabet characters get their index, so '='
// and white space look invalid and must be caught before lookup.
constexpr std::array<std::uint8_t, 256> MakeDecodeTable() {
  std::array<std::uint8_t, 256> table{};
  for (auto& v : table) v = kInvalid;
  for (std::uint8_t i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = i;
  return table;
}

constexpr auto kDecode = MakeDecodeTable();

core::Failure IllegalAt(std::size_t offset) {
  return core::Failure{fmt::format("illegal base64 data at input byte {}", offset), {}};
}

}  // namespace

std::string EncodeBase64Url(std::string_view data) {
  std::string out;
  // Exact output length, four characters per started group of three: 5 bytes give (5 + 2) / 3 * 4
  // = 8.
  out.reserve((data.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    const std::uint32_t v = static_cast<std::uint32_t>(static_cast<unsigned char>(data[i])) << 16 |
                            static_cast<std::uint32_t>(static_cast<unsigned char>(data[i + 1])) << 8 |
                            static_cast<unsigned char>(data[i + 2]);
    out += kAlphabet[v >> 18 & 0x3F];
    out += kAlphabet[v >> 12 & 0x3F];
    out += kAlphabet[v >> 6 & 0x3F];
    out += kAlphabet[v & 0x3F];
  }
  // Only 0, 1 or 2 bytes can be left after the loop.
  const std::size_t rest = data.size() - i;
  if (rest > 0) {
    // Absent bytes count as zero, so the unused low bits of the last digit are zero, as the
    // decoder demands: "f" (0x66) gives v = 0x660000, digits 25 and 32, "Zg==".
    std::uint32_t v = static_cast<std::uint32_t>(static_cast<unsigned char>(data[i])) << 16;
    if (rest == 2) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(data[i + 1])) << 8;
    out += kAlphabet[v >> 18 & 0x3F];
    out += kAlphabet[v >> 12 & 0x3F];
    out += rest == 2 ? kAlphabet[v >> 6 & 0x3F] : kPad;
    out += kPad;
  }
  return out;
}

core::Result<std::string> DecodeBase64Url(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  const std::size_t n = text.size();
  for (std::size_t q = 0; q < n; q += 4) {
    std::uint8_t v[4] = {};
    std::size_t digits = 4;  // characters of this group that carry data
    for (std::size_t k = 0; k < 4; ++k) {
      const std::size_t i = q + k;
      // A length that is not a multiple of four fails at the start of the last group: "Zm9vY" at
      // 4.
      if (i >= n) return IllegalAt(q);
      const char c = text[i];
      if (c == kPad) {
        // "xx==" or "xxx=", and only as the very last group.
        if (k < 2) return IllegalAt(i);
        // A pad at position 2 needs a second one right after it: "Zg=" blames the group start 0,
        // "Zg=A" blames byte 3.
        if (k == 2 && (i + 1 >= n || text[i + 1] != kPad)) return IllegalAt(i + 1 >= n ? q : i + 1);
        // Padding must end the text: "Zg==Zm9v" fails at 4.
        if (q + 4 != n) return IllegalAt(q + 4);
        digits = k;
        break;
      }
      v[k] = kDecode[static_cast<unsigned char>(c)];
      if (v[k] == kInvalid) return IllegalAt(i);
    }
    out += static_cast<char>(v[0] << 2 | v[1] >> 4);
    if (digits == 2) {
      // Two digits carry 12 bits but the byte uses 8, so the low four bits must be zero to keep
      // one text per byte string: "Zh==" fails at 1.
      if ((v[1] & 0x0F) != 0) return IllegalAt(q + 1);
      break;
    }
    out += static_cast<char>((v[1] & 0x0F) << 4 | v[2] >> 2);
    if (digits == 3) {
      // Three digits carry 18 bits for 16, so the low two bits must be zero: "Zm9=" fails at 2.
      if ((v[2] & 0x03) != 0) return IllegalAt(q + 2);
      break;
    }
    out += static_cast<char>((v[2] & 0x03) << 6 | v[3]);
  }
  return out;
}

}  // namespace secret
