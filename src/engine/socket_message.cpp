// DecodeSocketMessage, apart from the socket so that reading a message builds
// without the WebSocket client.
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

#include "core/status.h"
#include "engine/socket.h"
#include "net/json_scan.h"
#include "net/json_stream.h"

namespace service {

namespace {

bool IsJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

struct Prefix {
  std::string_view name;
  SocketEvent::Kind kind;
  int first;  // index into SocketMessageReader's members
  int second;
};

// The payload members that events carry.
constexpr std::string_view kMembers[] = {"image", "label", "name", "status", "container"};
constexpr int kImage = 0, kLabel = 1, kName = 2, kStatus = 3, kContainer = 4;

constexpr Prefix kPrefixes[] = {
    {"image", SocketEvent::Kind::kImage, kImage, kLabel},
    {"container:information", SocketEvent::Kind::kContainerInformation, kName, kStatus},
    {"container:event", SocketEvent::Kind::kContainerEvent, kContainer, kLabel},
};

// Reads "event" and the payload's members straight from the scanner's
// events, without building a document: a flood brings millions of messages.
// A member that occurs twice counts with its last value, as does "payload".
class SocketMessageReader : public net::JsonEvents {
 public:
  std::string event;
  bool event_not_text = false;
  bool payload_is_object = false;
  // The payload members that hold texts; empty for any other value.
  std::string members[std::size(kMembers)];

  void StartObject() override {
    Value(true);
    ++depth_;
    if (depth_ == 2 && key_ == kPayloadKey) {
      payload_is_object = true;
      in_payload_ = true;
      for (auto& member : members) member.clear();
    }
    key_ = kOtherKey;
  }
  void EndObject() override {
    if (depth_ == 2) in_payload_ = false;
    --depth_;
    key_ = kOtherKey;
  }
  void StartArray() override {
    Value(false);
    ++depth_;
    key_ = kOtherKey;
  }
  void EndArray() override {
    --depth_;
    key_ = kOtherKey;
  }
  void Key(std::string_view name) override {
    key_ = kOtherKey;
    if (depth_ == 1) {
      if (name == "event") key_ = kEventKey;
      if (name == "payload") key_ = kPayloadKey;
    } else if (depth_ == 2 && in_payload_) {
      for (int i = 0; i < static_cast<int>(std::size(kMembers)); ++i) {
        if (name == kMembers[i]) key_ = i;
      }
    }
  }
  void String(std::string_view value) override {
    if (depth_ == 1 && key_ == kEventKey) {
      event = value;
    } else if (depth_ == 1 && key_ == kPayloadKey) {
      payload_is_object = false;
    } else if (depth_ == 2 && in_payload_ && key_ >= 0) {
      members[key_] = value;
    }
  }
  void Integer(std::int64_t) override { Value(false); }
  void OtherNumber() override { Value(false); }
  void Bool(bool) override { Value(false); }
  void Null() override {
    // A null event leaves the name as it was.
    if (depth_ == 1 && key_ == kEventKey) return;
    Value(false);
  }

 private:
  static constexpr int kOtherKey = -1, kEventKey = -2, kPayloadKey = -3;

  // A value other than a text under the current key (an object when
  // `object`, which StartObject itself deals with for the payload).
  void Value(bool object) {
    if (depth_ == 1 && key_ == kEventKey) {
      event_not_text = true;
    } else if (depth_ == 1 && key_ == kPayloadKey && !object) {
      payload_is_object = false;
    } else if (depth_ == 2 && in_payload_ && key_ >= 0) {
      members[key_].clear();
    }
  }

  int depth_ = 0;
  int key_ = kOtherKey;
  bool in_payload_ = false;
};
}  // namespace

SocketEvent DecodeSocketMessage(std::string_view message) {
  SocketEvent end{.kind = SocketEvent::Kind::kEnd};
  std::size_t start = 0;
  while (start < message.size() && IsJsonSpace(message[start])) ++start;
  const std::string_view rest = message.substr(start);
  if (rest.empty()) return end;
  if (rest.front() != '{') {
    // A null decodes into an empty message; any other value does not decode.
    if (rest.substr(0, 4) == "null" && (rest.size() == 4 || IsJsonSpace(rest[4]))) return {};
    return end;
  }
  // Only the first value counts: whatever follows it is never looked at.
  struct First {
    SocketMessageReader reader;
    bool found = false;
    bool valid = false;
  } first;
  net::JsonObjectSplitter splitter(rest.size() + 1);
  (void)splitter.Feed(rest, [f = &first](std::string_view object) {
    f->found = true;
    f->valid = net::ScanJson(object, f->reader).ok();
    return core::Fail("stop");  // the rest is not looked at
  });
  const SocketMessageReader& reader = first.reader;
  if (!first.found || !first.valid || reader.event_not_text) return end;
  if (!reader.payload_is_object) return {};
  for (const Prefix& prefix : kPrefixes) {
    if (reader.event.compare(0, prefix.name.size(), prefix.name) != 0) continue;
    SocketEvent out{
        .kind = prefix.kind, .first = reader.members[prefix.first], .second = reader.members[prefix.second]};
    if (out.first.empty() || out.second.empty()) return {};
    return out;
  }
  return {};
}

}  // namespace service
