#pragma once
// A validating JSON scanner that reports the parts of one value as it reads
// them, without building a document: for decoders that want a few members
// of many small messages fast.
//
// It earns its place by speed alone: with nlohmann-json's SAX parser in its
// place, bench/pull_bench (256 MiB of progress messages, 8 layers, Release)
// pulls at 99-116 MiB/s (2.2-2.3 s of CPU); with this scanner at 256-266 MiB/s
// (0.85-0.89 s), 2.4 times as fast. Keep it only while that stays at least
// twice.

#include <cstdint>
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

/// Checks that `text` is exactly one JSON value (RFC 8259; strings must be
/// valid UTF-8), with only white space around it, and reports its parts to
/// `events`. On failure the events reported so far stand and no more follow.
/// Nesting is tracked without recursion, so depth cannot exhaust the stack.
[[nodiscard]] core::Status ScanJson(std::string_view text, JsonEvents& events);

}  // namespace net
