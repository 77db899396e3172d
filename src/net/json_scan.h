#pragma once
// A validating JSON scanner that reports the parts of one value as it reads
// them, without building a document: for decoders that want a few members
// of many small messages fast.
//
// It earns its place by speed alone: with nlohmann-json's SAX parser in its
// place, bench/pull_bench (256 MiB of progress messages, 8 layers, Release)
// pulls at 99-116 MiB/s (2.2-2.3 s of CPU); with this scanner at 256-266 MiB/s
// (0.85-0.89 s), 2.4 times as fast. The pull now calls it through
// ScanJsonWith (json_scanner.h), with its handlers inlined, after the compact
// reader there, and reads larger pieces: 1,000-1,260 MiB/s. Keep the scanner
// only while it stays at least twice as fast as the SAX parser.

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/status.h"

namespace net {

/// What ScanJson reports, in document order. Texts are unescaped; a view is
/// valid only during the call that receives it.
class JsonEvents {
 public:
  virtual ~JsonEvents() = default;
  virtual void StartObject() {}
  virtual void EndObject() {}
  virtual void StartArray() {}
  virtual void EndArray() {}
  virtual void Key(std::string_view /*name*/) {}
  virtual void String(std::string_view /*value*/) {}
  /// A number without fraction or exponent that fits 64 signed bits.
  virtual void Integer(std::int64_t /*value*/) {}
  /// Any other number.
  virtual void OtherNumber() {}
  virtual void Bool(bool /*value*/) {}
  virtual void Null() {}
};

/// The first byte in [begin, end) that does not stand for itself inside a
/// JSON string (a control character, '"', '\\' or a byte of a multi-byte
/// UTF-8 character), or `end`. Reads sixteen or eight bytes at a time: string
/// contents are nearly all of a progress stream. Any thread.
[[nodiscard]] inline const char* SkipPlainStringBytes(const char* begin, const char* end) {
  // Each of these sets the top bit of every byte of `word` that matches;
  // only the lowest flag is exact (a borrow can flag bytes above it), which
  // is all a search for the first match needs.
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
  const auto below = [](std::uint64_t word, std::uint64_t n) { return (word - kOnes * n) & ~word & kHighs; };
#if defined(__SSE2__)
  // Sixteen bytes at a time where the instructions are there (every x86-64):
  // a signed comparison with 0x20 finds control characters and non-ASCII
  // bytes at once.
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i space = _mm_set1_epi8(0x20);
  while (end - begin >= 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(begin));
    const __m128i stops = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)),
                                       _mm_cmplt_epi8(bytes, space));
    if (const auto mask = static_cast<unsigned>(_mm_movemask_epi8(stops)); mask != 0) {
      return begin + std::countr_zero(mask);
    }
    begin += 16;
  }
#endif
  if constexpr (std::endian::native == std::endian::little) {
    while (end - begin >= 8) {
      std::uint64_t word = 0;
      std::memcpy(&word, begin, sizeof word);
      const std::uint64_t found =
          below(word ^ (kOnes * '"'), 1) | below(word ^ (kOnes * '\\'), 1) | below(word, 0x20) | (word & kHighs);
      if (found != 0) return begin + std::countr_zero(found) / 8;
      begin += 8;
    }
  }
  for (; begin < end; ++begin) {
    const auto c = static_cast<unsigned char>(*begin);
    if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') break;
  }
  return begin;
}

/// Checks that `text` is exactly one JSON value (RFC 8259; strings must be
/// valid UTF-8), with only white space around it, nested at most
/// kMaxJsonDepth deep (json.h; a deeper text fails with kJsonTooDeep), and
/// reports its parts to `events`. On failure the events reported so far
/// stand and no more follow. Nesting is tracked without recursion.
[[nodiscard]] core::Status ScanJson(std::string_view text, JsonEvents& events);

}  // namespace net
