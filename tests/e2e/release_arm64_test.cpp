// The ARM64 release under user-mode emulation: an ARM64 build of the
// release's commit whose update host is the local HTTPS host updates itself
// to the published linux-arm64 and then runs as it.
//
// scripts/check-release makes the files: the release in TEMBRA_RELEASE_DIR
// and, in its folder check/, that ARM64 build (update host 127.0.0.1:18443,
// trusting check/update-ca.pem). Without them, or without the emulator
// (qemu-aarch64-static, run directly: no binfmt needed), the test is
// skipped.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "fakes/https_server.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;

constexpr char kEmulator[] = "/usr/bin/qemu-aarch64-static";
constexpr char kPublished[] = "korvan/cli/main/tembra/bin/linux-arm64";

class Arm64ReleaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* release = std::getenv("TEMBRA_RELEASE_DIR");
    if (release == nullptr || *release == '\0') GTEST_SKIP() << "TEMBRA_RELEASE_DIR is not set";
    release_ = release;
    if (!fs::exists(release_ / "check/linux-arm64") || !fs::exists(release_ / kPublished)) {
      GTEST_SKIP() << release_ << " holds no ARM64 release and check build (scripts/check-release makes them)";
    }
    if (!fs::exists(kEmulator)) GTEST_SKIP() << "no " << kEmulator << " (package qemu-user-static)";
    if (!test::EnterPrivateNetwork()) GTEST_SKIP() << test::kPrivateNetworkNeedsRoot;
    server_ = std::make_unique<fake::HttpsServer>(fake::HttpsServerOptions{
        .port = test::kUpdateHostPort, .ca_file = (release_ / "check/update-ca.pem").string()});
    server_->ServeDirectory(release_.string());
    fs::create_directories(dir_ / "bin");
    fs::copy_file(release_ / "check/linux-arm64", executable_);
    fs::permissions(executable_, fs::perms(0755));
  }

  test::RunResult Emulated(const std::vector<std::string>& args) {
    std::vector<std::string> line{executable_};
    line.insert(line.end(), args.begin(), args.end());
    return test::Run(kEmulator, line, {.env = {{"HOME", dir_.path()}, {"PATH", "/usr/bin:/bin"}, {"NO_COLOR", "1"}}});
  }

  test::TempDir dir_;
  fs::path release_;
  const std::string executable_ = dir_ / "bin/tembra";
  std::unique_ptr<fake::HttpsServer> server_;
};

TEST_F(Arm64ReleaseTest, UpdatesItselfToThePublishedBuildWhichThenRuns) {
  const test::RunResult updated = Emulated({"update"});
  EXPECT_EQ(updated.exit_code, 0) << updated.out << updated.err;
  EXPECT_NE(updated.out.find("- Download [OK]"), std::string::npos) << updated.out;
  EXPECT_NE(updated.out.find("Output 2/2\n-  Updated to the latest version\n"), std::string::npos) << updated.out;
  EXPECT_EQ(updated.err, "");

  EXPECT_EQ(test::ReadFile(executable_), test::ReadFile((release_ / kPublished).string())) << "byte for byte";
  struct stat st {};
  ASSERT_EQ(stat(executable_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_FALSE(fs::exists(executable_ + ".tmp"));

  const test::RunResult info = Emulated({"info"});
  EXPECT_EQ(info.exit_code, 0) << info.err;
  EXPECT_NE(info.out.find("- CLI v1.0.0\n"), std::string::npos) << info.out;
  const test::RunResult help = Emulated({"--help"});
  EXPECT_EQ(help.exit_code, 0) << help.err;
  EXPECT_NE(help.out.find("\n  projects "), std::string::npos) << help.out;
}

}  // namespace
