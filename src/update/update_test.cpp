/*
 * Exercises self-update end to end against a local HTTPS fake that serves a build and its
 * checksum, and unit-tests the published-name helpers. Each UpdateBinaryTest starts from an
 * installed copy of /bin/true and publishes /bin/echo with a correct checksum. The cases then
 * script the fake's replies, or change the file system, to force refusals, bad checksums, short
 * bodies, stalls, unreachable hosts and file failures. After each failure ExpectUntouched checks
 * that the old executable and its mode survive and that no temporary file remains. Successful
 * cases read back the installed bytes, the mode and the progress messages that Update collects.
 */
#include "update/update.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "console/print_error.h"
#include "core/crypto.h"
#include "core/text.h"
#include "fakes/https_server.h"
#include "support/screen.h"
#include "support/test_support.h"

namespace update {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr char kProduct[] = "tembra";
// Spelled out in full, so a changed hint text makes these tests fail.
constexpr char kManual[] = "Please try to update manually";
constexpr char kInternet[] = "Please check the internet connection";

// The digests the tool checks against are computed by core/crypto.h, whose
// own tests hold it to the published vectors.
std::string Sha256Hex(const std::string& data) {
  // Returns an empty string when libcrypto or hashing fails. The EXPECT has already recorded the
  // failure, so a caller then sees a mismatch rather than a crash.
  const auto crypto = core::LoadCrypto();
  EXPECT_TRUE(crypto.ok()) << crypto.error();
  if (!crypto.ok()) return {};
  const auto digest = core::HashOf(**crypto, core::HashAlgorithm::kSha256,
                                   {reinterpret_cast<const unsigned char*>(data.data()), data.size()});
  EXPECT_TRUE(digest.ok()) << digest.error();
  std::string hex;
  if (digest.ok()) core::AppendHex(hex, digest->view());
  return hex;
}

// Masking with 07777 keeps only the permission, setuid, setgid and sticky bits and drops the
// file-type bits, so a regular 0755 file compares equal to 0755u.
mode_t ModeOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// Uses lstat, so a link left at the path counts as existing even when its target is gone.
bool Exists(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0;
}

// An installed executable (a copy of /bin/true) and a published build (a
// copy of /bin/echo) with its checksum, served by a local HTTPS host in the
// layout scripts/release writes.
class UpdateBinaryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_build_ = test::ReadFile("/bin/true");
    new_build_ = test::ReadFile("/bin/echo");
    // The two builds must differ, or a successful update could not be told apart from an untouched
    // one.
    ASSERT_FALSE(old_build_.empty());
    ASSERT_NE(old_build_, new_build_);
    executable_ = install_ / kProduct;
    test::WriteFile(executable_, old_build_);
    // This mode is the baseline that ExpectUntouched compares against.
    ASSERT_EQ(chmod(executable_.c_str(), 0755), 0);

