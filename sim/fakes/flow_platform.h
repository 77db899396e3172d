#pragma once
// A fake flow platform: namespaces with users who sign in, a public
// catalogue of flows, each user's own (private) flows, and composition of a
// flow template into a flow file, served over HTTP at "<url>/api".
//
//   fake::FlowPlatform platform;
//   platform.AddUser({.id = "u1", .name_space = "acme", .email = "ann@example.com",
//                     .password = "pw", .token = "tok-1"});
//   platform.AddPublicFlow(fake::FlowPlatform::MakeFlow(
//       {.id = "tembra@bob@demo", .name = "Demo", .template_text = "port: ${PORT}\n",
//        .variables = {{"PORT", {{"label", "Port"}, {"value", 80}}}}}));
//   ... point the client at platform.url() ...
//   auto searches = platform.RequestsTo("GET", "/flows/");
//
// Routes, as the platform has them:
//   POST /auth/login/    {"namespace","email","password"} -> {"token","user"};
//                        an unknown namespace is refused with 404, a wrong
//                        e-mail or password with 401.
//   GET  /flows/         public flows matching every filter that is not
//                        empty: `keyword` (in the id, name, description or a
//                        tag, any case), `name` (in the name, any case),
//                        `tag` (one of the tags); then `offset` and `limit`
//                        (0: no limit) -> {"totals": matches, "list": page}.
//   GET  /flows/<id>/    one public flow, by its whole identifier.
//   GET  /_/flows/       the flows of the user whose token is in the TOKEN
//                        header, filtered like the public ones by `name`,
//                        `tag`, `visibility` and `state` (each compared with
//                        the flow's member of that name).
//   GET  /_/flows/<id>/  one of that user's flows.
//   POST /compose/       {"template", "variables"} -> the template with every
//                        "${NAME}" of a given variable replaced by its value
//                        (other "${...}" stay as written, values are not
//                        scanned again), as text/yaml, not JSON.
// A missing or wrong TOKEN is refused with 401, an unknown flow with 404, a
// request the platform cannot read with 400, anything else with 404; every
// refusal has an ApiError body {"statusCode","statusMessage","message"}.
//
// Threads: any thread may call any method; handlers run on the server's
// connection threads.

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/status.h"
#include "fakes/http_server.h"

namespace fake {

/// A user of the flow platform.
struct FlowUser {
  std::string id;
  std::string name_space;
  std::string email;
  std::string password;
  /// Given by a login and accepted by the private routes; "token-<id>" when
  /// empty.
  std::string token{};
  std::string name{};
  std::string role = "USER";
  bool verified = true;
};

/// The members of a flow record that tests usually choose.
struct FlowSeed {
  /// The whole identifier, as the platform uses it ("tembra@bob@demo").
  std::string id;
  std::string name{};
  std::string description{};
  std::string template_text{};
  /// The declared variables in this order, each {"label","hint","value"};
  /// the record carries them as JSON text.
  nlohmann::ordered_json variables = nlohmann::ordered_json::object();
  std::vector<std::string> tags{};
  /// The owner; private flows belong to this user.
  std::string user_id{};
  std::string state = "ACTIVE";
};

class FlowPlatform {
 public:
  /// Listens on 127.0.0.1 at `port` (a free port when 0). Throws
  /// std::runtime_error when it cannot listen.
  explicit FlowPlatform(int port = 0);
  /// Stops serving before the platform's state goes.
  ~FlowPlatform();
  FlowPlatform(const FlowPlatform&) = delete;
  FlowPlatform& operator=(const FlowPlatform&) = delete;

  /// "http://127.0.0.1:<port>/api".
  [[nodiscard]] std::string url() const;
  /// The server underneath.
  [[nodiscard]] HttpServer& server() { return *server_; }

  // Seeding.

  /// A namespace with no users yet (adding a user adds its namespace).
  void AddNamespace(const std::string& name);
  void AddUser(FlowUser user);
  /// A public flow, `flow` being its JSON record exactly as it is to be
  /// served (a record that a client cannot decode is served as well). A flow
  /// of the same identifier is replaced.
  void AddPublicFlow(nlohmann::ordered_json flow);
  /// A private flow of the user named by its "userId" member.
  void AddPrivateFlow(nlohmann::ordered_json flow);
  /// A complete record from `seed`: every member a flow has, with fixed
  /// dates and the variables as JSON text.
  [[nodiscard]] static nlohmann::ordered_json MakeFlow(const FlowSeed& seed);

  /// Adds what a data file describes; on failure nothing is added. The file
  /// is one JSON object with any of these members:
  ///   "namespaces":    ["acme", ...]
  ///   "users":         [{"id","namespace","email","password", and
  ///                     optionally "token","name","role","verified"}, ...]
  ///   "public_flows":  [flow record, ...]
  ///   "private_flows": [flow record with "userId", ...]
  /// A flow record needs a text "id"; its "variables" may be written as an
  /// object for readability, and is then served as that object's JSON text.
  [[nodiscard]] core::Status Load(std::string_view document);

  // Behaviour.

  /// Routes `method` requests whose decoded path, after "/api", fully
  /// matches `path_pattern` to `handler`. Routes added later win, so any
  /// route of the platform can be overridden; the delay and the outage
  /// apply to these routes too.
  void Handle(const std::string& method, const std::string& path_pattern, HttpServer::Handler handler);
  /// Every answer waits this long first (zero: none). A server that stops
  /// ends the wait.
  void SetDelay(std::chrono::milliseconds delay);
  /// While down, every connection is closed without an answer.
  void SetDown(bool down);

  // Recorded requests.

  /// Every request received, in order.
  [[nodiscard]] std::vector<HttpRequest> Requests() const { return server_->Requests(); }
  /// The requests with this method whose decoded path after "/api" is
  /// `path` ("/flows/", "/_/flows/u1@demo/").
  [[nodiscard]] std::vector<HttpRequest> RequestsTo(const std::string& method, const std::string& path) const;
  void ClearRequests() { server_->ClearRequests(); }

 private:
  void InstallRoutes();
  void Login(const HttpRequest& request, ResponseWriter& w);
  void Search(const HttpRequest& request, const std::vector<nlohmann::ordered_json>& flows,
              const std::vector<const char*>& filters, ResponseWriter& w);
  // The user whose token the request carries; refuses the request when none.
  const FlowUser* Authorized(const HttpRequest& request, ResponseWriter& w) const;
  static void Put(std::vector<nlohmann::ordered_json>& flows, nlohmann::ordered_json flow);

  std::unique_ptr<HttpServer> server_;

  mutable std::mutex mu_;  // guards everything below
  std::set<std::string> namespaces_;
  std::vector<FlowUser> users_;
  std::vector<nlohmann::ordered_json> public_flows_;
  std::map<std::string, std::vector<nlohmann::ordered_json>> private_flows_;  // by owner
};

}  // namespace fake
