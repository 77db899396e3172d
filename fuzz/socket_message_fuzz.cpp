// libFuzzer target for the messages of the engine's realtime socket
// (service::DecodeSocketMessage). Checks, beyond memory safety, that it
// agrees with nlohmann-json's full parser reading the first JSON value of
// the message, and with these rules applied to what that parser reads:
// - a first value that is not an object ends the reading (a null is an
//   empty message: dropped, or the end when more text follows it); so does
//   one that is not JSON, nests deeper than net::kMaxJsonDepth, begins with
//   a byte-order mark, or whose "event" is
//   neither a text nor null (a null "event" leaves the name as it was);
// - the last "payload" counts, and only when it is an object; in it the last
//   of each member counts, a member that is not a text being empty;
// - an event name beginning with "image", "container:information" or
//   "container:event" with both of its payload members non-empty is that
//   event, with those two texts; anything else is dropped.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "engine/socket.h"
#include "net/json.h"

namespace {

using Kind = service::SocketEvent::Kind;
using Json = nlohmann::json;

void Check(bool condition) {
  if (!condition) std::abort();
}

// A JSON value as far as the rules look at it: objects keep every member in
// order, duplicates included; arrays keep nothing.
struct Node {
  enum class Type { kNull, kText, kObject, kOther };
  Type type = Type::kOther;
  std::string text;
  // Members of an object: keys[i] names values[i].
  std::vector<std::string> keys;
  std::vector<Node> values;
};

// Builds the first value of a text from nlohmann-json's parse events; stops
// (as at an error) at an array or object nested deeper than the limit, before
// the tree, whose destructor recurses, grows deeper.
class Builder : public nlohmann::json_sax<Json> {
 public:
  Node root;

  bool null() override { return Add({.type = Node::Type::kNull}); }
  bool boolean(bool) override { return Add({}); }
  bool number_integer(number_integer_t) override { return Add({}); }
  bool number_unsigned(number_unsigned_t) override { return Add({}); }
  bool number_float(number_float_t, const string_t&) override { return Add({}); }
  bool string(string_t& value) override { return Add({.type = Node::Type::kText, .text = value}); }
  bool binary(binary_t&) override { return Add({}); }
  bool start_object(std::size_t) override {
    if (open_.size() == net::kMaxJsonDepth) return false;
    open_.push_back({.type = Node::Type::kObject});
    keys_.emplace_back();
    return true;
  }
  bool key(string_t& name) override {
    keys_.back() = name;
    return true;
  }
  bool end_object() override { return Close(); }
  bool start_array(std::size_t) override {
    if (open_.size() == net::kMaxJsonDepth) return false;
    open_.push_back({});
    keys_.emplace_back();
    return true;
  }
  bool end_array() override { return Close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  bool Close() {
    Node done = std::move(open_.back());
    open_.pop_back();
    keys_.pop_back();
    return Add(std::move(done));
  }
  bool Add(Node node) {
    if (open_.empty()) {
      root = std::move(node);
    } else if (open_.back().type == Node::Type::kObject) {
      open_.back().keys.push_back(keys_.back());
      open_.back().values.push_back(std::move(node));
    }
    return true;
  }

  std::vector<Node> open_;
  std::vector<std::string> keys_;
};

struct Expected {
  Kind kind = Kind::kDrop;
  std::string first;
  std::string second;
};

Expected Evaluate(const Node& message) {
  std::string event;
  const Node* payload = nullptr;
  for (std::size_t i = 0; i < message.keys.size(); ++i) {
    const std::string& key = message.keys[i];
    const Node& value = message.values[i];
    if (key == "event") {
      if (value.type == Node::Type::kText) {
        event = value.text;
      } else if (value.type != Node::Type::kNull) {
        return {.kind = Kind::kEnd};
      }
    } else if (key == "payload") {
      payload = &value;
    }
  }
  if (payload == nullptr || payload->type != Node::Type::kObject) return {};
  std::map<std::string, std::string, std::less<>> members;
  for (std::size_t i = 0; i < payload->keys.size(); ++i) {
    members[payload->keys[i]] = payload->values[i].type == Node::Type::kText ? payload->values[i].text : "";
  }
  struct Rule {
    std::string_view prefix;
    Kind kind;
    const char* first;
    const char* second;
  };
  for (const Rule& rule : {Rule{"image", Kind::kImage, "image", "label"},
                           Rule{"container:information", Kind::kContainerInformation, "name", "status"},
                           Rule{"container:event", Kind::kContainerEvent, "container", "label"}}) {
    if (!event.starts_with(rule.prefix)) continue;
    Expected out{.kind = rule.kind, .first = members[rule.first], .second = members[rule.second]};
    if (out.first.empty() || out.second.empty()) return {};
    return out;
  }
  return {};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view message(reinterpret_cast<const char*>(data), size);
  const service::SocketEvent event = service::DecodeSocketMessage(message);

  Builder builder;
  // Not strict: only the first value is read, whatever follows it.
  const bool parsed = Json::sax_parse(message, &builder, Json::input_format_t::json, false);
  if (!parsed || message.starts_with("\xEF\xBB\xBF")) {
    Check(event.kind == Kind::kEnd);
    return 0;
  }
  if (builder.root.type != Node::Type::kObject) {
    Check(event.kind == Kind::kEnd || (builder.root.type == Node::Type::kNull && event.kind == Kind::kDrop));
    if (event.kind == Kind::kDrop) Check(event.first.empty() && event.second.empty());
    return 0;
  }
  const Expected expected = Evaluate(builder.root);
  Check(event.kind == expected.kind);
  Check(event.first == expected.first && event.second == expected.second);
  return 0;
}
