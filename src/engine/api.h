#pragma once
// The local workflow engine's clients: its HTTP API (projects and
// containers) and its realtime socket, built together for a command.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/status.h"
#include "engine/records.h"
#include "engine/socket.h"
#include "net/http_client.h"
#include "net/reply.h"

namespace service {

/// The engine API the product talks to.
inline constexpr char kEngineApiUrl[] = "http://localhost:9103";

/// Where the engine is and how long a request may take; the defaults are
/// the product's.
struct ApiServiceOptions {
  std::string api_url = kEngineApiUrl;
  std::chrono::milliseconds request_limit{std::chrono::seconds(120)};
  ApiSocketOptions socket{};
};

/// The client of the engine's HTTP API. Every request carries the engine
/// secret in the X-SECRET-KEY header, runs under the context it is given and
/// under the request limit (120 seconds in all, from connecting to the last
/// byte), and is never retried. Holds no mutable state: any thread may call
/// it.
///
/// Each operation fails with exactly one hint: "Please ensure that the
/// tembra api is running" when no usable answer arrived (no connection, the
/// time limit, a cancelled context, a body that does not decode), otherwise
/// the error made from the engine's ApiError with "Please check the error
/// message and try again" ("Please ensure that the flow is correct" for
/// CreateProject). Statuses 200 to 299 succeed; every other one fails.
/// Names and identifiers are placed in the path escaped, as one segment; an
/// empty one fails before anything is sent.
class ApiHttpService {
 public:
  ApiHttpService(const std::string& secret, const ApiServiceOptions& options);

  /// GET /projects/: every project, in the engine's order.
  [[nodiscard]] core::Result<std::vector<Project>> ListOfProject(const core::Context& ctx) const;
  /// POST /projects/?profile=<profile> with the flow text as the body, byte
  /// for byte, under the Content-Type sniffed from it (net::SniffContentType:
  /// "text/plain; charset=utf-8" for an ordinary text file); the query key
  /// is sent even when `profile` is empty. Returns the created project.
  [[nodiscard]] core::Result<Project> CreateProject(const core::Context& ctx, const std::string& profile,
                                                    const std::string& flow) const;
  /// PUT /projects/<name>/start/.
  [[nodiscard]] core::Status StartProject(const core::Context& ctx, const std::string& name) const;
  /// PUT /projects/<name>/stop/.
  [[nodiscard]] core::Status StopProject(const core::Context& ctx, const std::string& name) const;
  /// DELETE /projects/<name>/.
  [[nodiscard]] core::Status TerminateProject(const core::Context& ctx, const std::string& name) const;
  /// GET /containers/<id>/.
  [[nodiscard]] core::Result<Container> GetContainer(const core::Context& ctx, const std::string& id) const;

 private:
  core::Status ProjectAction(const core::Context& ctx, net::Method method, const std::string& name,
                             std::string_view action) const;

  net::Peer peer_;
};

/// An HTTP client of the engine's services at `url` that sends the engine
/// secret in `X-SECRET-KEY` with every request and limits each to `limit`.
[[nodiscard]] core::Result<net::Client> MakeEngineClient(const std::string& url, const std::string& secret,
                                                         std::chrono::milliseconds limit);

/// The pair of engine clients a command holds; the socket starts unconnected.
struct ApiService {
  ApiHttpService Http;
  ApiSocketService Socket;
};

/// Both clients for the engine `options` name, with the engine secret in
/// clear. Performs no I/O and cannot fail.
[[nodiscard]] ApiService MakeApiService(const std::string& secret, const ApiServiceOptions& options);

}  // namespace service
