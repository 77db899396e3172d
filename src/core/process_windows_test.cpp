/*
 * Tests the Windows process functions by starting this same test binary again as the child.
 * ChildArguments selects one disabled child test through gtest's filter. The child reads what
 * follows a marker in its own command line and reports what it found through its exit code. The
 * parent tests cover argument quoting through CommandLine and CommandLineToArgvW, exit codes
 * through RunQuietly, which handles the child inherits, the id of StartQuietly's still-running
 * child, and start failures. FindExecutable is checked against a temporary directory of empty
 * files.
 */
#include <gtest/gtest.h>
#include <windows.h>
// The shell's header needs windows.h before it.
#include <shellapi.h>
// shellapi.h names a function of its own FindExecutable; the tool's is meant here.
#undef FindExecutable

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/command_line.h"
#include "core/host.h"
#include "core/process.h"
#include "core/wide.h"

namespace core {
namespace {

// Arguments that a careless command line would split, join or extend.
const std::vector<std::string> kAwkwardArguments = {
    "",
    "plain",
    "two words",
    R"(say "hi")",
    R"(a\"b)",
    R"(a\\"b)",
    R"(trailing\)",
    R"(dir with space\)",
    R"(x" --add "y)",
    R"(x\" --add)",
    R"(\\server\share\)",
    "tab\there",
    "%PATH%",
    "^&|<>()",
    "caf\xc3\xa9 \xf0\x9f\x98\x80",
};

// The arguments of this process as Windows' own parser reads its command
// line, and as the C runtime did for main.
std::vector<std::string> ShellArguments() {
  int count = 0;
  // CommandLineToArgvW applies the same parsing rules that CommandLine must satisfy. Its result is
  // one LocalFree allocation, freed only after every string has been narrowed.
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) out.push_back(Narrow(argv[i]));
  ::LocalFree(argv);
  return out;
}

std::vector<std::string> RuntimeArguments() {
  std::vector<std::string> out;
  // __argc and __argv are the C runtime's own split of the same command line, a second parser the
  // child checks against.
  for (int i = 0; i < __argc; ++i) out.emplace_back(__argv[i]);
  return out;
}

// What follows `marker` in `arguments`; nullopt when the marker is missing.
std::optional<std::vector<std::string>> After(const std::vector<std::string>& arguments, std::string_view marker) {
  // Only the first occurrence of the marker counts. With {"a", "--x", "1"} and marker "--x" the
  // result is {"1"}; a marker at the very end gives an empty vector, not nullopt.
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (arguments[i] == marker)
      return std::vector<std::string>(arguments.begin() + static_cast<std::ptrdiff_t>(i) + 1, arguments.end());
  }
  return std::nullopt;
}

// This test program started again to run one of the child's tests below.
std::vector<std::string> ChildArguments(std::string_view test, const std::vector<std::string>& rest) {
  // Disabled tests never run on their own: the filter picks exactly this one and the second flag
  // lets it run. The child's markers follow gtest's flags, where After finds them.
  std::vector<std::string> args = {"--gtest_filter=ProcessWindowsChild.DISABLED_" + std::string(test),
                                   "--gtest_also_run_disabled_tests"};
  args.insert(args.end(), rest.begin(), rest.end());
  return args;
}

// The child's side. Each ends the process with a code that tells the
// parent what it found.

TEST(ProcessWindowsChild, DISABLED_ExitsWithTheCodeItIsGiven) {
  // A missing marker or value gives 100, so a parent expecting 0 or 42 sees the difference; atoi
  // of a non-number gives 0.
  const auto rest = After(ShellArguments(), "--exit-code");
  ::ExitProcess(rest && !rest->empty() ? static_cast<UINT>(std::atoi(rest->front().c_str())) : 100);
}

