/*
 * Drives the fake engine end to end over real loopback sockets, using only the library's HTTP
 * client and WebSocket, as the code under test would. A fixture starts an engine on free ports
 * with a secret and keeps a client that sends that secret. Listener dials the realtime socket and
 * collects every pushed message as JSON, so a test can wait for a running count and then check the
 * order. Tests that expect events first send "watch" and wait until the engine counts the
 * subscriber, because only subscribed sockets get pushes. The last group starts engines by hand to
 * cover servers that start and stop on their own, termination events, session pages and bounded
 * records.
 */
#include "fakes/engine.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "net/http_client.h"
#include "net/websocket.h"

namespace fake {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Upper bound for every wait. A hang fails the test after this long instead of blocking the run.
constexpr auto kPatience = 10s;
constexpr char kSecret[] = "s3cret";

// A subscribed socket that keeps every message the engine pushes.
class Listener {
 public:
  // The dial result is kept whole, so status() and http_status() can still be read when the
  // handshake is refused. In that case socket_ is null, and Send must not be called.
  explicit Listener(const Engine& engine, const std::string& secret = kSecret) {
    auto dial = net::WebSocket::Dial(core::Context::Background(), {.url = engine.socket_url(),
                                                                   .headers = {{"X-SECRET-KEY", secret}},
                                                                   .on_message = [this](std::string_view message) {
                                                                     // Runs on the socket's reader thread, so messages_
                                                                     // is guarded. json::parse throws on a frame that is
                                                                     // not JSON, so a Listener suits only sockets that
                                                                     // get JSON frames.
                                                                     std::lock_guard lock(mu_);
                                                                     messages_.push_back(json::parse(message));
                                                                     // Wakes WaitFor, which checks the new count against
                                                                     // its target.
                                                                     cv_.notify_all();
                                                                     return true;
                                                                   }});
    status_ = dial.status;
    http_status_ = dial.http_status;
    socket_ = std::move(dial.socket);
  }
  // Closes only when the dial produced a socket. The status is ignored because the test is already
  // over.
  ~Listener() {
    if (socket_) (void)socket_->Close();
  }
  core::Status Send(const std::string& text) { return socket_->Send(core::Context::Background(), text); }
  // The count is a running total, not a number of new messages. Callers pass totals such as 4 and
  // then 8.
  bool WaitFor(std::size_t count) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, kPatience, [&] { return messages_.size() >= count; });
  }
  std::vector<json> messages() {
    std::lock_guard lock(mu_);
    return messages_;
  }
  const core::Status& status() const { return status_; }
  int http_status() const { return http_status_; }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<json> messages_;
  core::Status status_;
  int http_status_ = 0;
  std::unique_ptr<net::WebSocket> socket_;
};

class EngineTest : public ::testing::Test {
 protected:
  // Port 0 picks free ports, so tests do not collide on fixed ones. A failed ASSERT here ends the
  // test before its body runs.
  void SetUp() override {
    engine_ = Engine::Start({.api_port = 0, .proxy_port = 0, .secret = kSecret});
    auto client = net::Client::Make({.base_url = engine_->api_url(), .headers = {{"X-SECRET-KEY", kSecret}}});
    ASSERT_TRUE(client.ok()) << client.error();
    client_ = std::make_unique<net::Client>(std::move(client).value());
  }

  // A transport failure is recorded as a non-fatal expectation. The default Response it returns
  // then fails the caller's own status check.
  net::Response Call(net::Method method, const std::string& path, const std::string& body = "",
                     net::Fields query = {}) {
    auto response =
        client_->Do(core::Context::Background(), {.method = method, .path = path, .query = query, .body = body});
    EXPECT_TRUE(response.ok()) << response.error();
    return response.ok() ? response.value() : net::Response{};
  }

  std::unique_ptr<Engine> engine_;
  std::unique_ptr<net::Client> client_;
};

