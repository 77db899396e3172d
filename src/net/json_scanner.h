#pragma once
// The JSON scanner behind ScanJson, as a template over the events' type: a
// decoder of millions of small messages passes its own final class to
// ScanJsonWith, so that its handlers are called directly and can be inlined
// into the scanner's loop instead of through the virtual calls of
// JsonEvents. Include it only where that speed matters; everything else
// calls ScanJson (json_scan.h).

#include <fmt/format.h>

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "core/status.h"
#include "net/json.h"
#include "net/json_scan.h"

namespace net {

namespace json_scan_detail {

inline bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }

inline int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void AppendUtf8(std::string& out, std::uint32_t code_point);

// Whether the unsigned number `token` (digits, fraction, exponent) is 1 or
// more, i.e. whether its first significant digit stands at or above the
// units.
bool AtLeastOne(std::string_view token);

// The length of the well-formed UTF-8 character at `at` of `text`; 0 when
// it is not one.
std::size_t Utf8Length(std::string_view text, std::size_t at);

// Reads one JSON value from a text and reports it to `Events`, which has
// the handlers of JsonEvents. Every step returns false on failure, with the
// reason and its position kept for Run's error.
template <typename Events>
class Scanner {
 public:
  Scanner(std::string_view text, Events& events) : text_(text), events_(events) {}

  core::Status Run() {
    if (Scan()) return {};
    return core::Fail(fmt::format("invalid JSON at byte {}: {}", at_, error_));
  }

 private:
  bool Scan() {
    enum class Expect { kValue, kFirstValueOrEnd, kFirstKeyOrEnd, kKey, kCommaOrEnd };
    Expect expect = Expect::kValue;
    while (true) {
      SkipSpace();
      if (at_ == text_.size()) return Error("unexpected end of input");
      const char c = text_[at_];
      bool value_done = false;
      switch (expect) {
        case Expect::kFirstValueOrEnd:
          if (c == ']') {
            ++at_;
            Pop();
            events_.EndArray();
            value_done = true;
            break;
          }
          [[fallthrough]];
        case Expect::kValue:
          if (c == '{') {
            if (!Push('{')) return false;
            ++at_;
            events_.StartObject();
            expect = Expect::kFirstKeyOrEnd;
          } else if (c == '[') {
            if (!Push('[')) return false;
            ++at_;
            events_.StartArray();
            expect = Expect::kFirstValueOrEnd;
          } else {
            if (!ScalarValue(c)) return false;
            value_done = true;
          }
          break;
        case Expect::kFirstKeyOrEnd:
          if (c == '}') {
            ++at_;
            Pop();
            events_.EndObject();
            value_done = true;
            break;
          }
          [[fallthrough]];
        case Expect::kKey:
          // The members of an object are read here one after another while
          // their values are scalars, without a turn of the loop per token;
          // a nested object or array goes back to the loop.
          while (true) {
            if (text_[at_] != '"') return Error("expected a member name");
            std::string_view name;
            if (!String(name)) return false;
            events_.Key(name);
            if (!NextToken()) return Error("unexpected end of input");
            if (text_[at_] != ':') return Error("expected ':'");
            ++at_;
            if (!NextToken()) return Error("unexpected end of input");
            const char value = text_[at_];
            if (value == '{' || value == '[') {
              expect = Expect::kValue;
              break;
            }
            if (!ScalarValue(value)) return false;
            if (!NextToken()) return Error("unexpected end of input");
            if (text_[at_] == ',') {
              ++at_;
              if (!NextToken()) return Error("unexpected end of input");
              continue;
            }
            if (text_[at_] != '}') return Error("expected ',' or '}'");
            ++at_;
            Pop();
            events_.EndObject();
            value_done = true;
            break;
          }
          break;
        case Expect::kCommaOrEnd: {
          const bool in_object = Top() == '{';
          if (c == ',') {
            ++at_;
            expect = in_object ? Expect::kKey : Expect::kValue;
          } else if (c == (in_object ? '}' : ']')) {
            ++at_;
            Pop();
            in_object ? events_.EndObject() : events_.EndArray();
            value_done = true;
          } else {
            return Error(in_object ? "expected ',' or '}'" : "expected ',' or ']'");
          }
          break;
        }
      }
      if (!value_done) continue;
      if (depth_ == 0) {
        SkipSpace();
        if (at_ != text_.size()) return Error("unexpected data after the value");
        return true;
      }
      expect = Expect::kCommaOrEnd;
    }
  }

