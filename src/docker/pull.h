#pragma once
// The daemon's image pull progress: one JSON object per event, reduced to
// one line such as "Downloading 25.00%, Extracting 10.00%".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/status.h"

namespace service {

/// Byte counts of a layer's current phase ("progressDetail").
struct PullProgress {
  std::int64_t Current = 0;
  std::int64_t Total = 0;
};

/// One object of the pull stream; every other member is ignored.
struct PullMessage {
  std::string ID;                        // "id"
  std::string Status;                    // "status"
  std::optional<PullProgress> Progress;  // "progressDetail"; absent when missing or null
  /// "error", or else "errorDetail"."message": how the daemon reports a pull
  /// that failed after its answer began.
  std::string Error;
};

/// Decodes one complete JSON object. Members of an unexpected type are
/// ignored; anything that is not one valid JSON object (or that nests deeper
/// than net::kMaxJsonDepth) fails.
[[nodiscard]] core::Result<PullMessage> DecodePullMessage(std::string_view object);
/// The same into `message`, which is overwritten whole; for a stream of
/// millions of messages, one message reused keeps its strings' storage. On
/// failure `message` is left unspecified.
[[nodiscard]] core::Status DecodePullMessageInto(std::string_view object, PullMessage& message);

/// The last percentage seen per layer in the phases "Downloading" and
/// "Extracting", for one pull.
class PullTracker {
 public:
  /// Records `message` and returns the line to show, or nullopt when the
  /// message carries no incomplete byte counts or neither average lies
  /// strictly between 0 and 100.
  [[nodiscard]] std::optional<std::string> Apply(const PullMessage& message);

  /// Apply without building the line: records `message` and tells whether it
  /// carries incomplete byte counts, i.e. whether Apply would offer Line().
  bool Record(const PullMessage& message);
  /// The line for the percentages recorded so far: "Downloading 42.50%",
  /// "Extracting 7.00%" or both joined by ", ", each only while its average
  /// lies strictly between 0 and 100; empty when neither does.
  [[nodiscard]] std::string Line() const;

 private:
  // Layer id and percentage, in the order the layers first appeared; a
  // pull has a few dozen layers at most, and is found by a linear search
  // faster than a tree walk comparing strings. Layers mostly report in
  // turn, so the search starts after the layer found last (`next`).
  struct Table {
    std::vector<std::pair<std::string, double>> entries;
    std::size_t next = 0;
  };
  static void Put(Table& table, std::string_view id, double percentage);
  Table downloading_;
  Table extracting_;
};

/// The image name and the tag (or digest) of a reference, as the pull
/// request wants them: "tembra/redis:latest" -> {"tembra/redis", "latest"};
/// no tag means "latest". Fails on an empty name.
struct ImageReference {
  std::string name;
  std::string tag;
};
[[nodiscard]] core::Result<ImageReference> SplitImageReference(std::string_view reference);

}  // namespace service
