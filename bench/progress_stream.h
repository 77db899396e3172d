#pragma once
// Image-pull progress messages as a registry's pull sends them, for the pull
// benchmarks.

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace bench {

/// Pieces of about 64 KiB of progress messages for `layers` layers, each
/// with its own counts, to be sent in a cycle.
inline std::vector<std::string> MakeProgressBatches(int layers) {
  std::vector<std::string> batches;
  long long step = 0;
  for (int b = 0; b < 64; ++b) {
    std::string batch;
    while (batch.size() < 64 * 1024) {
      const int layer = static_cast<int>(step % layers);
      const long long total = 50'000'000LL + layer * 1'000'003LL;
      const long long current = (step * 7919) % total;
      const char* status = (step / layers) % 5 == 4 ? "Extracting" : "Downloading";
      nlohmann::json message = {
          {"status", status},
          {"progressDetail", {{"current", current}, {"total", total}}},
          {"progress", fmt::format("[{:=>{}}>{:>{}}] {:.1f}MB/{:.1f}MB", "", current * 50 / total, "",
                                   50 - current * 50 / total, current / 1e6, total / 1e6)},
          {"id", fmt::format("{:012x}", 0xa1b2c3d4e5f6ULL + static_cast<unsigned long long>(layer))},
      };
      batch += message.dump() + "\r\n";
      ++step;
    }
    batches.push_back(std::move(batch));
  }
  return batches;
}

}  // namespace bench