TEST_F(EngineTest, KeepsProjectsThroughTheirLifeAndReportsWhatItDoes) {
  Listener listener(*engine_);
  ASSERT_TRUE(listener.status().ok()) << listener.status().error();
  ASSERT_TRUE(listener.Send(R"({"event":"watch","payload":"*"})").ok());
  ASSERT_TRUE(engine_->WaitForSubscribers(1, kPatience));

  // The profile travels as a query field. With scale 2 the model makes demo-web-1 and demo-web-2.
  const net::Response created =
      Call(net::Method::kPost, "/projects/", "name: demo\nservices:\n  web:\n    image: nginx:1\n    scale: 2\n",
           {{"profile", "p"}});
  ASSERT_EQ(created.status, 201) << created.body;
  const json project = json::parse(created.body);
  EXPECT_EQ(project["name"], "demo");
  EXPECT_EQ(project["services"]["web"]["image"], "nginx:1");
  ASSERT_EQ(project["containers"].size(), 2u);
  EXPECT_EQ(project["containers"][1]["name"], "demo-web-2");
  EXPECT_EQ(project["containers"][1]["status"], "created");
  // Pushed before the answer.
  ASSERT_TRUE(listener.WaitFor(4));
  // Four messages: image:pull and image:pulled for the one image, then one container:information
  // for each of the two containers.
  auto messages = listener.messages();
  EXPECT_EQ(messages[0], (json{{"event", "image:pull"}, {"payload", {{"image", "nginx:1"}, {"label", "pulling"}}}}));
  EXPECT_EQ(messages[1]["event"], "image:pulled");
  EXPECT_EQ(messages[2],
            (json{{"event", "container:information"}, {"payload", {{"name", "demo-web-1"}, {"status", "created"}}}}));

  // Start pushes a container:event and a container:information for each container: four more, for
  // a total of 8. messages[4] is the first container's event and messages[5] is its information.
  EXPECT_EQ(Call(net::Method::kPut, "/projects/demo/start/").status, 200);
  EXPECT_EQ(engine_->GetContainer("demo-web-2")->status, "running");
  ASSERT_TRUE(listener.WaitFor(8));
  messages = listener.messages();
  EXPECT_EQ(messages[4],
            (json{{"event", "container:event"}, {"payload", {{"container", "demo-web-1"}, {"label", "start"}}}}));
  EXPECT_EQ(messages[5]["payload"]["status"], "running");

  EXPECT_EQ(Call(net::Method::kPut, "/projects/demo/stop/").status, 200);
  EXPECT_EQ(engine_->GetContainer("demo-web-1")->status, "paused");
  EXPECT_EQ(Call(net::Method::kDelete, "/projects/demo/").status, 200);
  EXPECT_EQ(engine_->GetContainer("demo-web-1")->status, "destroyed");
  EXPECT_EQ(Call(net::Method::kPut, "/projects/demo/start/").status, 409) << "a terminated project stays so";
  EXPECT_EQ(Call(net::Method::kPut, "/projects/nope/start/").status, 404);

  // The terminated project is still listed, with its containers marked "destroyed".
  const json listed = json::parse(Call(net::Method::kGet, "/projects/").body);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["containers"][0]["status"], "destroyed");
  const std::string id = listed[0]["containers"][0]["id"];
  // The container id comes from the listing, because ids are not derived from names.
  const json container = json::parse(Call(net::Method::kGet, "/containers/" + id + "/").body);
  EXPECT_EQ(container["project"], "demo");
  EXPECT_EQ(container["image"], "nginx:1");
  EXPECT_EQ(Call(net::Method::kGet, "/containers/nope/").status, 404);
  EXPECT_EQ(engine_->GetProject("demo")->profile, "p");
}

