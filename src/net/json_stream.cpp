/*
 * Splits a byte stream of JSON objects written back to back into single objects, with pieces cut
 * at any byte. Only the nesting depth, the string and escape flags and the bytes of an unfinished
 * object are kept between calls. Feed allows only white space and '{' between objects. Inside an
 * object it counts brackets, skips string contents, and on the final closing bracket hands the
 * object to the sink. FeedLines offers whole lines to a line sink first and sends what it declines
 * through Feed, using the same state.
 */
#include "net/json_stream.h"

#include <fmt/format.h>

#include <cstring>

#include "net/json_scan.h"

namespace net {

namespace {

bool IsJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Quotes a printable ASCII byte and shows any other by its hex value, so a control byte 0x01 reads
// "byte 0x01" in the error.
std::string Describe(char c) {
  const auto byte = static_cast<unsigned char>(c);
  if (byte >= 0x20 && byte < 0x7f) return fmt::format("'{}'", c);
  return fmt::format("byte 0x{:02x}", byte);
}

}  // namespace

core::Status JsonObjectSplitter::Feed(std::string_view piece, const ObjectSink& sink) {
  const char* const data = piece.data();
  const std::size_t size = piece.size();
  std::size_t start = 0;  // where the current object begins in this piece
  std::size_t i = 0;
  while (i < size) {
    if (depth_ == 0) {
      const char c = data[i];
      if (IsJsonSpace(c)) {
        ++i;
        continue;
      }
      if (c != '{') {
        return core::Fail(fmt::format("invalid character {} looking for beginning of an object", Describe(c)));
      }
      depth_ = 1;
      // start marks the '{' so the object can be cut from this piece. An object carried over from
      // an earlier piece keeps start at 0, since its remaining bytes begin the piece.
      start = i++;
      continue;
    }
    if (in_string_) {
      // Skip to the next quote or backslash in one go.
      if (escaped_) {
        escaped_ = false;
        ++i;
        continue;
      }
      const char* const end = data + size;
      // Control characters and non-ASCII bytes are the scanner's to judge.
      const char* next = SkipPlainStringBytes(data + i, end);
      while (next < end && *next != '"' && *next != '\\') next = SkipPlainStringBytes(next + 1, end);
      i = static_cast<std::size_t>(next - data);
      // A piece that ends inside a string leaves in_string_ set, and the scan resumes in the
      // string with the next piece.
      if (i == size) break;
      if (*next == '\\') {
        escaped_ = true;
      } else {
        in_string_ = false;
      }
      ++i;
      continue;
    }
    const char c = data[i++];
    if (c == '"') {
      in_string_ = true;
    } else if (c == '{' || c == '[') {
      ++depth_;
    } else if (c == '}' || c == ']') {
      // Only ']' at depth 1 is refused, because it would close the top-level object. Other
      // mismatched brackets are left to the object's decoder.
      if (depth_ == 1 && c == ']') return core::Fail("invalid character ']' closing an object");
      if (--depth_ == 0) {
        std::string_view object;
        if (pending_.empty()) {
          object = piece.substr(start, i - start);
        } else {
          // The tail of an object begun in earlier pieces is appended, so the sink sees the object
          // whole.
          pending_.append(data + start, i - start);
          object = pending_;
        }
        // Checked once the object is complete. For example, a 108-byte object against a limit of
        // 107 fails here even when it arrived in one piece.
        if (object.size() > max_object_bytes_) {
          return core::Fail(fmt::format("a JSON object larger than {} bytes", max_object_bytes_));
        }
        core::Status status = sink(object);
        // Cleared before the status is checked, so even a failing sink leaves no carried bytes.
        pending_.clear();
        if (!status.ok()) return status;
      }
    }
  }
  if (depth_ > 0) {
    // Keeps the unfinished object from start to the end of the piece. The limit is checked on
    // every piece, so an endless object fails as soon as pending_ passes it.
    pending_.append(data + start, size - start);
    if (pending_.size() > max_object_bytes_) {
      return core::Fail(fmt::format("a JSON object larger than {} bytes", max_object_bytes_));
    }
  }
  return {};
}

core::Status JsonObjectSplitter::FeedLines(std::string_view piece, const ObjectSink& line_sink,
                                           const ObjectSink& sink) {
  std::size_t i = 0;
  while (i < piece.size()) {
    // White space is skipped only between objects, so a line that continues an object reaches Feed
    // unchanged.
    if (depth_ == 0) {
      while (i < piece.size() && IsJsonSpace(piece[i])) ++i;
      if (i == piece.size()) break;
    }
    const std::size_t newline = piece.find('\n', i);
    // With no newline left, the rest of the piece goes to Feed, which keeps any unfinished object
    // in pending_.
    if (newline == std::string_view::npos) return Feed(piece.substr(i), sink);
    // A line is offered only between objects, when it starts with '{' and fits the size limit. A
    // refusal is not returned: the line, newline included, goes through Feed instead.
    if (depth_ == 0 && piece[i] == '{' && newline - i <= max_object_bytes_ &&
        line_sink(piece.substr(i, newline - i)).ok()) {
      i = newline + 1;
      continue;
    }
    if (core::Status status = Feed(piece.substr(i, newline + 1 - i), sink); !status.ok()) return status;
    i = newline + 1;
  }
  return {};
}

}  // namespace net
