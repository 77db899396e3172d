#pragma once
// The configuration file's text: one flat YAML mapping read into a table of
// values and written back from one. Pure: nothing here touches the disk or
// the process-wide store; any thread.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/status.h"

namespace YAML {
class Node;
}  // namespace YAML

namespace config {

/// A value that only other programs write (null, booleans, lists, maps,
/// tagged values), kept as loaded and written back in the same form.
struct Foreign {
  std::shared_ptr<const YAML::Node> node;
  /// Its text when it is a scalar; empty otherwise.
  std::string scalar;
};

/// A value as held in memory: the store's own text and integers, or a
/// foreign value.
using Stored = std::variant<std::string, std::int64_t, Foreign>;
/// Keys in lower case.
using Table = std::map<std::string, Stored>;

/// A file's table, and whether its bytes were exactly what EncodeConfig
/// writes for a table of the store's own values (then they need no
/// rewriting).
struct Decoded {
  Table values;
  bool own_form = false;
};

/// Reads the mapping in `bytes`: keys lower-cased, the last of equal keys
/// winning, an empty or null file an empty table. Bytes in the store's own
/// form are read without the YAML parser. Fails with "parse <file>: ..."
/// for text that is not one YAML mapping with text keys, or that nests
/// values more than 64 deep.
[[nodiscard]] core::Result<Decoded> DecodeConfig(const std::string& bytes, std::string_view file);

/// The bytes of `values`: keys sorted, plain when every YAML reader reads
/// them back unchanged and quoted otherwise, long ones in the explicit form;
/// texts double-quoted (so "yes", "007" or "1e3" read back as text in every
/// reader); integers plain; foreign values in their own form. Fails with
/// "write <file>: ..." when the YAML writer does.
[[nodiscard]] core::Result<std::string> EncodeConfig(const Table& values, std::string_view file);

/// The table of `bytes` when they are exactly what EncodeConfig writes for a
/// table of the store's own values (texts of printable ASCII and integers
/// under plain, short keys); nullopt for any other bytes.
[[nodiscard]] std::optional<Table> ReadOwnForm(std::string_view bytes);

/// A decimal integer with an optional sign and nothing else around it.
[[nodiscard]] std::optional<std::int64_t> ParseDecimal(std::string_view text);

}  // namespace config