TEST_F(EngineTest, RefusesFlowsItCannotReadAndNamesThatAreTaken) {
  // Each flow is empty, not a mapping, has services that are not a mapping, has a service without
  // an image, or is broken YAML. Each answer has an ApiError body that carries statusCode.
  for (const char* flow : {"", "just text", "services: []", "services:\n  web: {}\n", "name: [\n"}) {
    const net::Response refused = Call(net::Method::kPost, "/projects/", flow);
    EXPECT_EQ(refused.status, 400) << flow;
    EXPECT_EQ(json::parse(refused.body)["statusCode"], 400) << flow;
  }
  // Without a name the project is called "project-<n>". This is the first project made, so it
  // becomes "project-1".
  EXPECT_EQ(Call(net::Method::kPost, "/projects/", "services: {a: {image: b}}").status, 201);
  EXPECT_EQ(Call(net::Method::kPost, "/projects/", "name: x\nservices: {a: {image: b}}").status, 201);
  EXPECT_EQ(Call(net::Method::kPost, "/projects/", "name: x\nservices: {a: {image: b}}").status, 409);
  // The names come back in creation order.
  EXPECT_EQ(engine_->ProjectNames(), (std::vector<std::string>{"project-1", "x"}));
}

// Running the same flow again after terminating it works, and the model
// keeps only the new project and its containers.
TEST_F(EngineTest, ATerminatedProjectGivesItsNameUp) {
  const std::string flow = "name: x\nservices: {a: {image: b, scale: 2}}";
  ASSERT_EQ(Call(net::Method::kPost, "/projects/", flow).status, 201);
  const std::string old_id = engine_->GetProject("x")->containers[0];
  ASSERT_EQ(Call(net::Method::kPut, "/projects/x/stop/").status, 200);
  // Only terminating frees a name: stopping keeps the project, so the second create is refused
  // with 409.
  EXPECT_EQ(Call(net::Method::kPost, "/projects/", flow).status, 409) << "a stopped project keeps its name";

  ASSERT_EQ(Call(net::Method::kDelete, "/projects/x/").status, 200);
  // After the delete the same flow creates a new project. The old project and its containers are
  // dropped from the model, and the new containers get new ids.
  const net::Response again = Call(net::Method::kPost, "/projects/", flow);
  ASSERT_EQ(again.status, 201) << again.body;
  EXPECT_EQ(engine_->ProjectNames(), std::vector<std::string>{"x"});
  const auto project = engine_->GetProject("x");
  ASSERT_EQ(project->containers.size(), 2u);
  EXPECT_NE(project->containers[0], old_id);
  EXPECT_FALSE(engine_->GetContainer(old_id).has_value()) << "the terminated containers are gone";
  EXPECT_EQ(engine_->GetContainer("x-a-1")->status, "created");
  EXPECT_EQ(Call(net::Method::kPut, "/projects/x/start/").status, 200);
}

TEST_F(EngineTest, RequiresTheSecretOnTheApiTheSocketAndTheProxy) {
  // This client sends no X-SECRET-KEY header, so every call it makes is refused with 401.
  auto client = net::Client::Make({.base_url = engine_->api_url()});
  ASSERT_TRUE(client.ok());
  auto response = client->Do(core::Context::Background(), {.path = "/projects/"});
  ASSERT_TRUE(response.ok());
  EXPECT_EQ(response->status, 401);
  EXPECT_EQ(json::parse(response->body)["message"], "invalid secret");

  Listener wrong(*engine_, "wrong");
  EXPECT_EQ(wrong.http_status(), 401);

  auto proxy = net::Client::Make({.base_url = engine_->proxy_url()});
  ASSERT_TRUE(proxy.ok());
  // Refused before the path is looked at: x names no container, yet the answer is 401 and not 404.
  auto session = proxy->Do(core::Context::Background(), {.method = net::Method::kPost, .path = "/poroxies/x/"});
  ASSERT_TRUE(session.ok());
  EXPECT_EQ(session->status, 401);

  // An empty secret accepts any request, including those with no header.
  engine_->SetSecret("");
  EXPECT_EQ(client->Do(core::Context::Background(), {.path = "/projects/"})->status, 200);
}