    // The executable name equals the product, which PublishedFile accepts on the Linux platforms.
    // A Windows platform would demand the ".exe" suffix.
    auto file = PublishedFile(BuildPlatform(), kProduct, kProduct);
    ASSERT_TRUE(file.ok()) << file.error();
    path_ = PublishedPath(kProduct, *file);
    // The checksum is written in the layout sha256sum uses: the digest, two spaces, the file name
    // and a newline.
    Publish(new_build_, Sha256Hex(new_build_) + "  " + *file + "\n");
    // Publish writes under release_ at path_, so the output of PublishedPath also serves as the
    // URL path on the fake.
    server_.ServeDirectory(release_.path());
  }

  void Publish(const std::string& build, const std::string& checksum) {
    // path_ starts with a slash, so joining it to the release directory as text places the file
    // under that directory.
    const std::filesystem::path where = release_.path() + path_;
    // path_ has several segments, so its parent directories must exist before the build is
    // written.
    std::filesystem::create_directories(where.parent_path());
    test::WriteFile(where.string(), build);
    test::WriteFile(where.string() + ".sha256", checksum);
  }

  // A zero interval makes every piece produce a message, so tests see each progress step. The
  // executable is set explicitly, because an empty one would mean the running test binary.
  UpdateOptions Options() const {
    return {.executable = executable_,
            .host = server_.host(),
            .ca_file = server_.ca_file(),
            .timeout = 60s,
            .connect_timeout = 10s,
            .progress_interval = 0ms};
  }

  // Clears messages_ first, so that each call's progress lines can be checked on their own when a
  // test runs several updates.
  core::Status Update(const UpdateOptions& options, const core::Context& ctx = core::Context::Background()) {
    messages_.clear();
    return UpdateBinary(
        ctx, kProduct, [this](std::string_view message) { messages_.emplace_back(message); }, options);
  }

  // The installed executable is byte for byte what it was, and no temporary
  // file is left beside it.
  void ExpectUntouched() const {
    EXPECT_EQ(test::ReadFile(executable_), old_build_) << "the installed executable changed";
    EXPECT_EQ(ModeOf(executable_), 0755u);
    // Because Exists uses lstat, even a dangling link left at the temporary path fails this check.
    EXPECT_FALSE(Exists(executable_ + ".tmp")) << "a temporary file was left behind";
  }

  void ExpectFailure(const core::Status& status, const std::string& error, const std::string& hint) const {
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error(), error);
    // ElementsAre demands exactly one hint equal to the expected one, in line with UpdateBinary's
    // one-hint rule.
    EXPECT_THAT(status.hints(), ElementsAre(hint));
  }

  test::TempDir install_, release_;
  // Declared after the directories, so it is destroyed before them.
  fake::HttpsServer server_;
  std::string old_build_, new_build_, executable_, path_;
  // Collects every on_message call in order.
  std::vector<std::string> messages_;
};

TEST_F(UpdateBinaryTest, ReplacesTheExecutableWithTheVerifiedBuildMode0755) {
  const mode_t old_umask = umask(077);  // the mode is set, not left to the mask
  const core::Status status = Update(Options());
  // The mask is restored before any assertion can end the test early.
  umask(old_umask);
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_TRUE(status.hints().empty());

  EXPECT_EQ(test::ReadFile(executable_), new_build_);
  EXPECT_EQ(ModeOf(executable_), 0755u);
  EXPECT_FALSE(Exists(executable_ + ".tmp"));
  // Running the installed file shows it is the echo build: it prints its argument and exits with
  // 0, where the old build would print nothing.
  const test::RunResult run = test::Run(executable_, {"updated"}, {.env = {{"PATH", "/usr/bin:/bin"}}});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, "updated\n") << "the installed file is the published build and runs";

  std::vector<std::string> paths;
  for (const auto& request : server_.http().Requests()) paths.push_back(request.method + " " + request.path);
  // The checksum must be requested before the build, and each of them exactly once.
  EXPECT_THAT(paths, ElementsAre("GET " + path_ + ".sha256", "GET " + path_));
  EXPECT_EQ(path_, "/korvan/cli/main/tembra/bin/" + *PublishedFile(BuildPlatform(), kProduct, kProduct));
  for (const auto& offered : server_.OfferedProtocols()) EXPECT_THAT(offered, ElementsAre("h2", "http/1.1"));
  // Exactly two handshakes are expected for the two requests, and each offers h2 ahead of
  // http/1.1, as prefer_http2 asks.
  EXPECT_EQ(server_.OfferedProtocols().size(), 2u);
  ASSERT_FALSE(messages_.empty());
  // Progress is rounded down, so 100.00% appears only once every announced byte has arrived.
  EXPECT_EQ(messages_.back(), "downloading 100.00%");
}

TEST_F(UpdateBinaryTest, ALinkToTheExecutableReplacesTheFileItNames) {
  const std::string link = install_ / "link-to-tembra";
  ASSERT_EQ(symlink(executable_.c_str(), link.c_str()), 0);
  UpdateOptions options = Options();
  options.executable = link;
  const core::Status status = Update(options);
  ASSERT_TRUE(status.ok()) << status.error();
  // The name stays a link and only its target is replaced, because ExecutableToReplace resolves
  // the path with canonical before it replaces anything.
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(test::ReadFile(executable_), new_build_);
}

