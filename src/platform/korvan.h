#pragma once
// Client of the compute platform: compute types of a namespace and the
// compute units that stand for machines running the local engine.

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/status.h"
#include "net/http_client.h"

namespace korvan {

/// Who acts: a namespace, a user or a compute unit, with its secret.
struct Scope {
  std::string Pointer;
  std::string Secret;
};

struct ComputeType {
  std::string Pointer;
  std::string Provider;
  std::string Name;
  std::string Os;
  std::string Arch;
  std::int64_t CPU = 0;
  std::int64_t Memory = 0;
  std::int64_t Disk = 0;
};

struct ComputeUnitDisk {
  std::int32_t Size = 0;
  bool Expanding = false;
};

struct ComputeUnit {
  std::string Pointer;
  std::string Name;
  ComputeUnitDisk Disk;
  ComputeType Type;
  std::string Protocol;
  std::string IP;
  std::string Status;
  std::string CreatedAt;  // RFC 3339
  double Usage = 0;
  std::string State;
  std::map<std::string, std::string> Secrets;
};

struct CreateComputeUnitInput {
  std::string Name;
  std::string Type;
  std::int64_t Disk = 0;
  std::string Protocol;
  std::string IP;
  std::vector<std::string> Extensions;
  std::string Secret;
};

struct GetComputeTypesInput {
  std::string State;
  std::string Provider;
  std::string Arch;
  std::int64_t Limit = 0;
  std::int64_t Offset = 0;
};

struct GetComputeTypesOutput {
  std::int64_t Total = 0;
  std::vector<ComputeType> List;
};

struct Output {
  std::string Message;
};

inline constexpr char kProviderSelf[] = "SELF";
inline constexpr char kStateActive[] = "ACTIVE";

/// One HTTP request per operation, bound to the context given at creation,
/// each exchange limited to 8 seconds. Not shared between threads.
class ApiService {
 public:
  static constexpr auto kExchangeLimit = std::chrono::seconds(8);

  /// `base_url` defaults to the build's compute platform URL.
  ApiService(core::Context context, std::string base_url);

  /// GET /namespaces/{pointer}/compute/types/ with the five filter values.
  [[nodiscard]] core::Result<GetComputeTypesOutput> GetComputeTypes(const Scope& ns,
                                                                    const GetComputeTypesInput& filter) const;
  /// POST /users/{pointer}/compute/units/ with `input` as JSON.
  [[nodiscard]] core::Result<ComputeUnit> CreateComputeUnit(const Scope& user,
                                                            const CreateComputeUnitInput& input) const;
  /// GET /compute/units/{pointer}/; when `unit` has no secret it is fetched
  /// first (GetComputeUnitSecret), so `unit` may change.
  [[nodiscard]] core::Result<ComputeUnit> GetComputeUnit(const Scope& user, Scope& unit) const;
  /// GET /users/{user}/compute/units/{unit}/secret/: fills `unit` in place with
  /// the members present in the reply.
  [[nodiscard]] core::Status GetComputeUnitSecret(const Scope& user, Scope& unit) const;
  /// PUT /compute/units/{pointer}/ready/.
  [[nodiscard]] core::Result<Output> ReadyComputeUnit(const Scope& unit) const;
  /// DELETE /compute/units/{pointer}/.
  [[nodiscard]] core::Result<Output> TerminateComputeUnit(const Scope& unit) const;

  /// A reply as received: status and body.
  struct Reply {
    long status = 0;
    std::string body;
  };

 private:
  core::Result<Reply> Send(net::Method method, const std::string& path, const std::string& secret, net::Fields query,
                           const std::string* json_body) const;

  core::Context context_;
  std::string base_url_;
};

/// A client for the build's compute platform URL.
[[nodiscard]] ApiService MakeApiService(const core::Context& context);

}  // namespace korvan
