// `tembra update` end to end: a copy of the test build updates itself from a
// local HTTPS host that serves a release, then runs as the new build.
//
// The release is what scripts/release produced when TEMBRA_RELEASE_DIR names
// its output folder (the test command sets it); otherwise the
// production build of this tree, laid out and hashed the same way.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "core/build_config.h"
#include "fakes/https_server.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;

constexpr char kBinPath[] = "korvan/cli/main/tembra/bin";

std::string Sha256Hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
  std::string hex;
  for (unsigned int i = 0; i < size; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

class UpdateEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::EnterPrivateNetwork()) GTEST_SKIP() << test::kPrivateNetworkNeedsRoot;
    if (const char* release = std::getenv("TEMBRA_RELEASE_DIR"); release != nullptr && *release != '\0') {
      release_ = release;
    } else {
      release_ = dir_ / "release";
      const fs::path bin = fs::path(release_) / kBinPath;
      fs::create_directories(bin);
      fs::copy_file(test::TembraBinary(), bin / "linux-amd64");
      test::WriteFile(bin / "linux-amd64.sha256", Sha256Hex(test::ReadFile(bin / "linux-amd64")) + "  linux-amd64\n");
    }
    ASSERT_TRUE(fs::exists(fs::path(release_) / kBinPath / "linux-amd64")) << release_;
    server_ = std::make_unique<fake::HttpsServer>(
        fake::HttpsServerOptions{.port = test::kUpdateHostPort, .ca_file = build::kUpdateCaFile});
    server_->ServeDirectory(release_);

    // The executable that updates itself: a copy of the test build, whose
    // update host is this server.
    fs::create_directories(dir_ / "bin");
    fs::copy_file(test::TembraTestBinary(), executable_);
    fs::permissions(executable_, fs::perms(0755));
  }

  test::RunResult Tembra(const std::string& program, const std::vector<std::string>& args) {
    return test::Run(program, args, {.env = {{"HOME", dir_.path()}, {"PATH", "/usr/bin:/bin"}, {"NO_COLOR", "1"}}});
  }

  std::string Released() { return test::ReadFile((fs::path(release_) / kBinPath / "linux-amd64").string()); }

  test::TempDir dir_;
  std::string release_;
  const std::string executable_ = dir_ / "bin/tembra";
  std::unique_ptr<fake::HttpsServer> server_;
};

TEST_F(UpdateEndToEndTest, TheUpdatedExecutableIsTheReleaseAndRuns) {
  const test::RunResult updated = Tembra(executable_, {"update"});
  EXPECT_EQ(updated.exit_code, 0) << updated.out << updated.err;
  EXPECT_NE(updated.out.find("Connect 1/2\n"), std::string::npos) << updated.out;
  EXPECT_NE(updated.out.find("- Download [OK]"), std::string::npos) << updated.out;
  EXPECT_NE(updated.out.find("Output 2/2\n-  Updated to the latest version\n"), std::string::npos) << updated.out;
  EXPECT_EQ(updated.err, "");

  EXPECT_EQ(test::ReadFile(executable_), Released()) << "byte for byte";
  struct stat st {};
  ASSERT_EQ(stat(executable_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_FALSE(fs::exists(executable_ + ".tmp"));

  const test::RunResult info = Tembra(executable_, {"info"});
  EXPECT_EQ(info.exit_code, 0) << info.err;
  EXPECT_NE(info.out.find("- CLI v1.0.0\n"), std::string::npos) << info.out;
}

TEST_F(UpdateEndToEndTest, AMismatchedChecksumLeavesTheExecutableAsItWas) {
  server_->Script(std::string("/") + kBinPath + "/linux-amd64.sha256",
                  fake::CannedReply{.body = std::string(64, '0') + "  linux-amd64\n"});
  const std::string before = test::ReadFile(executable_);
  const test::RunResult updated = Tembra(executable_, {"update"});
  EXPECT_EQ(updated.exit_code, 1);
  EXPECT_NE(updated.out.find("- Download [FAILED]"), std::string::npos) << updated.out;
  EXPECT_EQ(updated.out.find("Output"), std::string::npos);
  EXPECT_NE(updated.err.find("- Please try to update manually\n"), std::string::npos) << updated.err;
  EXPECT_EQ(test::ReadFile(executable_), before);
  EXPECT_FALSE(fs::exists(executable_ + ".tmp"));
}

}  // namespace