// 0: the arguments after "--args" arrived each as itself, and the handle
// after "--handle" was not inherited.
TEST(ProcessWindowsChild, DISABLED_ChecksItsArguments) {
  const auto handle = After(ShellArguments(), "--handle");
  // The handle value and "--args" must both follow the marker, so fewer than two entries means a
  // malformed call.
  if (!handle || handle->size() < 2) ::ExitProcess(101);
  const auto value = static_cast<std::uintptr_t>(std::strtoull(handle->front().c_str(), nullptr, 10));
  DWORD flags = 0;
  // GetHandleInformation succeeds only when the value names an open handle in this process. The
  // parent's inheritable event must therefore be absent, since StartChild lets the child inherit
  // only its NUL handle.
  if (::GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) ::ExitProcess(102);
  const std::vector<std::string> expected(handle->begin() + 2, handle->end());
  // A missing "--args" gives nullopt, which never equals the expected vector.
  if (After(ShellArguments(), "--args") != expected) ::ExitProcess(103);
  // The C runtime's argv is in the ANSI code page: text beyond ASCII is
  // compared through Windows' own parser above only.
  const auto runtime = After(RuntimeArguments(), "--args");
  if (!runtime || runtime->size() != expected.size()) ::ExitProcess(104);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const bool ascii = std::all_of(expected[i].begin(), expected[i].end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    // A mismatch exits with 110 plus the argument's index, so the parent's failed check shows
    // which argument broke. The 15 entries map to codes 110 through 124.
    if (ascii && (*runtime)[i] != expected[i]) ::ExitProcess(static_cast<UINT>(110 + i));
  }
  ::ExitProcess(0);
}

