/*
 * Serves a fake flow platform over an HttpServer, with every route mounted under "/api". The
 * seeding methods and Load write the namespaces, users and flows under mu_, and the route handlers
 * read them under the same lock. InstallRoutes registers a catch-all 404 first, so every later
 * route wins over it. The listing routes go through Search, which filters with Matches and pages
 * with Count. The private routes first resolve the user through Authorized, which sends the 401
 * itself when it finds none.
 */
#include "fakes/flow_platform.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <optional>

namespace fake {

namespace {

using Json = nlohmann::ordered_json;

// Every record built by MakeFlow carries this same creation and update date.
constexpr char kDate[] = "2026-01-15T09:30:00Z";

// Builds the ApiError body; statusMessage is the standard reason phrase for `status`.
void Refuse(ResponseWriter& w, int status, const std::string& message) {
  w.SendJson(status,
             {{"statusCode", status}, {"statusMessage", std::string(ReasonPhrase(status))}, {"message", message}});
}

// Dumps the ordered record itself, so its members go out in the order they were built or loaded.
void SendRecord(ResponseWriter& w, int status, const Json& record) {
  w.Send(status, record.dump(), {{"Content-Type", "application/json"}});
}

std::string Lower(std::string_view s) {
  std::string out(s);
  // Goes through unsigned char so that bytes above 127 never reach std::tolower as negative
  // values.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool ContainsAnyCase(std::string_view text, std::string_view part) {
  return Lower(text).find(Lower(part)) != std::string::npos;
}

// A missing member, or one that is not a string, reads as empty text, so a filter on it fails
// whenever the wanted value is not empty.
std::string TextOf(const Json& flow, const char* key) {
  const auto it = flow.find(key);
  return it != flow.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::vector<std::string> TagsOf(const Json& flow) {
  std::vector<std::string> tags;
  const auto it = flow.find("tags");
  // A missing or non-array "tags" gives no tags; string entries are kept and other entries are
  // skipped.
  if (it == flow.end() || !it->is_array()) return tags;
  for (const auto& tag : *it) {
    if (tag.is_string()) tags.push_back(tag.get<std::string>());
  }
  return tags;
}

// Whether `flow` passes the filter `name` with the value `wanted` (not empty).
bool Matches(const Json& flow, const std::string& name, const std::string& wanted) {
  // The tags are collected once, even for the filters that do not use them.
  const auto tags = TagsOf(flow);
  if (name == "keyword") {
    return ContainsAnyCase(TextOf(flow, "id"), wanted) || ContainsAnyCase(TextOf(flow, "name"), wanted) ||
           ContainsAnyCase(TextOf(flow, "description"), wanted) ||
           std::any_of(tags.begin(), tags.end(), [&](const std::string& tag) { return ContainsAnyCase(tag, wanted); });
  }
  if (name == "name") return ContainsAnyCase(TextOf(flow, "name"), wanted);
  // Unlike keyword and name, tag needs an exact, case-sensitive match with one whole tag: "web"
  // does not match the tag "Web".
  if (name == "tag") return std::find(tags.begin(), tags.end(), wanted) != tags.end();
  // Any other filter compares the member of that name exactly; for example, state=ACTIVE passes
  // only a flow whose "state" is exactly "ACTIVE".
  return TextOf(flow, name.c_str()) == wanted;  // visibility, state
}

// A count from the query: empty reads as 0; nullopt when not a decimal
// number of at least 0.
std::optional<std::int64_t> Count(const HttpRequest& request, const char* name) {
  const std::string text = request.Query(name).value_or("");
  // A missing parameter and an empty one both read as 0, which Search takes as offset 0 or no
  // limit.
  if (text.empty()) return 0;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars must consume the whole text, so "12a" and "+5" are rejected; "-1" parses but is
  // refused; a value too large for int64 gives an error code.
  if (error != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
  return value;
}

// Replaces "${NAME}" for every given variable; the rest stays as written.
std::string Compose(const std::string& text, const std::map<std::string, std::string>& variables) {
  std::string out;
  std::size_t at = 0;
  while (true) {
    const auto open = text.find("${", at);
    const auto close = open == std::string::npos ? std::string::npos : text.find('}', open + 2);
    // An "${" with no "}" after it ends the scan, and the rest is copied as written.
    if (close == std::string::npos) break;
    // Values are appended to `out` and never scanned again. For example, "a ${X} ${Y}" with X=1
    // gives "a 1 ${Y}".
    const auto it = variables.find(text.substr(open + 2, close - open - 2));
    out.append(text, at, open - at);
    if (it != variables.end()) {
      out += it->second;
      at = close + 1;
    } else {
      out += "${";
      // Scanning resumes just after "${" rather than after "}", so "${A${B}" leaves "${A" as
      // written and still replaces B.
      at = open + 2;
    }
  }
  out.append(text, at);
  return out;
}

std::optional<std::string> FlowError(const Json& flow, bool is_private) {
  if (!flow.is_object()) return "a flow is not an object";
  if (!flow.contains("id") || !flow["id"].is_string()) return "a flow has no text \"id\"";
  // A private flow needs a text "userId" because AddPrivateFlow files it under that owner.
  if (is_private && (!flow.contains("userId") || !flow["userId"].is_string())) {
    return fmt::format("private flow {} has no text \"userId\"", flow["id"].get<std::string>());
  }
  return std::nullopt;
}

}  // namespace

FlowPlatform::FlowPlatform(int port) : server_(HttpServer::ListenTcp(port)) { InstallRoutes(); }

// server_ is declared first, so it would be destroyed last; stopping it here keeps handlers from
// running while mu_ and the flows are being destroyed.
FlowPlatform::~FlowPlatform() { server_->Stop(); }

std::string FlowPlatform::url() const { return server_->url() + "/api"; }

void FlowPlatform::Handle(const std::string& method, const std::string& path_pattern, HttpServer::Handler handler) {
  // Patterns are given relative to "/api", which is prefixed here.
  server_->Handle(method, "/api" + path_pattern, std::move(handler));
}

void FlowPlatform::InstallRoutes() {
  // First, so that every other route wins: what the platform does not know.
  for (const char* method : {"GET", "HEAD", "POST", "PUT", "PATCH", "DELETE"}) {
    Handle(method, ".*", [](const HttpRequest&, ResponseWriter& w) { Refuse(w, 404, "route not found"); });
  }

  Handle("POST", "/auth/login/", [this](const HttpRequest& r, ResponseWriter& w) { Login(r, w); });

  Handle("GET", "/flows/", [this](const HttpRequest& r, ResponseWriter& w) {
    std::lock_guard lock(mu_);
    Search(r, public_flows_, {"keyword", "name", "tag"}, w);
  });
  Handle("GET", "/flows/(.*)/", [this](const HttpRequest& r, ResponseWriter& w) {
    std::lock_guard lock(mu_);
    for (const auto& flow : public_flows_) {
      // params[0] is the captured group; the whole identifier must be equal, not just contained.
      if (TextOf(flow, "id") == r.params[0]) return SendRecord(w, 200, flow);
    }
    Refuse(w, 404, "flow not found");
  });

  Handle("GET", "/_/flows/", [this](const HttpRequest& r, ResponseWriter& w) {
    std::lock_guard lock(mu_);
    // Authorized is called under mu_ because it reads users_; a null result means the 401 has
    // already been sent.
    const FlowUser* user = Authorized(r, w);
    if (user == nullptr) return;
    const auto it = private_flows_.find(user->id);
    // A valid user with no private flows gets an empty page with totals 0, not a 404.
    Search(r, it == private_flows_.end() ? std::vector<Json>() : it->second, {"name", "tag", "visibility", "state"}, w);
  });
  Handle("GET", "/_/flows/(.*)/", [this](const HttpRequest& r, ResponseWriter& w) {
    std::lock_guard lock(mu_);
    const FlowUser* user = Authorized(r, w);
    if (user == nullptr) return;
    const auto it = private_flows_.find(user->id);
    if (it != private_flows_.end()) {
      for (const auto& flow : it->second) {
        if (TextOf(flow, "id") == r.params[0]) return SendRecord(w, 200, flow);
      }
    }
    Refuse(w, 404, "flow not found");
  });

  // Composing touches no platform state, so this route takes no lock.
  Handle("POST", "/compose/", [](const HttpRequest& r, ResponseWriter& w) {
    // Parsing runs without exceptions; invalid JSON yields a discarded value, which is not an
    // object and so is refused with 400.
    const auto body = Json::parse(r.body, nullptr, false);
    if (!body.is_object()) return Refuse(w, 400, "invalid body");
    const auto template_text = body.find("template");
    if (template_text == body.end() || !template_text->is_string()) return Refuse(w, 400, "template is required");
    std::map<std::string, std::string> variables;
    // A null "variables" is treated like a missing one.
    if (const auto given = body.find("variables"); given != body.end() && !given->is_null()) {
      if (!given->is_object()) return Refuse(w, 400, "variables must be an object");
      for (const auto& [name, value] : given->items()) {
        // Every value must be text: {"PORT":80} is refused with 400.
        if (!value.is_string()) return Refuse(w, 400, fmt::format("variable {} is not a text", name));
        variables[name] = value.get<std::string>();
      }
    }
    w.Send(200, Compose(template_text->get<std::string>(), variables), {{"Content-Type", "text/yaml; charset=utf-8"}});
  });
}

void FlowPlatform::Login(const HttpRequest& request, ResponseWriter& w) {
  const auto body = Json::parse(request.body, nullptr, false);
  if (!body.is_object()) return Refuse(w, 400, "invalid body");
  const std::string ns = TextOf(body, "namespace"), email = TextOf(body, "email"), password = TextOf(body, "password");
  std::lock_guard lock(mu_);
  // The namespace is checked before the credentials, so an unknown namespace answers 404 even when
  // the e-mail and password are right.
  if (namespaces_.count(ns) == 0) return Refuse(w, 404, "namespace not found");
  for (const auto& user : users_) {
    // E-mail and password are compared exactly and case-sensitively, and only within the requested
    // namespace.
    if (user.name_space == ns && user.email == email && user.password == password) {
      SendRecord(w, 200,
                 {{"token", user.token},
                  {"user",
                   {{"id", user.id},
                    {"name", user.name},
                    {"email", user.email},
                    {"role", user.role},
                    {"verified", user.verified},
                    {"namespace", user.name_space}}}});
      return;
    }
  }
  Refuse(w, 401, "invalid email or password");
}

void FlowPlatform::Search(const HttpRequest& request, const std::vector<Json>& flows,
                          const std::vector<const char*>& filters, ResponseWriter& w) {
  const auto limit = Count(request, "limit"), offset = Count(request, "offset");
  // For example, limit=-1 or offset=abc is refused with 400 before any flow is read.
  if (!limit || !offset) return Refuse(w, 400, "limit and offset must be counts");
  std::vector<Json> matches;
  for (const auto& flow : flows) {
    const bool all = std::all_of(filters.begin(), filters.end(), [&](const char* name) {
      const std::string wanted = request.Query(name).value_or("");
      return wanted.empty() || Matches(flow, name, wanted);
    });
    if (all) matches.push_back(flow);
  }
  Json page = Json::array();
  // With 5 matches: offset=3 and limit=0 give items 3 and 4; offset=3 and limit=1 give item 3;
  // offset=7 gives an empty page. Totals stays 5 in every case.
  for (std::size_t i = static_cast<std::size_t>(*offset);
       i < matches.size() && (*limit == 0 || page.size() < static_cast<std::size_t>(*limit)); ++i) {
    page.push_back(matches[i]);
  }
  SendRecord(w, 200, {{"totals", matches.size()}, {"list", page}});
}

const FlowUser* FlowPlatform::Authorized(const HttpRequest& request, ResponseWriter& w) const {
  const auto token = request.Header("TOKEN");
  if (token && !token->empty()) {
    for (const auto& user : users_) {
      // The returned pointer points into users_, so it stays valid only while mu_ is held and no
      // user is added.
      if (user.token == *token) return &user;
    }
  }
  Refuse(w, 401, "invalid token");
  return nullptr;
}

void FlowPlatform::SetDelay(std::chrono::milliseconds delay) { server_->SetDelay(delay); }

void FlowPlatform::SetDown(bool down) { server_->SetDown(down); }

void FlowPlatform::AddNamespace(const std::string& name) {
  std::lock_guard lock(mu_);
  namespaces_.insert(name);
}

void FlowPlatform::AddUser(FlowUser user) {
  // The default token is set before locking, so the user with id "u1" gets "token-u1".
  if (user.token.empty()) user.token = "token-" + user.id;
  std::lock_guard lock(mu_);
  // Adding a user also registers its namespace, so that login can find it.
  namespaces_.insert(user.name_space);
  users_.push_back(std::move(user));
}

void FlowPlatform::Put(std::vector<Json>& flows, Json flow) {
  const std::string id = TextOf(flow, "id");
  for (auto& existing : flows) {
    // A record with an existing id is replaced in place and keeps its position in the list order.
    if (TextOf(existing, "id") == id) {
      existing = std::move(flow);
      return;
    }
  }
  flows.push_back(std::move(flow));
}

void FlowPlatform::AddPublicFlow(Json flow) {
  std::lock_guard lock(mu_);
  Put(public_flows_, std::move(flow));
}

void FlowPlatform::AddPrivateFlow(Json flow) {
  const std::string owner = TextOf(flow, "userId");
  std::lock_guard lock(mu_);
  Put(private_flows_[owner], std::move(flow));
}

Json FlowPlatform::MakeFlow(const FlowSeed& seed) {
  return {
      {"id", seed.id},
      {"name", seed.name},
      {"description", seed.description},
      {"cover", ""},
      {"properties", Json::object()},
      {"template", seed.template_text},
      {"variables", seed.variables.dump()},
      {"tags", seed.tags},
      {"state", seed.state},
      {"createdAt", kDate},
      {"updatedAt", kDate},
      {"userId", seed.user_id},
  };
}

core::Status FlowPlatform::Load(std::string_view document) {
  const Json doc = Json::parse(document, nullptr, false);
  if (!doc.is_object()) return core::Fail("flow platform data: not a JSON object");
  std::vector<std::string> namespaces;
  std::vector<FlowUser> users;
  std::vector<Json> public_flows, private_flows;
  for (const auto& [key, value] : doc.items()) {
    // Every top-level member must be a list, whatever its name.
    if (!value.is_array()) return core::Fail(fmt::format("flow platform data: \"{}\" is not a list", key));
    if (key == "namespaces") {
      for (const auto& name : value) {
        if (!name.is_string()) return core::Fail("flow platform data: a namespace is not a text");
        namespaces.push_back(name.get<std::string>());
      }
    } else if (key == "users") {
      for (const auto& user : value) {
        // value("id", Json()) yields null when "id" is missing, so a missing member and a non-text
        // member are refused alike.
        if (!user.is_object() || !user.value("id", Json()).is_string() ||
            !user.value("namespace", Json()).is_string()) {
          return core::Fail("flow platform data: a user needs a text \"id\" and \"namespace\"");
        }
        FlowUser added{.id = TextOf(user, "id"),
                       .name_space = TextOf(user, "namespace"),
                       .email = TextOf(user, "email"),
                       .password = TextOf(user, "password"),
                       .token = TextOf(user, "token"),
                       .name = TextOf(user, "name")};
        // The role keeps its default "USER" only when absent; a non-text role becomes empty.
        if (user.contains("role")) added.role = TextOf(user, "role");
        if (const auto verified = user.find("verified"); verified != user.end() && verified->is_boolean()) {
          added.verified = verified->get<bool>();
        }
        users.push_back(std::move(added));
      }
    } else if (key == "public_flows" || key == "private_flows") {
      for (Json flow : value) {
        if (auto error = FlowError(flow, key == "private_flows")) return core::Fail("flow platform data: " + *error);
        // Variables written as an object are turned into their JSON text, matching what MakeFlow
        // produces.
        if (flow.contains("variables") && flow["variables"].is_object()) {
          flow["variables"] = flow["variables"].dump();
        }
        (key == "public_flows" ? public_flows : private_flows).push_back(std::move(flow));
      }
    } else {
      return core::Fail(fmt::format("flow platform data: unknown member \"{}\"", key));
    }
  }
  // Nothing is added until the whole document has passed, so a failure adds nothing. Namespaces
  // and users go in before flows; each Add call takes mu_ separately.
  for (const auto& name : namespaces) AddNamespace(name);
  for (auto& user : users) AddUser(std::move(user));
  for (auto& flow : public_flows) AddPublicFlow(std::move(flow));
  for (auto& flow : private_flows) AddPrivateFlow(std::move(flow));
  return {};
}

std::vector<HttpRequest> FlowPlatform::RequestsTo(const std::string& method, const std::string& path) const {
  std::vector<HttpRequest> found;
  for (auto& request : server_->Requests()) {
    // Matches against the decoded path with "/api" in front, as Handle mounts the routes.
    if (request.method == method && request.path == "/api" + path) found.push_back(std::move(request));
  }
  return found;
}

}  // namespace fake
