/*
 * Checks how a raw hostname becomes a display name, how a machine string maps to an architecture
 * and how block counts become whole gibibytes, then that the live queries on this machine keep the
 * same rules.
 */
#include "config/host.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace config {
namespace {

TEST(HostTest, HostnameBecomesADisplayName) {
  // Only the first dot-separated label is kept, and each hyphen becomes a space with no trimming;
  // a failed lookup, given as nullopt, becomes "Unknown".
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {"build-box-01.lab", "build box 01"},
      {"build-box-01.lab.example.com", "build box 01"},
      {"alpha", "alpha"},
      {"-edge-", " edge "},
      {"", ""},
      {std::nullopt, "Unknown"},
  };
  for (const auto& [raw, name] : cases) EXPECT_EQ(HostnameFromRaw(raw), name) << raw.value_or("<failed>");
}

TEST(HostTest, OnlyArmAndArm64AreArm) {
  // The match is exact and case-sensitive, so "aarch64", "ARM64" and "armv7l" fall to AMD64, as do
  // empty and missing machines.
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {"arm", "ARM64"},   {"arm64", "ARM64"},  {"x86_64", "AMD64"}, {"i686", "AMD64"},       {"aarch64", "AMD64"},
      {"ARM64", "AMD64"}, {"armv7l", "AMD64"}, {"", "AMD64"},       {std::nullopt, "AMD64"},
  };
  for (const auto& [machine, arch] : cases) {
    EXPECT_EQ(CpuArchFromMachine(machine), arch) << machine.value_or("<failed>");
  }
}

TEST(HostTest, DiskSizeInWholeGibibytes) {
  constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
  // 500,000,000,000 bytes over 2^30 is about 465.66, rounded down to 465; the next line gives the
  // same byte count as 500,000,000 blocks of 1000.
  EXPECT_EQ(GibibytesFromBlocks(500'000'000'000, 1), 465);
  EXPECT_EQ(GibibytesFromBlocks(500'000'000, 1000), 465);
  EXPECT_EQ(GibibytesFromBlocks(kGiB - 1, 1), 0);
  EXPECT_EQ(GibibytesFromBlocks(kGiB / 4096, 4096), 1);
  EXPECT_EQ(GibibytesFromBlocks(0, 4096), 0);
  // Beyond 2^64 bytes the figure stops growing instead of wrapping round.
  EXPECT_EQ(GibibytesFromBlocks(UINT64_MAX, 4096), static_cast<std::int64_t>(UINT64_MAX >> 30));
}

TEST(HostTest, FactsOfThisMachine) {
  EXPECT_EQ(GetDiskSpace("/no/such/path/at/all"), 0);
  EXPECT_GE(GetDiskSpace("/"), 0);
  const std::string arch = GetCpuArch();
  EXPECT_TRUE(arch == "AMD64" || arch == "ARM64") << arch;
  const std::string name = GetHostname();
  // The display name keeps no dot or hyphen, since only the first label survives and hyphens
  // become spaces.
  EXPECT_EQ(name.find('.'), std::string::npos);
  EXPECT_EQ(name.find('-'), std::string::npos);
}

}  // namespace
}  // namespace config
