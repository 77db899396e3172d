// libFuzzer target for the parsers of the daemon's replies: the object
// splitter and pull-message decoder on the pull stream, the dotted version
// and the Docker host address. Checks, beyond memory safety, that splitting
// does not depend on how the stream is cut into pieces nor on whether whole
// lines are taken at once, that the decoder accepts exactly the valid JSON
// objects nested no deeper than net::kMaxJsonDepth, that a record reused
// from message to message ends up as a fresh one would, and that the
// compact reader takes only what the full scanner takes and reads it alike.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "docker/endpoint.h"
#include "docker/pull.h"
#include "docker/version.h"
#include "net/json_scanner.h"
#include "net/json_stream.h"
#include "outside_json.h"

namespace {

struct Split {
  std::vector<std::string> objects;
  bool ok = true;
  bool in_object = false;
};

// By lines: a line is taken when it is exactly one JSON object with white
// space around, as a decoder of objects would judge it.
Split SplitInPieces(std::string_view stream, std::size_t piece, bool by_lines = false) {
  // Well below the inputs' length limit (fuzz/run.sh), so that objects over
  // it are tried too, and above the messages nested beyond the depth limit.
  net::JsonObjectSplitter splitter(256 << 10);
  Split split;
  const net::ObjectSink sink = [&](std::string_view object) {
    split.objects.emplace_back(object);
    return core::Status();
  };
  const net::ObjectSink line_sink = [&](std::string_view line) {
    const auto end = line.find_last_not_of(" \t\r\n");
    // nlohmann-json takes a NUL byte for the end of its input.
    if (end == std::string_view::npos || line[end] != '}' || line.find('\0') != std::string_view::npos ||
        !nlohmann::json::accept(line)) {
      return core::Fail("not one object");
    }
    split.objects.emplace_back(line.substr(0, end + 1));
    return core::Status();
  };
  for (std::size_t at = 0; at < stream.size() && split.ok; at += piece) {
    const std::string_view part = stream.substr(at, piece);
    split.ok = (by_lines ? splitter.FeedLines(part, line_sink, sink) : splitter.Feed(part, sink)).ok();
  }
  split.in_object = splitter.InObject();
  return split;
}

// Writes the events down, one word each.
struct Recorder final : net::JsonEvents {
  std::vector<std::string> events;
  void StartObject() override { events.emplace_back("{"); }
  void EndObject() override { events.emplace_back("}"); }
  void StartArray() override { events.emplace_back("["); }
  void EndArray() override { events.emplace_back("]"); }
  void Key(std::string_view name) override { events.push_back("k" + std::string(name)); }
  void String(std::string_view value) override { events.push_back("s" + std::string(value)); }
  void Integer(std::int64_t value) override { events.push_back("i" + std::to_string(value)); }
  void OtherNumber() override { events.emplace_back("n"); }
  void Bool(bool value) override { events.emplace_back(value ? "t" : "f"); }
  void Null() override { events.emplace_back("0"); }
};

// What the compact reader takes, the full scanner takes and reads alike.
void CheckCompactReader(std::string_view text) {
  Recorder compact;
  if (!net::ScanCompactObjectWith(text, compact)) return;
  Recorder full;
  if (!net::ScanJsonWith(text, full).ok() || compact.events != full.events) std::abort();
}

bool SameMessage(const service::PullMessage& a, const service::PullMessage& b) {
  if (a.ID != b.ID || a.Status != b.Status || a.Error != b.Error) return false;
  if (a.Progress.has_value() != b.Progress.has_value()) return false;
  return !a.Progress || (a.Progress->Current == b.Progress->Current && a.Progress->Total == b.Progress->Total);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = 1 + data[0] % 64;
  const std::string_view stream(reinterpret_cast<const char*>(data) + 1, size - 1);

  const Split whole = SplitInPieces(stream, stream.size() + 1);
  const Split pieces = SplitInPieces(stream, piece);
  if (whole.ok != pieces.ok || whole.objects != pieces.objects) std::abort();
  if (whole.ok && whole.in_object != pieces.in_object) std::abort();
  // Taking whole lines at once changes nothing either.
  const Split lines = SplitInPieces(stream, piece, /*by_lines=*/true);
  if (whole.ok != lines.ok || whole.objects != lines.objects) std::abort();
  if (whole.ok && whole.in_object != lines.in_object) std::abort();

  service::PullTracker tracker;
  service::PullMessage reused;  // one record for every message, as a pull decodes them
  for (const std::string& object : whole.objects) {
    if (object.front() != '{' || object.back() != '}') std::abort();
    CheckCompactReader(object);
    auto message = service::DecodePullMessage(object);
    if (message.ok() != fuzz::IsOutsideJson(object)) std::abort();
    if (service::DecodePullMessageInto(object, reused).ok() != message.ok()) std::abort();
    if (!message.ok()) continue;
    if (!SameMessage(reused, *message)) std::abort();
    (void)tracker.Apply(*message);
  }

  CheckCompactReader(stream);
  (void)service::DottedVersion::Parse(stream);
  (void)service::ParseDockerHost(stream, "/v1.44");
  return 0;
}
