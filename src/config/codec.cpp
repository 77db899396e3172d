#include "config/codec.h"

#include <fmt/format.h>
#include <yaml-cpp/depthguard.h>
#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <charconv>
#include <sstream>
#include <utility>

#include "core/text.h"

namespace config {

namespace {

// Deeper values (which only other programs could have written) are refused at
// load time, so that a self-referencing alias cannot make a write recurse
// without end. The parser itself stops deeper text sooner than the stack
// would run out (yaml-cpp's DepthGuard, at 500 levels), and is told as the
// same failure.
constexpr int kMaxDepth = 64;
constexpr char kTooDeep[] = "values nested too deeply";
// How many nodes the values of one file may hold, aliases counted each time
// they are used: far more than any configuration holds, and few enough to
// walk and write at once. A chain of aliases that each repeat the one
// before would otherwise double the work with every line.
constexpr int kMaxNodes = 100000;
constexpr char kTooLarge[] = "values too large";
constexpr char kStrTag[] = "tag:yaml.org,2002:str";

// A plain scalar that this store writes back as the same integer, digit for
// digit ("1000", "-5"; not "007", "+5" or "-0").
std::optional<std::int64_t> ParseCanonicalInt(std::string_view s) {
  if (s.empty() || s.front() == '+') return std::nullopt;
  auto v = ParseDecimal(s);
  if (!v || std::to_string(*v) != s) return std::nullopt;
  return v;
}

// Keys written without quotes: lower-case words joined by "-" or "_", which
// every YAML reader reads back as the same text. Words such as "yes" or
// "null" are quoted, since some readers take them for booleans or null.
bool IsPlainKey(std::string_view key) {
  if (key.empty() || key.front() < 'a' || key.front() > 'z') return false;
  for (char c : key) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  for (std::string_view word : {"y", "n", "yes", "no", "on", "off", "true", "false", "null"}) {
    if (key == word) return false;
  }
  return true;
}

// A value as held in memory. Text and integers are this store's own; any
// other node (null, booleans, lists, maps, tagged values), which only other
// Why a value cannot be held: nested too deeply, or too large; nothing when
// it can. `nodes` counts down the nodes the file may still hold.
const char* Unbounded(const YAML::Node& node, int depth, int& nodes) {
  if (depth > kMaxDepth) return kTooDeep;
  if (--nodes < 0) return kTooLarge;
  if (node.IsSequence()) {
    for (const auto& item : node) {
      if (const char* why = Unbounded(item, depth + 1, nodes)) return why;
    }
  } else if (node.IsMap()) {
    for (const auto& item : node) {
      if (const char* why = Unbounded(item.first, depth + 1, nodes)) return why;
      if (const char* why = Unbounded(item.second, depth + 1, nodes)) return why;
    }
  }
  return nullptr;
}

Stored Classify(const YAML::Node& node) {
  if (node.IsScalar()) {
    const std::string& tag = node.Tag();
    if (tag == "!" || tag == kStrTag) return node.Scalar();  // quoted or block text
    if (tag == "?") {
      if (auto v = ParseCanonicalInt(node.Scalar())) return *v;
    }
  }
  return Foreign{std::make_shared<const YAML::Node>(node), node.IsScalar() ? node.Scalar() : std::string()};
}

// YAML reads a key written on one line ("key: value") only up to 1024
// characters, and yaml-cpp writes every key that way unless told otherwise:
// a longer key would make a file that cannot be read again. Keys longer
// than this many bytes (escaped, each may take six characters) are written
// in the explicit form ("? key" and ": value" on lines of their own).
constexpr std::size_t kLongestShortKey = 128;

bool IsLongKey(std::string_view key) { return key.size() > kLongestShortKey; }

// Text that the writer puts between double quotes character for character:
// printable ASCII without '"' and '\\'.
bool IsVerbatimText(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c <= 0x7e && c != '"' && c != '\\'; });
}