TEST_F(UpdateBinaryTest, RefusalsShowTheStatusAndTheStartOfTheReply) {
  const std::string hundred(100, 'x');
  // "é" (2 bytes) spans bytes 63 and 64: the cut keeps the character whole
  // by stopping before it. So does a right-to-left override (3 bytes) on
  // bytes 62 to 64, which cut in two would show as two U+FFFD.
  const std::string straddling = std::string(63, 'a') + "\xc3\xa9" + std::string(20, 'b');
  const std::string straddling_override = std::string(62, 'o') + "\xe2\x80\xae" + std::string(20, 'b');
  // The UTF-8 bytes of U+FFFD, which the expected printed lines show in place of invalid and
  // control bytes.
  constexpr char kFffd[] = "\xef\xbf\xbd";
  struct Case {
    int status;
    std::string body;
    std::string error;  // the host's words as they came
    std::string shown;  // the line PrintError writes under "Error"
  } cases[] = {
      {404, "404: Not Found", "Failed to download with error: 404: Not Found",
       "- Failed to download with error: 404: Not Found"},
      {500, hundred, "Failed to download with error: " + hundred.substr(0, 64) + " ...",
       "- Failed to download with error: " + hundred.substr(0, 64) + " ..."},
      {403, straddling, "Failed to download with error: " + std::string(63, 'a') + " ...",
       "- Failed to download with error: " + std::string(63, 'a') + " ..."},
      {403, straddling_override, "Failed to download with error: " + std::string(62, 'o') + " ...",
       "- Failed to download with error: " + std::string(62, 'o') + " ..."},
      // Invalid bytes, raw 8-bit C1 controls (CSI, OSC, ST) and escape
      // sequences reach the terminal only as the console's sanitizer leaves
      // them; a bidirectional override is shown, not obeyed.
      {502,
       "bad \xff\xfe gateway \x1b[2J\x9b"
       "2J \x9d"
       "0;owned\x9c \xe2\x80\xae"
       "nwod",
       "Failed to download with error: bad \xff\xfe gateway \x1b[2J\x9b"
       "2J \x9d"
       "0;owned\x9c \xe2\x80\xae"
       "nwod",
       std::string("- Failed to download with error: bad ") + kFffd + kFffd + " gateway " + kFffd + "2J " + kFffd +
           "0;owned" + kFffd + " <U+202E>nwod"},
      {404, "", "Failed to download with error: ", "- Failed to download with error:"},
  };
  // Only the build's path is scripted, so the checksum is still served from the published file and
  // the refusal comes on the second request.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    server_.Script(path_, {.status = c.status, .body = c.body});
    const core::Status status = Update(Options());
    ExpectFailure(status, c.error, kManual);
    ExpectUntouched();
    test::Screen screen;
    console::PrintError(screen.terminal, status);
    // PrintError writes "Error" and then the error and each hint as dash lines. The empty-body
    // case shows that the trailing space after the colon is not printed.
    EXPECT_EQ(screen.err.str(), "Error\n" + c.shown + "\n- " + kManual + "\n");
  }
}

