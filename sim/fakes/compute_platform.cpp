/*
 * Serves a fake compute platform over HTTP. The constructor registers one handler per route, and
 * every handler locks mu_ before touching shared state: the namespace, user and unit secret maps,
 * the stored unit records, the type list and next_pointer_. Each route checks the X-SECRET-KEY
 * header against the secret stored for the pointer in its path. On refusal, Authorized or Refuse
 * has already written the reply, so the handler only returns. Registration hands out next_pointer_
 * and then advances it with Following. Load validates a whole data document and only then adds it
 * through the same public setters.
 */
#include "fakes/compute_platform.h"

#include <fmt/format.h>

#include <cctype>
#include <cstdint>
#include <optional>

namespace fake {

namespace {

// The pointer after `pointer`: its last group of hexadecimal digits counted
// up by one at the same width (so a UUID stays a UUID, wrapping around).
std::string Following(const std::string& pointer) {
  // Example: for "…-4a59" the last group is "4a59" with width 4, so the result ends in "4a5a", and
  // "ffff" wraps to "0000". An empty last group, or one that is not hexadecimal, gets "-1"
  // appended instead.
  const std::size_t dash = pointer.rfind('-');
  const std::size_t begin = dash == std::string::npos ? 0 : dash + 1;
  const std::size_t width = pointer.size() - begin;
  std::uint64_t value = 0;
  // Width is capped at 15 digits, so the shift below is at most 60 bits and the group always fits
  // in 64 bits.
  if (width == 0 || width > 15) return pointer + "-1";
  for (std::size_t i = begin; i < pointer.size(); ++i) {
    // tolower lets upper-case digits pass isxdigit and the 'a' arithmetic. The output is always
    // lower case.
    const int c = std::tolower(static_cast<unsigned char>(pointer[i]));
    if (!std::isxdigit(c)) return pointer + "-1";
    value = value * 16 + static_cast<std::uint64_t>(std::isdigit(c) ? c - '0' : c - 'a' + 10);
  }
  const std::uint64_t wrap = std::uint64_t{1} << (4 * width);
  // The format pads with zeros to the original width, so leading zeros survive: "0009" becomes
  // "000a".
  return pointer.substr(0, begin) + fmt::format("{:0{}x}", (value + 1) % wrap, width);
}

// Writes an error body with the numeric status, its reason phrase and the message.
void Refuse(ResponseWriter& writer, int status, const std::string& message) {
  writer.SendJson(status,
                  {{"statusCode", status}, {"statusMessage", std::string(ReasonPhrase(status))}, {"message", message}});
}

}  // namespace

ComputePlatform::ComputePlatform(int port) : server_(HttpServer::ListenTcp(port)) {
  server_->Handle("GET", "/api/namespaces/([^/]+)/compute/types/", [this](const HttpRequest& r, ResponseWriter& w) {
    std::lock_guard lock(mu_);
    // params[0] is the namespace pointer from the path, and only that namespace's secret is
    // accepted. Every authorised namespace gets the same type list.
    if (!Authorized(r, namespaces_, r.params[0], w)) return;
    w.SendJson(200, {{"total", types_.size()}, {"list", types_}});
  });

  server_->Handle("POST", "/api/users/([^/]+)/compute/units/", [this](const HttpRequest& r, ResponseWriter& w) {
    std::lock_guard lock(mu_);
    if (!Authorized(r, users_, r.params[0], w)) return;
    // Parsing without exceptions gives a discarded value on bad JSON. That value is not an object,
    // so the request gets 400.
    const auto body = nlohmann::json::parse(r.body, nullptr, false);
    if (!body.is_object()) return Refuse(w, 400, "invalid body");
    nlohmann::json type = nlohmann::json::object();
    // A type matches when its "pointer" equals the body's "type". If several match, the last one
    // wins, and its whole record is copied into the unit.
    for (const auto& t : types_) {
      if (t.value("pointer", "") == body.value("type", "")) type = t;
    }
    if (type.empty()) return Refuse(w, 400, "unknown compute type");
    const std::string ip = body.value("ip", "");
    // An ip of "AUTO" is replaced with kAutoAddress; any other value is stored as given.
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
    units_[next_pointer_] = unit;
    // The secret is kept apart from the record, so the unit routes never return it. A body without
    // "secret" stores an empty one.
    unit_secrets_[next_pointer_] = body.value("secret", "");
    // The pointer advances only after a registration succeeds, so refused requests do not use one
    // up.
    next_pointer_ = Following(next_pointer_);
    w.SendJson(201, unit);
  });

  server_->Handle("GET", "/api/users/([^/]+)/compute/units/([^/]+)/secret/",
                  [this](const HttpRequest& r, ResponseWriter& w) {
                    std::lock_guard lock(mu_);
                    // Only the user's own secret is checked; the unit is not tied to that user, so
                    // any authorised user can read any unit's secret.
                    if (!Authorized(r, users_, r.params[0], w)) return;
                    const auto it = unit_secrets_.find(r.params[1]);
                    if (it == unit_secrets_.end()) return Refuse(w, 404, "compute unit not found");
                    w.SendJson(200, {{"pointer", it->first}, {"secret", it->second}});
                  });

  // Shared wrapper for routes addressed by unit pointer alone. An unknown unit gets 404 before the
  // key is examined; after that, the unit's own secret is required. act receives a reference to
  // the stored record, so its changes persist.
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
  unit_route("DELETE", "/api/compute/units/([^/]+)/", [](nlohmann::json& unit, ResponseWriter& w) {
    // DELETE only marks the record; it stays stored, so a later GET still returns it as
    // "TERMINATED".
    unit["status"] = "TERMINATED";
    unit["state"] = "INACTIVE";
    w.SendJson(200, {{"message", "Compute unit is terminated"}});
  });
}

ComputePlatform::~ComputePlatform() { server_->Stop(); }

std::string ComputePlatform::url() const { return server_->url() + "/api"; }

// Fails when the pointer has no stored secret, when the header is absent, or when the header's
// value differs from that secret.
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

void ComputePlatform::AddUnit(nlohmann::json unit, const std::string& secret) {
  std::lock_guard lock(mu_);
  const std::string pointer = unit.value("pointer", "");
  units_[pointer] = std::move(unit);
  unit_secrets_[pointer] = secret;
}

nlohmann::json ComputePlatform::Unit(const std::string& pointer) const {
  std::lock_guard lock(mu_);
  const auto it = units_.find(pointer);
  // Returns a copy of the record, or a null json when the pointer is unknown.
  return it == units_.end() ? nlohmann::json() : it->second;
}

void ComputePlatform::SetNextUnitPointer(std::string pointer) {
  std::lock_guard lock(mu_);
  next_pointer_ = std::move(pointer);
}

}  // namespace fake

