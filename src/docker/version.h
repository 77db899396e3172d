#pragma once
// Dotted version numbers as Docker reports its API version ("1.44",
// "v1.45.0-rc1+build"), compared number by number.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace service {

/// An optional leading "v", one or more decimal numbers joined by ".", then
/// optionally "-" and a pre-release part and "+" and a build part.
class DottedVersion {
 public:
  /// nullopt when `text` is not such a version (also when a number does not
  /// fit in 64 bits).
  [[nodiscard]] static std::optional<DottedVersion> Parse(std::string_view text);

  /// Numbers compare as integers, missing ones as 0 (1.44 == 1.44.0); with
  /// equal numbers a version with a pre-release part is the lower. The build
  /// part is ignored.
  [[nodiscard]] int Compare(const DottedVersion& other) const;
  bool operator<(const DottedVersion& other) const { return Compare(other) < 0; }
  bool operator==(const DottedVersion& other) const { return Compare(other) == 0; }

  /// The numbers joined by ".", padded to at least `min_numbers` numbers
  /// ("1.44" with 3 gives "1.44.0"), then the pre-release part.
  [[nodiscard]] std::string Format(std::size_t min_numbers = 1) const;

 private:
  std::vector<std::uint64_t> numbers_;
  std::string prerelease_;
};

}  // namespace service