TEST_F(UpdateBinaryTest, AMissingMalformedOrMismatchedChecksumKeepsTheOldExecutable) {
  // The build's file name, used to make a well-formed checksum line that names a different build's
  // digest.
  const std::string file = std::filesystem::path(path_).filename().string();
  struct Case {
    std::string name;
    std::optional<fake::CannedReply> checksum;
    std::string error;
  } cases[] = {
      {"missing", std::nullopt, "Failed to download the checksum with error: 404: Not Found"},
      {"not a digest", fake::CannedReply{.body = "sha256:" + Sha256Hex(new_build_)},
       "The published checksum is not a SHA-256 digest"},
      {"too short", fake::CannedReply{.body = Sha256Hex(new_build_).substr(1)},
       "The published checksum is not a SHA-256 digest"},
      {"empty", fake::CannedReply{.body = ""}, "The published checksum is not a SHA-256 digest"},
      {"endless", fake::CannedReply{.body = std::string(1 << 20, 'a')},
       "The published checksum is not a SHA-256 digest"},
      {"another build's", fake::CannedReply{.body = Sha256Hex(old_build_) + "  " + file},
       "The download does not match its published checksum"},
  };
  // All cases run in order on one fixture. The missing case deletes the published checksum, and
  // later cases serve a scripted reply at that path instead.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.checksum) {
      server_.Script(path_ + ".sha256", *c.checksum);
    } else {
      std::filesystem::remove(release_.path() + path_ + ".sha256");
    }
    // "not a digest" has a first word of 7 + 64 = 71 characters, and "too short" has 63 digits.
    // "endless" is 1,048,576 bytes, beyond FetchChecksum's 4096-byte cap, so reading it stops
    // early.
    ExpectFailure(Update(Options()), c.error, kManual);
    ExpectUntouched();
  }
}