  bool Error(const char* what) {
    error_ = what;
    return false;
  }

  // Skips white space; false at the end of the text.
  bool NextToken() {
    SkipSpace();
    return at_ < text_.size();
  }

  void SkipSpace() {
    // Nearly every token follows the one before without white space: one
    // comparison tells.
    while (at_ < text_.size() && static_cast<unsigned char>(text_[at_]) <= ' ' && IsSpace(text_[at_])) ++at_;
  }

  bool ScalarValue(char c) {
    if (c == '"') {
      std::string_view value;
      if (!String(value)) return false;
      events_.String(value);
      return true;
    }
    if (c == '-' || IsDigit(c)) return Number();
    for (const auto& [word, kind] : {std::pair<std::string_view, int>{"true", 1}, {"false", 0}, {"null", 2}}) {
      if (text_.substr(at_, word.size()) == word) {
        at_ += word.size();
        kind == 2 ? events_.Null() : events_.Bool(kind == 1);
        return true;
      }
    }
    return Error("expected a value");
  }

  bool Number() {
    const bool negative = text_[at_] == '-';
    if (negative) ++at_;
    const std::size_t digits_start = at_;
    // The integer part's value is summed while it is read; it wraps past 19
    // digits and is then summed again, with checks, below.
    std::uint64_t magnitude = 0;
    if (at_ < text_.size() && text_[at_] == '0') {
      ++at_;
    } else if (at_ < text_.size() && IsDigit(text_[at_])) {
      while (at_ < text_.size() && IsDigit(text_[at_])) {
        magnitude = magnitude * 10 + static_cast<std::uint64_t>(text_[at_] - '0');
        ++at_;
      }
    } else {
      return Error("expected a digit");
    }
    const std::size_t digits_end = at_;
    bool integer = true;
    if (at_ < text_.size() && text_[at_] == '.') {
      ++at_;
      if (at_ == text_.size() || !IsDigit(text_[at_])) return Error("expected a digit after '.'");
      while (at_ < text_.size() && IsDigit(text_[at_])) ++at_;
      integer = false;
    }
    if (at_ < text_.size() && (text_[at_] == 'e' || text_[at_] == 'E')) {
      ++at_;
      if (at_ < text_.size() && (text_[at_] == '+' || text_[at_] == '-')) ++at_;
      if (at_ == text_.size() || !IsDigit(text_[at_])) return Error("expected a digit in the exponent");
      while (at_ < text_.size() && IsDigit(text_[at_])) ++at_;
      integer = false;
    }
    if (!integer) {
      // A number too large for a double is refused, as full parsers do; one
      // too small for it is read as zero.
      double value = 0;
      const std::string_view token = text_.substr(digits_start, at_ - digits_start);
      if (std::from_chars(token.data(), token.data() + token.size(), value).ec == std::errc::result_out_of_range &&
          AtLeastOne(token)) {
        return Error("number out of range");
      }
      events_.OtherNumber();
      return true;
    }
    // Magnitudes up to 2^63 are exact in an unsigned 64-bit number.
    constexpr std::uint64_t kLimit = std::uint64_t{1} << 63;
    // Eighteen digits never reach it: the sum above is exact.
    constexpr std::size_t kSafeDigits = 18;
    if (digits_end - digits_start > kSafeDigits) {
      magnitude = 0;
      for (std::size_t i = digits_start; i < digits_end; ++i) {
        const auto digit = static_cast<std::uint64_t>(text_[i] - '0');
        if (magnitude > (kLimit - digit) / 10) {
          events_.OtherNumber();
          return true;
        }
        magnitude = magnitude * 10 + digit;
      }
    }
    if (negative) {
      events_.Integer(magnitude == kLimit ? std::numeric_limits<std::int64_t>::min()
                                          : -static_cast<std::int64_t>(magnitude));
    } else if (magnitude < kLimit) {
      events_.Integer(static_cast<std::int64_t>(magnitude));
    } else {
      events_.OtherNumber();
    }
    return true;
  }

