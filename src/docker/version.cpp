/*
 * Parses, compares and prints dotted versions. Parse removes one leading "v", splits off the "+"
 * build part and then the "-" pre-release part, checking each with IsLabel. It then reads the
 * dot-separated decimal numbers, failing on a value above 64 bits. Compare pads the shorter list
 * of numbers with zeros and, when the numbers are equal, decides by the pre-release part using
 * ComparePrerelease. Format prints the numbers, padded, followed by any pre-release part.
 */
#include "docker/version.h"

#include <fmt/format.h>

#include <algorithm>

namespace service {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Letters, digits, "-", "." and "~", and not empty, no empty dot-separated part.
bool IsLabel(std::string_view text) {
  // A leading, trailing or doubled dot would make an empty field.
  if (text.empty() || text.front() == '.' || text.back() == '.') return false;
  if (text.find("..") != std::string_view::npos) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '.' || c == '~';
  });
}

// Pre-release parts compare by their dot-separated fields: numeric fields as
// numbers, others as text, a numeric field below a textual one.
int ComparePrerelease(std::string_view a, std::string_view b) {
  while (!a.empty() || !b.empty()) {
    // The side that runs out of fields first is lower: "rc" < "rc.1".
    if (a.empty()) return -1;
    if (b.empty()) return 1;
    const std::string_view fa = a.substr(0, a.find('.'));
    const std::string_view fb = b.substr(0, b.find('.'));
    // The last field has no dot after it, so min keeps remove_prefix within bounds.
    a.remove_prefix(std::min(a.size(), fa.size() + 1));
    b.remove_prefix(std::min(b.size(), fb.size() + 1));
    const bool na = std::all_of(fa.begin(), fa.end(), IsDigit);
    const bool nb = std::all_of(fb.begin(), fb.end(), IsDigit);
    if (na && nb) {
      // Leading zeros are stripped, then digit strings compare by length and then by text, so
      // fields of any length compare without overflow: "10" beats "2" by length. An all-zero field
      // becomes empty and equals "0".
      const std::string_view ta = fa.substr(std::min(fa.find_first_not_of('0'), fa.size()));
      const std::string_view tb = fb.substr(std::min(fb.find_first_not_of('0'), fb.size()));
      if (ta.size() != tb.size()) return ta.size() < tb.size() ? -1 : 1;
      if (const int c = ta.compare(tb); c != 0) return c < 0 ? -1 : 1;
    } else if (na != nb) {
      // A numeric field ranks below a textual one: "1" < "a".
      return na ? -1 : 1;
    } else if (const int c = fa.compare(fb); c != 0) {
      return c < 0 ? -1 : 1;
    }
  }
  return 0;
}

}  // namespace

std::optional<DottedVersion> DottedVersion::Parse(std::string_view text) {
  // Only a lowercase "v" is stripped, so "V1.44" fails.
  if (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  std::string_view build;
  // The build part is cut off first, so a "-" inside it, as in "1.44+b-1", is not taken for a
  // pre-release.
  if (const auto plus = text.find('+'); plus != std::string_view::npos) {
    build = text.substr(plus + 1);
    text = text.substr(0, plus);
    if (!IsLabel(build)) return std::nullopt;
  }
  DottedVersion version;
  // The first "-" starts the pre-release part, which may contain more dashes.
  if (const auto dash = text.find('-'); dash != std::string_view::npos) {
    const std::string_view prerelease = text.substr(dash + 1);
    if (!IsLabel(prerelease)) return std::nullopt;
    version.prerelease_ = std::string(prerelease);
    text = text.substr(0, dash);
  }
  while (true) {
    const std::string_view field = text.substr(0, text.find('.'));
    if (field.empty() || !std::all_of(field.begin(), field.end(), IsDigit)) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : field) {
      const auto digit = static_cast<std::uint64_t>(c - '0');
      // Fails unless value * 10 + digit stays within UINT64_MAX.
      if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
      value = value * 10 + digit;
    }
    version.numbers_.push_back(value);
    // The last field has been read. A trailing "." would leave an empty field for the next round
    // and fail.
    if (field.size() == text.size()) break;
    text.remove_prefix(field.size() + 1);
  }
  return version;
}

int DottedVersion::Compare(const DottedVersion& other) const {
  const std::size_t count = std::max(numbers_.size(), other.numbers_.size());
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint64_t a = i < numbers_.size() ? numbers_[i] : 0;
    const std::uint64_t b = i < other.numbers_.size() ? other.numbers_[i] : 0;
    if (a != b) return a < b ? -1 : 1;
  }
  // With equal numbers, the version that has a pre-release part is the lower.
  if (prerelease_.empty() != other.prerelease_.empty()) return prerelease_.empty() ? 1 : -1;
  return ComparePrerelease(prerelease_, other.prerelease_);
}

std::string DottedVersion::Format(std::size_t min_numbers) const {
  std::vector<std::uint64_t> numbers = numbers_;
  if (numbers.size() < min_numbers) numbers.resize(min_numbers, 0);
  std::string text = fmt::format("{}", fmt::join(numbers, "."));
  if (!prerelease_.empty()) text += "-" + prerelease_;
  return text;
}

}  // namespace service