TEST_F(UpdateBinaryTest, AcceptsTheChecksumInUpperCaseAndWithoutAFileName) {
  std::string digest = Sha256Hex(new_build_);
  for (char& c : digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Leading spaces and the CRLF are trimmed, and the upper-case digits are lowered before they are
  // compared with the lowercase hex of the download.
  server_.Script(path_ + ".sha256", {.body = "  " + digest + "\r\n"});
  const core::Status status = Update(Options());
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_EQ(test::ReadFile(executable_), new_build_);
}

TEST_F(UpdateBinaryTest, BodiesThatDoNotKeepTheirLengthKeepTheOldExecutable) {
  // For a 40,000-byte build, the first case expects "The download ended after 20000 of 40000
  // bytes".
  const std::size_t size = new_build_.size();
  struct Case {
    std::string name;
    fake::CannedReply reply;
    std::string error;
    std::string hint;
  } cases[] = {
      {"shorter than announced",
       {.body = new_build_.substr(0, size / 2), .announced_length = size},
       fmt::format("The download ended after {} of {} bytes", size / 2, size),
       kManual},
      {"cut in the middle",
       {.body = new_build_, .cut_after = size / 3},
       fmt::format("The download ended after {} of {} bytes", size / 3, size),
       kManual},
      {"longer than announced",
       {.body = new_build_, .announced_length = size - 100},
       "The download does not match its published checksum",
       kManual},
      {"cut with no length announced",
       {.body = new_build_, .no_length = true, .cut_after = size / 2},
       "The download does not match its published checksum",
       kManual},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.Script(path_, c.reply);
    // Without an announced length, a cut body cannot be told apart from a complete one, so it
    // reaches the digest check and fails there. A length smaller than the body likewise ends in a
    // digest mismatch, not in an incomplete-download error.
    ExpectFailure(Update(Options()), c.error, c.hint);
    ExpectUntouched();
  }
}

TEST_F(UpdateBinaryTest, AStalledDownloadEndsAtTheLimit) {
  server_.Script(path_, {.body = new_build_, .stall_after = new_build_.size() / 2});
  UpdateOptions options = Options();
  // The build stalls halfway, so the 700 ms overall limit has to end the download.
  options.timeout = 700ms;
  const auto start = std::chrono::steady_clock::now();
  const core::Status status = Update(options);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(status.ok());
  // A timed-out request keeps the client's own error, prefixed with the method and URL, under the
  // connection hint.
  EXPECT_THAT(status.error(), StartsWith("GET " + server_.url() + path_ + ": ")) << status.error();
  EXPECT_THAT(status.hints(), ElementsAre(kInternet));
  // At least 600 ms shows that the limit was waited out, with some slack for timing. The 20 s
  // ceiling shows that the stall did not run on.
  EXPECT_GE(took, 600ms);
  EXPECT_LT(took, 20s);
  ExpectUntouched();

  // The step's context ends it just the same.
  const core::Status canceled = Update(Options(), core::Context::Background().WithTimeout(500ms));
  // An ended context reports its own deadline error, still under the connection hint, even though
  // the 60 s limit is far off.
  ExpectFailure(canceled, core::Context::kDeadlineExceeded, kInternet);
  ExpectUntouched();
}

TEST_F(UpdateBinaryTest, RequestsThatGetNoAnswerAskToCheckTheConnection) {
  // A port where nothing listens.
  const int closed_port = [] {
    // Binding a listener and then stopping it yields a port number that nothing listens on, as
    // long as no one takes it in the meantime.
    auto probe = fake::HttpServer::ListenTcp();
    const int port = probe->port();
    probe->Stop();
    return port;
  }();
  // A host that accepts connections and never says a word of TLS.
  const int silent = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // sin_port is still zero here, so the kernel picks a free port; getsockname reads back which
  // one.
  ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // Without accept, the kernel still completes TCP connections into the backlog, but nothing ever
  // answers the TLS handshake.
  ASSERT_EQ(listen(silent, 8), 0);
  ASSERT_EQ(getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string silent_host = fmt::format("127.0.0.1:{}", ntohs(address.sin_port));
  fake::HttpsServer stranger;  // a CA this client does not trust

  struct Case {
    std::string name, host, ca_file;
  } cases[] = {
      {"nothing listens", fmt::format("127.0.0.1:{}", closed_port), server_.ca_file()},
      {"name does not resolve", "tembra-update.invalid", server_.ca_file()},
      {"certificate of an unknown authority", server_.host(), stranger.ca_file()},
      {"certificate checked against the system store", server_.host(), ""},
      {"handshake never answered", silent_host, server_.ca_file()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UpdateOptions options = Options();
    options.host = c.host;
    // An empty ca_file means the system store, which does not hold the fake's authority, so that
    // case fails verification too.
    options.ca_file = c.ca_file;
    // A 500 ms connection limit keeps the silent-host case short, since it bounds the handshake as
    // well.
    options.connect_timeout = 500ms;
    const auto start = std::chrono::steady_clock::now();
    const core::Status status = Update(options);
    ASSERT_FALSE(status.ok());
    // Every case fails at the first request, the one for the checksum, so the error names that
    // URL.
    EXPECT_THAT(status.error(), StartsWith("GET https://" + c.host + path_ + ".sha256: ")) << status.error();
    EXPECT_THAT(status.hints(), ElementsAre(kInternet));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s) << "the connection limit ends the handshake";
    ExpectUntouched();
  }
  // The real server saw no request, not even in the cases that reached it with the wrong
  // authority.
  EXPECT_TRUE(server_.http().Requests().empty()) << "nothing was asked of an untrusted host";
  close(silent);
}

TEST_F(UpdateBinaryTest, AReadOnlyDirectoryFailsLikeARequestAndReplacesNothing) {
  // Removing write permission on the directory keeps the temporary file from being created beside
  // the executable.
  ASSERT_EQ(chmod(install_.path().c_str(), 0555), 0);
  {
    test::WithoutFileOverrides as_a_user;
    const std::string probe = install_ / "probe";
    const int fd = open(probe.c_str(), O_WRONLY | O_CREAT, 0600);
    // If the file can still be created, for instance with root privileges, the scenario cannot
    // happen; the mode is restored and the test is skipped.
    if (fd >= 0) {
      close(fd);
      unlink(probe.c_str());
      chmod(install_.path().c_str(), 0755);
      GTEST_SKIP() << "this thread can write into a read-only directory";
    }
    const core::Status status = Update(Options());
    // The file system's error names the temporary path and is reported with the connection hint,
    // like a failed request.
    ExpectFailure(status, "open " + executable_ + ".tmp: permission denied", kInternet);
  }
  // Write permission is restored before ExpectUntouched looks at the directory.
  ASSERT_EQ(chmod(install_.path().c_str(), 0755), 0);
  ExpectUntouched();
  // No request was made, because the temporary file is created before the checksum is fetched.
  EXPECT_TRUE(server_.http().Requests().empty()) << "nothing is downloaded that could not be kept";
}

TEST_F(UpdateBinaryTest, AnExecutablePathThatCannotBeFoundIsReported) {
  // A missing file, a directory that is not a regular file, and a relative path that does not
  // exist all fail either canonical or the regular-file check.
  for (const std::string& path : {install_ / "missing", install_.path(), std::string("relative/none")}) {
    SCOPED_TRACE(path);
    UpdateOptions options = Options();
    options.executable = path;
    ExpectFailure(Update(options), "Failed to get executable path", kManual);
  }
  // The path is resolved before any request, so the server saw nothing.
  EXPECT_TRUE(server_.http().Requests().empty());
}

TEST_F(UpdateBinaryTest, TheTemporaryFileIsNeverALinkNorSharedWithAnotherUpdate) {
  // A link planted where the temporary file goes is not followed.
  const std::string victim = install_ / "victim";
  test::WriteFile(victim, "keep me");
  ASSERT_EQ(symlink(victim.c_str(), (executable_ + ".tmp").c_str()), 0);
  // The update must fail rather than write through the planted link.
  core::Status status = Update(Options());
  ASSERT_FALSE(status.ok());
  EXPECT_THAT(status.error(), HasSubstr(executable_ + ".tmp"));
  EXPECT_EQ(test::ReadFile(victim), "keep me");
  EXPECT_EQ(test::ReadFile(executable_), old_build_);
  // The planted link is removed so that the next scenario starts with no temporary file.
  ASSERT_EQ(unlink((executable_ + ".tmp").c_str()), 0);

  // An update that is writing the temporary file keeps it to itself.
  const std::string temporary = executable_ + ".tmp";
  const int other = open(temporary.c_str(), O_WRONLY | O_CREAT, 0666);
  ASSERT_GE(other, 0);
  // flock locks belong to the open file description, so this lock conflicts with the update's own
  // open of the file even within one process.
  ASSERT_EQ(flock(other, LOCK_EX), 0);
  ASSERT_EQ(write(other, "half", 4), 4);
  status = Update(Options());
  ExpectFailure(status, "Another update is in progress (" + temporary + " is locked)",
                "Please try again when it has finished");
  EXPECT_EQ(test::ReadFile(temporary), "half") << "the other update's file is left alone";
  EXPECT_EQ(test::ReadFile(executable_), old_build_);
  close(other);
  ASSERT_EQ(unlink(temporary.c_str()), 0);
  // Neither the link case nor the locked case reached the server.
  EXPECT_TRUE(server_.http().Requests().empty());

  // A stale file of an earlier attempt is taken over.
  test::WriteFile(temporary, std::string(1 << 16, 's'));
  // A leftover unlocked file is reused, and its 65,536 bytes of old content must not end up in the
  // installed build.
  status = Update(Options());
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_EQ(test::ReadFile(executable_), new_build_);
  EXPECT_FALSE(Exists(temporary));

  // A second name of another file is no stale file: the file behind it is
  // neither truncated nor made executable.
  ASSERT_EQ(chmod(victim.c_str(), 0600), 0);
  // A hard link, so the temporary path and the victim share one file.
  ASSERT_EQ(link(victim.c_str(), temporary.c_str()), 0);
  status = Update(Options());
  // The update succeeds without truncating or rewriting the file behind the second name.
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_EQ(test::ReadFile(victim), "keep me");
  struct stat victim_stat {};
  ASSERT_EQ(stat(victim.c_str(), &victim_stat), 0);
  EXPECT_EQ(victim_stat.st_mode & 07777, 0600u);
  EXPECT_FALSE(Exists(temporary));
}

TEST_F(UpdateBinaryTest, ProgressShowsRisingPercentagesWithTwoDecimals) {
  // At most 20 pieces of about a twentieth of the build each, 5 ms apart, give enough distinct
  // steps for the five-message check below.
  server_.Script(path_, {.body = new_build_, .piece_size = new_build_.size() / 20 + 1, .piece_pause = 5ms});
  ASSERT_TRUE(Update(Options()).ok());
  // One to three digits, a point and exactly two decimals, as kProgressShare produces.
  const std::regex format(R"(downloading (\d{1,3}\.\d\d)%)");
  double last = -1;
  std::set<std::string> distinct;
  for (const std::string& message : messages_) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(message, match, format)) << message;
    const double share = std::stod(match[1]);
    // The shares must never fall, since the count of bytes received only grows.
    EXPECT_GE(share, last) << message;
    EXPECT_LE(share, 100.0);
    last = share;
    distinct.insert(message);
  }
  EXPECT_GE(distinct.size(), 5u);
  EXPECT_EQ(messages_.back(), "downloading 100.00%");

  // Without an announced length the megabytes received are shown.
  server_.Script(path_, {.body = new_build_, .no_length = true});
  ASSERT_TRUE(Update(Options()).ok());
  ASSERT_FALSE(messages_.empty());
  for (const std::string& message : messages_) {
    EXPECT_TRUE(std::regex_match(message, std::regex(R"(downloading \d+\.\d\d MB)"))) << message;
  }
  // A 40,000-byte build, for example, ends with "downloading 0.04 MB".
  EXPECT_EQ(messages_.back(), fmt::format("downloading {:.2f} MB", static_cast<double>(new_build_.size()) / 1e6));
}

