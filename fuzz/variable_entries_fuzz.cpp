// libFuzzer target for the `--variable` entries of compose: the flag's
// comma-separated values (cli::SplitCsv, through a bound list flag) and the
// entry rule of cmd::MakeComposeOptions. Checks, beyond memory safety, that
// - any text as one flag value either fails with a message or splits into
//   entries from which exactly the entries holding one "=" become
//   variables, a later one for a name winning;
// - name=value pairs made from the input (NUL separates the texts), written
//   as comma-separated values with quotes where needed and given as two
//   flag occurrences, come back as exactly those entries, in order, and
//   give exactly the pairs whose name and value hold no "=";
// - a path argument made from the input gives an absolute path whose last
//   element has an extension, ending in "<id>.yaml" when it ends with "/".

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "cli/flags.h"
#include "cmd/compose.h"
#include "csv_writer.h"
#include "platform/flow_id.h"

namespace {

constexpr char kConfigDir[] = "/home/user/.korvan";
constexpr char kWorkingDir[] = "/work/dir";
// Nobody signed in: the identifier "demo" stays as it is.
const tembra::FlowOwner kNobody;

void Check(bool condition) {
  if (!condition) std::abort();
}

std::map<std::string, std::string> Rule(const std::vector<std::string>& entries) {
  std::map<std::string, std::string> variables;
  for (const std::string& entry : entries) {
    const std::size_t eq = entry.find('=');
    if (eq != std::string::npos && entry.find('=', eq + 1) == std::string::npos) {
      variables[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
  }
  return variables;
}

// The entries a list flag holds after being given `values` in turn.
core::Result<std::vector<std::string>> ThroughFlag(const std::vector<std::string>& values) {
  std::vector<std::string> entries;
  cli::FlagSet flags;
  cli::Flag& flag = flags.BindTextList("variable", 'v', &entries, "flow variables");
  for (const std::string& value : values) {
    if (auto status = flag.Set(value); !status.ok()) return status.failure();
  }
  return entries;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);

  // The input as one flag value.
  const auto split = cli::SplitCsv(input);
  const auto flagged = ThroughFlag({input});
  Check(split.ok() == flagged.ok());
  if (split.ok()) {
    Check(*split == *flagged);
    const auto made = cmd::MakeComposeOptions({"demo"}, *split, kConfigDir, kWorkingDir, kNobody);
    Check(made.ok());
    const cmd::ComposeOptions& options = *made;
    Check(options.Variables == Rule(*split));
    Check(options.Id == "demo" && options.Path == std::string(kConfigDir) + "/flows/demo.yaml");
  } else {
    Check(!split.error().empty() && !flagged.error().empty());
  }

  // Pairs made from the input, written the way a user would quote them.
  std::vector<std::string> texts;
  for (std::size_t start = 0;;) {
    const std::size_t end = input.find('\0', start);
    texts.push_back(input.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  std::vector<std::string> entries;
  std::map<std::string, std::string> expected;
  for (std::size_t i = 0; i + 1 < texts.size(); i += 2) {
    entries.push_back(texts[i] + "=" + texts[i + 1]);
    if (texts[i].find('=') == std::string::npos && texts[i + 1].find('=') == std::string::npos) {
      expected[texts[i]] = texts[i + 1];
    }
  }
  if (!entries.empty()) {
    const std::size_t half = entries.size() / 2;
    const std::vector<std::string> first(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(half));
    const std::vector<std::string> second(entries.begin() + static_cast<std::ptrdiff_t>(half), entries.end());
    std::vector<std::string> values = {fuzz::CsvRecord(second)};
    if (!first.empty()) values.insert(values.begin(), fuzz::CsvRecord(first));
    const auto read = ThroughFlag(values);
    Check(read.ok() && *read == entries);
    const std::string path = texts.size() % 2 == 1 ? texts.back() : std::string();
    std::vector<std::string> args = {"demo"};
    if (!path.empty()) args.push_back(path);
    const auto made = cmd::MakeComposeOptions(args, *read, kConfigDir, kWorkingDir, kNobody);
    Check(made.ok());
    const cmd::ComposeOptions& options = *made;
    Check(options.Variables == expected);

    // The path argument.
    Check(options.Path.starts_with('/'));
    const std::size_t slash = options.Path.find_last_of("/\\");
    Check(options.Path.find('.', slash) != std::string::npos);
    if (path.ends_with('/')) Check(options.Path.ends_with("/demo.yaml"));
  }
  return 0;
}