TEST_F(EngineTest, PlaysScriptedAnswersAndSocketMisbehaviour) {
  Listener listener(*engine_);
  ASSERT_TRUE(listener.Send(R"({"event":"watch","payload":"*"})").ok());
  ASSERT_TRUE(listener.Send(R"({"event":"ping","payload":null})").ok());
  // The watch message gets no reply, so the pong is the first message.
  ASSERT_TRUE(listener.WaitFor(1));
  EXPECT_EQ(listener.messages()[0], (json{{"event", "pong"}, {"payload", nullptr}}));
  // Records the text of each frame exactly as received, in order.
  EXPECT_EQ(engine_->SocketMessages(),
            (std::vector<std::string>{R"({"event":"watch","payload":"*"})", R"({"event":"ping","payload":null})"}));

  // The pattern is matched against the escaped path, so "a%2Fb" matches the segment that
  // EscapePathSegment makes from "a/b".
  engine_->SetReply("PUT", "/projects/a%2Fb/start/",
                    {.status = 418, .body = "teapot", .events = {json{{"event", "image"}, {"payload", 1}}}});
  const net::Response scripted = Call(net::Method::kPut, "/projects/" + net::EscapePathSegment("a/b") + "/start/");
  EXPECT_EQ(scripted.status, 418);
  EXPECT_EQ(scripted.body, "teapot");
  // The scripted event is pushed before the 418 answer, so it is already second in line.
  ASSERT_TRUE(listener.WaitFor(2));
  EXPECT_EQ(listener.messages()[1]["event"], "image");

  // The listener's total becomes 2 earlier messages plus 1000. Index 1001 is the last frame, which
  // carries n 999.
  ASSERT_TRUE(engine_->Flood(1000, [](std::size_t i) { return json{{"n", i}}.dump(); }));
  ASSERT_TRUE(listener.WaitFor(1002));
  EXPECT_EQ(listener.messages()[1001], (json{{"n", 999}}));

  // Only new handshakes are refused. The listener that is already open stays open until
  // DropSockets.
  engine_->RefuseSockets(500, "{}");
  EXPECT_EQ(Listener(*engine_).http_status(), 500);
  engine_->DropSockets();
  EXPECT_TRUE(engine_->WaitForNoSockets(kPatience));
}