TEST_F(UpdateBinaryTest, ProgressIsRefreshedAtMostOncePerInterval) {
  // About 40 pieces arrive 20 ms apart, so the download spans several 200 ms intervals.
  server_.Script(path_, {.body = new_build_, .piece_size = new_build_.size() / 40 + 1, .piece_pause = 20ms});
  UpdateOptions options = Options();
  options.progress_interval = 200ms;
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(Update(options).ok());
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_GE(messages_.size(), 2u);
  // The first report is immediate and each later one needs 200 ms, so N whole intervals allow at
  // most N + 1 messages: 900 ms gives 900 / 200 = 4, so at most 5.
  EXPECT_LE(messages_.size(), static_cast<std::size_t>(took / 200ms) + 1);
}

TEST(PublishedFileTest, NamesTheBuildOfEachPlatform) {
  struct Case {
    Platform platform;
    std::string executable, file, error, hint;
  } cases[] = {
      {Platform::kLinuxAmd64, "tembra", "linux-amd64", "", ""},
      {Platform::kLinuxArm64, "tembra-renamed", "linux-arm64", "", ""},
      {Platform::kWindowsAmd64, "tembra.exe", "windows-amd64.exe", "", ""},
      {Platform::kWindowsArm64, "tembra.exe", "windows-arm64.exe", "", ""},
      {Platform::kWindowsAmd64, "tembra-1.2.exe", "", "Malformed Windows executable",
       "Please rename the executable to `tembra.exe` instead of `tembra-1.2.exe`"},
      {Platform::kWindowsAmd64, "TEMBRA.EXE", "", "Malformed Windows executable",
       "Please rename the executable to `tembra.exe` instead of `TEMBRA.EXE`"},
      {Platform::kOther, "tembra", "", "Unsupported operating system", kManual},
  };
  // Linux accepts any executable name, even a renamed one. Windows demands exactly the product
  // plus ".exe", compared case by case, so TEMBRA.EXE is refused.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.executable);
    auto file = PublishedFile(c.platform, kProduct, c.executable);
    if (c.error.empty()) {
      ASSERT_TRUE(file.ok()) << file.error();
      EXPECT_EQ(*file, c.file);
    } else {
      ASSERT_FALSE(file.ok());
      EXPECT_EQ(file.error(), c.error);
      EXPECT_THAT(file.hints(), ElementsAre(c.hint));
    }
  }
#if defined(__linux__) && defined(__x86_64__)
  // Checked only where the build is known to be Linux on x86-64.
  EXPECT_EQ(BuildPlatform(), Platform::kLinuxAmd64);
#endif
  // Segments without special characters pass through escaping unchanged.
  EXPECT_EQ(PublishedPath("tembra", "linux-amd64"), "/korvan/cli/main/tembra/bin/linux-amd64");
}

}  // namespace
}  // namespace update
