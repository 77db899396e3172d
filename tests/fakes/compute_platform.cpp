/*
 * Serves a fake compute platform over HTTP, in which namespaces and users hold secrets, a
 * namespace can read the list of compute types, and a user creates compute units that are then
 * read, marked ready or terminated by pointer. Every route handler takes mu_ and checks the
 * X-SECRET-KEY header through Authorized before it touches the maps. The setters take the same
 * lock, so tests can seed state while the server is answering. A unit's record lives in units_ and
 * its secret lives apart in unit_secrets_, both keyed by the unit's pointer.
 */
#include "fakes/compute_platform.h"

#include <fmt/format.h>

namespace fake {

namespace {

// Every refusal carries the same three-field error body, with the reason phrase derived from the
// status, so clients can read any error the same way.
void Refuse(ResponseWriter& writer, int status, const std::string& message) {
  writer.SendJson(status,
                  {{"statusCode", status}, {"statusMessage", std::string(ReasonPhrase(status))}, {"message", message}});
}

}  // namespace

// The regex groups of each pattern arrive as r.params in order: for
// /api/users/u/compute/units/x/secret/, params[0] is "u" and params[1] is "x".
ComputePlatform::ComputePlatform(int port) : server_(HttpServer::ListenTcp(port)) {
  server_->Handle("GET", "/api/namespaces/([^/]+)/compute/types/", [this](const HttpRequest& r, ResponseWriter& w) {
    std::lock_guard lock(mu_);
    // The first path segment must name a known namespace, and the header must match its secret; an
    // unknown namespace gets 401, not 404.
    if (!Authorized(r, namespaces_, r.params[0], w)) return;
    w.SendJson(200, {{"total", types_.size()}, {"list", types_}});
  });

  server_->Handle("POST", "/api/users/([^/]+)/compute/units/", [this](const HttpRequest& r, ResponseWriter& w) {
    std::lock_guard lock(mu_);
    if (!Authorized(r, users_, r.params[0], w)) return;
    const auto body = nlohmann::json::parse(r.body, nullptr, false);
    // Parsing with exceptions off turns malformed JSON into a discarded value, which is not an
    // object, so bad JSON is answered with 400 as well.
    if (!body.is_object()) return Refuse(w, 400, "invalid body");
    nlohmann::json type = nlohmann::json::object();
    // Every type is scanned and the last one whose pointer equals the body's "type" wins; if none
    // matches, type stays an empty object and the request is refused.
    for (const auto& t : types_) {
      if (t.value("pointer", "") == body.value("type", "")) type = t;
    }
    if (type.empty()) return Refuse(w, 400, "unknown compute type");
    const std::string ip = body.value("ip", "");
    // An ip of exactly "AUTO" is replaced by kAutoAddress, and any other value, empty included, is
    // kept as sent. A new unit always starts out PENDING and ACTIVE with usage 0.
    nlohmann::json unit = {
        {"pointer", next_pointer_},
        {"name", body.value("name", "")},
        {"disk", {{"size", body.value("disk", 0)}, {"expanding", false}}},
        {"type", type},
        {"protocol", body.value("protocol", "")},
        {"ip", ip == "AUTO" ? kAutoAddress : ip},
        {"status", "PENDING"},
        {"created_at", "2026-12-16T10:00:00Z"},
        {"usage", 0},
        {"state", "ACTIVE"},
        {"secrets", nlohmann::json::object()},
    };
    // A pointer that is already in use has its unit and secret replaced. The secret is stored
    // outside the record, so no unit route returns it.
    units_[next_pointer_] = unit;
    unit_secrets_[next_pointer_] = body.value("secret", "");
    w.SendJson(201, unit);
  });

  server_->Handle("GET", "/api/users/([^/]+)/compute/units/([^/]+)/secret/",
                  [this](const HttpRequest& r, ResponseWriter& w) {
                    std::lock_guard lock(mu_);
                    if (!Authorized(r, users_, r.params[0], w)) return;
                    // Only the user's key is checked here, and the unit is looked up in
                    // unit_secrets_ alone, so an unknown unit pointer gives 404.
                    const auto it = unit_secrets_.find(r.params[1]);
                    if (it == unit_secrets_.end()) return Refuse(w, 404, "compute unit not found");
                    w.SendJson(200, {{"pointer", it->first}, {"secret", it->second}});
                  });

  // unit_route checks that the unit exists before it checks the key. An unknown pointer gets 404
  // whatever the header says, and a known one gets 401 unless the header equals that unit's own
  // secret. act receives a reference to the stored record while the lock is held, so its edits
  // persist.
  auto unit_route = [this](const char* method, const std::string& pattern, auto act) {
    server_->Handle(method, pattern, [this, act](const HttpRequest& r, ResponseWriter& w) {
      std::lock_guard lock(mu_);
      if (units_.count(r.params[0]) == 0) return Refuse(w, 404, "compute unit not found");
      if (!Authorized(r, unit_secrets_, r.params[0], w)) return;
      act(units_[r.params[0]], w);
    });
  };
  unit_route("GET", "/api/compute/units/([^/]+)/",
             [](nlohmann::json& unit, ResponseWriter& w) { w.SendJson(200, unit); });
  unit_route("PUT", "/api/compute/units/([^/]+)/ready/", [](nlohmann::json& unit, ResponseWriter& w) {
    unit["status"] = "READY";
    w.SendJson(200, {{"message", "Compute unit is ready"}});
  });
  // Terminating keeps the record and only flips status and state, so a later GET still finds the
  // unit.
  unit_route("DELETE", "/api/compute/units/([^/]+)/", [](nlohmann::json& unit, ResponseWriter& w) {
    unit["status"] = "TERMINATED";
    unit["state"] = "INACTIVE";
    w.SendJson(200, {{"message", "Compute unit is terminated"}});
  });
}

// The route handlers capture this, so the server is stopped before the maps they use are
// destroyed.
ComputePlatform::~ComputePlatform() { server_->Stop(); }

// The URL already ends in /api, so clients built on it use paths without that prefix.
std::string ComputePlatform::url() const { return server_->url() + "/api"; }

// Refuses with 401 when the pointer is unknown in secrets, when the header is missing, or when it
// differs. Callers hold mu_ because secrets is one of the member maps.
bool ComputePlatform::Authorized(const HttpRequest& request, const std::map<std::string, std::string>& secrets,
                                 const std::string& pointer, ResponseWriter& writer) const {
  const auto it = secrets.find(pointer);
  const auto key = request.Header("X-SECRET-KEY");
  if (it == secrets.end() || !key || *key != it->second) {
    Refuse(writer, 401, "invalid secret key");
    return false;
  }
  return true;
}

void ComputePlatform::AddNamespace(const std::string& pointer, const std::string& secret) {
  std::lock_guard lock(mu_);
  namespaces_[pointer] = secret;
}

void ComputePlatform::AddUser(const std::string& pointer, const std::string& secret) {
  std::lock_guard lock(mu_);
  users_[pointer] = secret;
}

void ComputePlatform::SetComputeTypes(nlohmann::json list) {
  std::lock_guard lock(mu_);
  types_ = std::move(list);
}

// The key is taken from the unit's own "pointer" field, so a unit without one is stored under the
// empty key.
void ComputePlatform::AddUnit(nlohmann::json unit, const std::string& secret) {
  std::lock_guard lock(mu_);
  const std::string pointer = unit.value("pointer", "");
  units_[pointer] = std::move(unit);
  unit_secrets_[pointer] = secret;
}

// Returns a copy, or a null JSON value when no unit has that pointer.
nlohmann::json ComputePlatform::Unit(const std::string& pointer) const {
  std::lock_guard lock(mu_);
  const auto it = units_.find(pointer);
  return it == units_.end() ? nlohmann::json() : it->second;
}

void ComputePlatform::SetNextUnitPointer(std::string pointer) {
  std::lock_guard lock(mu_);
  next_pointer_ = std::move(pointer);
}

}  // namespace fake
