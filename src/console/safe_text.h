#pragma once
// Text that may reach the terminal. Terminal writes nothing else, so peer
// text cannot be printed as it came by mistake: it becomes a SafeText only
// through console::Sanitized (console/sanitize.h). The tool's own literals
// are SafeText as they stand, and text the tool builds at run time from its
// own texts (help, completion scripts, counters) says so with
// SafeText::Own. What these operations make of SafeText stays safe.

#include <cstddef>
#include <string>
#include <string_view>

namespace console {

class SafeText {
 public:
  SafeText() = default;
  /// A literal of the tool's own ("Error", "- ", "\n").
  template <std::size_t N>
  SafeText(const char (&literal)[N]) : text_(literal, N - 1) {}  // NOLINT: implicit by design

  /// Text the tool built from its own texts alone, never from a peer's:
  /// help, completion scripts and candidates, numbers.
  [[nodiscard]] static SafeText Own(std::string text) { return SafeText(std::move(text)); }

  [[nodiscard]] const std::string& str() const { return text_; }
  [[nodiscard]] std::size_t size() const { return text_.size(); }
  [[nodiscard]] bool empty() const { return text_.empty(); }

  SafeText& operator+=(const SafeText& more) {
    text_ += more.text_;
    return *this;
  }
  friend SafeText operator+(SafeText a, const SafeText& b) { return a += b; }
  friend bool operator==(const SafeText& a, const SafeText& b) = default;

  /// Without ASCII white space at both ends.
  [[nodiscard]] SafeText Trimmed() const;
  /// The longest prefix of at most `max_bytes` bytes that ends neither
  /// inside a UTF-8 character nor inside an escape sequence of the
  /// terminal's styling (which is then left out whole).
  [[nodiscard]] SafeText Prefix(std::size_t max_bytes) const;
  /// The longest suffix of at most `max_bytes` bytes that does not begin
  /// inside a UTF-8 character.
  [[nodiscard]] SafeText Suffix(std::size_t max_bytes) const;
  /// With its first byte in upper case when that is an ASCII letter.
  [[nodiscard]] SafeText FirstUpper() const;

 private:
  friend SafeText Sanitized(std::string_view text);
  explicit SafeText(std::string text) : text_(std::move(text)) {}

  std::string text_;
};

}  // namespace console
