/*
 * Decodes the daemon's image-pull messages and reduces them to one progress line.
 * DecodePullMessageInto drives a PullMessageReader with the events of net's JSON scanners, trying
 * the compact scanner first and the full one second. The reader copies id, status,
 * progressDetail's counts and the error text into a PullMessage. PullTracker::Record stores each
 * layer's latest percentage in one table per phase, and Line averages each table into text; Apply
 * does both. SplitImageReference separates a reference into name and tag.
 */
#include "docker/pull.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "net/json_scanner.h"

namespace service {

namespace {

constexpr char kDownloading[] = "Downloading";
constexpr char kExtracting[] = "Extracting";
constexpr char kDefaultTag[] = "latest";

// `name` == `word`, compared with a length known when compiling: member
// names are matched millions of times.
template <std::size_t N>
bool Is(std::string_view name, const char (&word)[N]) {
  // N - 1 leaves out the literal's terminating NUL, so Is(name, "id") compares 2 bytes.
  return name.size() == N - 1 && std::memcmp(name.data(), word, N - 1) == 0;
}

// `to` = `from`. Successive messages mostly carry texts of the same length
// (a layer id, a phase): those are copied over in place, without the
// general assignment's checks.
void AssignText(std::string& to, std::string_view from) {
  // When the sizes match, `to` keeps its length and buffer; otherwise assign resizes it.
  if (to.size() == from.size()) {
    std::memcpy(to.data(), from.data(), from.size());
  } else {
    to.assign(from);
  }
}

// Reads the few members of a pull message straight from the scanner's
// events, without building a document: the stream may hold millions of them.
class PullMessageReader final : public net::JsonEvents {
 public:
  // The id and status of the message before stay until Finish, so that the
  // same texts are copied over in place.
  explicit PullMessageReader(PullMessage& into) : message(into) {
    // Reset because a reused message would otherwise keep the previous message's counts or error
    // when the new object lacks them.
    message.Progress.reset();
    message.Error.clear();
  }

  PullMessage& message;

  void Null() override {
    // A later "progressDetail": null drops counts set by an earlier progressDetail object in the
    // same message, so the last of duplicate members wins.
    if (depth_ == 1 && key_ == Member::kProgressDetail) message.Progress.reset();
  }
  void Integer(std::int64_t value) override {
    // Counts are taken only directly inside progressDetail. A "current" nested deeper, as in
    // "extra":[1,{"current":9}], is at depth 3 and ignored. A value that is not an integer never
    // reaches this method.
    if (depth_ != 2 || !in_progress_ || !message.Progress) return;
    if (key_ == Member::kCurrent) message.Progress->Current = value;
    if (key_ == Member::kTotal) message.Progress->Total = value;
  }
  void String(std::string_view value) override {
    if (depth_ == 1) {
      if (key_ == Member::kId) {
        AssignText(message.ID, value);
        has_id_ = true;
      }
      if (key_ == Member::kStatus) {
        AssignText(message.Status, value);
        has_status_ = true;
      }
      // The error text is copied by plain assignment, since it was already cleared in the
      // constructor.
      if (key_ == Member::kError) message.Error = value;
    } else if (depth_ == 2 && in_error_detail_ && key_ == Member::kMessage) {
      // Kept aside; Finish uses it only when "error" gave no text.
      error_detail_message_ = value;
    }
  }
  void StartObject() override {
    ++depth_;
    // depth_ was already raised, so 2 means this object is a member of the top object, and key_
    // still names that member. A fresh PullProgress replaces any earlier counts, so
    // "progressDetail":{} gives 0 and 0.
    if (depth_ == 2 && key_ == Member::kProgressDetail) {
      message.Progress = PullProgress{};
      in_progress_ = true;
    } else if (depth_ == 2 && key_ == Member::kErrorDetail) {
      in_error_detail_ = true;
    }
    key_ = Member::kOther;
  }
  // Names are recognised only at the depth and inside the object where they matter. Any other name
  // becomes kOther, so its value is skipped.
  void Key(std::string_view name) override {
    key_ = Member::kOther;
    if (depth_ == 1) {
      if (Is(name, "id")) {
        key_ = Member::kId;
      } else if (Is(name, "status")) {
        key_ = Member::kStatus;
      } else if (Is(name, "progressDetail")) {
        key_ = Member::kProgressDetail;
      } else if (Is(name, "error")) {
        key_ = Member::kError;
      } else if (Is(name, "errorDetail")) {
        key_ = Member::kErrorDetail;
      }
    } else if (depth_ == 2 && in_progress_) {
      if (Is(name, "current")) {
        key_ = Member::kCurrent;
      } else if (Is(name, "total")) {
        key_ = Member::kTotal;
      }
    } else if (depth_ == 2 && in_error_detail_) {
      if (Is(name, "message")) key_ = Member::kMessage;
    }
  }
  void EndObject() override {
    // Both flags are only ever set for depth-2 objects, so leaving any depth-2 object clears them.
    if (depth_ == 2) {
      in_progress_ = false;
      in_error_detail_ = false;
    }
    --depth_;
    key_ = Member::kOther;
  }
  // Arrays raise the depth too, so their elements are never taken for top-level or progressDetail
  // members.
  void StartArray() override {
    ++depth_;
    key_ = Member::kOther;
  }
  void EndArray() override {
    --depth_;
    key_ = Member::kOther;
  }