bool HasControlCharacter(const std::string& text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

// A key that is not a scalar is written in the explicit form too.
bool IsLongKey(const YAML::Node& key) { return !key.IsScalar() || IsLongKey(key.Scalar()); }

// Whether `node` holds a mapping with a long key, at any depth. yaml-cpp
// writes the explicit form only in block style, so such a node is written
// in block style throughout.
bool HasLongKey(const YAML::Node& node) {
  if (node.IsSequence()) {
    return std::any_of(node.begin(), node.end(), [](const YAML::Node& item) { return HasLongKey(item); });
  }
  if (!node.IsMap()) return false;
  return std::any_of(node.begin(), node.end(),
                     [](const auto& item) { return IsLongKey(item.first) || HasLongKey(item.second); });
}

// Writes a node kept from the file: quoted texts stay quoted, plain scalars
// stay plain, explicit tags are kept, and so is flow style while
// `keep_flow`.
void EmitForeign(YAML::Emitter& out, const YAML::Node& node, bool keep_flow) {
  const std::string& tag = node.Tag();
  const bool explicit_tag = !tag.empty() && tag != "?" && tag != "!";
  switch (node.Type()) {
    case YAML::NodeType::Scalar:
      // yaml-cpp writes some scalars with control characters plain (a
      // trailing "\r" among them), and reads them back changed: such a
      // scalar is written quoted (an untagged one then reads as text, as it
      // did; a tagged one keeps its tag).
      if (explicit_tag) out << YAML::VerbatimTag(tag);
      if (tag == "!" || HasControlCharacter(node.Scalar())) out << YAML::DoubleQuoted;
      out << node.Scalar();
      return;
    case YAML::NodeType::Sequence:
      if (explicit_tag) out << YAML::VerbatimTag(tag);
      if (keep_flow && node.Style() == YAML::EmitterStyle::Flow) out << YAML::Flow;
      out << YAML::BeginSeq;
      for (const auto& item : node) EmitForeign(out, item, keep_flow);
      out << YAML::EndSeq;
      return;
    case YAML::NodeType::Map:
      if (explicit_tag) out << YAML::VerbatimTag(tag);
      if (keep_flow && node.Style() == YAML::EmitterStyle::Flow) out << YAML::Flow;
      out << YAML::BeginMap;
      for (const auto& item : node) {
        if (IsLongKey(item.first)) out << YAML::LongKey;
        out << YAML::Key;
        EmitForeign(out, item.first, keep_flow);
        out << YAML::Value;
        EmitForeign(out, item.second, keep_flow);
      }
      out << YAML::EndMap;
      return;
    case YAML::NodeType::Null:
    case YAML::NodeType::Undefined:
      out << YAML::Null;
      return;
  }
}

// Counts the documents of a stream, up to two. YAML::LoadAll never returns
// on some broken files (one holding only ","): its parser keeps reporting
// another empty document, each one kept.
class DocumentCounter : public YAML::EventHandler {
 public:
  void OnDocumentStart(const YAML::Mark&) override {}
  void OnDocumentEnd() override {}
  void OnNull(const YAML::Mark&, YAML::anchor_t) override {}
  void OnAlias(const YAML::Mark&, YAML::anchor_t) override {}
  void OnScalar(const YAML::Mark&, const std::string&, YAML::anchor_t, const std::string&) override {}
  void OnSequenceStart(const YAML::Mark&, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value) override {}
  void OnSequenceEnd() override {}
  void OnMapStart(const YAML::Mark&, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value) override {}
  void OnMapEnd() override {}
};

// Throws as YAML::Load does.
int CountDocuments(const std::string& bytes) {
  std::istringstream stream(bytes);
  YAML::Parser parser(stream);
  DocumentCounter counter;
  int documents = 0;
  while (documents < 2 && parser.HandleNextDocument(counter)) ++documents;
  return documents;
}

// Loads the mapping with the YAML parser. An empty file is an empty
// mapping.
core::Result<Table> ParseYaml(const std::string& bytes, std::string_view file) {
  YAML::Node root;
  try {
    if (CountDocuments(bytes) > 1) return core::Failure{fmt::format("parse {}: more than one document", file), {}};
    root = YAML::Load(bytes);
  } catch (const YAML::DeepRecursion&) {
    return core::Failure{fmt::format("parse {}: {}", file, kTooDeep), {}};
  } catch (const YAML::ParserException& e) {
    return core::Failure{
        fmt::format("parse {}: line {}, column {}: {}", file, e.mark.line + 1, e.mark.column + 1, e.msg), {}};
  } catch (const YAML::Exception& e) {
    return core::Failure{fmt::format("parse {}: {}", file, e.msg), {}};
  }
  Table values;
  if (root.IsNull()) return values;
  if (!root.IsMap()) return core::Failure{fmt::format("parse {}: the top level is not a mapping", file), {}};
  int nodes = kMaxNodes;
  for (const auto& item : root) {
    if (!item.first.IsScalar()) return core::Failure{fmt::format("parse {}: a key is not a text", file), {}};
    if (const char* why = Unbounded(item.second, 1, nodes))
      return core::Failure{fmt::format("parse {}: {}", file, why), {}};
    values.insert_or_assign(core::AsciiLower(item.first.Scalar()), Classify(item.second));
  }
  return values;
}

}  // namespace

