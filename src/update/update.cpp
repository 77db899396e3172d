#include "update/update.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "core/crypto.h"
#include "core/file.h"
#include "core/host.h"
#include "core/text.h"
#include "net/http_client.h"
#include "net/messages.h"
#include "net/reply.h"
#include "update/messages.h"

namespace update {

namespace {

constexpr char kPathPattern[] = "/korvan/cli/main/{}/bin/{}";
constexpr char kChecksumSuffix[] = ".sha256";
constexpr char kTemporarySuffix[] = ".tmp";
// Only the start of a refusal is shown.
constexpr std::size_t kExcerptBytes = 64;
// A checksum file holds one digest and perhaps a file name.
constexpr std::size_t kMaxChecksumFileBytes = 4096;
constexpr std::size_t kDigestBytes = core::kSha256Size;
constexpr core::FileMode kExecutableMode = 0755;

core::Status Fail(std::string error, std::string hint) { return core::Fail(std::move(error), {std::move(hint)}); }

// The start of a reply body as it is shown in an error: at most 64 bytes,
// cut between characters and followed by " ..." when cut. It is the peer's
// text as it came: the console makes it inert where it prints the error.
std::string Excerpt(std::string_view body) {
  if (body.size() <= kExcerptBytes) return std::string(body);
  return fmt::format("{} ...", core::Utf8Prefix(body, kExcerptBytes));
}

// How the update host's answers are judged: a refusal is `refusal_format`
// filled with the start of its body, under "Please try to update manually";
// a request without an answer is one to check the connection for.
net::ReplyRules HostRules(const char* refusal_format) {
  return {.unanswered = {net::kConnectionHint},
          .refused = {kHintManual},
          .refusal = [refusal_format](const net::Response& answer) -> core::Result<std::string> {
            return fmt::format(fmt::runtime(refusal_format), Excerpt(answer.body));
          }};
}

// Fetches and parses the published checksum of the build at `path`.
core::Result<std::string> FetchChecksum(const core::Context& ctx, const net::Client& client, const std::string& path,
                                        std::chrono::milliseconds limit) {
  std::string text;
  bool too_long = false;
  net::StreamResult result = client.Stream(ctx, {.path = path + kChecksumSuffix, .timeout = limit},
                                           [&text, &too_long](std::string_view piece) {
                                             too_long = text.size() + piece.size() > kMaxChecksumFileBytes;
                                             if (too_long) return core::Fail(kErrChecksumMalformed);
                                             text.append(piece);
                                             return core::Status();
                                           });
  if (too_long) return core::Failure{kErrChecksumMalformed, {kHintManual}};
  if (core::Status head = net::JudgeStreamHead(result, HostRules(kErrChecksumDownload)); !head.ok()) {
    return head.failure();
  }
  if (!result.status.ok()) return core::Failure{result.status.error(), {net::kConnectionHint}};
  std::optional<std::string> digest = ParseChecksum(text);
  if (!digest) return core::Failure{kErrChecksumMalformed, {kHintManual}};
  return std::move(*digest);
}

// Sets the progress message at most once per interval.
class ProgressReporter {
 public:
  ProgressReporter(const std::function<void(std::string_view)>& on_message, std::chrono::milliseconds interval)
      : on_message_(on_message), interval_(interval) {}

  void Report(std::uint64_t received, std::optional<std::uint64_t> announced) {
    if (!on_message_) return;
    const auto now = std::chrono::steady_clock::now();
    if (last_ && now - *last_ < interval_) return;
    last_ = now;
    if (announced && *announced > 0) {
      // In hundredths of a percent, rounded down, so that 100.00% means all
      // of it (received * 10000 fits: far more than can arrive in time).
      const std::uint64_t hundredths = received >= *announced ? 10000 : received * 10000 / *announced;
      on_message_(fmt::format(kProgressShare, hundredths / 100, hundredths % 100));
    } else {
      on_message_(fmt::format(kProgressMegabytes, static_cast<double>(received) / 1e6));
    }
  }