// The API and the proxy come and go on their own, as the engine's containers
// do, over one model that outlives them.
TEST(EngineServersTest, ApiAndProxyStartAndStopOnTheirOwnOverOneModel) {
  // Port -1 starts neither server, so both URLs are empty. A reply can still be scripted before
  // any server runs.
  auto engine = Engine::Start({.api_port = -1, .proxy_port = -1});
  EXPECT_EQ(engine->api_url(), "");
  EXPECT_EQ(engine->proxy_url(), "");
  engine->SetReply("GET", "/scripted/", {.status = 418, .body = "teapot"});

  // StartApi takes a port and that server's secret. A second start fails while an API is running.
  ASSERT_TRUE(engine->StartApi(0, "api-1").ok());
  EXPECT_FALSE(engine->StartApi(0, "again").ok()) << "one API at a time";
  ASSERT_TRUE(engine->StartProxy(0, "proxy-1").ok());
  const std::string first_api = engine->api_url();
  // Builds a fresh client for each call, with the given base URL and secret.
  auto api = [&](const std::string& url, const std::string& secret) {
    auto client = net::Client::Make({.base_url = url, .headers = {{"X-SECRET-KEY", secret}}});
    EXPECT_TRUE(client.ok());
    return std::move(client).value();
  };
  auto status = [](const net::Client& client, net::Method method, const std::string& path,
                   const std::string& body = "") -> long {
    auto response = client.Do(core::Context::Background(), {.method = method, .path = path, .body = body});
    return response.ok() ? response->status : 0;
  };

  EXPECT_EQ(status(api(first_api, "api-1"), net::Method::kPost, "/projects/", "name: kept\nservices: {a: {image: b}}"),
            201);
  EXPECT_EQ(status(api(first_api, "api-1"), net::Method::kGet, "/scripted/"), 418) << "scripted before the start";
  // Each side wants its own secret.
  EXPECT_EQ(status(api(engine->proxy_url(), "api-1"), net::Method::kPost, "/poroxies/x/", "{}"), 401);
  // The proxy accepts its own secret. The answer is 404 because x names no container.
  EXPECT_EQ(status(api(engine->proxy_url(), "proxy-1"), net::Method::kPost, "/poroxies/x/", "{}"), 404);
  // The health check answers without any secret.
  EXPECT_EQ(status(api(engine->proxy_url(), ""), net::Method::kGet, "/healthcheck/"), 200);

  Listener listener(*engine, "api-1");
  ASSERT_TRUE(listener.status().ok()) << listener.status().error();
  ASSERT_TRUE(listener.Send(R"({"event":"watch","payload":"*"})").ok());
  ASSERT_TRUE(engine->WaitForSubscribers(1, kPatience));

  // Stopping the API also closes its sockets, which is why WaitForNoSockets succeeds.
  engine->StopApi();
  EXPECT_EQ(engine->api_url(), "");
  EXPECT_TRUE(engine->WaitForNoSockets(kPatience)) << "its sockets close with it";
  // Here 0 means the transport failed, because nothing listens on the old port.
  EXPECT_EQ(status(api(first_api, "api-1"), net::Method::kGet, "/projects/"), 0) << "nobody listens";
  EXPECT_EQ(status(api(engine->proxy_url(), "proxy-1"), net::Method::kGet, "/healthcheck/"), 200)
      << "the proxy runs on";
  engine->StopApi();  // nothing to stop

  ASSERT_TRUE(engine->StartApi(0, "api-2").ok());
  const net::Client again = api(engine->api_url(), "api-2");
  auto listed = again.Do(core::Context::Background(), {.path = "/projects/"});
  ASSERT_TRUE(listed.ok());
  EXPECT_EQ(json::parse(listed->body)[0]["name"], "kept") << "the model outlived the API";
  EXPECT_EQ(status(api(engine->api_url(), "api-1"), net::Method::kGet, "/projects/"), 401) << "the new secret";
  EXPECT_EQ(status(again, net::Method::kGet, "/scripted/"), 418) << "scripted replies survive a restart";
  // Six requests: the POST, the scripted GET and the handshake from the first run, then the
  // listing, the refused GET and the scripted GET from the second run.
  EXPECT_EQ(engine->Requests().size(), 6u) << "records of both runs of the API, the handshake included";

  engine->StopProxy();
  EXPECT_EQ(engine->proxy_url(), "");
  // Four requests: the 401 and 404 sessions and the two health checks.
  EXPECT_EQ(engine->ProxyRequests().size(), 4u);
}

