#pragma once
// Client of the compute platform: compute types of a namespace and the
// compute units that stand for machines running the local engine.

#include <chrono>
#include <cstdint>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/status.h"
#include "net/decode.h"
#include "net/http_client.h"
#include "platform/reply.h"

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

/// How the platform's replies are read into records (net::Decoder rules:
/// missing or null members stay empty, a member of another type fails),
/// for net::JudgeRecord and net::Peer::Record.
void DecodeType(net::Decoder& d, ComputeType& t);
/// `created_at` must be RFC 3339 and `disk.size` fit 32 bits.
void DecodeUnit(net::Decoder& d, ComputeUnit& u);
void DecodeTypes(net::Decoder& d, GetComputeTypesOutput& out);
void DecodeOutput(net::Decoder& d, Output& out);
/// Fills only the members present, so a scope can be completed in place.
void DecodeScope(net::Decoder& d, Scope& scope);

/// One HTTP request per operation, each exchange limited to 8 seconds; every
/// operation runs under the context it is given. Holds no state between
/// calls: any thread may call any operation.
class ApiService {
 public:
  /// A client for the compute platform at `base_url` (any http or https URL;
  /// trailing "/" removed). Cannot fail: a base URL that is not usable fails
  /// every operation with the connection hint.
  /// `limit` bounds each exchange (the product's 8 seconds by default).
  explicit ApiService(std::string_view base_url, std::chrono::milliseconds limit = platform::kExchangeLimit);

  /// GET /namespaces/{pointer}/compute/types/ with the five filter values.
  [[nodiscard]] core::Result<GetComputeTypesOutput> GetComputeTypes(const core::Context& ctx, const Scope& ns,
                                                                    const GetComputeTypesInput& filter) const;
  /// POST /users/{pointer}/compute/units/ with `input` as JSON.
  [[nodiscard]] core::Result<ComputeUnit> CreateComputeUnit(const core::Context& ctx, const Scope& user,
                                                            const CreateComputeUnitInput& input) const;
  /// GET /compute/units/{pointer}/; when `unit` has no secret it is fetched
  /// first (GetComputeUnitSecret), so `unit` may change.
  [[nodiscard]] core::Result<ComputeUnit> GetComputeUnit(const core::Context& ctx, const Scope& user,
                                                         Scope& unit) const;
  /// GET /users/{user}/compute/units/{unit}/secret/: fills `unit` in place with
  /// the members present in the reply.
  [[nodiscard]] core::Status GetComputeUnitSecret(const core::Context& ctx, const Scope& user, Scope& unit) const;
  /// PUT /compute/units/{pointer}/ready/.
  [[nodiscard]] core::Result<Output> ReadyComputeUnit(const core::Context& ctx, const Scope& unit) const;
  /// DELETE /compute/units/{pointer}/.
  [[nodiscard]] core::Result<Output> TerminateComputeUnit(const core::Context& ctx, const Scope& unit) const;

 private:
  net::Peer peer_;
};

/// A client for the compute platform API at `base_url` (any http or https URL).
[[nodiscard]] ApiService MakeApiService(std::string_view base_url);

}  // namespace korvan