  // Reads the string at `at_` (its opening quote); `out` views the text
  // itself when it has no escapes, else the unescaped copy in scratch_.
  bool String(std::string_view& out) {
    // Nearly every string of a stream is plain characters up to its closing
    // quote: read those here, and leave the rest to the full reader.
    const char* const begin = text_.data() + at_ + 1;
    const char* const end = text_.data() + text_.size();
    if (const char* close = SkipPlainStringBytes(begin, end); close < end && *close == '"') [[likely]] {
      out = std::string_view(begin, static_cast<std::size_t>(close - begin));
      at_ = static_cast<std::size_t>(close + 1 - text_.data());
      return true;
    }
    return FullString(out);
  }

  [[gnu::noinline]] bool FullString(std::string_view& out) {
    ++at_;
    const std::size_t start = at_;
    bool escaped = false;
    while (true) {
      const std::size_t run = at_;
      at_ = static_cast<std::size_t>(SkipPlainStringBytes(text_.data() + at_, text_.data() + text_.size()) -
                                     text_.data());
      if (escaped && at_ > run) scratch_.append(text_.substr(run, at_ - run));
      if (at_ >= text_.size()) return Error("unterminated string");
      const auto c = static_cast<unsigned char>(text_[at_]);
      if (c == '"') {
        if (!escaped) out = std::string_view(text_.data() + start, at_ - start);
        if (escaped) out = scratch_;
        ++at_;
        return true;
      }
      if (c < 0x20) return Error("control character in a string");
      if (c == '\\') {
        if (!escaped) {
          scratch_.assign(text_.substr(start, at_ - start));
          escaped = true;
        }
        if (!Escape()) return false;
        continue;
      }
      const std::size_t length = Utf8Length(text_, at_);  // c is not ASCII here
      if (length == 0) return Error("invalid UTF-8 in a string");
      if (escaped) scratch_.append(text_.substr(at_, length));
      at_ += length;
    }
  }

  // Decodes the escape at `at_` (its backslash) onto scratch_.
  bool Escape() {
    if (at_ + 1 >= text_.size()) return Error("unterminated string");
    const char kind = text_[at_ + 1];
    at_ += 2;
    switch (kind) {
      case '"':
        scratch_ += '"';
        return true;
      case '\\':
        scratch_ += '\\';
        return true;
      case '/':
        scratch_ += '/';
        return true;
      case 'b':
        scratch_ += '\b';
        return true;
      case 'f':
        scratch_ += '\f';
        return true;
      case 'n':
        scratch_ += '\n';
        return true;
      case 'r':
        scratch_ += '\r';
        return true;
      case 't':
        scratch_ += '\t';
        return true;
      case 'u':
        break;
      default:
        return Error("invalid escape");
    }
    int unit = HexUnit();
    if (unit < 0) return Error("invalid \\u escape");
    auto code_point = static_cast<std::uint32_t>(unit);
    if (code_point >= 0xDC00 && code_point <= 0xDFFF) return Error("lone low surrogate");
    if (code_point >= 0xD800 && code_point <= 0xDBFF) {
      if (text_.substr(at_, 2) != "\\u") return Error("high surrogate without its low half");
      at_ += 2;
      unit = HexUnit();
      if (unit < 0xDC00 || unit > 0xDFFF) return Error("high surrogate without its low half");
      code_point = 0x10000 + ((code_point - 0xD800) << 10) + (static_cast<std::uint32_t>(unit) - 0xDC00);
    }
    AppendUtf8(scratch_, code_point);
    return true;
  }

  // Four hex digits at `at_`, consumed; -1 when they are not.
  int HexUnit() {
    if (at_ + 4 > text_.size()) return -1;
    int unit = 0;
    for (int i = 0; i < 4; ++i) {
      const int digit = HexDigit(text_[at_ + static_cast<std::size_t>(i)]);
      if (digit < 0) return -1;
      unit = unit * 16 + digit;
    }
    at_ += 4;
    return unit;
  }

