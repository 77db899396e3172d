// Every client the commands build, against a peer that misbehaves: one that
// accepts the connection and never answers is cut off at the client's time
// limit, and one that sends an endless or huge answer is cut off at the fixed
// 32 MiB cap, with an error that says so, instead of filling the memory.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "core/context.h"
#include "docker/docker.h"
#include "engine/api.h"
#include "engine/messages.h"
#include "engine/proxy.h"
#include "fakes/http_server.h"
#include "platform/korvan.h"
#include "platform/tembra.h"

namespace cmd {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr char kConnectionHint[] = "Please check the internet connection";
constexpr std::size_t kCap = std::size_t{32} << 20;

// A client operation against the peer at `url`, with `limit` as the
// client's time limit where the client has one.
using Call = std::function<core::Status(const std::string& url, std::chrono::milliseconds limit)>;

struct Client {
  const char* name;
  Call call;
  const char* hint;  // for an answer that never came or could not be used
};

const std::vector<Client>& Clients() {
  static const std::vector<Client> clients = {
      {"engine api",
       [](const std::string& url, std::chrono::milliseconds limit) {
         const service::ApiHttpService api("s3cr3t", {.api_url = url, .request_limit = limit});
         return api.ListOfProject(core::Context::Background()).status();
       },
       service::kApiRunningHint},
      {"engine proxy",
       [](const std::string& url, std::chrono::milliseconds limit) {
         const service::ProxyService proxy = service::MakeProxyService("s3cr3t", {.url = url, .request_limit = limit});
         return proxy.AddSession(core::Context::Background(), "c1", {}).status();
       },
       service::kProxyRunningHint},
      {"compute platform",
       [](const std::string& url, std::chrono::milliseconds limit) {
         const korvan::ApiService platform(url + "/api", limit);
         return platform.GetComputeTypes(core::Context::Background(), {"ns", "secret"}, {}).status();
       },
       kConnectionHint},
      {"flow platform",
       [](const std::string& url, std::chrono::milliseconds limit) {
         const tembra::ApiService platform(url + "/api", limit);
         return platform.GetPublicFlows(core::Context::Background(), {}).status();
       },
       kConnectionHint},
  };
  return clients;
}

// A peer that answers every request the way a test sets.
class Peer {
 public:
  enum class Mode { kSilent, kEndless, kHuge };

  explicit Peer(Mode mode) : server_(fake::HttpServer::ListenTcp()), mode_(mode) {
    for (const char* method : {"GET", "POST", "PUT", "DELETE"}) {
      server_->Handle(method, ".*", [this](const fake::HttpRequest&, fake::ResponseWriter& w) { Answer(w); });
    }
  }

  [[nodiscard]] std::string url() const { return server_->url(); }
  /// Bytes of body the peer got out before the client went away.
  [[nodiscard]] std::size_t written() const { return written_.load(); }

 private:
  void Answer(fake::ResponseWriter& w) {
    switch (mode_) {
      case Mode::kSilent:
        (void)w.Sleep(60s);
        return;
      case Mode::kEndless: {
        if (!w.Begin(200, fake::ResponseWriter::Framing::kChunked)) return;
        const std::string piece(64 << 10, '[');
        while (w.Write(piece)) written_ += piece.size();
        return;
      }
      case Mode::kHuge:
        w.Send(200, std::string(kCap + 1, ' '));
        return;
    }
  }

  std::unique_ptr<fake::HttpServer> server_;
  const Mode mode_;
  std::atomic<std::size_t> written_{0};
};

TEST(PeerLimitsTest, APeerThatNeverAnswersIsCutOffAtTheLimit) {
  for (const Client& client : Clients()) {
    Peer peer(Peer::Mode::kSilent);
    const auto start = Clock::now();
    const core::Status status = client.call(peer.url(), 300ms);
    const auto took = Clock::now() - start;
    ASSERT_FALSE(status.ok()) << client.name;
    EXPECT_NE(status.error(), core::Context::kDeadlineExceeded) << client.name << ": the client's own limit";
    EXPECT_NE(status.error().find(peer.url()), std::string::npos) << client.name << ": " << status.error();
    EXPECT_EQ(status.hints(), core::Hints{client.hint}) << client.name;
    EXPECT_LT(took, 20s) << client.name << " waited for the peer";
  }
}

TEST(PeerLimitsTest, AnEndlessOrHugeAnswerIsCutOffAt32MiB) {
  // Docker has no time limit of its own (its steps have deadlines), but the
  // same cap; its connection check words every failure in its own fixed
  // message.
  std::vector<Client> clients = Clients();
  clients.push_back(
      {"docker",
       [](const std::string& url, std::chrono::milliseconds) {
         service::DockerOptions options;
         options.docker_host = "tcp://" + url.substr(std::string("http://").size());
         return service::MakeDockerService(core::Context::Background(), options, "/usr/bin:/bin").status();
       },
       nullptr});
  for (const Peer::Mode mode : {Peer::Mode::kEndless, Peer::Mode::kHuge}) {
    for (const Client& client : clients) {
      const std::string where = std::string(client.name) + (mode == Peer::Mode::kEndless ? " endless" : " huge");
      Peer peer(mode);
      const core::Status status = client.call(peer.url(), 120s);
      ASSERT_FALSE(status.ok()) << where;
      if (client.hint != nullptr) {
        EXPECT_NE(status.error().find("the answer is larger than 32 MiB"), std::string::npos)
            << where << ": " << status.error();
        EXPECT_EQ(status.hints(), core::Hints{client.hint}) << where;
      }
      // Cut off, not read to the end: what the peer got out is the cap and
      // what the connection buffers between them.
      EXPECT_LT(peer.written(), 2 * kCap) << where;
    }
  }
}

}  // namespace
}  // namespace cmd
