/*
 * Holds the out-of-line helpers that the scanner template in json_scanner.h declares, and
 * ScanJson. The helpers encode a decoded escape as UTF-8, decide whether a number that overflows a
 * double is too large or merely too small, and check one UTF-8 character. ScanJson runs the same
 * template over the virtual JsonEvents interface.
 */
#include "net/json_scan.h"

#include "net/json_scanner.h"

namespace net {

namespace json_scan_detail {

// Writes one code point as 1 to 4 UTF-8 bytes, chosen by its size. For example, 0xE9 gives 0xC3
// 0xA9, and 0x1F600 gives F0 9F 98 80. Escape passes at most 0x10FFFF, because a surrogate pair
// combines to no more than that.
void AppendUtf8(std::string& out, std::uint32_t code_point) {
  if (code_point < 0x80) {
    out += static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    out += static_cast<char>(0xC0 | (code_point >> 6));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    out += static_cast<char>(0xE0 | (code_point >> 12));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code_point >> 18));
    out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  }
}

// Called only after from_chars reports out of range, to tell overflow from underflow. It compares
// the power of ten of the first significant digit plus the exponent against zero. With
// "0.00001e400", position -5 plus 400 gives 395, so the number is refused. With "10000e-330", 4 -
// 330 gives -326, so it is read as zero.
bool AtLeastOne(std::string_view token) {
  long long exponent = 0;
  if (const auto e = token.find_first_of("eE"); e != std::string_view::npos) {
    std::size_t i = e + 1;
    const bool negative = i < token.size() && token[i] == '-';
    if (i < token.size() && (token[i] == '+' || token[i] == '-')) ++i;
    // The exponent stops growing at 10^9, which keeps exponent * 10 within long long; further
    // digits are skipped.
    for (; i < token.size() && exponent < 1'000'000'000; ++i) exponent = exponent * 10 + (token[i] - '0');
    if (negative) exponent = -exponent;
    token = token.substr(0, e);
  }
  const auto point = token.find('.');
  const std::string_view whole = token.substr(0, point);
  const std::string_view fraction = point == std::string_view::npos ? std::string_view() : token.substr(point + 1);
  long long position = 0;  // the power of ten of the first significant digit
  if (const auto first = whole.find_first_not_of('0'); first != std::string_view::npos) {
    // Example: "1797" gives first 0 and position 3.
    position = static_cast<long long>(whole.size() - 1 - first);
  } else if (const auto first_fraction = fraction.find_first_not_of('0'); first_fraction != std::string_view::npos) {
    // Example: "0.00001" has its first nonzero digit at index 4 of the fraction, giving position
    // -5.
    position = -static_cast<long long>(first_fraction) - 1;
  } else {
    return false;  // zero
  }
  return position + exponent >= 0;
}

// Follows the ranges of well-formed UTF-8. After E0 and F0, a narrowed second byte rejects
// overlong forms. After ED, it rejects surrogates, and after F4 it rejects anything above
// U+10FFFF. Bytes past the end read as 0, so a truncated character returns 0. Leads C0, C1, F5 to
// FF and bare continuation bytes also return 0.
std::size_t Utf8Length(std::string_view text, std::size_t at) {
  const auto byte = [text, at](std::size_t offset) -> unsigned {
    return at + offset < text.size() ? static_cast<unsigned char>(text[at + offset]) : 0u;
  };
  const unsigned lead = byte(0);
  auto in = [](unsigned value, unsigned low, unsigned high) { return value >= low && value <= high; };
  if (in(lead, 0xC2, 0xDF)) return in(byte(1), 0x80, 0xBF) ? 2 : 0;
  unsigned low = 0x80, high = 0xBF;
  std::size_t length = 0;
  if (lead == 0xE0) {
    low = 0xA0, length = 3;
  } else if (in(lead, 0xE1, 0xEC) || in(lead, 0xEE, 0xEF)) {
    length = 3;
  } else if (lead == 0xED) {
    high = 0x9F, length = 3;
  } else if (lead == 0xF0) {
    low = 0x90, length = 4;
  } else if (in(lead, 0xF1, 0xF3)) {
    length = 4;
  } else if (lead == 0xF4) {
    high = 0x8F, length = 4;
  } else {
    return 0;
  }
  if (!in(byte(1), low, high)) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (!in(byte(i), 0x80, 0xBF)) return 0;
  }
  return length;
}

}  // namespace json_scan_detail

// Runs the template with the base class, so each event is a virtual call.
core::Status ScanJson(std::string_view text, JsonEvents& events) { return ScanJsonWith(text, events); }

}  // namespace net
