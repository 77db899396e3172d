/*
 * Tests ApiHttpService against a fake engine that each test starts on a free port. The tests check
 * both the results and the exact requests the fake logs: method, target, headers and body.
 * LastRequest reads that log, so each check has to follow the call it inspects. The cases cover
 * the defaults, byte-exact flow upload, escaping of names and the local refusal of empty ones.
 * They also cover how each status and body maps to an error and its single hint, undecodable
 * success bodies, a wrong secret, no listener, the time limit, cancellation and a bad base URL.
 */
#include "engine/api.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "engine/messages.h"
#include "fakes/engine.h"

namespace service {
namespace {

using namespace std::chrono_literals;

// The fake is started with this secret and answers any other with 401.
constexpr char kSecret[] = "engine-secret";
// Service web has scale 2 and db has none, so the fake creates three containers; later checks rely
// on that count and on names such as demo-web-1.
constexpr char kDemoFlow[] =
    "name: demo\n"
    "services:\n"
    "  web:\n"
    "    image: nginx:1\n"
    "    scale: 2\n"
    "  db:\n"
    "    image: redis:7\n";

class ApiHttpServiceTest : public ::testing::Test {
 protected:
  // Port 0 lets the fake choose a free port, so tests never collide on 9103.
  void SetUp() override { engine_ = fake::Engine::Start({.api_port = 0, .proxy_port = -1, .secret = kSecret}); }

  // The base URL gets a trailing slash, yet the asserted targets have no double slash, so the
  // client joins the two.
  ApiServiceOptions Options() const { return {.api_url = engine_->api_url() + "/", .socket = {}}; }
  // A fresh client per call costs nothing, since construction does no I/O.
  ApiHttpService Http() const { return ApiHttpService(kSecret, Options()); }

  // An empty log yields a default request, so the checks fail instead of indexing past the end.
  fake::HttpRequest LastRequest() const {
    const auto requests = engine_->Requests();
    return requests.empty() ? fake::HttpRequest{} : requests.back();
  }