std::optional<std::int64_t> ParseDecimal(std::string_view text) {
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (text.empty() || text.front() == '-' || text.front() == '+') return std::nullopt;
  }
  std::int64_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

// The own form: one line "key: value" per key, keys plain, short and in
// ascending order, integers plain, texts double-quoted without escapes.
std::optional<Table> ReadOwnForm(std::string_view bytes) {
  Table values;
  if (bytes.empty()) return std::nullopt;
  while (!bytes.empty()) {
    const std::size_t end = bytes.find('\n');
    if (end == std::string_view::npos) return std::nullopt;
    std::string_view line = bytes.substr(0, end);
    bytes.remove_prefix(end + 1);
    const std::size_t colon = line.find(": ");
    if (colon == std::string_view::npos) return std::nullopt;
    const std::string_view key = line.substr(0, colon);
    const std::string_view value = line.substr(colon + 2);
    if (IsLongKey(key) || !IsPlainKey(key) || (!values.empty() && values.rbegin()->first >= key)) {
      return std::nullopt;
    }
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      const std::string_view text = value.substr(1, value.size() - 2);
      if (!IsVerbatimText(text)) return std::nullopt;
      values.emplace_hint(values.end(), std::string(key), std::string(text));
    } else if (auto number = ParseCanonicalInt(value)) {
      values.emplace_hint(values.end(), std::string(key), *number);
    } else {
      return std::nullopt;
    }
  }
  return values;
}

core::Result<Decoded> DecodeConfig(const std::string& bytes, std::string_view file) {
  if (auto own = ReadOwnForm(bytes)) return Decoded{std::move(*own), true};
  auto parsed = ParseYaml(bytes, file);
  if (!parsed.ok()) return parsed.failure();
  return Decoded{std::move(parsed).value(), false};
}

core::Result<std::string> EncodeConfig(const Table& values, std::string_view file) {
  try {
    YAML::Emitter out;
    out << YAML::BeginMap;
    for (const auto& [key, value] : values) {
      if (IsLongKey(key)) out << YAML::LongKey;
      out << YAML::Key;
      if (!IsPlainKey(key)) out << YAML::DoubleQuoted;
      out << key << YAML::Value;
      if (const auto* text = std::get_if<std::string>(&value)) {
        out << YAML::DoubleQuoted << *text;
      } else if (const auto* number = std::get_if<std::int64_t>(&value)) {
        out << static_cast<long long>(*number);
      } else {
        const YAML::Node& node = *std::get<Foreign>(value).node;
        EmitForeign(out, node, /*keep_flow=*/!HasLongKey(node));
      }
    }
    out << YAML::EndMap;
    if (!out.good()) return core::Failure{fmt::format("write {}: {}", file, out.GetLastError()), {}};
    return std::string(out.c_str()) + "\n";
  } catch (const YAML::Exception& e) {
    return core::Failure{fmt::format("write {}: {}", file, e.msg), {}};
  }
}

}  // namespace config
