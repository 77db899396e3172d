/*
 * Checks the Windows host functions against the machine the tests run on, and the UTF-8 and
 * error-wording helpers of core/wide.h. The size test relies on drive C: existing, and the
 * executable test compares RunningExecutable with argv[0] as the C runtime's __argv keeps it.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/host.h"
#include "core/text.h"
#include "core/wide.h"

namespace core {
namespace {

TEST(HostWindowsTest, TellsTheFactsOfThisMachine) {
  const auto name = HostName();
  ASSERT_TRUE(name.has_value());
  EXPECT_FALSE(name->empty());
  // An x64 build runs on x64 Windows, or emulated on ARM64 Windows, whose
  // native machine is what counts.
  const auto machine = MachineArchitecture();
  ASSERT_TRUE(machine.has_value());
  // Only these two words pass; an x86 or ARM build would fail here.
  EXPECT_TRUE(*machine == "x86_64" || *machine == "arm64") << *machine;
  EXPECT_STREQ(HomeVariable(), "USERPROFILE");
  // Windows has no account lookup: its home is USERPROFILE alone.
  EXPECT_EQ(AccountHomeDirectory(), std::nullopt);
}

TEST(HostWindowsTest, SizesTheFileSystemOfAPathThatExists) {
  const auto drive = FileSystemSizeOf("C:\\");
  ASSERT_TRUE(drive.has_value());
  EXPECT_GT(drive->blocks, 0U);
  // A block size of 1 means blocks is a count of bytes.
  EXPECT_EQ(drive->block_size, 1U);
  // RunningExecutable names a file, so this covers the step that asks of its parent directory
  // instead.
  const auto of_file = FileSystemSizeOf(RunningExecutable());
  ASSERT_TRUE(of_file.has_value()) << "a file's size is its directory's";
  EXPECT_GT(of_file->blocks, 0U);
  EXPECT_FALSE(FileSystemSizeOf("C:\\nonexistent\\tembra\\path").has_value());
  // An empty path is refused rather than read as the current directory.
  EXPECT_FALSE(FileSystemSizeOf("").has_value());
}

TEST(HostWindowsTest, NamesTheRunningExecutable) {
  const std::string path = RunningExecutable();
  // The bound keeps the four-character substr below inside the string.
  ASSERT_GE(path.size(), 7U);
  EXPECT_TRUE(std::filesystem::path(Widen(path)).is_absolute()) << path;
  EXPECT_TRUE(EqualsIgnoreCase(path.substr(path.size() - 4), ".exe")) << path;
  const DWORD attributes = ::GetFileAttributesW(Widen(path).c_str());
  ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES) << path;
  EXPECT_EQ(attributes & FILE_ATTRIBUTE_DIRECTORY, 0U);
  // The file the process was started as, however it was named then.
  std::string invoked = std::filesystem::path(__argv[0]).filename().string();
  // argv[0] may be given without an extension, so ".exe" is added before comparing; case does not
  // matter on either side.
  if (invoked.size() < 4 || !EqualsIgnoreCase(invoked.substr(invoked.size() - 4), ".exe")) invoked += ".exe";
  EXPECT_TRUE(EqualsIgnoreCase(std::filesystem::path(Widen(path)).filename().string(), invoked)) << path;
}

TEST(WideTest, ConvertsUtf8BothWays) {
  // Round-trips text with multi-byte sequences and a backslash; the wide literal below is what
  // Widen must give.
  const std::string text = "caf\xc3\xa9 \xf0\x9f\x98\x80 C:\\x";
  const std::wstring wide = Widen(text);
  EXPECT_EQ(wide, L"caf\u00e9 \U0001F600 C:\\x");
  EXPECT_EQ(Narrow(wide), text);
  EXPECT_EQ(Widen(""), L"");
  EXPECT_EQ(Narrow(L""), "");
  // A byte that is not valid UTF-8 becomes the replacement character instead of failing the
  // conversion.
  EXPECT_EQ(Widen("a\xff"), L"a\uFFFD");
}

TEST(WideTest, WordsWindowsErrorsAsTheSystemDoes) {
  const std::string reason = WindowsErrorReason(ERROR_FILE_NOT_FOUND);
  ASSERT_FALSE(reason.empty());
  // One line with a lowercase start, so the reason reads well after "open C:\x: ".
  EXPECT_EQ(reason.find_first_of("\r\n"), std::string::npos) << reason;
  EXPECT_TRUE(std::islower(static_cast<unsigned char>(reason[0]))) << reason;
  EXPECT_EQ(WindowsFailure("open", "C:\\x", ERROR_FILE_NOT_FOUND).error, "open C:\\x: " + reason);
  // This code comes back as the word "error" and the code in decimal.
  EXPECT_EQ(WindowsErrorReason(0x2000FFFFU), "error 536936447");
}

}  // namespace
}  // namespace core
