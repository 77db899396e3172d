#pragma once
// A fake compute platform: namespaces with compute types, users, and the
// compute units they register, served over HTTP at "<url>/api".
//
// Routes, as the platform has them (every pointer checked against the
// X-SECRET-KEY that belongs to it):
//   GET    /namespaces/<ns>/compute/types/             -> {"total","list"}
//   POST   /users/<user>/compute/units/                a unit of a known type,
//                                                      "PENDING"; "AUTO" as its
//                                                      address gets kAutoAddress
//   GET    /users/<user>/compute/units/<unit>/secret/  -> {"pointer","secret"}
//   GET    /compute/units/<unit>/                      -> the unit
//   PUT    /compute/units/<unit>/ready/                status "READY"
//   DELETE /compute/units/<unit>/                      status "TERMINATED",
//                                                      state "INACTIVE"

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/status.h"
#include "fakes/http_server.h"

namespace fake {

/// Checks X-SECRET-KEY like the platform: a wrong secret is refused with 401
/// and an ApiError body. Threads: any thread may call any method.
class ComputePlatform {
 public:
  /// Listens on 127.0.0.1 at `port` (a free port when 0).
  explicit ComputePlatform(int port = 0);
  /// Stops serving before the state the handlers use goes away.
  ~ComputePlatform();

  /// "http://127.0.0.1:<port>/api".
  [[nodiscard]] std::string url() const;
  /// For scripting special replies (routes added later win) and reading the
  /// recorded requests.
  [[nodiscard]] HttpServer& server() { return *server_; }

  void AddNamespace(const std::string& pointer, const std::string& secret);
  void AddUser(const std::string& pointer, const std::string& secret);
  /// The compute types of every namespace, in this order.
  void SetComputeTypes(nlohmann::json list);
  /// An existing unit (as its JSON reply) with its secret; it is owned by
  /// every user.
  void AddUnit(nlohmann::json unit, const std::string& secret);
  /// The unit under `pointer` as the platform holds it; null when unknown.
  [[nodiscard]] nlohmann::json Unit(const std::string& pointer) const;
  /// The pointer given to the next registered unit; each registration then
  /// counts the last group of the pointer up by one.
  void SetNextUnitPointer(std::string pointer);

  /// Adds what a data file describes; on failure nothing is added. The file
  /// is one JSON object with any of these members:
  ///   "namespaces":    [{"pointer","secret"}, ...]
  ///   "users":         [{"pointer","secret"}, ...]
  ///   "compute_types": [compute type record, ...]  (replaces the list)
  ///   "units":         [unit record with its "secret", ...]
  [[nodiscard]] core::Status Load(std::string_view document);

  /// Every answer waits this long first (zero: none).
  void SetDelay(std::chrono::milliseconds delay) { server_->SetDelay(delay); }
  /// While down, every connection is closed without an answer.
  void SetDown(bool down) { server_->SetDown(down); }
  /// The address the platform gives a unit registered with "AUTO".
  static constexpr char kAutoAddress[] = "198.51.100.20";

 private:
  bool Authorized(const HttpRequest& request, const std::map<std::string, std::string>& secrets,
                  const std::string& pointer, ResponseWriter& writer) const;

  std::unique_ptr<HttpServer> server_;
  mutable std::mutex mu_;
  std::map<std::string, std::string> namespaces_, users_, unit_secrets_;
  std::map<std::string, nlohmann::json> units_;
  nlohmann::json types_ = nlohmann::json::array();
  std::string next_pointer_ = "7d9f3c2a-1b4e-4c8d-9a6f-0e1d2c3b4a59";
};

}  // namespace fake
