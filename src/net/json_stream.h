#pragma once
// Cuts a stream of JSON objects written one after another (as Docker writes
// its progress) into single objects as the bytes arrive, whatever the pieces
// the transport hands over.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "core/status.h"

namespace net {

/// Receives one complete top-level object, exactly as it was written. The
/// view is valid only during the call. A failed Status stops the feed.
using ObjectSink = std::function<core::Status(std::string_view object)>;

/// Finds the bounds of top-level objects: it tracks nesting and strings but
/// does not validate what is inside an object (the decoder of each object
/// does). Only white space may stand between objects.
///
/// Memory stays bounded by the largest single object: complete objects that
/// lie inside one piece are handed over without copying; only an object cut
/// by a piece boundary is kept until its end arrives. Not thread-safe.
class JsonObjectSplitter {
 public:
  static constexpr std::size_t kDefaultMaxObjectBytes = std::size_t{1} << 20;

  explicit JsonObjectSplitter(std::size_t max_object_bytes = kDefaultMaxObjectBytes)
      : max_object_bytes_(max_object_bytes) {}

  /// Scans `piece`, handing every object completed in it to `sink` in order.
  /// Fails on anything but white space between objects, on an object larger
  /// than the limit, and with the sink's failure; the splitter must not be fed
  /// again after a failure.
  core::Status Feed(std::string_view piece, const ObjectSink& sink);

  /// Feed for streams that put each object on a line of its own, as Docker
  /// does: every whole line of `piece` that starts between objects with "{"
  /// is first offered, as it stands, to `line_sink`, which succeeds when the
  /// line is exactly one object with white space around (and takes it) or
  /// fails without any effect. A line it fails, and everything else, goes
  /// the byte-wise way to `sink` as Feed sends it. Hands over the same
  /// objects in the same order as Feed whenever `line_sink` judges lines
  /// exactly, with one pass fewer over the lines it takes.
  core::Status FeedLines(std::string_view piece, const ObjectSink& line_sink, const ObjectSink& sink);

  /// Whether the bytes fed so far end inside an object: a stream that ends
  /// now has been cut.
  [[nodiscard]] bool InObject() const { return depth_ > 0; }

 private:
  std::size_t max_object_bytes_;
  std::string pending_;    // the start of an object cut by a piece boundary
  std::size_t depth_ = 0;  // nesting of the current object; 0 between objects
  bool in_string_ = false;
  bool escaped_ = false;  // the previous byte in a string was a backslash
};

}  // namespace net