 private:
  const std::function<void(std::string_view)>& on_message_;
  std::chrono::milliseconds interval_;
  std::optional<std::chrono::steady_clock::time_point> last_;
};

// The executable to replace, with links resolved, so that the file itself
// is replaced and not a link to it. A running executable that was deleted
// does not resolve (core::RunningExecutable).
core::Result<std::filesystem::path> ExecutableToReplace(const UpdateOptions& options) {
  const std::string given = options.executable.empty() ? core::RunningExecutable() : options.executable;
  if (given.empty()) return core::Failure{kErrExecutablePath, {kHintManual}};
  std::error_code error;
  std::filesystem::path executable = std::filesystem::canonical(given, error);
  const bool found = !error && std::filesystem::is_regular_file(executable, error) && !error;
  if (!found) return core::Failure{kErrExecutablePath, {kHintManual}};
  return executable;
}

// Streams the published file at `path` into `temporary` within `limit`,
// reporting progress, and checks it against the `expected` digest. A
// failure to write is reported like a failed request.
core::Status Download(const core::Context& ctx, const net::Client& client, const std::string& path,
                      std::chrono::milliseconds limit, const core::CryptoProvider& crypto, const std::string& expected,
                      core::AtomicFile& temporary, ProgressReporter& progress) {
  using Clock = std::chrono::steady_clock;
  core::Hash hash(crypto, core::HashAlgorithm::kSha256);
  std::optional<core::Status> write_failure;
  std::uint64_t received = 0;
  std::optional<std::uint64_t> announced;
  const Clock::time_point started = Clock::now();
  net::StreamResult result = client.Stream(
      ctx, {.path = path, .timeout = limit},
      [&announced](const net::Response&, std::optional<std::uint64_t> length) {
        announced = length;
        return core::Status();
      },
      [&](std::string_view piece) {
        if (core::Status status = temporary.Write(piece); !status.ok()) {
          write_failure = Fail(status.error(), net::kConnectionHint);
          return status;
        }
        hash.Update(piece);
        received += piece.size();
        progress.Report(received, announced);
        return core::Status();
      });
  const bool short_of_announced = announced && received < *announced;
  if (write_failure) return *write_failure;
  if (core::Status head = net::JudgeStreamHead(result, HostRules(kErrDownload)); !head.ok()) return head;
  if (!result.status.ok()) {
    // A reply that stopped before its announced end while time was left is
    // an incomplete download; anything else is a failed request.
    const bool cut = short_of_announced && !ctx.Done() && Clock::now() - started < limit;
    if (cut) return Fail(fmt::format(kErrIncomplete, received, *announced), kHintManual);
    return Fail(result.status.error(), net::kConnectionHint);
  }
  if (short_of_announced) return Fail(fmt::format(kErrIncomplete, received, *announced), kHintManual);
  // A digest the library failed to compute matches nothing.
  const core::Result<core::Digest> digest = hash.Finish();
  std::string actual;
  if (digest.ok()) core::AppendHex(actual, digest->view());
  if (actual != expected) return Fail(kErrChecksumMismatch, kHintManual);
  return {};
}

}  // namespace

std::optional<std::string> ParseChecksum(std::string_view text) {
  text = core::TrimSpace(text);
  const std::string_view digest = text.substr(0, text.find_first_of(" \t\r\n"));
  if (digest.size() != 2 * kDigestBytes) return std::nullopt;
  for (const char c : digest) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
  }
  return core::AsciiLower(digest);
}

core::Result<std::string> PublishedFile(Platform platform, std::string_view product, std::string_view executable_name) {
  std::string_view windows_arch;
  switch (platform) {
    case Platform::kLinuxAmd64:
      return std::string("linux-amd64");
    case Platform::kLinuxArm64:
      return std::string("linux-arm64");
    case Platform::kWindowsAmd64:
      windows_arch = "amd64";
      break;
    case Platform::kWindowsArm64:
      windows_arch = "arm64";
      break;
    case Platform::kOther:
      return core::Failure{kErrUnsupported, {kHintManual}};
  }
  // Windows runs the executable by its name: an update must keep that name.
  if (executable_name != fmt::format("{}.exe", product)) {
    return core::Failure{kErrMalformedWindows, {fmt::format(kHintRenameWindows, product, executable_name)}};
  }
  return fmt::format("windows-{}.exe", windows_arch);
}

std::string PublishedPath(std::string_view product, std::string_view file) {
  return fmt::format(kPathPattern, net::EscapePathSegment(product), net::EscapePathSegment(file));
}

core::Status UpdateBinary(const core::Context& ctx, std::string_view product,
                          const std::function<void(std::string_view)>& on_message, const UpdateOptions& options) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + options.timeout;

  const core::Result<std::filesystem::path> found = ExecutableToReplace(options);
  if (!found.ok()) return found.status();
  const std::filesystem::path& executable = *found;
  const std::string name = executable.filename().string();
  const std::string temporary_path = (executable.parent_path() / (name + kTemporarySuffix)).string();

  core::Result<std::string> file = PublishedFile(BuildPlatform(), product, name);
  if (!file.ok()) return file.status();
  const std::string path = PublishedPath(product, *file);
  // The download is checked with the system's cryptography (libcrypto on
  // POSIX systems): without it nothing is fetched.
  const core::Result<const core::CryptoProvider*> crypto = core::LoadCrypto();
  if (!crypto.ok()) return crypto.status();

  core::Result<net::Client> client = net::Client::Make({.base_url = "https://" + options.host,
                                                        .timeout = options.timeout,
                                                        .ca_file = options.ca_file,
                                                        .connect_timeout = options.connect_timeout,
                                                        .prefer_http2 = true});
  if (!client.ok()) return Fail(fmt::format(kErrBadHost, core::Quote(options.host)), kHintManual);
  // What is left of the overall limit for the next request.
  auto remaining = [deadline] {
    return std::max(std::chrono::milliseconds(1),
                    std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()));
  };

  // "<executable>.tmp", locked while it is written: one update at a time.
  // It is removed on every way out that does not rename it into place.
  core::Result<core::AtomicFile> created = core::AtomicFile::Create(
      executable.string(), {.temporary = core::Temporary::kLockedShared,
                            .when_held = {fmt::format(kErrBusy, temporary_path), {kHintTryLater}},
                            .mode = kExecutableMode,
                            .running_program = true});
  // The file system's failures are reported like a failed request.
  if (!created.ok()) return created.hints().empty() ? Fail(created.error(), net::kConnectionHint) : created.status();
  core::AtomicFile& temporary = *created;

  core::Result<std::string> expected = FetchChecksum(ctx, *client, path, remaining());
  if (!expected.ok()) return expected.status();

  ProgressReporter progress(on_message, options.progress_interval);
  if (core::Status downloaded = Download(ctx, *client, path, remaining(), **crypto, *expected, temporary, progress);
      !downloaded.ok()) {
    return downloaded;
  }

  // Flushed to disk before it takes the executable's place, so that a crash
  // after the rename never leaves an empty or partial executable.
  if (core::Status status = temporary.Sync(); !status.ok()) return Fail(status.error(), net::kConnectionHint);
  // Its mode was set through its descriptor when it was made: nothing is
  // changed by path once it is in place.
  if (!temporary.Commit().ok()) return Fail(kErrReplace, kHintManual);
  return {};
}

}  // namespace update