  // Resetting this pointer stops the fake; the no-listener test relies on that.
  std::unique_ptr<fake::Engine> engine_;
  // A background context is never cancelled, so only the time limit can end these requests.
  core::Context ctx_ = core::Context::Background();
};

TEST_F(ApiHttpServiceTest, TheProductDefaults) {
  const ApiServiceOptions defaults;
  EXPECT_EQ(defaults.api_url, "http://localhost:9103");
  EXPECT_EQ(defaults.request_limit, 120s);
  EXPECT_EQ(defaults.socket.url, "ws://localhost:9103/realtime/");
  EXPECT_EQ(defaults.socket.keep_alive, 20s);
}

TEST_F(ApiHttpServiceTest, CreatesAProjectFromTheFlowText) {
  // The profile is empty; the project name demo comes from the flow text itself.
  auto project = Http().CreateProject(ctx_, "", kDemoFlow);
  ASSERT_TRUE(project.ok()) << project.error();
  EXPECT_EQ(project->Name, "demo");
  ASSERT_EQ(project->Services.size(), 2u);
  EXPECT_EQ(project->Services.at("web").Image, "nginx:1");
  // Three containers: two from web's scale and one from db.
  ASSERT_EQ(project->Containers.size(), 3u);
  EXPECT_EQ(project->Containers[0].Status, kStatusCreated);
  // The fake stores the flow exactly as it was received.
  EXPECT_EQ(engine_->GetProject("demo")->flow, kDemoFlow);

  const fake::HttpRequest request = LastRequest();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/projects/?profile=") << "the profile key is sent even when empty";
  EXPECT_EQ(request.Header("content-type"), "text/plain; charset=utf-8") << "the type sniffed from the flow";
  EXPECT_EQ(request.Header("x-secret-key"), kSecret);

  // The profile's slash and space must be percent-encoded in the query, and the fake decodes them
  // back.
  ASSERT_TRUE(Http().CreateProject(ctx_, "prod/eu west", "name: other\nservices: {a: {image: b}}\n").ok());
  EXPECT_EQ(LastRequest().target, "/projects/?profile=prod%2Feu%20west");
  EXPECT_EQ(engine_->GetProject("other")->profile, "prod/eu west");
}

TEST_F(ApiHttpServiceTest, SendsTheFlowTextByteForByte) {
  // A canned reply replaces the fake's own handling, so this flow never has to parse as a project.
  engine_->SetReply("POST", "/projects/", {.status = 201, .body = R"({"name":"raw"})"});
  // Bytes that a parser or a text mode would change: CR LF, a tab, a NUL,
  // invalid UTF-8, no final line feed, and more than a megabyte.
  std::string flow = "services:\r\n\tweb: {image: \"caf\xc3\xa9\"}\xff\xfe";
  flow += '\0';
  // 1 << 21 is 2097152 bytes, over two megabytes.
  flow += std::string(1 << 21, 'z');
  auto project = Http().CreateProject(ctx_, "p", flow);
  ASSERT_TRUE(project.ok()) << project.error();
  EXPECT_EQ(project->Name, "raw");
  const fake::HttpRequest request = LastRequest();
  // Compared as whole strings, so the embedded NUL and every byte after it count.
  EXPECT_TRUE(request.body == flow) << "the body differs";
  EXPECT_EQ(request.Header("content-type"), "application/octet-stream") << "a NUL makes it binary";
  // Even for this large body no Expect header is sent.
  EXPECT_FALSE(request.Header("expect").has_value());
}

TEST_F(ApiHttpServiceTest, ListsProjectsInTheEnginesOrder) {
  // A fresh fake has no projects, so the list is empty rather than a failure.
  auto none = Http().ListOfProject(ctx_);
  ASSERT_TRUE(none.ok()) << none.error();
  EXPECT_TRUE(none->empty());
  // AddProject returns a variant that holds a Project only when the fake accepted the flow.
  ASSERT_TRUE(std::holds_alternative<fake::Engine::Project>(engine_->AddProject(kDemoFlow)));
  ASSERT_TRUE(std::holds_alternative<fake::Engine::Project>(engine_->AddProject("services: {a: {image: b}}")));
  auto two = Http().ListOfProject(ctx_);
  ASSERT_TRUE(two.ok()) << two.error();
  ASSERT_EQ(two->size(), 2u);
  // demo was added first and comes first, so the client keeps the engine's order.
  EXPECT_EQ((*two)[0].Name, "demo");
  EXPECT_EQ((*two)[0].Containers.size(), 3u);
  EXPECT_EQ(LastRequest().target, "/projects/");
  EXPECT_EQ(LastRequest().Header("x-secret-key"), kSecret);

  // A null body must decode to an empty list, not fail.
  engine_->SetReply("GET", "/projects/", {.body = "null"});
  auto null = Http().ListOfProject(ctx_);
  ASSERT_TRUE(null.ok()) << null.error();
  EXPECT_TRUE(null->empty());
}

TEST_F(ApiHttpServiceTest, StartsStopsAndTerminatesByName) {
  ASSERT_TRUE(std::holds_alternative<fake::Engine::Project>(engine_->AddProject(kDemoFlow)));
  const auto http = Http();
  // Start makes the containers running, stop makes them paused and terminate makes them destroyed;
  // each step is checked on one container.
  ASSERT_TRUE(http.StartProject(ctx_, "demo").ok());
  EXPECT_EQ(LastRequest().method, "PUT");
  EXPECT_EQ(LastRequest().target, "/projects/demo/start/");
  EXPECT_EQ(engine_->GetContainer("demo-web-1")->status, kStatusRunning);
  ASSERT_TRUE(http.StopProject(ctx_, "demo").ok());
  EXPECT_EQ(LastRequest().target, "/projects/demo/stop/");
  EXPECT_EQ(engine_->GetContainer("demo-web-1")->status, kStatusPaused);
  ASSERT_TRUE(http.TerminateProject(ctx_, "demo").ok());
  EXPECT_EQ(LastRequest().method, "DELETE");
  EXPECT_EQ(LastRequest().target, "/projects/demo/");
  EXPECT_EQ(engine_->GetContainer("demo-db-1")->status, kStatusDestroyed);
}

TEST_F(ApiHttpServiceTest, ReadsAContainer) {
  // TMB_PROXY_EXPOSE has an empty value yet still counts, so the container has two environment
  // entries.
  auto created = engine_->AddProject(
      "name: p\nservices:\n  app:\n    image: a:1\n    environment:\n      TMB_PROXY_EXPOSE: \"\"\n      USERNAME: "
      "u\n");
  const std::string id = std::get<fake::Engine::Project>(created).containers.at(0);
  auto container = Http().GetContainer(ctx_, id);
  ASSERT_TRUE(container.ok()) << container.error();
  EXPECT_EQ(container->ID, id);
  EXPECT_EQ(container->Name, "p-app-1");
  EXPECT_EQ(container->Project, "p");
  EXPECT_EQ(container->Status, kStatusCreated);
  ASSERT_EQ(container->Environments.size(), 2u);
  // Entries keep the order of the flow.
  EXPECT_EQ(container->Environments[0].Key, "TMB_PROXY_EXPOSE");
  EXPECT_EQ(LastRequest().target, "/containers/" + id + "/");
}

// Names from the command line or the engine stay one path segment: none can
// reach another route.
TEST_F(ApiHttpServiceTest, NamesAndIdentifiersAreEscapedAsOnePathSegment) {
  // Each name is paired with its expected segment: dots are escaped too, so ".." becomes %2E%2E,
  // while "=" stays as it is.
  const struct {
    std::string name;
    std::string segment;
  } cases[] = {
      {"a/b", "a%2Fb"}, {"..", "%2E%2E"},           {".", "%2E"}, {"x?all=1", "x%3Fall=1"}, {"x#y", "x%23y"},
      {"a b", "a%20b"}, {"../../x", "..%2F..%2Fx"},
  };
  const auto http = Http();
  for (const auto& c : cases) {
    // The name is quoted in the flow so the fake accepts slashes, dots and spaces.
    ASSERT_TRUE(std::holds_alternative<fake::Engine::Project>(
        engine_->AddProject("name: \"" + c.name + "\"\nservices: {a: {image: b}}\n")))
        << c.name;
    ASSERT_TRUE(http.StartProject(ctx_, c.name).ok()) << c.name;
    EXPECT_EQ(LastRequest().target, "/projects/" + c.segment + "/start/");
    ASSERT_TRUE(http.StopProject(ctx_, c.name).ok()) << c.name;
    EXPECT_EQ(LastRequest().target, "/projects/" + c.segment + "/stop/");
    ASSERT_TRUE(http.TerminateProject(ctx_, c.name).ok()) << c.name;
    EXPECT_EQ(LastRequest().target, "/projects/" + c.segment + "/");
    // The fake still knows the project after terminate, so its container's status can be read.
    const auto project = engine_->GetProject(c.name);
    ASSERT_TRUE(project);
    // Only the project with this exact name has a destroyed container, which shows that the
    // escaped segment reached it.
    EXPECT_EQ(engine_->GetContainer(project->containers[0])->status, kStatusDestroyed) << "the right project";
    // These names are not container identifiers, so the lookup fails, but the target still shows
    // the escaping.
    auto container = http.GetContainer(ctx_, c.name);
    EXPECT_EQ(LastRequest().target, "/containers/" + c.segment + "/");
    EXPECT_FALSE(container.ok());
  }
}

TEST_F(ApiHttpServiceTest, AnEmptyNameIsRefusedBeforeAnythingIsSent) {
  const auto http = Http();
  const auto before = engine_->Requests().size();
  // The results of all four operations are collected, then each is checked.
  for (const core::Status& status : {http.StartProject(ctx_, ""), http.StopProject(ctx_, ""),
                                     http.TerminateProject(ctx_, ""), http.GetContainer(ctx_, "").status()}) {
    EXPECT_FALSE(status.ok());
    // The hint is the refusal one, since no answer was involved.
    EXPECT_EQ(status.hints(), core::Hints{kCheckErrorHint});
  }
  // An unchanged request count shows that nothing reached the fake.
  EXPECT_EQ(engine_->Requests().size(), before);
}

TEST_F(ApiHttpServiceTest, JudgesEveryAnswerByTheSameRules) {
  const std::string refusal_body = R"({"statusCode":404,"statusMessage":"Not Found","message":"no such project"})";
  // An ApiError gives "<statusCode> <message>", a null body gives "Unknown error" and a
  // statusMessage alone gives just that text. An empty, non-JSON or non-object body counts as no
  // usable answer. Any 3xx status fails as a refusal with "Unknown error", even when an ApiError
  // is present, and any 2xx succeeds.
  const struct {
    std::string label;
    fake::EngineReply reply;
    bool ok;
    std::string error;  // empty: not checked
    bool refusal_hint;  // else the api-running hint
  } cases[] = {
      {"404 with an ApiError", {.status = 404, .body = refusal_body}, false, "404 no such project", true},
      {"401 with an ApiError",
       {.status = 401, .body = R"({"statusCode":401,"message":"invalid token"})"},
       false,
       "401 invalid token",
       true},
      {"500 with a null body", {.status = 500, .body = "null"}, false, "Unknown error", true},
      {"409 with a code only", {.status = 409, .body = R"({"statusMessage":"Conflict"})"}, false, "Conflict", true},
      {"404 with an empty body", {.status = 404, .body = ""}, false, "", false},
      {"502 with HTML", {.status = 502, .body = "<html>bad gateway</html>"}, false, "", false},
      {"400 with an array", {.status = 400, .body = "[1]"}, false, "json: cannot unmarshal array into ApiError", false},
      {"304", {.status = 304, .body = ""}, false, "Unknown error", true},
      {"302 with an ApiError", {.status = 302, .body = refusal_body}, false, "Unknown error", true},
      {"204", {.status = 204, .body = ""}, true, "", false},
      {"200 with any body", {.status = 200, .body = "not json"}, true, "", false},
      {"202 with no body", {.status = 202, .body = ""}, true, "", false},
  };
  const auto http = Http();
  for (const auto& c : cases) {
    // The pattern covers both start and stop with one reply.
    engine_->SetReply("PUT", "/projects/demo/(start|stop)/", c.reply);
    engine_->SetReply("DELETE", "/projects/demo/", c.reply);
    // Every case applies equally to all three project actions.
    for (const core::Status& status :
         {http.StartProject(ctx_, "demo"), http.StopProject(ctx_, "demo"), http.TerminateProject(ctx_, "demo")}) {
      EXPECT_EQ(status.ok(), c.ok) << c.label;
      if (c.ok) continue;
      if (!c.error.empty()) {
        EXPECT_EQ(status.error(), c.error) << c.label;
      }
      EXPECT_EQ(status.hints(), core::Hints{c.refusal_hint ? kCheckErrorHint : kApiRunningHint}) << c.label;
    }
  }
  // The same refusal of a create names the flow.
  engine_->SetReply("POST", "/projects/", {.status = 404, .body = refusal_body});
  auto created = http.CreateProject(ctx_, "", kDemoFlow);
  // The refusal text is built exactly as for the other operations.
  EXPECT_EQ(created.error(), "404 no such project");
  EXPECT_EQ(created.hints(), core::Hints{kFlowCorrectHint});
  engine_->SetReply("POST", "/projects/", {.status = 404, .body = ""});
  // An empty body is still no usable answer, even for a create.
  EXPECT_EQ(http.CreateProject(ctx_, "", kDemoFlow).hints(), core::Hints{kApiRunningHint});
}

TEST_F(ApiHttpServiceTest, ASuccessfulBodyThatDoesNotDecodeIsAFailedRequest) {
  const auto http = Http();
  engine_->SetReply("GET", "/containers/c1/", {.status = 200, .body = "<html>"});
  auto not_json = http.GetContainer(ctx_, "c1");
  ASSERT_FALSE(not_json.ok());
  // For text that is not JSON only the "parse error" part is checked, not the whole message.
  EXPECT_NE(not_json.error().find("parse error"), std::string::npos) << not_json.error();
  EXPECT_EQ(not_json.hints(), core::Hints{kApiRunningHint});

  engine_->SetReply("GET", "/containers/c1/", {.status = 200, .body = R"({"id": 1})"});
  auto wrong_type = http.GetContainer(ctx_, "c1");
  // A member of the wrong type fails with a message naming the record, the field and the expected
  // type.
  EXPECT_EQ(wrong_type.error(), "json: cannot unmarshal number into field Container.id of type string");
  EXPECT_EQ(wrong_type.hints(), core::Hints{kApiRunningHint});

  // A 204 has no body to decode, so the result is a default Container.
  engine_->SetReply("GET", "/containers/c1/", {.status = 204});
  auto no_content = http.GetContainer(ctx_, "c1");
  ASSERT_TRUE(no_content.ok()) << no_content.error();
  EXPECT_TRUE(no_content->ID.empty());

  // An object where a list is expected, and a list where an object is expected, both count as no
  // usable answer.
  engine_->SetReply("GET", "/projects/", {.status = 200, .body = R"({"name": "not a list"})"});
  EXPECT_EQ(http.ListOfProject(ctx_).hints(), core::Hints{kApiRunningHint});
  engine_->SetReply("POST", "/projects/", {.status = 201, .body = "[]"});
  EXPECT_EQ(http.CreateProject(ctx_, "", kDemoFlow).hints(), core::Hints{kApiRunningHint});
}

TEST_F(ApiHttpServiceTest, TheEngineRefusesAWrongSecret) {
  const ApiHttpService http("wrong", Options());
  auto listed = http.ListOfProject(ctx_);
  // The fake refuses with an ApiError, so the failure is a refusal with the check-error hint.
  EXPECT_EQ(listed.error(), "401 invalid secret");
  EXPECT_EQ(listed.hints(), core::Hints{kCheckErrorHint});
  EXPECT_EQ(LastRequest().Header("x-secret-key"), "wrong");
}

TEST_F(ApiHttpServiceTest, WithoutAnAnswerEveryOperationAsksForTheApi) {
  // The options are copied before the fake stops, so the URL still names its closed port.
  const ApiServiceOptions options = Options();
  engine_.reset();  // nothing listens there any more
  const ApiHttpService http(kSecret, options);
  const core::Status outcomes[] = {http.ListOfProject(ctx_).status(), http.CreateProject(ctx_, "", "x").status(),
                                   http.StartProject(ctx_, "p"),      http.StopProject(ctx_, "p"),
                                   http.TerminateProject(ctx_, "p"),  http.GetContainer(ctx_, "c").status()};
  for (const auto& status : outcomes) {
    EXPECT_FALSE(status.ok());
    // Each error names the address that was tried.
    EXPECT_NE(status.error().find("127.0.0.1"), std::string::npos) << status.error();
    EXPECT_EQ(status.hints(), core::Hints{kApiRunningHint});
  }
}

TEST_F(ApiHttpServiceTest, TheRequestLimitAndTheContextEndARequest) {
  // The 30-second delay is far past both the 300 ms limit and the 20 s bound checked below.
  engine_->SetReply("PUT", "/projects/slow/start/", {.status = 200, .delay = 30s});
  ApiServiceOptions options = Options();
  options.request_limit = 300ms;
  const ApiHttpService limited(kSecret, options);
  const auto start = std::chrono::steady_clock::now();
  auto timed_out = limited.StartProject(ctx_, "slow");
  EXPECT_FALSE(timed_out.ok());
  EXPECT_EQ(timed_out.hints(), core::Hints{kApiRunningHint});
  // Finishing in under 20 s, well before the 30 s reply, shows that the limit ended the request.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);

  const core::Context canceled = ctx_.WithCancel();
  std::thread canceler([&] {
    while (engine_->Requests().size() < 2) std::this_thread::sleep_for(5ms);
    canceled.Cancel();
  });
  auto stopped = Http().StartProject(canceled, "slow");
  canceler.join();
  // The error is the context's cancellation text, with the api-running hint.
  EXPECT_EQ(stopped.error(), core::Context::kCanceled);
  EXPECT_EQ(stopped.hints(), core::Hints{kApiRunningHint});
}

TEST_F(ApiHttpServiceTest, AnUnusableAddressFailsEachRequestNotTheConstruction) {
  // Without a scheme the URL cannot be used, yet the constructor still succeeds.
  const ApiHttpService http(kSecret, {.api_url = "localhost:9103"});
  auto listed = http.ListOfProject(ctx_);
  EXPECT_NE(listed.error().find("invalid base URL"), std::string::npos) << listed.error();
  EXPECT_EQ(listed.hints(), core::Hints{kApiRunningHint});
}

TEST_F(ApiHttpServiceTest, MakeApiServiceBuildsBothHalvesUnconnected) {
  // The defaults name port 9103, but no connection is tried; Disconnect on the unconnected socket
  // succeeds.
  ApiService product = MakeApiService(kSecret, {});
  EXPECT_FALSE(product.Socket.connected());
  EXPECT_TRUE(product.Socket.Disconnect().ok());
  ApiService api = MakeApiService(kSecret, Options());
  // The HTTP half works against the fake while the socket stays unconnected.
  ASSERT_TRUE(api.Http.ListOfProject(ctx_).ok());
  EXPECT_FALSE(api.Socket.connected());
}

}  // namespace
}  // namespace service
