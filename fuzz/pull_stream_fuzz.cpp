// libFuzzer target for the parsers of the daemon's replies: the object
// splitter and pull-message decoder on the pull stream, the dotted version
// and the Docker host address. Checks, beyond memory safety, that splitting
// does not depend on how the stream is cut into pieces and that the decoder
// accepts exactly the valid JSON objects.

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
#include "net/json_stream.h"

namespace {

struct Split {
  std::vector<std::string> objects;
  bool ok = true;
  bool in_object = false;
};

Split SplitInPieces(std::string_view stream, std::size_t piece) {
  net::JsonObjectSplitter splitter(4096);
  Split split;
  for (std::size_t at = 0; at < stream.size() && split.ok; at += piece) {
    split.ok = splitter
                   .Feed(stream.substr(at, piece),
                         [&](std::string_view object) {
                           split.objects.emplace_back(object);
                           return core::Status();
                         })
                   .ok();
  }
  split.in_object = splitter.InObject();
  return split;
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

  service::PullTracker tracker;
  for (const std::string& object : whole.objects) {
    if (object.front() != '{' || object.back() != '}') std::abort();
    auto message = service::DecodePullMessage(object);
    if (message.ok() != nlohmann::json::accept(object)) std::abort();
    if (message.ok()) (void)tracker.Apply(*message);
  }

  (void)service::DottedVersion::Parse(stream);
  (void)service::ParseDockerHost(stream, "/v1.44");
  return 0;
}