TEST(EngineServersTest, TerminatesThroughDeadAndOpensSessionPages) {
  auto engine = Engine::Start({.api_port = 0, .proxy_port = 0, .secret = kSecret});
  Listener listener(*engine);
  ASSERT_TRUE(listener.Send(R"({"event":"watch","payload":"*"})").ok());
  ASSERT_TRUE(engine->WaitForSubscribers(1, kPatience));
  // Index 0 of the variant is the Project alternative, so the flow was accepted.
  ASSERT_EQ(engine->AddProject("name: p\nservices: {web: {image: w}, db: {image: d}}").index(), 0u);
  auto client = net::Client::Make({.base_url = engine->api_url(), .headers = {{"X-SECRET-KEY", kSecret}}});
  ASSERT_TRUE(client.ok());
  // Start pushes two messages for each container, four in all. These come before the termination
  // messages counted below.
  ASSERT_EQ(
      client->Do(core::Context::Background(), {.method = net::Method::kPut, .path = "/projects/p/start/"})->status,
      200);

  const std::string id = engine->GetContainer("p-web-1")->id;
  auto proxy = net::Client::Make({.base_url = engine->proxy_url(), .headers = {{"X-SECRET-KEY", kSecret}}});
  ASSERT_TRUE(proxy.ok());
  // A session is addressed by the container's id, not its name.
  net::Request add{.method = net::Method::kPost, .path = "/poroxies/" + id + "/"};
  add.SetJson(json{{"environments", json::object()}, {"secrets", json::object()}});
  auto session = proxy->Do(core::Context::Background(), add);
  ASSERT_TRUE(session.ok());
  ASSERT_EQ(session->status, 200) << session->body;
  const json opened = json::parse(session->body);
  const std::string page = "/redirect/" + opened["target"].get<std::string>() + "/";
  // This client sends no X-SECRET-KEY. The page is guarded only by the session's own secret in the
  // query, and a wrong one gets 403.
  auto anyone = net::Client::Make({.base_url = engine->proxy_url()});
  ASSERT_TRUE(anyone.ok());
  auto shown = anyone->Do(core::Context::Background(), {.path = page, .query = {{"secret", opened["secret"]}}});
  ASSERT_TRUE(shown.ok());
  EXPECT_EQ(shown->status, 200);
  EXPECT_NE(shown->body.find("p-web-1"), std::string::npos) << shown->body;
  EXPECT_EQ(anyone->Do(core::Context::Background(), {.path = page, .query = {{"secret", "guess"}}})->status, 403);

  ASSERT_EQ(client->Do(core::Context::Background(), {.method = net::Method::kDelete, .path = "/projects/p/"})->status,
            200);
  // Start: 2 containers x 2 events; terminate: 2 containers x 2 changes x 2.
  ASSERT_TRUE(listener.WaitFor(12));
  const std::vector<json> messages = listener.messages();
  std::vector<std::string> shown_changes;
  // The first four messages, from the start, are skipped. Events carry container and label, while
  // information messages carry name and status; the nested value() calls pick whichever pair is
  // present.
  for (std::size_t i = 4; i < 12; ++i) {
    const json& payload = messages[i]["payload"];
    shown_changes.push_back(payload.value("container", payload.value("name", "")) + " " +
                            payload.value("label", payload.value("status", "")));
  }
  // The expected list has p-db-1 before p-web-1, and each container goes through die and dead
  // before destroy and destroyed.
  EXPECT_EQ(shown_changes,
            (std::vector<std::string>{"p-db-1 die", "p-db-1 dead", "p-db-1 destroy", "p-db-1 destroyed", "p-web-1 die",
                                      "p-web-1 dead", "p-web-1 destroy", "p-web-1 destroyed"}));
}

TEST(EngineServersTest, RecordsCanBeBoundedOrSwitchedOff) {
  auto engine = Engine::Start({.api_port = 0, .proxy_port = -1});
  // With a limit of 2, only the newest two records are kept: after three requests, /one/ and /two/
  // remain.
  engine->SetRecordLimit(2);
  auto client = net::Client::Make({.base_url = engine->api_url()});
  ASSERT_TRUE(client.ok());
  for (const char* path : {"/projects/", "/one/", "/two/"}) {
    (void)client->Do(core::Context::Background(), {.path = path});
  }
  const auto kept = engine->Requests();
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[1].path, "/two/");

  // A limit of 0 clears the records and keeps no new ones.
  engine->SetRecordLimit(0);
  EXPECT_TRUE(engine->Requests().empty());
  // No secret is set on this engine, so the listener's kSecret header is accepted like any other.
  Listener listener(*engine);
  ASSERT_TRUE(listener.Send(R"({"event":"ping","payload":null})").ok());
  EXPECT_TRUE(engine->WaitForSocketMessages(1, kPatience)) << "counted though not kept";
  EXPECT_TRUE(engine->SocketMessages().empty());
  EXPECT_TRUE(engine->Requests().empty());
}

}  // namespace
}  // namespace fake
