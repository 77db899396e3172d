#include "net/json_scan.h"

#include <fmt/format.h>

#include <charconv>
#include <limits>
#include <system_error>

namespace net {

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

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

class Scanner {
 public:
  Scanner(std::string_view text, JsonEvents& events) : text_(text), events_(events) {}

  core::Status Run() {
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
            stack_.pop_back();
            events_.EndArray();
            value_done = true;
            break;
          }
          [[fallthrough]];
        case Expect::kValue:
          if (c == '{') {
            ++at_;
            stack_.push_back('{');
            events_.StartObject();
            expect = Expect::kFirstKeyOrEnd;
          } else if (c == '[') {
            ++at_;
            stack_.push_back('[');
            events_.StartArray();
            expect = Expect::kFirstValueOrEnd;
          } else {
            if (core::Status status = ScalarValue(c); !status.ok()) return status;
            value_done = true;
          }
          break;
        case Expect::kFirstKeyOrEnd:
          if (c == '}') {
            ++at_;
            stack_.pop_back();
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
            if (core::Status status = String(name); !status.ok()) return status;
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
            if (core::Status status = ScalarValue(value); !status.ok()) return status;
            if (!NextToken()) return Error("unexpected end of input");
            if (text_[at_] == ',') {
              ++at_;
              if (!NextToken()) return Error("unexpected end of input");
              continue;
            }
            if (text_[at_] != '}') return Error("expected ',' or '}'");
            ++at_;
            stack_.pop_back();
            events_.EndObject();
            value_done = true;
            break;
          }
          break;
        case Expect::kCommaOrEnd: {
          const bool in_object = stack_.back() == '{';
          if (c == ',') {
            ++at_;
            expect = in_object ? Expect::kKey : Expect::kValue;
          } else if (c == (in_object ? '}' : ']')) {
            ++at_;
            stack_.pop_back();
            in_object ? events_.EndObject() : events_.EndArray();
            value_done = true;
          } else {
            return Error(in_object ? "expected ',' or '}'" : "expected ',' or ']'");
          }
          break;
        }
      }
      if (!value_done) continue;
      if (stack_.empty()) {
        SkipSpace();
        if (at_ != text_.size()) return Error("unexpected data after the value");
        return {};
      }
      expect = Expect::kCommaOrEnd;
    }
  }

 private:
  core::Status Error(std::string_view what) const {
    return core::Fail(fmt::format("invalid JSON at byte {}: {}", at_, what));
  }

  // Skips white space; false at the end of the text.
  bool NextToken() {
    SkipSpace();
    return at_ < text_.size();
  }

  void SkipSpace() {
    while (at_ < text_.size() && IsSpace(text_[at_])) ++at_;
  }

  core::Status ScalarValue(char c) {
    if (c == '"') {
      std::string_view value;
      if (core::Status status = String(value); !status.ok()) return status;
      events_.String(value);
      return {};
    }
    if (c == '-' || IsDigit(c)) return Number();
    for (const auto& [word, kind] : {std::pair<std::string_view, int>{"true", 1}, {"false", 0}, {"null", 2}}) {
      if (text_.substr(at_, word.size()) == word) {
        at_ += word.size();
        kind == 2 ? events_.Null() : events_.Bool(kind == 1);
        return {};
      }
    }
    return Error("expected a value");
  }

  core::Status Number() {
    const bool negative = text_[at_] == '-';
    if (negative) ++at_;
    const std::size_t digits_start = at_;
    if (at_ < text_.size() && text_[at_] == '0') {
      ++at_;
    } else if (at_ < text_.size() && IsDigit(text_[at_])) {
      while (at_ < text_.size() && IsDigit(text_[at_])) ++at_;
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
      return {};
    }
    // Magnitudes up to 2^63 are exact in an unsigned 64-bit number.
    constexpr std::uint64_t kLimit = std::uint64_t{1} << 63;
    // Eighteen digits never reach it, and need no check per digit.
    constexpr std::size_t kSafeDigits = 18;
    std::uint64_t magnitude = 0;
    for (std::size_t i = digits_start; i < digits_end; ++i) {
      const auto digit = static_cast<std::uint64_t>(text_[i] - '0');
      if (i - digits_start >= kSafeDigits && magnitude > (kLimit - digit) / 10) {
        events_.OtherNumber();
        return {};
      }
      magnitude = magnitude * 10 + digit;
    }
    if (negative) {
      events_.Integer(magnitude == kLimit ? std::numeric_limits<std::int64_t>::min()
                                          : -static_cast<std::int64_t>(magnitude));
    } else if (magnitude < kLimit) {
      events_.Integer(static_cast<std::int64_t>(magnitude));
    } else {
      events_.OtherNumber();
    }
    return {};
  }

  // Whether the unsigned number `token` (digits, fraction, exponent) is 1 or
  // more, i.e. whether its first significant digit stands at or above the
  // units.
  static bool AtLeastOne(std::string_view token) {
    long long exponent = 0;
    if (const auto e = token.find_first_of("eE"); e != std::string_view::npos) {
      std::size_t i = e + 1;
      const bool negative = i < token.size() && token[i] == '-';
      if (i < token.size() && (token[i] == '+' || token[i] == '-')) ++i;
      for (; i < token.size() && exponent < 1'000'000'000; ++i) exponent = exponent * 10 + (token[i] - '0');
      if (negative) exponent = -exponent;
      token = token.substr(0, e);
    }
    const auto point = token.find('.');
    const std::string_view whole = token.substr(0, point);
    const std::string_view fraction = point == std::string_view::npos ? std::string_view() : token.substr(point + 1);
    long long position = 0;  // the power of ten of the first significant digit
    if (const auto first = whole.find_first_not_of('0'); first != std::string_view::npos) {
      position = static_cast<long long>(whole.size() - 1 - first);
    } else if (const auto first_fraction = fraction.find_first_not_of('0'); first_fraction != std::string_view::npos) {
      position = -static_cast<long long>(first_fraction) - 1;
    } else {
      return false;  // zero
    }
    return position + exponent >= 0;
  }

  // Reads the string at `at_` (its opening quote); `out` views the text
  // itself when it has no escapes, else the unescaped copy in scratch_.
  core::Status String(std::string_view& out) {
    // Nearly every string of a stream is plain characters up to its closing
    // quote: read those here, and leave the rest to the full reader.
    const char* const begin = text_.data() + at_ + 1;
    const char* const end = text_.data() + text_.size();
    if (const char* close = SkipPlainStringBytes(begin, end); close < end && *close == '"') [[likely]] {
      out = std::string_view(begin, static_cast<std::size_t>(close - begin));
      at_ = static_cast<std::size_t>(close + 1 - text_.data());
      return {};
    }
    return FullString(out);
  }

  [[gnu::noinline]] core::Status FullString(std::string_view& out) {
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
        return {};
      }
      if (c < 0x20) return Error("control character in a string");
      if (c == '\\') {
        if (!escaped) {
          scratch_.assign(text_.substr(start, at_ - start));
          escaped = true;
        }
        if (core::Status status = Escape(); !status.ok()) return status;
        continue;
      }
      const std::size_t length = Utf8Length();  // c is not ASCII here
      if (length == 0) return Error("invalid UTF-8 in a string");
      if (escaped) scratch_.append(text_.substr(at_, length));
      at_ += length;
    }
  }

  // The length of the well-formed UTF-8 character at `at_`; 0 when it is not.
  std::size_t Utf8Length() const {
    const auto byte = [this](std::size_t offset) -> unsigned {
      return at_ + offset < text_.size() ? static_cast<unsigned char>(text_[at_ + offset]) : 0u;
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

  // Decodes the escape at `at_` (its backslash) onto scratch_.
  core::Status Escape() {
    if (at_ + 1 >= text_.size()) return Error("unterminated string");
    const char kind = text_[at_ + 1];
    at_ += 2;
    switch (kind) {
      case '"':
        scratch_ += '"';
        return {};
      case '\\':
        scratch_ += '\\';
        return {};
      case '/':
        scratch_ += '/';
        return {};
      case 'b':
        scratch_ += '\b';
        return {};
      case 'f':
        scratch_ += '\f';
        return {};
      case 'n':
        scratch_ += '\n';
        return {};
      case 'r':
        scratch_ += '\r';
        return {};
      case 't':
        scratch_ += '\t';
        return {};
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
    return {};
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
  JsonEvents& events_;
  std::size_t at_ = 0;
  // '{' or '[' of every open container; a string keeps the usual few
  // levels without allocating.
  std::string stack_;
  std::string scratch_;
};

}  // namespace

core::Status ScanJson(std::string_view text, JsonEvents& events) { return Scanner(text, events).Run(); }

}  // namespace net
