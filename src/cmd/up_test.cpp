/*
 * Exercises up and down against fake Docker and compute-platform servers held by a test world. The
 * tests check the requests received, the container create bodies, the stored configuration and the
 * text shown. The UpTest fixture runs the commands through a runtime with no minimum step time and
 * keeps the options up rewrote in last_options_. Its helpers read the create and pull requests the
 * fake daemon recorded, and DownTest reuses the same fixture. Many tests run up first and then
 * inspect or tear down what it made, clearing recorded requests between phases where only the
 * later ones matter.
 */
#include "cmd/up.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sstream>

#include "cmd/down.h"
#include "config/config.h"
#include "console/print_error.h"
#include "core/build_config.h"
#include "secret/encryption.h"
#include "support/host_world.h"
#include "support/screen.h"

namespace cmd {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr char kUnitPointer[] = "7d9f3c2a-1b4e-4c8d-9a6f-0e1d2c3b4a59";

class UpTest : public ::testing::Test {
 protected:
  UpTest() { world_.world().docker.health = {0ms, 5ms, 300}; }

  // up settles the options in place, so they are kept in a member where tests can read what
  // settling and the Initiate step wrote back.
  core::Status Up(UpOptions options = {}) {
    last_options_ = options;
    return up(runtime_, last_options_);
  }
  // Feeds the stored secret, extensions and unit pointer into DownOptions, as a user running down
  // after up would. no_strict selects the lenient mode that keeps going past failed steps.
  core::Status Down(bool no_strict = false) {
    DownOptions options;
    options.NoStrict = no_strict;
    options.Secret = Config(config::kSecret);
    options.Extensions = Config(config::kExtensions);
    options.ComputeUnit = Config(config::kComputeUnitPointer);
    return down(runtime_, options);
  }

  std::string Config(const char* key) { return world_.store().GetConfigAsString(key); }

  // The create bodies sent, by container name, and their order.
  std::vector<std::string> CreatedNames() {
    // Names come in request order, which is creation order; a create without a name query counts
    // as an empty string.
    std::vector<std::string> names;
    for (const auto& r : world_.docker().RequestsTo("POST", "/containers/create")) {
      names.push_back(r.Query("name").value_or(""));
    }
    return names;
  }
  json CreateBody(const std::string& name) {
    for (const auto& r : world_.docker().RequestsTo("POST", "/containers/create")) {
      if (r.Query("name") == name) return json::parse(r.body);
    }
    // JSON null when no create with that name was recorded.
    return nullptr;
  }
  std::vector<std::string> PulledImages() {
    std::vector<std::string> images;
    for (const auto& r : world_.docker().RequestsTo("POST", "/images/create")) {
      // Each pull is recorded as image:tag from its fromImage and tag queries, in request order.
      images.push_back(r.Query("fromImage").value_or("") + ":" + r.Query("tag").value_or(""));
    }
    return images;
  }