namespace fake {

// Collects everything into locals and calls the setters only after the last member has passed.
// This is how a failure leaves the platform unchanged.
core::Status ComputePlatform::Load(std::string_view document) {
  using nlohmann::json;
  const json doc = json::parse(document, nullptr, false);
  if (!doc.is_object()) return core::Fail("compute platform data: not a JSON object");
  // A missing or non-string member reads as empty text, so a pointer of the wrong type counts as
  // missing.
  auto text = [](const json& record, const char* key) {
    const auto it = record.find(key);
    return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  std::map<std::string, std::string> namespaces, users;
  std::vector<std::pair<json, std::string>> units;
  std::optional<json> types;
  for (const auto& [key, value] : doc.items()) {
    // Every member must be a list, so even an unknown key that holds a non-list fails with this
    // message first.
    if (!value.is_array()) return core::Fail(fmt::format("compute platform data: \"{}\" is not a list", key));
    if (key == "namespaces" || key == "users") {
      for (const auto& scope : value) {
        if (!scope.is_object() || text(scope, "pointer").empty()) {
          return core::Fail(fmt::format("compute platform data: each of \"{}\" needs a text \"pointer\"", key));
        }
        (key == "namespaces" ? namespaces : users)[text(scope, "pointer")] = text(scope, "secret");
      }
    } else if (key == "compute_types") {
      for (const auto& type : value) {
        if (!type.is_object() || text(type, "pointer").empty()) {
          return core::Fail("compute platform data: a compute type needs a text \"pointer\"");
        }
      }
      // Stored whole. Only a document that has "compute_types" replaces the existing list.
      types = value;
    } else if (key == "units") {
      for (json unit : value) {
        if (!unit.is_object() || text(unit, "pointer").empty()) {
          return core::Fail("compute platform data: a unit needs a text \"pointer\"");
        }
        const std::string secret = text(unit, "secret");
        // The secret is taken out of the stored record, so a GET of the unit does not show it. It
        // is passed to AddUnit separately.
        unit.erase("secret");
        units.emplace_back(std::move(unit), secret);
      }
    } else {
      return core::Fail(fmt::format("compute platform data: unknown member \"{}\"", key));
    }
  }
  // Duplicate pointers within one document were already collapsed in the local maps, where the
  // later entry wins.
  for (const auto& [pointer, secret] : namespaces) AddNamespace(pointer, secret);
  for (const auto& [pointer, secret] : users) AddUser(pointer, secret);
  if (types) SetComputeTypes(std::move(*types));
  for (auto& [unit, secret] : units) AddUnit(std::move(unit), secret);
  return {};
}

}  // namespace fake
