/*
 * Tests how a Peer and the ReplyRules judges turn an HTTP answer into a result, an error text and
 * hints. PeerTest runs a fake HTTP server on a Unix socket inside a temporary directory. Each test
 * registers one route that picks a canned Answer by the number in its path. It then builds a Peer
 * whose client dials that socket and whose own hint is "not answered". The ReplyRules test needs
 * no server: it feeds StreamResult values and handshake outcomes straight to JudgeStreamHead and
 * JudgeHandshake.
 */
#include "net/reply.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakes/http_server.h"
#include "support/test_support.h"

namespace net {
namespace {

using fake::HttpRequest;
using fake::ResponseWriter;

struct Item {
  std::string Name;
};

// Reads the "name" member into Item::Name. A member of another type, as in the case {"name":1},
// makes Record fail with the peer's own hint instead of the operation's.
void DecodeItem(Decoder& d, Item& item) { d.Text("name", item.Name); }

struct Answer {
  int status;
  std::string body;
};

class PeerTest : public ::testing::Test {
 protected:
  // The socket path must match the one MakeTestPeer dials. dir_ is declared before server_, so the
  // directory exists before SetUp runs and is removed only after the server is destroyed.
  void SetUp() override { server_ = fake::HttpServer::ListenUnix(dir_ / "api.sock"); }

  // GET /answer/<i> is answered with answers[i].
  void Serve(std::vector<Answer> answers) {
    // The answers are captured by value. The path's number indexes them with at(), so "/answer/3"
    // serves answers[3], and a number past the end throws instead of reading out of bounds.
    server_->Handle("GET", "/answer/([0-9]+)", [answers](const HttpRequest& request, ResponseWriter& w) {
      const Answer& answer = answers.at(std::stoul(request.params.at(0)));
      w.Send(answer.status, answer.body);
    });
  }

  Peer MakeTestPeer() {
    // The second argument is the peer's own hint, which the cases expect whenever no usable answer
    // came back.
    return Peer(Client::Make({.base_url = "http://localhost", .unix_socket = dir_ / "api.sock"}), "not answered");
  }