  std::string_view text_;
  Events& events_;
  std::size_t at_ = 0;
  const char* error_ = "";
  // '{' or '[' of every open container, innermost last; false (the text
  // fails) past kMaxJsonDepth.
  bool Push(char kind) {
    if (depth_ == kMaxJsonDepth) return Error(kJsonTooDeep);
    open_[depth_++] = kind;
    return true;
  }
  void Pop() { --depth_; }
  [[nodiscard]] char Top() const { return open_[depth_ - 1]; }

  std::size_t depth_ = 0;
  char open_[kMaxJsonDepth];  // written before it is read: Push comes first
  std::string scratch_;
};

}  // namespace json_scan_detail

/// ScanJson with the events' type known when compiling. `Events` has the
/// handlers of JsonEvents (usually a final class derived from it, whose
/// handlers are then called directly). Same contract as ScanJson.
template <typename Events>
[[nodiscard]] core::Status ScanJsonWith(std::string_view text, Events& events) {
  return json_scan_detail::Scanner<Events>(text, events).Run();
}

/// Reads `text` when it is one JSON object in the compact form that streams
/// of small messages are nearly all written in, with fewer checks than the
/// full scanner: no white space inside; member names and string values of
/// ASCII characters other than control characters, without escapes; values
/// that are such strings, integers
/// of 0 to 18 digits without sign, fraction or exponent, or objects of the
/// same kind nested at most `kMaxDepth` deep. White space may follow the
/// object. Reports the object's parts to `events` as ScanJsonWith would and
/// returns true; returns false for any other text, valid JSON or not, after
/// reporting some of its parts: the caller discards what it was told and
/// reads the text with ScanJsonWith. Any thread.
template <typename Events>
[[nodiscard]] bool ScanCompactObjectWith(std::string_view text, Events& events) {
  constexpr int kMaxDepth = 4;
  constexpr std::size_t kMaxDigits = 18;  // never beyond 63 bits
  const char* p = text.data();
  const char* end = p + text.size();
  while (end > p && json_scan_detail::IsSpace(end[-1])) --end;
  // A string at `p` (its opening quote), as plain characters up to its
  // closing quote; the view is left in `out` and `p` after the quote.
  const auto plain_string = [&p, end](std::string_view& out) {
    const char* const close = SkipPlainStringBytes(p + 1, end);
    if (close == end || *close != '"') return false;
    out = std::string_view(p + 1, static_cast<std::size_t>(close - p - 1));
    p = close + 1;
    return true;
  };
  if (p == end || *p != '{') return false;
  ++p;
  events.StartObject();
  int depth = 1;
  if (p < end && *p == '}') {
    events.EndObject();
    return p + 1 == end;
  }
  while (true) {
    // A member, after '{' or ','.
    std::string_view name;
    if (p == end || *p != '"' || !plain_string(name)) return false;
    events.Key(name);
    if (p == end || *p != ':') return false;
    ++p;
    if (p == end) return false;
    if (*p == '"') {
      std::string_view value;
      if (!plain_string(value)) return false;
      events.String(value);
    } else if (json_scan_detail::IsDigit(*p)) {
      const char* const digits = p;
      std::uint64_t value = 0;
      while (p < end && json_scan_detail::IsDigit(*p)) {
        value = value * 10 + static_cast<std::uint64_t>(*p - '0');
        ++p;
      }
      const auto count = static_cast<std::size_t>(p - digits);
      if (count > kMaxDigits || (*digits == '0' && count > 1)) return false;
      events.Integer(static_cast<std::int64_t>(value));
    } else if (*p == '{') {
      if (depth == kMaxDepth) return false;
      ++p;
      ++depth;
      events.StartObject();
      if (p == end || *p != '}') continue;  // its first member
      ++p;
      --depth;
      events.EndObject();
    } else {
      return false;
    }
    // After a value: ',' and the next member, or '}' closing objects.
    while (true) {
      if (p == end) return false;
      if (*p == ',') {
        ++p;
        break;
      }
      if (*p != '}') return false;
      ++p;
      events.EndObject();
      if (--depth == 0) return p == end;
    }
  }
}

}  // namespace net
