#pragma once
// Writing comma-separated records, for fuzz targets that check the tool's
// reader of them by a round trip.

#include <string>
#include <vector>

namespace fuzz {

/// One field as a comma-separated record writes it: quoted (quotes doubled)
/// when empty or holding a comma or a quote.
inline std::string CsvField(const std::string& field) {
  if (field.find_first_of(",\"") == std::string::npos && !field.empty()) return field;
  std::string quoted = "\"";
  for (char c : field) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

/// The fields joined by commas.
inline std::string CsvRecord(const std::vector<std::string>& fields) {
  std::string record;
  for (std::size_t i = 0; i < fields.size(); ++i) record += (i == 0 ? "" : ",") + CsvField(fields[i]);
  return record;
}

}  // namespace fuzz
