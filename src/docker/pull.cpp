#include "docker/pull.h"

#include <fmt/format.h>

#include <limits>
#include <nlohmann/json.hpp>

namespace service {

namespace {

constexpr char kDownloading[] = "Downloading";
constexpr char kExtracting[] = "Extracting";
constexpr char kDefaultTag[] = "latest";

// Reads the few members of a pull message straight from the parser's events,
// without building a document: the stream may hold millions of them.
class PullMessageReader {
 public:
  using json = nlohmann::json;

  PullMessage message;
  std::string error;

  bool null() {
    if (depth_ == 1 && key_ == Key::kProgressDetail) message.Progress.reset();
    return true;
  }
  bool boolean(bool) { return true; }
  bool number_integer(json::number_integer_t value) {
    SetCount(value);
    return true;
  }
  bool number_unsigned(json::number_unsigned_t value) {
    if (value <= static_cast<json::number_unsigned_t>(std::numeric_limits<std::int64_t>::max())) {
      SetCount(static_cast<std::int64_t>(value));
    }
    return true;
  }
  bool number_float(json::number_float_t, const json::string_t&) { return true; }
  bool string(json::string_t& value) {
    if (depth_ == 1) {
      if (key_ == Key::kId) message.ID = value;
      if (key_ == Key::kStatus) message.Status = value;
      if (key_ == Key::kError) message.Error = value;
    } else if (depth_ == 2 && in_error_detail_ && key_ == Key::kMessage) {
      error_detail_message_ = value;
    }
    return true;
  }
  bool binary(json::binary_t&) { return true; }
  bool start_object(std::size_t) {
    ++depth_;
    if (depth_ == 2 && key_ == Key::kProgressDetail) {
      message.Progress = PullProgress{};
      in_progress_ = true;
    } else if (depth_ == 2 && key_ == Key::kErrorDetail) {
      in_error_detail_ = true;
    }
    key_ = Key::kOther;
    return true;
  }
  bool key(json::string_t& name) {
    key_ = Key::kOther;
    if (depth_ == 1) {
      if (name == "id")
        key_ = Key::kId;
      else if (name == "status")
        key_ = Key::kStatus;
      else if (name == "progressDetail")
        key_ = Key::kProgressDetail;
      else if (name == "error")
        key_ = Key::kError;
      else if (name == "errorDetail")
        key_ = Key::kErrorDetail;
    } else if (depth_ == 2 && in_progress_) {
      if (name == "current")
        key_ = Key::kCurrent;
      else if (name == "total")
        key_ = Key::kTotal;
    } else if (depth_ == 2 && in_error_detail_) {
      if (name == "message") key_ = Key::kMessage;
    }
    return true;
  }
  bool end_object() {
    if (depth_ == 2) {
      in_progress_ = false;
      in_error_detail_ = false;
    }
    --depth_;
    key_ = Key::kOther;
    return true;
  }
  bool start_array(std::size_t) {
    ++depth_;
    key_ = Key::kOther;
    return true;
  }
  bool end_array() {
    --depth_;
    key_ = Key::kOther;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    error = e.what();
    return false;
  }

  void Finish() {
    if (message.Error.empty()) message.Error = error_detail_message_;
  }

 private:
  enum class Key { kOther, kId, kStatus, kProgressDetail, kError, kErrorDetail, kCurrent, kTotal, kMessage };

  void SetCount(std::int64_t value) {
    if (depth_ != 2 || !in_progress_ || !message.Progress) return;
    if (key_ == Key::kCurrent) message.Progress->Current = value;
    if (key_ == Key::kTotal) message.Progress->Total = value;
  }

  int depth_ = 0;
  Key key_ = Key::kOther;
  bool in_progress_ = false;
  bool in_error_detail_ = false;
  std::string error_detail_message_;
};

double Average(const std::map<std::string, double, std::less<>>& table) {
  double sum = 0;
  for (const auto& [id, percentage] : table) sum += percentage;
  return sum / static_cast<double>(table.size());
}

}  // namespace

core::Result<PullMessage> DecodePullMessage(std::string_view object) {
  const std::size_t first = object.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos || object[first] != '{') {
    return core::Failure{"a pull message is not a JSON object", {}};
  }
  PullMessageReader reader;
  bool parsed = false;
  try {
    parsed = nlohmann::json::sax_parse(object.begin(), object.end(), &reader);
  } catch (const nlohmann::json::exception& e) {
    return core::Failure{e.what(), {}};
  }
  if (!parsed) return core::Failure{reader.error.empty() ? "malformed pull message" : reader.error, {}};
  reader.Finish();
  return std::move(reader.message);
}

bool PullTracker::Record(const PullMessage& message) {
  if (!message.Progress) return false;
  const PullProgress& progress = *message.Progress;
  if (progress.Current >= progress.Total) return false;
  const double percentage = static_cast<double>(progress.Current) / static_cast<double>(progress.Total) * 100;
  if (message.Status == kExtracting) {
    extracting_.insert_or_assign(message.ID, percentage);
  } else if (message.Status == kDownloading) {
    downloading_.insert_or_assign(message.ID, percentage);
  }
  return true;
}

std::string PullTracker::Line() const {
  std::string line;
  auto add_part = [&line](const std::map<std::string, double, std::less<>>& table, std::string_view phase) {
    if (table.empty()) return;
    const double average = Average(table);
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
  if (const auto at = reference.find('@'); at != std::string_view::npos) {
    name = reference.substr(0, at);
    split.tag = std::string(reference.substr(at + 1));
  }
  const auto slash = name.rfind('/');
  const auto colon = name.rfind(':');
  if (colon != std::string_view::npos && (slash == std::string_view::npos || colon > slash)) {
    if (split.tag.empty()) split.tag = std::string(name.substr(colon + 1));
    name = name.substr(0, colon);
  }
  if (split.tag.empty()) split.tag = kDefaultTag;
  if (name.empty()) return core::Failure{fmt::format("invalid reference format: {}", reference), {}};
  split.name = std::string(name);
  return split;
}

}  // namespace service
