#pragma once
// Client of the flow platform: signing in, the public catalogue of published
// flows, a signed-in user's own flows, and composing a flow into a flow file.

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/status.h"
#include "net/decode.h"
#include "net/http_client.h"
#include "platform/reply.h"

namespace tembra {

/// One published flow. Dates are RFC 3339 texts.
struct Flow {
  /// In the long form "namespace@user@name" or "user@name" (flow_id.h).
  std::string Id;
  /// Display name; also the default project name of a composed flow.
  std::string Name;
  std::string Description;
  std::string Cover;
  nlohmann::json Properties = nlohmann::json::object();
  /// Sent back unchanged when the flow is composed.
  std::string Template;
  /// A JSON document carried as text: read it with ReadVariables.
  std::string Variables;
  std::vector<std::string> Tags;
  std::string State;
  std::string CreatedAt;
  std::string UpdatedAt;
  std::string UserId;
};

struct User {
  std::string Id;
  std::string Name;
  std::string Email;
  std::string Role;
  bool Verified = false;
  std::string Namespace;
};

struct LoginInput {
  std::string Namespace;
  std::string Email;
  std::string Password;
};

struct LoginOutput {
  std::string Token;
  tembra::User User;  // qualified: the member takes the type's name
};

/// The filter of GetPublicFlows; every value is sent, also when empty.
struct GetPublicFlowsInput {
  std::string Keyword;
  std::string Name;
  std::string Tag;
  std::int64_t Limit = 0;
  std::int64_t Offset = 0;
};

/// The filter of GetPrivateFlows; every value is sent, also when empty.
struct GetPrivateFlowsInput {
  std::string Name;
  std::string Tag;
  std::string Visibility;
  std::string State;
  std::int64_t Limit = 0;
  std::int64_t Offset = 0;
};

/// One page of flows; `Totals` counts every match, `List` holds this page.
struct GetPublicFlowsOutput {
  std::int64_t Totals = 0;
  std::vector<Flow> List;
};

struct GetPrivateFlowsOutput {
  std::int64_t Totals = 0;
  std::vector<Flow> List;
};

struct ComposeFlowInput {
  std::string Teamplate;
  /// Variable name to value.
  std::map<std::string, std::string> Variables;
};

/// One variable a flow declares, each member read as text (see
/// ReadVariables).
struct Variable {
  std::string Name;
  /// A short caption.
  std::string Label;
  /// A help text.
  std::string Hint;
  /// The default value.
  std::string Value;
};

/// The variables declared by a flow's `Variables` text, in document order.
///
/// The text holds a JSON object with one member per variable: its name, and
/// an object of which `label`, `hint` and `value` are read, each as text: a
/// string gives its content; a boolean "true" or "false"; a number its plain
/// decimal form (1e3 gives 1000, 1.50 gives 1.5, integers of any length keep
/// their digits); an object or array its compact JSON text, numbers in it as
/// written; an absent or null member an empty text.
/// A variable whose description is not an object has three empty texts; a
/// name given twice keeps its first place and its last description. A text
/// that is not a JSON object (an array, a string, empty, not JSON at all,
/// nested deeper than net::kMaxJsonDepth) declares no variables. Never fails;
/// any thread.
[[nodiscard]] std::vector<Variable> ReadVariables(std::string_view variables);

/// How the platform's replies are read into records (net::Decoder rules:
/// missing or null members stay empty, a member of another type fails),
/// for net::JudgeRecord and net::Peer::Record. Dates must be RFC 3339.
void DecodeFlow(net::Decoder& d, Flow& f);
void DecodeUser(net::Decoder& d, User& u);
void DecodeLogin(net::Decoder& d, LoginOutput& out);
/// A page of flows (GetPublicFlowsOutput, GetPrivateFlowsOutput).
template <typename Page>
void DecodePage(net::Decoder& d, Page& out) {
  d.Int64("totals", out.Totals);
  d.List("list", out.List, DecodeFlow);
}

/// One HTTP request per operation, each exchange limited to 8 seconds, with
/// the User-Agent "Korvan-CLI/1.0.0"; every operation runs under the context
/// it is given and blocks until the reply, the limit or the end of the
/// context. Holds no state between calls: any thread may call any
/// operation. Flow identifiers are sent as one path segment each, escaped,
/// so that no identifier can change which path is requested.
///
/// Every operation fails with one hint: "Please check the internet
/// connection" when the exchange failed (no connection, the limit, the
/// context ended, a reply that does not decode into the expected record, a
/// refusal whose body is not an error object), or the operation's own hint
/// with the platform's error text when the platform refused.
class ApiService {
 public:
  /// A client for the flow platform at `base_url` (any http or https URL;
  /// trailing "/" removed). Cannot fail: a base URL that is not usable fails
  /// every operation with the connection hint.
  /// `limit` bounds each exchange (the product's 8 seconds by default).
  explicit ApiService(std::string_view base_url, std::chrono::milliseconds limit = platform::kExchangeLimit);

  /// POST /auth/login/ with `input` as JSON. Refused: "Please check the
  /// namespace, email, and password".
  [[nodiscard]] core::Result<LoginOutput> Login(const core::Context& ctx, const LoginInput& input) const;
  /// GET /flows/ with the five filter values as query parameters. Refused:
  /// "Please check the error message and try again".
  [[nodiscard]] core::Result<GetPublicFlowsOutput> GetPublicFlows(const core::Context& ctx,
                                                                  const GetPublicFlowsInput& filter) const;
  /// GET /flows/{id}/. Refused: "Please check the flow id and try again".
  [[nodiscard]] core::Result<Flow> GetPublicFlow(const core::Context& ctx, std::string_view id) const;
  /// GET /_/flows/ with the header TOKEN = `token` (sent as it is, also when
  /// empty) and the six filter values as query parameters. Refused: "Please
  /// check the error message and try again".
  [[nodiscard]] core::Result<GetPrivateFlowsOutput> GetPrivateFlows(const core::Context& ctx, std::string_view token,
                                                                    const GetPrivateFlowsInput& filter) const;
  /// GET /_/flows/{id}/ with the header TOKEN = `token`. Refused: "Please
  /// check the flow id and try again".
  [[nodiscard]] core::Result<Flow> GetPrivateFlow(const core::Context& ctx, std::string_view token,
                                                  std::string_view id) const;
  /// POST /compose/ with `input` as JSON; the result is the flow file text,
  /// the reply body byte for byte (never decoded; empty when the body is).
  /// Refused: "Please check the variables and try again".
  [[nodiscard]] core::Result<std::string> ComposeFlow(const core::Context& ctx, const ComposeFlowInput& input) const;

 private:
  net::Peer peer_;
};

/// A client for the flow platform API at `base_url` (any http or https URL).
[[nodiscard]] ApiService MakeApiService(std::string_view base_url);

}  // namespace tembra