  test::HostWorld world_;
  test::Screen screen_;
  test::SyncStream& out_ = screen_.out;
  // Steps are not held on screen: these tests check what the steps do.
  const Runtime runtime_{
      core::Context::Background(), screen_.terminal, world_.world(), {.minimum_step = {}, .skipped_pause = {}}};
  UpOptions last_options_;
};

// The create order of a default up, which is the start order: the proxy comes last although it is
// pulled fourth.
const std::vector<std::string> kAllStarted = {"tembra-redis", "tembra-syslog",       "tembra-api",  "tembra-storage",
                                              "tembra-sync",  "tembra-orchestrator", "tembra-proxy"};

TEST_F(UpTest, FirstUpStartsEverythingAndStoresTheSettings) {
  const core::Status status = Up();
  ASSERT_TRUE(status.ok()) << status.error() << "\n" << out_.str();

  // Pulls follow the catalogue order with the proxy image fourth, while CreatedNames follows the
  // start order.
  EXPECT_EQ(PulledImages(),
            (std::vector<std::string>{"tembra/redis:latest", "tembra/syslog:latest", "tembra/api:latest",
                                      "tembra/ext-proxy:latest", "tembra/ext-storage:latest", "tembra/ext-sync:latest",
                                      "tembra/ext-orchestrator:latest"}));
  EXPECT_EQ(CreatedNames(), kAllStarted);
  EXPECT_TRUE(world_.docker().HasNetwork("tembra-network"));
  struct stat st {};
  EXPECT_EQ(stat(world_.VolumeDir().c_str(), &st), 0);

  EXPECT_EQ(Config(config::kVolume), world_.VolumeDir());
  EXPECT_EQ(Config(config::kExtensions), "proxy,storage,sync,orchestrator");
  const std::string stored = Config(config::kSecret);
  // The generated secret is stored encrypted with the build key. Decrypted, it is 32 characters
  // starting with the "self." prefix.
  auto plain = secret::MakeEncryption(build::kSecretKey).Decrypt(stored);
  ASSERT_TRUE(plain.ok()) << "the secret is stored encrypted";
  EXPECT_EQ(plain->size(), 32u);
  EXPECT_EQ(plain->rfind("self.", 0), 0u);
  // No compute unit by default, so the unit keys are never written.
  EXPECT_EQ(Config(config::kComputeUnitPointer), "");
  EXPECT_EQ(Config(config::kComputeUnitProtocol), "");

  const json proxy = CreateBody("tembra-proxy");
  // With no unit the protocol defaults to HTTP. The proxy therefore binds only port 80, its HTTPS
  // variable is false, and its unit pointer variable is present but empty.
  EXPECT_EQ(proxy["HostConfig"]["PortBindings"].size(), 1u);
  EXPECT_TRUE(proxy["HostConfig"]["PortBindings"].contains("80/tcp"));
  const auto env = proxy["Env"].get<std::vector<std::string>>();
  EXPECT_EQ(env.back(), "TMB_PROXY_HTTPS=false");
  EXPECT_NE(std::find(env.begin(), env.end(), "TMB_PROXY_SECRET_KEY_RW=" + *plain), env.end());
  EXPECT_NE(std::find(env.begin(), env.end(), "TMB_PROXY_COMPUTE_UNIT_POINTER="), env.end());
  const auto sync_env = CreateBody("tembra-sync")["Env"].get<std::vector<std::string>>();
  EXPECT_EQ(sync_env.back(), "TMB_SYNC_MAX_OPS=4");

  const std::string shown = out_.str();
  // Each task header shows its place among the four tasks.
  for (const char* header : {"Download 1/4", "Initiate 2/4", "Start 3/4", "Finish 4/4"}) {
    EXPECT_NE(shown.find(header), std::string::npos) << header;
  }
}

TEST_F(UpTest, SecondUpReusesTheSettingsAndFailsOnTheFirstCreate) {
  // The first up stores volume, secret and extensions; the second reads them back through AUTO.
  ASSERT_TRUE(Up().ok());
  const std::string secret_before = Config(config::kSecret);
  const std::string file_before = test::ReadFile(world_.ConfigFile());
  // Cleared so that CreatedNames sees only the second run's creates.
  world_.docker().server().ClearRequests();

  const core::Status again = Up();
  // The second up stops at the first create with the no-strict hint. The config step never runs,
  // so the file is unchanged.
  EXPECT_FALSE(again.ok());
  EXPECT_EQ(again.hints(), core::Hints{"Please try to down in no-strict mode and try up again"});
  EXPECT_EQ(CreatedNames(), std::vector<std::string>{"tembra-redis"});
  EXPECT_EQ(last_options_.Volume, world_.VolumeDir());
  // The settled secret equals the stored one after decryption, showing that AUTO read it back.
  EXPECT_EQ(last_options_.Secret, *secret::StoredSecrets().DecryptOrPlain(secret_before));
  EXPECT_EQ(test::ReadFile(world_.ConfigFile()), file_before) << "a failed up writes nothing";
}

// As root, the configuration directory belongs to the app user, who may put a
// link where the engine's data directory goes. up neither makes nor gives
// away what it leads to, and its containers never get it as their volume.
TEST_F(UpTest, AVolumeThatIsALinkTheAppUserPlantedIsRefused) {
  // Giving the directory to another user needs root.
  if (::geteuid() != 0) GTEST_SKIP() << "only root works in the app user's directory";
  const std::string config_dir = world_.store().ConfigDir();
  // Gives the configuration directory to uid 1000, the owner the test later expects on the volume
  // it makes.
  ASSERT_EQ(::chown(config_dir.c_str(), 1000, 1000), 0);
  test::TempDir elsewhere;  // root's
  // The volume path becomes a link into a root-owned temporary directory, pointing at a path that
  // does not exist yet.
  ASSERT_EQ(::symlink((elsewhere / "new").c_str(), world_.VolumeDir().c_str()), 0);

  const core::Status status = Up();
  EXPECT_EQ(status.error(),
            "open " + world_.VolumeDir() + ": symbolic link in a directory another user controls, not followed");
  EXPECT_EQ(status.hints(), core::Hints{"Plese ensure that the volume path is correct"});
  // The link target was not created, and no container was created because Initiate failed.
  EXPECT_FALSE(std::filesystem::exists(elsewhere / "new"));
  EXPECT_TRUE(CreatedNames().empty());

  // A missing volume is made with its parents; only the last is given away.
  ASSERT_EQ(::unlink(world_.VolumeDir().c_str()), 0);
  const std::string nested = elsewhere / "a/b";
  // A missing nested volume outside the configuration directory succeeds, with downloads skipped.
  ASSERT_TRUE(Up({.NoDownload = true, .Volume = nested}).ok()) << out_.str();
  struct stat st {};
  ASSERT_EQ(::stat(nested.c_str(), &st), 0);
  // The last directory of the path goes to uid 1000, while its made parent stays with root.
  EXPECT_EQ(st.st_uid, 1000u);
  ASSERT_EQ(::stat((elsewhere / "a").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
}

TEST_F(UpTest, NoDownloadSkipsThePullsAndExtensionsChooseTheSteps) {
  UpOptions options;
  options.NoDownload = true;
  options.Extensions = "storage";
  for (const char* image :
       {"tembra/redis:latest", "tembra/syslog:latest", "tembra/api:latest", "tembra/ext-storage:latest"}) {
    // Placed locally because no pull will fetch them.
    world_.docker().AddLocalImage(image);
  }
  ASSERT_TRUE(Up(options).ok()) << out_.str();
  EXPECT_TRUE(PulledImages().empty());
  EXPECT_NE(out_.str().find("Download 1/4 [SKIPPED]"), std::string::npos);
  // Only storage is chosen, so the three base containers plus storage are created and the proxy is
  // not.
  EXPECT_EQ(CreatedNames(),
            (std::vector<std::string>{"tembra-redis", "tembra-syslog", "tembra-api", "tembra-storage"}));
  EXPECT_EQ(Config(config::kExtensions), "storage");
}

TEST_F(UpTest, HttpsWithoutComputeUnitBindsBothPortsAndStoresNoProtocol) {
  UpOptions options;
  options.ComputeUnitProtocol = "https";
  // Lowercase "https" is accepted without a unit; the proxy then binds 443 as well as 80 and sets
  // HTTPS to true.
  ASSERT_TRUE(Up(options).ok()) << out_.str();
  const json proxy = CreateBody("tembra-proxy");
  EXPECT_TRUE(proxy["HostConfig"]["PortBindings"].contains("443/tcp"));
  EXPECT_TRUE(proxy["HostConfig"]["PortBindings"].contains("80/tcp"));
  EXPECT_EQ(proxy["Env"].back(), "TMB_PROXY_HTTPS=true");
  // Not stored, because the unit keys are written only with a compute unit.
  EXPECT_EQ(Config(config::kComputeUnitProtocol), "");
}

TEST_F(UpTest, SettlingRejectsBadOptionsBeforeAnyTask) {
  world_.SignInToComputePlatform();
  struct Case {
    UpOptions options;
    std::string error, hint;
  } cases[] = {
      {{.ComputeUnit = "abc"},
       "Invalid compute unit option: abc",
       "Please use one of the following options: \"AUTO\", \"NEW\", \"IGNORE\" or a valid uuid v4"},
      {{.Extensions = "storage", .ComputeUnit = "NEW"},
       "Cannot use compute unit without the proxy extension",
       "Please include the \"proxy\" extension in the extensions list or use the \"IGNORE\" option for the compute "
       "unit"},
      {{.ComputeUnitProtocol = "ftp"},
       "Invalid compute unit protocol: ftp",
       "Please use one of the following options: \"AUTO\", \"HTTP\", \"HTTPS\""},
      {{.ComputeUnitIp = "::1"},
       "Invalid compute unit ip: ::1",
       "Please use one of the following options: \"AUTO\" or a valid ip ipv4 address"},
      {{.ComputeUnitIp = "not-an-ip"},
       "Invalid compute unit ip: not-an-ip",
       "Please use one of the following options: \"AUTO\" or a valid ip ipv4 address"},
      {{.ComputeUnit = "new", .ComputeUnitIp = "192.168.1.10"},
       "Cannot use private ip with HTTPS protocol",
       "Please use the \"HTTP\" protocol or a public ip address"},
  };
  // Every case fails in SettleUpOptions. The last one fails only because a unit makes the protocol
  // default to HTTPS and the address is private.
  for (auto& c : cases) {
    const core::Status status = Up(c.options);
    EXPECT_EQ(status.error(), c.error);
    EXPECT_EQ(status.hints(), core::Hints{c.hint});
  }
  // Settling runs before the connection and before the tasks, so Docker saw no request and nothing
  // was printed.
  EXPECT_TRUE(world_.docker().Requests().empty()) << "nothing reached Docker";
  EXPECT_EQ(out_.str(), "") << "no task ran";
}

TEST_F(UpTest, SettlingReadsKeywordsInAnyCase) {
  // Stored values for AUTO to find. The secret is stored in plain, and DecryptOrPlain returns it
  // unchanged.
  ASSERT_TRUE(world_.store()
                  .SetConfig({{config::kVolume, "/srv/engine"},
                              {config::kComputeUnitPointer, kUnitPointer},
                              {config::kSecret, "plain-secret"}})
                  .ok());
  // In the first case, IGNORE leaves no unit, so the protocol falls to HTTP and the IP to the
  // literal AUTO. In the second, AUTO picks up the stored pointer, the protocol defaults to HTTPS,
  // and the mapped form of a public address passes as written. In the third, lowercase keywords
  // come out uppercase and a private address is allowed under HTTP.
  struct Case {
    UpOptions in;
    UpOptions want;
  } cases[] = {
      {{.Volume = "Auto", .Secret = "auto", .ComputeUnit = "IGNORE"},
       {.Volume = "/srv/engine",
        .Secret = "plain-secret",
        .ComputeUnit = "",
        .ComputeUnitProtocol = "HTTP",
        .ComputeUnitIp = "AUTO"}},
      {{.ComputeUnit = "auto", .ComputeUnitIp = "::ffff:203.0.113.7"},
       {.Volume = "AUTO",
        .Secret = "AUTO",
        .ComputeUnit = kUnitPointer,
        .ComputeUnitProtocol = "HTTPS",
        .ComputeUnitIp = "::ffff:203.0.113.7"}},
      {{.Secret = "given",
        .Extensions = "noproxy",
        .ComputeUnit = "new",
        .ComputeUnitProtocol = "http",
        .ComputeUnitIp = "192.168.1.10"},
       {.Secret = "given",
        .Extensions = "noproxy",
        .ComputeUnit = "NEW",
        .ComputeUnitProtocol = "HTTP",
        .ComputeUnitIp = "192.168.1.10"}},
  };
  for (auto& c : cases) {
    UpOptions o = c.in;
    ASSERT_TRUE(SettleUpOptions(o, world_.world()).ok());
    // "AUTO" in a wanted Volume or Secret means that field is not checked.
    if (c.want.Volume != "AUTO") {
      EXPECT_EQ(o.Volume, c.want.Volume);
    }
    if (c.want.Secret != "AUTO") {
      EXPECT_EQ(o.Secret, c.want.Secret);
    }
    EXPECT_EQ(o.ComputeUnit, c.want.ComputeUnit);
    EXPECT_EQ(o.ComputeUnitProtocol, c.want.ComputeUnitProtocol);
    EXPECT_EQ(o.ComputeUnitIp, c.want.ComputeUnitIp);
  }
  // With nothing stored, AUTO means a new unit.
  ASSERT_TRUE(world_.store().SetConfig({{config::kComputeUnitPointer, ""}}).ok());
  // With the stored pointer emptied, AUTO settles to NEW.
  UpOptions fresh{.ComputeUnit = "AUTO"};
  ASSERT_TRUE(SettleUpOptions(fresh, world_.world()).ok());
  EXPECT_EQ(fresh.ComputeUnit, "NEW");
}

TEST_F(UpTest, NewComputeUnitIsRegisteredWithTheLastQualifyingType) {
  // Signed in so that RegisterUnit can read the login.
  world_.SignInToComputePlatform();
  UpOptions options;
  options.ComputeUnit = "NEW";
  ASSERT_TRUE(Up(options).ok()) << out_.str();

  const auto creates = world_.platform().server().Requests();
  // The registration is taken as the first POST the fake platform received.
  const auto registration =
      std::find_if(creates.begin(), creates.end(), [](const auto& r) { return r.method == "POST"; });
  ASSERT_NE(registration, creates.end());
  const json body = json::parse(registration->body);
  // The IP stays the literal AUTO, and the protocol is the HTTPS default for a unit. The
  // extensions arrive split into a list, and the secret is the settled one.
  EXPECT_EQ(body["type"], "type-any");
  EXPECT_EQ(body["ip"], "AUTO");
  EXPECT_EQ(body["protocol"], "HTTPS");
  EXPECT_EQ(body["extensions"], json({"proxy", "storage", "sync", "orchestrator"}));
  EXPECT_EQ(body["secret"], last_options_.Secret);

  // The stored values come from the platform's answer, including the address it assigned in place
  // of AUTO.
  EXPECT_EQ(Config(config::kComputeUnitPointer), kUnitPointer);
  EXPECT_EQ(Config(config::kComputeUnitProtocol), "HTTPS");
  EXPECT_EQ(Config(config::kComputeUnitIp), fake::ComputePlatform::kAutoAddress);
  // READY is set by the Finish task's ready call.
  EXPECT_EQ(world_.platform().Unit(kUnitPointer)["status"], "READY") << "marked ready at the end";
  const auto proxy_env = CreateBody("tembra-proxy")["Env"].get<std::vector<std::string>>();
  EXPECT_NE(
      std::find(proxy_env.begin(), proxy_env.end(), std::string("TMB_PROXY_COMPUTE_UNIT_POINTER=") + kUnitPointer),
      proxy_env.end());
  EXPECT_EQ(proxy_env.back(), "TMB_PROXY_HTTPS=true");
}

TEST_F(UpTest, ExistingComputeUnitLendsItsSecret) {
  world_.SignInToComputePlatform();
  // An attachable unit that is self-provided, active, in a usable status, and has its own secret.
  world_.platform().AddUnit({{"pointer", kUnitPointer},
                             {"type", {{"provider", "SELF"}}},
                             {"state", "ACTIVE"},
                             {"status", "PREPARING"},
                             {"protocol", "HTTP"},
                             {"ip", "203.0.113.9"}},
                            "unit-secret");
  UpOptions options;
  options.ComputeUnit = kUnitPointer;
  ASSERT_TRUE(Up(options).ok()) << out_.str();
  const auto api_env = CreateBody("tembra-api")["Env"].get<std::vector<std::string>>();
  // The api container sees the unit's secret because the Start step reads the options the Initiate
  // step rewrote.
  EXPECT_EQ(api_env[1], "TMB_API_SECRET_KEY_RW=unit-secret");
  EXPECT_EQ(*secret::StoredSecrets().DecryptOrPlain(Config(config::kSecret)), "unit-secret");
  // The unit's IP and HTTP protocol replace the HTTPS default that settling chose for a unit.
  EXPECT_EQ(Config(config::kComputeUnitIp), "203.0.113.9");
  EXPECT_EQ(Config(config::kComputeUnitProtocol), "HTTP");
}

TEST_F(UpTest, ComputeUnitRefusalsStopInTheInitiateTask) {
  constexpr char kRunning[] = "00000000-0000-4000-8000-000000000001";
  constexpr char kCloud[] = "00000000-0000-4000-8000-000000000002";
  constexpr char kDisabled[] = "00000000-0000-4000-8000-000000000003";
  // Three units, each failing a different check in AttachUnit: status, provider and state.
  world_.platform().AddUnit(
      {{"pointer", kRunning}, {"type", {{"provider", "SELF"}}}, {"state", "ACTIVE"}, {"status", "RUNNING"}}, "s");
  world_.platform().AddUnit(
      {{"pointer", kCloud}, {"type", {{"provider", "AWS"}}}, {"state", "ACTIVE"}, {"status", "READY"}}, "s");
  world_.platform().AddUnit(
      {{"pointer", kDisabled}, {"type", {{"provider", "SELF"}}}, {"state", "DISABLED"}, {"status", "READY"}}, "s");
  struct Case {
    bool signed_in;
    std::string unit;
    std::string error;
    core::Hints hints;
  } cases[] = {
      {false, "AUTO", "Login required", {"Please ensure you are logged in"}},
      {true, kRunning, "Compute unit is not available", {"Please ensure the compute unit is available"}},
      {true, kCloud, "Compute unit provider is not SELF", {"Please ensure the compute unit is a SELF provider"}},
      {true, kDisabled, "Compute unit is not available", {"Please ensure the compute unit is active"}},
  };
  // The first case runs before sign-in, so AUTO with no stored pointer becomes NEW and ReadLogin
  // fails; later cases stay signed in. Each case fails in the Initiate task after the network and
  // volume steps, so the network exists and no container is created.
  for (const auto& c : cases) {
    if (c.signed_in) world_.SignInToComputePlatform();
    world_.docker().server().ClearRequests();
    const core::Status status = Up({.NoDownload = true, .ComputeUnit = c.unit});
    EXPECT_EQ(status.error(), c.error) << c.unit;
    EXPECT_EQ(status.hints(), c.hints) << c.unit;
    EXPECT_TRUE(world_.docker().HasNetwork("tembra-network")) << "network and volume ran first";
    EXPECT_TRUE(CreatedNames().empty());
  }
}

TEST_F(UpTest, NoQualifyingComputeTypeFails) {
  world_.SignInToComputePlatform();
  // The only type has CPU 2 and Memory 4; neither is zero, so RegisterUnit finds no type.
  world_.platform().SetComputeTypes(json::array({{{"pointer", "t"}, {"cpu", 2}, {"memory", 4}}}));
  const core::Status status = Up({.NoDownload = true, .ComputeUnit = "NEW"});
  EXPECT_EQ(status.error(), "No compute type found");
  EXPECT_EQ(status.hints(), core::Hints{"Please ensure the namespace has a compute type with 0 CPU and 0 Memory"});
}

TEST_F(UpTest, FailedStepsStopUpAndLenientDownClearsWhatWasMade) {
  // The API core never becomes healthy: up stops there.
  world_.docker().SetHealth("tembra-api", {.statuses = {"unhealthy"}, .outputs = {"exit 1", "connection refused"}});
  // up ends in the Start task with the last health output in the error, and the config step never
  // runs.
  core::Status status = Up();
  EXPECT_EQ(status.error(), "Container is unhealthy: connection refused");
  EXPECT_EQ(status.hints(), core::Hints{"Please try again"});
  EXPECT_EQ(Config(config::kSecret), "") << "nothing stored";
  // Lenient down removes what was made even though not everything started.
  EXPECT_TRUE(Down(/*no_strict=*/true).ok()) << out_.str();
  EXPECT_TRUE(world_.docker().ContainerNames().empty());

  // The daemon goes away while the storage extension starts.
  world_.docker().SetHealth("tembra-api", {});
  // Cuts the connection on storage's start. Four containers exist because storage was created
  // before its start failed.
  world_.docker().server().Handle("POST", "(?:/v[0-9.]+)?/containers/tembra-storage/start",
                                  [](const fake::HttpRequest&, fake::ResponseWriter& w) { w.Cut(); });
  status = Up();
  EXPECT_FALSE(status.ok());
  EXPECT_EQ(status.hints(), core::Hints{"Please try again"});
  EXPECT_EQ(world_.docker().ContainerNames().size(), 4u);
  EXPECT_TRUE(Down(/*no_strict=*/true).ok()) << out_.str();
  EXPECT_TRUE(world_.docker().ContainerNames().empty());
}

TEST_F(UpTest, AContainersWordsReachTheTerminalWithoutTheirControlSequences) {
  // The log's last line and the health check's output write the clipboard,
  // set the window title and ring the bell. The container starts for a
  // while, so that frames show its log line as the step's message.
  const std::string hostile = "\x1b]52;c;aGFja2Vk\x07\x1b]0;owned\x1b\\listening\x07 on 9103";
  // verdict_after keeps the container starting long enough for progress frames to show its log
  // line.
  world_.docker().SetHealth(
      "tembra-api", {.statuses = {"unhealthy"}, .outputs = {hostile}, .logs = {hostile}, .verdict_after = 600ms});
  const core::Status status = Up();
  ASSERT_FALSE(status.ok());
  // Renders the error to the error stream, as Execute reports it.
  console::PrintError(screen_.terminal, status);  // as Execute reports it
  for (const std::string& shown : {out_.str(), screen_.err.str()}) {
    // Neither stream may keep an OSC introducer or a bell, while the printable words remain.
    EXPECT_EQ(shown.find("\x1b]"), std::string::npos) << shown;
    EXPECT_EQ(shown.find('\x07'), std::string::npos) << shown;
  }
  EXPECT_EQ(screen_.err.str(), "Error\n- Container is unhealthy: listening on 9103\n- Please try again\n");
}

// Shares UpTest's world, runtime and helpers.
class DownTest : public UpTest {};

TEST_F(DownTest, DownAfterUpRemovesEverythingAndClearsTheSettings) {
  ASSERT_TRUE(Up().ok());
  world_.docker().server().ClearRequests();
  const core::Status status = Down();
  ASSERT_TRUE(status.ok()) << status.error() << out_.str();
  EXPECT_TRUE(world_.docker().ContainerNames().empty());
  const auto stops = world_.docker().RequestsTo("POST", "/containers/tembra-proxy/stop");
  // The proxy is stopped exactly once, with SIGTERM.
  ASSERT_EQ(stops.size(), 1u);
  EXPECT_EQ(stops[0].Query("signal"), "SIGTERM");
  // Request 0 is the version query, so the first container request concerns the proxy.
  EXPECT_EQ(world_.docker().Requests()[1].path.find("tembra-proxy") != std::string::npos, true)
      << "the proxy goes first";
  for (const char* key : {config::kVolume, config::kSecret, config::kExtensions}) {
    EXPECT_EQ(Config(key), "") << key;
    // Down empties the keys instead of removing them from the file.
    EXPECT_NE(test::ReadFile(world_.ConfigFile()).find(key), std::string::npos) << "kept, empty: " << key;
  }
  // No unit was stored, so down makes no platform call.
  EXPECT_EQ(world_.platform().server().Requests().size(), 0u);
}

TEST_F(DownTest, StrictDownWithNothingRunningStopsAtTheFirstContainer) {
  ASSERT_TRUE(world_.store().SetConfig({{config::kVolume, "/srv/v"}, {config::kExtensions, "storage"}}).ok());
  const std::string before = test::ReadFile(world_.ConfigFile());
  const core::Status status = Down();
  EXPECT_EQ(status.hints(), core::Hints{"Please try again in no-strict mode"});
  EXPECT_EQ(test::ReadFile(world_.ConfigFile()), before);
  // Strict down stops at its first failure and leaves the config untouched.
  EXPECT_EQ(world_.docker().Requests().size(), 2u) << "version, then the first stop only";
}

TEST_F(DownTest, LenientDownGoesThroughEveryStepAndClears) {
  ASSERT_TRUE(world_.store().SetConfig({{config::kVolume, "/srv/v"}, {config::kExtensions, "storage"}}).ok());
  ASSERT_TRUE(Down(/*no_strict=*/true).ok());
  const std::string shown = out_.str();
  std::size_t failed = 0;
  for (auto pos = shown.find("[FAILED]"); pos != std::string::npos; pos = shown.find("[FAILED]", pos + 1)) ++failed;
  // Eight failures are four containers each failing stop and remove. The proxy is not touched
  // because only storage is stored.
  EXPECT_EQ(failed, 8u) << "storage, api, syslog and redis, stopped and removed";
  EXPECT_EQ(shown.find("Proxy Extension"), std::string::npos);
  EXPECT_EQ(Config(config::kVolume), "");
  EXPECT_EQ(Config(config::kExtensions), "");

  // With no extensions stored, all four are taken down.
  out_.Clear();
  // The first run cleared the extensions, so all four extension steps appear.
  ASSERT_TRUE(Down(/*no_strict=*/true).ok());
  for (const char* step : {"Proxy Extension", "Orchestrator Extension", "Sync Extension", "Storage Extension"}) {
    EXPECT_NE(out_.str().find(step), std::string::npos) << step;
  }
}

TEST_F(DownTest, RecordedComputeUnitIsTerminatedBeforeTheKeysAreCleared) {
  world_.platform().AddUnit({{"pointer", kUnitPointer}, {"state", "ACTIVE"}}, "plain-unit-secret");
  // A secret stored in plain (it does not decrypt) is used as it is.
  ASSERT_TRUE(world_.store()
                  .SetConfig({{config::kSecret, "plain-unit-secret"},
                              {config::kComputeUnitPointer, kUnitPointer},
                              {config::kComputeUnitProtocol, "HTTPS"},
                              {config::kComputeUnitIp, "203.0.113.9"}})
                  .ok());
  // Down deletes the unit, sending the stored secret in the X-SECRET-KEY header, before clearing
  // the three unit keys.
  ASSERT_TRUE(Down(/*no_strict=*/true).ok()) << out_.str();
  const auto requests = world_.platform().server().Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "DELETE");
  EXPECT_EQ(requests[0].Header("X-SECRET-KEY"), "plain-unit-secret");
  for (const char* key : {config::kComputeUnitPointer, config::kComputeUnitProtocol, config::kComputeUnitIp}) {
    EXPECT_EQ(Config(key), "") << key;
  }
}

TEST_F(DownTest, ADaemonThatStopsAnsweringEndsDownAndUpAtTheWorldsLimits) {
  ASSERT_TRUE(Up().ok()) << out_.str();
  // Short limits for version, request, stop and idle stream; the silent handler sleeps far longer
  // than any of them.
  world_.world().docker.limits = {.version = 200ms, .request = 300ms, .stop = 400ms, .stream_idle = 1s};
  const auto silent = [](const fake::HttpRequest&, fake::ResponseWriter& w) { (void)w.Sleep(60s); };
  // A deadline only so that a command without its limits fails the test
  // instead of hanging it; the limits run out long before.
  const auto patience = 20s;
  const Runtime bounded{core::Context::Background().WithTimeout(patience),
                        screen_.terminal,
                        world_.world(),
                        {.minimum_step = {}, .skipped_pause = {}}};
  DownOptions down_options;
  down_options.Secret = Config(config::kSecret);
  down_options.Extensions = Config(config::kExtensions);
  const std::string before = test::ReadFile(world_.ConfigFile());

  // The first stop never gets its answer: strict down ends there.
  world_.docker().server().Handle("POST", "/v1.44/containers/tembra-proxy/stop", silent);
  core::Status status = down(bounded, down_options);
  // The stop ends at the stop limit and is reported with its request path. Strict down gives the
  // no-strict hint and writes nothing.
  EXPECT_NE(status.error().find("/v1.44/containers/tembra-proxy/stop: Operation timed out after"), std::string::npos)
      << status.error();
  EXPECT_EQ(status.hints(), core::Hints{"Please try again in no-strict mode"});
  EXPECT_EQ(test::ReadFile(world_.ConfigFile()), before);

  // The daemon no longer answers even its version: both commands end before
  // any task, as with a daemon that is not running.
  world_.docker().server().Handle("GET", "/v1.44/version", silent);
  // For up and then down, a silent version query ends the command with the connect failure well
  // within half the deadline. This shows the version limit, not the deadline, ended it.
  for (const bool is_up : {true, false}) {
    const auto start = std::chrono::steady_clock::now();
    UpOptions up_options;
    status = is_up ? up(bounded, up_options) : down(bounded, down_options);
    EXPECT_EQ(status.error(), "Filed to connect to the Docker daemon") << is_up;
    EXPECT_EQ(status.hints(), (core::Hints{"Please ensure that the Docker daemon is running",
                                           "Please ensure the command has permission to access the Docker daemon"}));
    EXPECT_LT(std::chrono::steady_clock::now() - start, patience / 2) << is_up;
  }
}

TEST_F(DownTest, RefusedTerminationClearsNothing) {
  ASSERT_TRUE(world_.store().SetConfig({{config::kSecret, "wrong"}, {config::kComputeUnitPointer, kUnitPointer}}).ok());
  world_.platform().AddUnit({{"pointer", kUnitPointer}}, "right");
  const std::string before = test::ReadFile(world_.ConfigFile());
  const core::Status status = Down(/*no_strict=*/true);
  // The platform refuses the wrong secret with 401. Down returns that without hints and leaves the
  // configuration unchanged.
  EXPECT_EQ(status.error(), "401 invalid secret key");
  EXPECT_TRUE(status.hints().empty());
  EXPECT_EQ(test::ReadFile(world_.ConfigFile()), before);
}

}  // namespace
}  // namespace cmd