  void Finish() {
    // The old ID was left in place only for reuse. If no string id arrived, it is cleared now:
    // {"id":7} leaves ID "".
    if (!has_id_) message.ID.clear();
    if (!has_status_) message.Status.clear();
    if (message.Error.empty()) message.Error = error_detail_message_;
  }

 private:
  enum class Member { kOther, kId, kStatus, kProgressDetail, kError, kErrorDetail, kCurrent, kTotal, kMessage };

  int depth_ = 0;
  Member key_ = Member::kOther;
  bool in_progress_ = false;
  bool in_error_detail_ = false;
  bool has_id_ = false;
  bool has_status_ = false;
  std::string error_detail_message_;
};

// Summed in the order of the layer ids, so that the last digit shown never
// depends on the order in which the layers first reported.
double Average(const std::vector<std::pair<std::string, double>>& table) {
  std::vector<const std::pair<std::string, double>*> by_id;
  by_id.reserve(table.size());
  for (const auto& entry : table) by_id.push_back(&entry);
  std::sort(by_id.begin(), by_id.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
  double sum = 0;
  for (const auto* entry : by_id) sum += entry->second;
  return sum / static_cast<double>(table.size());
}

}  // namespace

core::Status DecodePullMessageInto(std::string_view object, PullMessage& message) {
  // Leading whitespace is allowed. Anything other than '{' after it is rejected before either
  // scanner runs.
  const std::size_t first = object.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos || object[first] != '{') {
    return core::Fail("a pull message is not a JSON object");
  }
  // Nearly every message is in the compact form the daemon writes; only
  // the others take the full scanner, with a reader that starts afresh.
  if (PullMessageReader compact(message); net::ScanCompactObjectWith(object, compact)) {
    compact.Finish();
    return {};
  }
  PullMessageReader reader(message);
  if (core::Status status = net::ScanJsonWith(object, reader); !status.ok()) return status;
  reader.Finish();
  return {};
}

core::Result<PullMessage> DecodePullMessage(std::string_view object) {
  PullMessage message;
  // Turns the failed Status into the Result's failure.
  if (core::Status status = DecodePullMessageInto(object, message); !status.ok()) return status.failure();
  return message;
}

// A circular search starting at `next`. With entries a, b, c and next 2, an update for c matches
// at once and sets next to 3. A following update for a wraps from 3 to 0 and sets next to 1. A new
// id is appended and the search restarts at 0.
void PullTracker::Put(Table& table, std::string_view id, double percentage) {
  const std::size_t count = table.entries.size();
  std::size_t i = table.next;
  for (std::size_t tried = 0; tried < count; ++tried, ++i) {
    if (i == count) i = 0;
    if (table.entries[i].first == id) {
      table.entries[i].second = percentage;
      table.next = i + 1;
      return;
    }
  }
  table.entries.emplace_back(id, percentage);
  table.next = 0;
}

bool PullTracker::Record(const PullMessage& message) {
  if (!message.Progress) return false;
  const PullProgress& progress = *message.Progress;
  // A finished count (100 of 100) or an empty one (0 of 0) returns false and leaves the tables
  // untouched. A finished layer therefore keeps its last value: a at 90, then a at 100/100, then b
  // at 10 averages to 50.
  if (progress.Current >= progress.Total) return false;
  const double percentage = static_cast<double>(progress.Current) / static_cast<double>(progress.Total) * 100;
  // Any other status still returns true, so Apply rebuilds the line from the tables as they stand.
  if (Is(message.Status, kExtracting)) {
    Put(extracting_, message.ID, percentage);
  } else if (Is(message.Status, kDownloading)) {
    Put(downloading_, message.ID, percentage);
  }
  return true;
}

std::string PullTracker::Line() const {
  std::string line;
  auto add_part = [&line](const Table& table, std::string_view phase) {
    if (table.entries.empty()) return;
    const double average = Average(table.entries);
    // The negated form also rejects NaN.
    if (!(average > 0 && average < 100)) return;
    if (!line.empty()) line += ", ";
    line += fmt::format("{} {:.2f}%", phase, average);
  };
  add_part(downloading_, kDownloading);
  add_part(extracting_, kExtracting);
  return line;
}

std::optional<std::string> PullTracker::Apply(const PullMessage& message) {
  if (!Record(message)) return std::nullopt;
  std::string line = Line();
  if (line.empty()) return std::nullopt;
  return line;
}

core::Result<ImageReference> SplitImageReference(std::string_view reference) {
  ImageReference split;
  std::string_view name = reference;
  // The text after "@" wins over any tag. In "redis:7@sha256:abc" the tag is "sha256:abc", and
  // ":7" is still stripped from the name below.
  if (const auto at = reference.find('@'); at != std::string_view::npos) {
    name = reference.substr(0, at);
    split.tag = std::string(reference.substr(at + 1));
  }
  const auto slash = name.rfind('/');
  const auto colon = name.rfind(':');
  // A colon marks a tag only after the last slash. In "registry:5000/x" the colon comes before a
  // slash, so it belongs to the name.
  if (colon != std::string_view::npos && (slash == std::string_view::npos || colon > slash)) {
    if (split.tag.empty()) split.tag = std::string(name.substr(colon + 1));
    name = name.substr(0, colon);
  }
  if (split.tag.empty()) split.tag = kDefaultTag;
  // Reached by "" and by ":latest", whose name is empty once the tag is removed.
  if (name.empty()) return core::Failure{fmt::format("invalid reference format: {}", reference), {}};
  split.name = std::string(name);
  return split;
}

}  // namespace service
