#include "net/reply.h"

#include <gtest/gtest.h>

#include <string>

#include "fakes/http_server.h"
#include "test_support.h"

namespace net {
namespace {

using fake::HttpRequest;
using fake::ResponseWriter;

struct Item {
  std::string Name;
};

void DecodeItem(Decoder& d, Item& item) { d.Text("name", item.Name); }

class PeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = fake::HttpServer::ListenUnix(dir_ / "api.sock");
    server_->Handle("GET", "/answer/([0-9]+)", [this](const HttpRequest& request, ResponseWriter& w) {
      const std::string status = request.path.substr(request.path.rfind('/') + 1);
      w.Send(std::stoi(status), body_);
    });
  }

  Peer MakeTestPeer() {
    return Peer(Client::Make({.base_url = "http://localhost", .unix_socket = dir_ / "api.sock"}), "not answered");
  }

  test::TempDir dir_;
  std::unique_ptr<fake::HttpServer> server_;
  std::string body_;
  core::Context ctx_ = core::Context::Background();
};

// Every answer goes through one judgement: the record on success, the
// ApiError with the operation's hints on a refusal, the peer's own hint when
// no usable answer came.
TEST_F(PeerTest, JudgesEveryAnswerOneWay) {
  struct Case {
    int status;
    std::string body;
    bool ok;
    std::string name_or_error;
    core::Hints hints;
  };
  const Case cases[] = {
      {200, R"({"name":"n"})", true, "n", {}},
      {204, "", true, "", {}},
      {404, R"({"statusCode":404,"message":"no such item"})", false, "404 no such item", {"check it"}},
      {500, "null", false, "Unknown error", {"check it"}},
      {302, "not read", false, "Unknown error", {"check it"}},
      {200, R"({"name":1})", false, "", {"not answered"}},
      {200, "", false, "", {"not answered"}},
      {503, "<html>", false, "", {"not answered"}},
      {400, "[1]", false, "json: cannot unmarshal array into ApiError", {"not answered"}},
  };
  const Peer peer = MakeTestPeer();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
    body_ = c.body;
    const Request request{.path = "/answer/" + std::to_string(c.status)};
    auto item = peer.Record<Item>(ctx_, request, {"check it"}, "Item", DecodeItem);
    ASSERT_EQ(item.ok(), c.ok) << item.error();
    if (c.ok) {
      EXPECT_EQ(item->Name, c.name_or_error);
      continue;
    }
    if (!c.name_or_error.empty()) {
      EXPECT_EQ(item.error(), c.name_or_error);
    }
    EXPECT_EQ(item.hints(), c.hints);
    // A call that reads no record judges a refusal alike.
    if (c.status >= 300) {
      EXPECT_EQ(peer.Call(ctx_, request, {"check it"}).hints(), c.hints);
    }
  }
}

TEST_F(PeerTest, TextKeepsTheBodyAndAnUnusableClientFailsEveryRequest) {
  body_ = "name: {{ x }}\n\xff";
  auto text = MakeTestPeer().Text(ctx_, {.path = "/answer/200"}, {"check it"});
  ASSERT_TRUE(text.ok()) << text.error();
  EXPECT_EQ(*text, body_);

  const Peer broken(Client::Make({.base_url = "ftp://nowhere"}), "not answered");
  const core::Status status = broken.Call(ctx_, {.path = "/answer/200"}, {"check it"});
  EXPECT_EQ(status.error(), "invalid base URL \"ftp://nowhere\"");
  EXPECT_EQ(status.hints(), core::Hints{"not answered"});
  EXPECT_EQ(server_->Requests().size(), 1u) << "only the first peer reached the server";
}

}  // namespace
}  // namespace net