  test::TempDir dir_;
  std::unique_ptr<fake::HttpServer> server_;
  core::Context ctx_ = core::Context::Background();
};

// Every answer goes through one judgement: the record on success, the
// ApiError with the operation's hints on a refusal, the peer's own hint when
// no usable answer came.
TEST_F(PeerTest, JudgesEveryAnswerOneWay) {
  // name_or_error holds the decoded name when ok is true and the expected error text otherwise.
  // When it is empty on failure, the error text is not compared, only the hints.
  struct Case {
    Answer answer;
    bool ok;
    std::string name_or_error;
    core::Hints hints;
  };
  // A 404 with an error body becomes "404 no such item" with the operation's hint. A 500 with
  // "null" and a 302 become "Unknown error". A 200 with an empty body fails while a 204 with one
  // succeeds. An HTML 503 and an undecodable 200 fall back to "not answered".
  const std::vector<Case> cases = {
      {{200, R"({"name":"n"})"}, true, "n", {}},
      {{204, ""}, true, "", {}},
      {{404, R"({"statusCode":404,"message":"no such item"})"}, false, "404 no such item", {"check it"}},
      {{500, "null"}, false, "Unknown error", {"check it"}},
      {{302, "not read"}, false, "Unknown error", {"check it"}},
      {{200, R"({"name":1})"}, false, "", {"not answered"}},
      {{200, ""}, false, "", {"not answered"}},
      {{503, "<html>"}, false, "", {"not answered"}},
      {{400, "[1]"}, false, "json: cannot unmarshal array into ApiError", {"not answered"}},
  };
  std::vector<Answer> answers;
  // All answers are registered before the peer exists, so request i always reaches answers[i].
  for (const Case& c : cases) answers.push_back(c.answer);
  Serve(answers);
  const Peer peer = MakeTestPeer();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(std::to_string(c.answer.status) + " " + c.answer.body);
    const Request request{.path = "/answer/" + std::to_string(i)};
    auto item = peer.Record<Item>(ctx_, request, {"check it"}, "Item", DecodeItem);
    // ASSERT stops at the first case whose success flag differs and prints the error that came
    // back.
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
    if (c.answer.status >= 300) {
      // Only the hints of Call are compared. The 2xx cases are left out, because their failures
      // arise from reading the record.
      EXPECT_EQ(peer.Call(ctx_, request, {"check it"}).hints(), c.hints);
    }
  }
}

TEST_F(PeerTest, TextKeepsTheBodyAndAnUnusableClientFailsEveryRequest) {
  // Template braces, a line feed and a raw trailing byte must all come back unchanged from Text.
  const std::string flow = "name: {{ x }}\n\xff";
  Serve({{200, flow}});
  auto text = MakeTestPeer().Text(ctx_, {.path = "/answer/0"}, {"check it"});
  ASSERT_TRUE(text.ok()) << text.error();
  EXPECT_EQ(*text, flow);

  const Peer broken(Client::Make({.base_url = "ftp://nowhere"}), "not answered");
  const core::Status status = broken.Call(ctx_, {.path = "/answer/0"}, {"check it"});
  EXPECT_EQ(status.error(), "invalid base URL \"ftp://nowhere\"");
  EXPECT_EQ(status.hints(), core::Hints{"not answered"});
  // One request in the log is the Text call above, which shows that the broken peer never dialled.
  EXPECT_EQ(server_->Requests().size(), 1u) << "only the first peer reached the server";
}

// Streams and socket handshakes are judged by the same rules, with the
// peer's own wording of a refusal and the hints of each kind of failure.
TEST(ReplyRulesTest, StreamsAndHandshakesFollowTheSameRules) {
  // Each hint list is one letter, so the expected hints show which rule applied. The refusal
  // callback words the body and fails on "unreadable", so a refusal that cannot be read counts as
  // unanswered.
  const ReplyRules rules{.unanswered = {"u"},
                         .refused = {"r"},
                         .unauthorized = {"a"},
                         .refusal = [](const Response& answer) -> core::Result<std::string> {
                           if (answer.body == "unreadable") return core::Failure{"unreadable refusal", {}};
                           return "refused: " + answer.body;
                         }};
  struct Case {
    const char* name;
    StreamResult result;
    bool ok;
    std::string error;
    core::Hints hints;
  };
  // A 2xx head with a transport error still passes. A refusal cut short reports the transport
  // error with "u". A 401 gets "a" after "r".
  const std::vector<Case> cases = {
      {"no answer", {{}, core::Fail("timed out")}, false, "timed out", {"u"}},
      {"2xx", {{.status = 200}, {}}, true, "", {}},
      {"2xx cut short is the caller's", {{.status = 200}, core::Fail("reset")}, true, "", {}},
      {"refusal", {{.status = 404, .body = "gone"}, {}}, false, "refused: gone", {"r"}},
      {"401", {{.status = 401, .body = "who"}, {}}, false, "refused: who", {"r", "a"}},
      {"refusal cut short", {{.status = 500, .body = "par"}, core::Fail("reset")}, false, "reset", {"u"}},
      {"unreadable refusal", {{.status = 500, .body = "unreadable"}, {}}, false, "unreadable refusal", {"u"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const core::Status status = JudgeStreamHead(c.result, rules);
    ASSERT_EQ(status.ok(), c.ok) << status.error();
    EXPECT_EQ(status.error(), c.error);
    EXPECT_EQ(status.hints(), c.hints);
  }

  struct Handshake {
    core::Status dialed;
    long http_status;
    core::Hints hints;
  };
  // Status 0 on a failed dial means no answer came, which gives hint "u". 403 is a refusal ("r"),
  // and 401 adds "a". The first case is a successful dial, with no hints.
  for (const Handshake& h : std::vector<Handshake>{{{}, 0, {}},
                                                   {core::Fail("connection refused"), 0, {"u"}},
                                                   {core::Fail("bad handshake"), 403, {"r"}},
                                                   {core::Fail("bad handshake"), 401, {"r", "a"}}}) {
    SCOPED_TRACE(h.http_status);
    const core::Status status = JudgeHandshake(h.dialed, h.http_status, rules);
    EXPECT_EQ(status.ok(), h.dialed.ok());
    EXPECT_EQ(status.error(), h.dialed.error()) << "the dialer's error is kept";
    EXPECT_EQ(status.hints(), h.hints);
  }
}

}  // namespace
}  // namespace net