// 7 once the event named after "--event" is set; 105 when it never is.
TEST(ProcessWindowsChild, DISABLED_WaitsForItsEvent) {
  const auto rest = After(ShellArguments(), "--event");
  if (!rest || rest->empty()) ::ExitProcess(106);
  // SYNCHRONIZE is the only access a wait needs; 107 means no event could be opened by that name.
  HANDLE event = ::OpenEventW(SYNCHRONIZE, FALSE, Widen(rest->front()).c_str());
  if (event == nullptr) ::ExitProcess(107);
  ::ExitProcess(::WaitForSingleObject(event, 120'000) == WAIT_OBJECT_0 ? 7 : 105);
}

TEST(ProcessWindowsTest, WindowsReadsEveryArgumentBackAsItWasGiven) {
  const std::string program = R"(C:\Program Files\Some Tool\tool.exe)";
  // A program path with spaces plus every awkward argument must round-trip: parsing the built line
  // has to give back the program and then each argument unchanged.
  const auto line = CommandLine(program, kAwkwardArguments);
  ASSERT_TRUE(line.has_value());
  int count = 0;
  wchar_t** argv = ::CommandLineToArgvW(Widen(*line).c_str(), &count);
  ASSERT_NE(argv, nullptr);
  std::vector<std::string> parsed;
  for (int i = 0; i < count; ++i) parsed.push_back(Narrow(argv[i]));
  ::LocalFree(argv);
  std::vector<std::string> expected = {program};
  expected.insert(expected.end(), kAwkwardArguments.begin(), kAwkwardArguments.end());
  // Printing the line shows the exact quoting whenever the vectors differ.
  EXPECT_EQ(parsed, expected) << *line;
}

TEST(ProcessWindowsTest, RunQuietlyGivesTheChildsExitCode) {
  const std::string self = RunningExecutable();
  EXPECT_EQ(RunQuietly(self, ChildArguments("ExitsWithTheCodeItIsGiven", {"--exit-code", "42"})), 42);
  EXPECT_EQ(RunQuietly(self, ChildArguments("ExitsWithTheCodeItIsGiven", {"--exit-code", "0"})), 0);
  // A program that does not exist cannot start, which RunQuietly reports as nullopt rather than as
  // an exit code.
  EXPECT_EQ(RunQuietly(R"(C:\nonexistent\tembra\nothing.exe)", {}), std::nullopt);
}

TEST(ProcessWindowsTest, TheChildGetsEachArgumentAndNoOtherHandle) {
  SECURITY_ATTRIBUTES inheritable{
      .nLength = sizeof(SECURITY_ATTRIBUTES), .lpSecurityDescriptor = nullptr, .bInheritHandle = TRUE};
  // The event is an inheritable, manual-reset, unnamed one. It is created inheritable, and
  // RunQuietly also passes TRUE for handle inheritance, so only the attribute list in StartChild
  // keeps it from the child.
  HANDLE kept = ::CreateEventW(&inheritable, TRUE, FALSE, nullptr);
  ASSERT_NE(kept, nullptr);
  // The handle's numeric value goes on the child's command line, followed by "--args" and the
  // arguments to compare.
  std::vector<std::string> rest = {"--handle", std::to_string(reinterpret_cast<std::uintptr_t>(kept)), "--args"};
  rest.insert(rest.end(), kAwkwardArguments.begin(), kAwkwardArguments.end());
  EXPECT_EQ(RunQuietly(RunningExecutable(), ChildArguments("ChecksItsArguments", rest)), 0);
  ::CloseHandle(kept);
}

TEST(ProcessWindowsTest, StartQuietlyGivesTheIdOfAChildThatRunsOn) {
  const std::string name = "Local\\tembra-process-test-" + std::to_string(::GetCurrentProcessId());
  HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, Widen(name).c_str());
  ASSERT_NE(event, nullptr);
  const auto started = StartQuietly(RunningExecutable(), ChildArguments("WaitsForItsEvent", {"--event", name}));
  ASSERT_TRUE(started.ok()) << started.error();
  // Opening by id proves the id names a live process, because the child blocks on the event until
  // SetEvent below. Holding this handle keeps the exit code readable after the child ends.
  HANDLE child = ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(*started));
  ASSERT_NE(child, nullptr) << "the child waits for the event: its id names it";
  ::SetEvent(event);
  ASSERT_EQ(::WaitForSingleObject(child, 120'000), WAIT_OBJECT_0);
  DWORD code = 0;
  ASSERT_TRUE(::GetExitCodeProcess(child, &code));
  // An exit code of 7 shows the child saw the event, rather than timing out (105) or failing to
  // open it (107).
  EXPECT_EQ(code, 7U);
  ::CloseHandle(child);
  ::CloseHandle(event);
}

TEST(ProcessWindowsTest, StartQuietlyNamesWhatCouldNotStart) {
  const std::string missing = R"(C:\nonexistent\tembra\nothing.exe)";
  const auto started = StartQuietly(missing, {"x"});
  ASSERT_FALSE(started.ok());
  // rfind(prefix, 0) == 0 is a starts-with test; the reason after the prefix comes from the system
  // and is not fixed here.
  EXPECT_EQ(started.error().rfind("fork/exec " + missing + ": ", 0), 0U) << started.error();
  // The error text must not end in a line break.
  EXPECT_NE(started.error().back(), '\n');
  // A batch file would have cmd.exe read its arguments again.
  const auto batch = StartQuietly(R"(C:\tools\open.CMD)", {"x"});
  ASSERT_FALSE(batch.ok());
  // The extension check ignores case, so ".CMD" is refused before any file is looked at; the path
  // need not exist.
  EXPECT_EQ(batch.error(), "fork/exec C:\\tools\\open.CMD: " + WindowsErrorReason(ERROR_BAD_EXE_FORMAT));
  // The argument is an eight-byte string holding a NUL, and the start must fail rather than cut
  // the argument at the NUL.
  EXPECT_FALSE(StartQuietly(RunningExecutable(), {std::string("nul\0here", 8)}).ok());
}

class FindExecutableWindowsTest : public testing::Test {
 protected:
  void SetUp() override {
    wchar_t temp[MAX_PATH + 1] = {};
    ASSERT_NE(::GetTempPathW(MAX_PATH + 1, temp), 0U);
    // GetTempPathW returns a path that ends in a separator, so the name is appended directly; the
    // process id keeps parallel runs apart.
    dir_ = Narrow(temp) + "tembra-find-" + std::to_string(::GetCurrentProcessId());
    ASSERT_TRUE(::CreateDirectoryW(Widen(dir_).c_str(), nullptr));
    // Empty files are enough here, because FindExecutable only checks that a path exists and is
    // not a directory. The batch files and the folder named like a program exercise the misses.
    for (const char* file : {"docker.exe", "docker-compose.bat", "open.cmd", "both.com", "both.exe", "upper.EXE"}) {
      Touch(file);
    }
    ASSERT_TRUE(::CreateDirectoryW(Widen(dir_ + "\\folder.exe").c_str(), nullptr));
  }
  void TearDown() override {
    for (const char* file : {"docker.exe", "docker-compose.bat", "open.cmd", "both.com", "both.exe", "upper.EXE"}) {
      ::DeleteFileW(Widen(dir_ + "\\" + file).c_str());
    }
    ::RemoveDirectoryW(Widen(dir_ + "\\folder.exe").c_str());
    ::RemoveDirectoryW(Widen(dir_).c_str());
  }
  void Touch(const std::string& name) {
    // CREATE_NEW fails when the file already exists, so stale contents in the directory stop SetUp
    // instead of passing silently.
    HANDLE file = ::CreateFileW(Widen(dir_ + "\\" + name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << name;
    ::CloseHandle(file);
  }
  std::string dir_;
};

TEST_F(FindExecutableWindowsTest, FindsProgramsByTheirExtensions) {
  const std::string docker = dir_ + "\\docker.exe";
  EXPECT_EQ(FindExecutable("docker", dir_), docker);
  EXPECT_EQ(FindExecutable("docker.exe", dir_), docker);
  EXPECT_EQ(FindExecutable("docker", dir_ + "\\"), docker) << "no doubled separator";
  // The relative entry and the empty entry between the two semicolons are both skipped.
  EXPECT_EQ(FindExecutable("docker", "relative;;" + dir_), docker);
  EXPECT_EQ(FindExecutable("docker", "\"" + dir_ + "\""), docker) << "a quoted directory";
  EXPECT_EQ(FindExecutable("both", dir_), dir_ + "\\both.com") << ".com comes before .exe";
  // The returned name keeps the lowercase extension that was tried, not the file's own, since
  // Windows matches file names without regard to case.
  EXPECT_EQ(FindExecutable("upper", dir_), dir_ + "\\upper.exe") << "extensions in any case";
  // Batch files run through cmd.exe; directories are no programs.
  EXPECT_EQ(FindExecutable("docker-compose", dir_), "");
  EXPECT_EQ(FindExecutable("open", dir_), "");
  EXPECT_EQ(FindExecutable("open.cmd", dir_), "");
  EXPECT_EQ(FindExecutable("folder", dir_), "");
  // An empty search path splits into one empty directory, which is not absolute and so is skipped.
  EXPECT_EQ(FindExecutable("docker", ""), "");
  EXPECT_EQ(FindExecutable("docker", ".;.\\"), "") << "the current directory is never searched";
  // Names containing a separator or a drive colon are refused outright, so no relative or
  // drive-relative path is ever tried.
  EXPECT_EQ(FindExecutable("..\\docker", dir_), "");
  EXPECT_EQ(FindExecutable("C:docker", dir_), "");
  EXPECT_EQ(FindExecutable("", dir_), "");
}

TEST_F(FindExecutableWindowsTest, FindsASystemProgramOnASearchPath) {
  wchar_t system[MAX_PATH + 1] = {};
  ASSERT_NE(::GetSystemDirectoryW(system, MAX_PATH + 1), 0U);
  // The temporary directory comes first and holds no cmd, so the search must move on to the second
  // entry.
  const std::string found = FindExecutable("cmd", dir_ + ";" + Narrow(system));
  EXPECT_EQ(found, Narrow(system) + "\\cmd.exe");
}

}  // namespace
}  // namespace core
