// libFuzzer target for the configuration file: any bytes loaded the way the
// store loads config.yaml and written back the way it writes it
// (config::RewriteConfigText). Checks, beyond memory safety, that a file in
// the store's own form comes back unchanged, that a file that loads is
// rewritten to bytes that load again and, when it is YAML text (UTF-8 of
// characters that YAML allows; the writer puts U+FFFD for what is not),
// - that are rewritten to themselves;
// - that keep its keys (lower-cased, the last of equal keys winning) and
//   their values, as yaml-cpp reads both files: texts stay texts with the
//   same content, other scalars keep their tag and text (a plain one that
//   reads as text may come back quoted), nulls stay null, and lists and
//   mappings keep their entries in order.

#include <yaml-cpp/yaml.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "config/config.h"
#include "core/text.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

bool IsText(const YAML::Node& node) { return node.Tag() == "!" || node.Tag() == "tag:yaml.org,2002:str"; }

// Whether a plain scalar reads as text: not a null, a boolean or a number.
bool ReadsAsText(const YAML::Node& node) {
  const std::string& text = node.Scalar();
  if (text.empty() || text == "~" || text == "null" || text == "Null" || text == "NULL") return false;
  // yaml-cpp's conversions skip trailing white space such as "\v", which no
  // number or boolean of YAML holds: a scalar with a control character is
  // text (and is written quoted).
  for (const char c : text) {
    if (static_cast<unsigned char>(c) < 0x20) return true;
  }
  bool b = false;
  double d = 0;
  long long i = 0;
  return !YAML::convert<bool>::decode(node, b) && !YAML::convert<double>::decode(node, d) &&
         !YAML::convert<long long>::decode(node, i);
}

bool Same(const YAML::Node& a, const YAML::Node& b) {
  if (a.Type() != b.Type()) return false;
  switch (a.Type()) {
    case YAML::NodeType::Scalar:
      if (a.Scalar() != b.Scalar()) return false;
      if (IsText(a)) return IsText(b);
      // A plain scalar that cannot be written plain ("a :", a control
      // character) comes back quoted: fine when it read as text anyway.
      return a.Tag() == b.Tag() || (a.Tag() == "?" && IsText(b) && ReadsAsText(a));
    case YAML::NodeType::Sequence:
      if (a.size() != b.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (!Same(a[i], b[i])) return false;
      }
      return true;
    case YAML::NodeType::Map: {
      if (a.size() != b.size()) return false;
      auto x = a.begin();
      auto y = b.begin();
      for (; x != a.end(); ++x, ++y) {
        if (!Same(x->first, y->first) || !Same(x->second, y->second)) return false;
      }
      return true;
    }
    default:
      return true;
  }
}

// Whether `text` is UTF-8 (nlohmann-json refuses to write anything else).
bool IsUtf8(const std::string& text) {
  try {
    (void)nlohmann::json(text).dump();
    return true;
  } catch (const nlohmann::json::exception&) {
    return false;
  }
}

// Whether UTF-8 `text` holds only characters that YAML allows in a stream
// (its printable set: no control characters other than tab, line feed and
// carriage return, no DEL, no C1 controls other than NEL) and that
// yaml-cpp's writer keeps (it puts U+FFFD for NUL and for the Unicode
// noncharacters U+FDD0 to U+FDEF and U+xFFFE, U+xFFFF). Files with others
// are not YAML text or are written back as yaml-cpp likes.
bool IsKeptYamlText(const std::string& text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    std::uint32_t code = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t k = 1; k < length && i + k < text.size(); ++k) {
      code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    i += length;
    if ((code < 0x20 && code != '\t' && code != '\n' && code != '\r') || code == 0x7F) return false;
    if (code >= 0x80 && code <= 0x9F && code != 0x85) return false;
    if ((code >= 0xFDD0 && code <= 0xFDEF) || (code & 0xFFFE) == 0xFFFE) return false;
  }
  return true;
}

// Whether every scalar of `node` reads as UTF-8. yaml-cpp decodes some
// escapes of valid YAML to bytes that are not ("\N" to a lone 0x85), which
// the writer then puts as U+FFFD, as it does for any such text.
bool ReadsAsUtf8(const YAML::Node& node) {
  if (node.IsScalar()) return IsUtf8(node.Scalar());
  if (node.IsSequence()) {
    for (const auto& item : node) {
      if (!ReadsAsUtf8(item)) return false;
    }
  }
  if (node.IsMap()) {
    for (const auto& item : node) {
      if (!ReadsAsUtf8(item.first) || !ReadsAsUtf8(item.second)) return false;
    }
  }
  return true;
}

// The store's table as yaml-cpp reads a file: key (lower-cased) to value.
std::map<std::string, YAML::Node> Table(const std::string& bytes) {
  std::map<std::string, YAML::Node> table;
  const YAML::Node root = YAML::Load(bytes);
  if (root.IsNull()) return table;
  Check(root.IsMap());
  for (const auto& item : root) table.insert_or_assign(core::AsciiLower(item.first.Scalar()), item.second);
  return table;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const auto written = config::RewriteConfigText(bytes);
  if (!written.ok()) {
    Check(written.error().starts_with("parse config.yaml"));
    return 0;
  }
  // The store's own form (read without the parser) is what the writer
  // gives back byte for byte, and what the parser reads as texts and
  // integers.
  if (config::IsOwnConfigForm(bytes)) {
    Check(*written == bytes);
    for (const auto& [key, value] : Table(bytes)) {
      Check(value.IsScalar() && (IsText(value) || (value.Tag() == "?" && !ReadsAsText(value))));
    }
  }
  const auto again = config::RewriteConfigText(*written);
  Check(again.ok());
  // Bytes that are not UTF-8 (in the file, or as yaml-cpp decodes its
  // escapes) come back as U+FFFD, which may reorder keys, make two of them
  // one or make a key long, and characters that YAML does not allow come
  // back as the writer likes: nothing more holds for such a file.
  if (!IsUtf8(bytes) || !IsKeptYamlText(bytes) || !ReadsAsUtf8(YAML::Load(bytes))) return 0;
  Check(*again == *written);

  // What loaded is what was written, as another reader sees both.
  const auto before = Table(bytes);
  const auto after = Table(*written);
  Check(before.size() == after.size());
  for (const auto& [key, value] : before) {
    const auto it = after.find(key);
    Check(it != after.end() && Same(value, it->second));
  }
  return 0;
}
