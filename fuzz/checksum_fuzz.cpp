// libFuzzer target for the checksum file that self-update downloads beside
// each build (update::ParseChecksum). Checks, beyond memory safety, that
// - a text gives a digest exactly when, after leading white space, it
//   begins with 64 hexadecimal digits followed by nothing, by white space
//   that ends the text, or by a space, tab or line break; the digest is
//   those digits in lower case, and reads back as itself;
// - what sha256sum writes for a digest (here 32 bytes of the input, in
//   either case, with a file name after it) gives that digest.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "update/update.h"

namespace {

constexpr std::string_view kSpace = " \t\n\v\f\r";

void Check(bool condition) {
  if (!condition) std::abort();
}

std::optional<std::string> Expected(std::string_view text) {
  const std::size_t start = text.find_first_not_of(kSpace);
  if (start == std::string_view::npos || text.size() - start < 64) return std::nullopt;
  std::string digest;
  for (const char c : text.substr(start, 64)) {
    if (c >= '0' && c <= '9') {
      digest += c;
    } else if ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')) {
      digest += static_cast<char>(c | 0x20);
    } else {
      return std::nullopt;
    }
  }
  const std::string_view after = text.substr(start + 64);
  if (after.empty() || std::string_view(" \t\r\n").find(after[0]) != std::string_view::npos) return digest;
  if (after.find_first_not_of(kSpace) == std::string_view::npos) return digest;
  return std::nullopt;
}

std::string Hex(std::string_view bytes, bool upper) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string out;
  for (const unsigned char b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 0x0F];
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto digest = update::ParseChecksum(text);
  Check(digest == Expected(text));
  if (digest) Check(update::ParseChecksum(*digest) == digest);

  if (size >= 32) {
    const std::string_view bytes = text.substr(0, 32);
    const std::string_view name = text.substr(32);
    const std::string lower = Hex(bytes, false);
    Check(update::ParseChecksum(lower + "  " + std::string(name) + "\n") == lower);
    Check(update::ParseChecksum(Hex(bytes, true) + " *linux-amd64\r\n") == lower);
  }
  return 0;
}
