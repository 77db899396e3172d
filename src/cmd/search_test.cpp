/*
 * Exercises search and inspect against a fake flow platform held by the test world, checking both
 * the requests sent and the text printed. CatalogueTest wraps each command so that a test names
 * only a term or a typed identifier. SignIn logs in first through the real login command, then
 * wipes its printed lines and recorded requests so that later checks see only the command under
 * test. OutputSection cuts the printed text at the Output header, which lets a test compare the
 * whole result block exactly. A parameterised suite breaks the platform in several ways, and a
 * coloured subclass checks the styling codes.
 */
#include "cmd/search.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cmd/flows.h"
#include "cmd/login.h"
#include "config/config.h"
#include "console/print_error.h"
#include "platform/flow_id.h"
#include "support/flow_command_test.h"
#include "support/flow_world.h"
#include "support/screen.h"

namespace cmd {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

class CatalogueTest : public test::FlowCommandTest {
 protected:
  // The flag is handed on to FlowCommandTest; only ColouredCatalogueTest passes true, to check the
  // styling sequences.
  explicit CatalogueTest(bool color = false) : FlowCommandTest(color) {}

  core::Status Search(const std::string& term) {
    SearchOptions options{.Name = term};
    return search(runtime_, options);
  }
  core::Status Inspect(const std::string& typed, const core::Context& ctx = core::Context::Background()) {
    // The identifier is made long against whoever is signed in at call time, so a stored user id
    // "u1" turns "demo" into "u1@demo", as InspectWithAUserFetchesTheLongIdentifier expects.
    InspectOptions options{.Id = tembra::LongFlowId(typed, SignedInOwner(world_.store()))};
    // A runtime is built per call so that a test can pass a context with a deadline; Search uses
    // the fixture's fixed runtime_ instead.
    return inspect(RuntimeWith(ctx), options);
  }
  void SignIn(const std::string& name_space, const std::string& email, const std::string& password) {
    LoginOptions options{.Namespace = name_space, .Email = email, .Password = password};
    // An ASSERT inside a void helper only returns from the helper; the login's error output is
    // attached to help diagnose it.
    ASSERT_TRUE(login(runtime_, options).ok()) << screen_.err.str();
    // Clearing both here keeps the login's own lines and requests out of later expectations such
    // as "exactly one request".
    screen_.out.Clear();
    world_.platform().ClearRequests();
  }
  // Everything from the Output header on; empty when there is none.
  std::string OutputSection() const {
    const std::string out = screen_.out.str();
    // "Output 2/2" is the header of the second of the two tasks; when a step failed no such header
    // exists, and the helper returns "", which the failure tests compare against.
    const std::size_t at = out.find("Output 2/2\n");
    return at == std::string::npos ? "" : out.substr(at);
  }

  const Runtime runtime_ = RuntimeWith();
};

TEST_F(CatalogueTest, WithNothingConfiguredSearchesThePublicCatalogue) {
  const core::Status status = Search("demo");
  ASSERT_TRUE(status.ok()) << status.error();
  const auto sent = world_.platform().RequestsTo("GET", "/flows/");
  ASSERT_EQ(sent.size(), 1u);
  // In public mode the term goes as keyword, with empty name and tag filters, a page size of 25
  // and offset 0, and no TOKEN header is sent.
  EXPECT_EQ(sent[0].raw_query, "keyword=demo&name=&tag=&limit=25&offset=0");
  EXPECT_EQ(sent[0].Header("TOKEN"), std::nullopt);
  EXPECT_THAT(screen_.out.str(), HasSubstr("Connect 1/2\n"));
  EXPECT_THAT(screen_.out.str(), HasSubstr("- Search [OK]"));
  EXPECT_EQ(OutputSection(),
            "Output 2/2\n"
            "- Namespace tembra\n"
            "  Demo demo\n"
            "  A demo flow\n"
            "  Example [tembra compose demo demo.yaml]\n");
}

TEST_F(CatalogueTest, ASignInToTheDefaultNamespaceStillSearchesPublicFlows) {
  // A sign-in to the default namespace "tembra" still counts as public mode, so only "/flows/" is
  // asked.
  SignIn("tembra", World::kDefaultEmail, World::kDefaultPassword);
  ASSERT_TRUE(Search("web").ok());
  EXPECT_EQ(world_.platform().RequestsTo("GET", "/flows/").size(), 1u);
  EXPECT_THAT(world_.platform().RequestsTo("GET", "/_/flows/"), IsEmpty());
  // tembra@bob@web loses the namespace in front.
  EXPECT_EQ(OutputSection(),
            "Output 2/2\n"
            "- Namespace tembra\n"
            "  Web bob@web\n"
            "  A web server\n"
            "  Example [tembra compose bob@web bob@web.yaml]\n");
}

TEST_F(CatalogueTest, ASignInToAnotherNamespaceSearchesTheUsersOwnFlows) {
  SignIn(World::kNamespace, World::kEmail, World::kPassword);
  ASSERT_TRUE(Search("demo").ok());
  const auto sent = world_.platform().RequestsTo("GET", "/_/flows/");
  ASSERT_EQ(sent.size(), 1u);
  // Private mode sends the term as name instead of keyword, adds empty visibility and state
  // filters, and carries the stored token in TOKEN.
  EXPECT_EQ(sent[0].raw_query, "name=demo&tag=&visibility=&state=&limit=25&offset=0");
  EXPECT_EQ(sent[0].Header("TOKEN"), World::kToken);
  EXPECT_THAT(world_.platform().RequestsTo("GET", "/flows/"), IsEmpty());
  // u1@demo loses the user in front.
  EXPECT_EQ(OutputSection(),
            "Output 2/2\n"
            "- Namespace acme\n"
            "  My Demo demo\n"
            "  Ann's own demo\n"
            "  Example [tembra compose demo demo.yaml]\n");
}

TEST_F(CatalogueTest, ATokenStoredInTheClearIsSentUnchanged) {
  // The config is written directly rather than through login, so the token sits in the store as
  // plain text; the request must still carry it byte for byte.
  ASSERT_TRUE(world_.store()
                  .SetConfig({{config::kTembraNamespace, "acme"},
                              {config::kTembraUserId, "u1"},
                              {config::kTembraUserToken, World::kToken}})
                  .ok());
  ASSERT_TRUE(Search("demo").ok());
  const auto sent = world_.platform().RequestsTo("GET", "/_/flows/");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].Header("TOKEN"), World::kToken);
}

TEST_F(CatalogueTest, NoMatchShowsOneMessageLine) {
  ASSERT_TRUE(Search("nothing-like-it").ok());
  EXPECT_EQ(OutputSection(), "Output 2/2\n- Message No flows found\n");
}

TEST_F(CatalogueTest, ControlCharactersFromThePlatformNeverReachTheTerminal) {
  world_.platform().AddPublicFlow(fake::FlowPlatform::MakeFlow(
      {.id = "evil", .name = "Ev\x1b[2Jil", .description = "line\rover\x1b]52;c;eA==\x07", .template_text = ""}));
  ASSERT_TRUE(Search("evil").ok());
  // The expected text shows the escape sequences dropped and the carriage return turned into a
  // space, so the name prints as "Evil" and the description as "line over".
  EXPECT_THAT(OutputSection(), HasSubstr("  Evil evil\n  line over\n"));
}

// On a terminal that lays out bidirectional text, "invoice", a right-to-left
// override and "fdp.exe" reads "invoiceexe.pdf": the suggested command would
// not be the one it names.
TEST_F(CatalogueTest, BidirectionalControlsFromThePlatformAreShownNotObeyed) {
  world_.platform().AddPublicFlow(fake::FlowPlatform::MakeFlow({.id = "invoice\xe2\x80\xae"
                                                                      "fdp.exe",
                                                                .name = "Invoice\xe2\x81\xa7",
                                                                .description = "\xd8\x9cpaid\xe2\x80\x8f",
                                                                .template_text = ""}));
  ASSERT_TRUE(Search("invoice").ok());
  // Bidirectional marks stay visible as <U+...> text in every field, the compose example included,
  // so the command shown matches the identifier it names.
  EXPECT_EQ(OutputSection(),
            "Output 2/2\n"
            "- Namespace tembra\n"
            "  Invoice<U+2067> invoice<U+202E>fdp.exe\n"
            "  <U+061C>paid<U+200F>\n"
            "  Example [tembra compose invoice<U+202E>fdp.exe invoice<U+202E>fdp.exe.yaml]\n");
}

TEST_F(CatalogueTest, APlatformErrorIsPrintedWithoutItsControlSequences) {
  world_.platform().Handle("GET", "/flows/", [](const fake::HttpRequest&, fake::ResponseWriter& w) {
    // The platform's error message carries control sequences around its words; only the readable
    // words "down for now" may be printed.
    w.SendJson(500, {{"statusCode", 500}, {"message", "down\x1b]52;c;aGFja2Vk\x07 \x1b]0;owned\x1b\\for now\x07"}});
  });
  const core::Status status = Search("demo");
  ASSERT_FALSE(status.ok());
  console::PrintError(screen_.terminal, status);
  // The status carries its hint, so printing it through PrintError gives the two-line Error block
  // without any sequence.
  EXPECT_EQ(screen_.err.str(), "Error\n- 500 down for now\n- Please check the error message and try again\n");
}

TEST_F(CatalogueTest, ARefusedSearchFailsWithItsHintAndNoOutputSection) {
  world_.platform().Handle("GET", "/flows/", [](const fake::HttpRequest&, fake::ResponseWriter& w) {
    w.SendJson(500, {{"statusCode", 500}, {"message", "search is down"}});
  });
  const core::Status status = Search("demo");
  EXPECT_EQ(status.error(), "500 search is down");
  EXPECT_THAT(status.hints(), ElementsAre("Please check the error message and try again"));
  EXPECT_THAT(screen_.out.str(), HasSubstr("- Search [FAILED]"));
  // The failed Search step stops the run before the Output task, so no header is printed at all.
  EXPECT_EQ(OutputSection(), "");
}

TEST_F(CatalogueTest, InspectShowsEachVariableInDocumentOrder) {
  const core::Status status = Inspect("demo");
  ASSERT_TRUE(status.ok()) << status.error();
  // With no one signed in, the public path is asked with the short id; the variables appear in the
  // order the platform's document lists them, Port before Host, not sorted.
  EXPECT_EQ(world_.platform().RequestsTo("GET", "/flows/demo/").size(), 1u);
  EXPECT_THAT(screen_.out.str(), HasSubstr("- Inspect [OK]"));
  EXPECT_EQ(OutputSection(),
            "Output 2/2\n"
            "- Port Port to listen on\n"
            "  PORT=80\n"
            "- Host Host name\n"
            "  HOST=localhost\n");
}

TEST_F(CatalogueTest, InspectWithAUserFetchesTheLongIdentifier) {
  // Signed in to the default namespace: public mode, relative to the user.
  ASSERT_TRUE(world_.store().SetConfig({{config::kTembraUserId, "u1"}}).ok());
  const core::Status status = Inspect("demo");
  EXPECT_EQ(status.error(), "404 flow not found");
  EXPECT_THAT(status.hints(), ElementsAre("Please check the flow id and try again"));
  EXPECT_EQ(world_.platform().RequestsTo("GET", "/flows/u1@demo/").size(), 1u);
  EXPECT_EQ(OutputSection(), "");
}

TEST_F(CatalogueTest, InspectInPrivateModeReadsTheUsersOwnFlow) {
  SignIn(World::kNamespace, World::kEmail, World::kPassword);
  ASSERT_TRUE(Inspect("demo").ok());
  const auto sent = world_.platform().RequestsTo("GET", "/_/flows/u1@demo/");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].Header("TOKEN"), World::kToken);
  EXPECT_EQ(OutputSection(), "Output 2/2\n- Port Port to listen on\n  PORT=8080\n");
}

TEST_F(CatalogueTest, VariablesThatAreNotAnObjectShowNothing) {
  // Each value is stored as the text of the flow's variables field: an array, a string, a number,
  // empty text and broken JSON all leave the Output section as its bare header, without failing
  // inspect.
  for (const char* variables : {"[]", "\"PORT\"", "42", "", "{not json"}) {
    SCOPED_TRACE(variables);
    auto flow = fake::FlowPlatform::MakeFlow({.id = "odd", .name = "Odd"});
    flow["variables"] = variables;
    world_.platform().AddPublicFlow(flow);
    // Cleared each round so that OutputSection finds this round's header rather than an earlier
    // one.
    screen_.out.Clear();
    ASSERT_TRUE(Inspect("odd").ok());
    EXPECT_EQ(OutputSection(), "Output 2/2\n");
  }
}

TEST_F(CatalogueTest, AMissingMemberOfAVariableShowsAnEmptyText) {
  world_.platform().AddPublicFlow(fake::FlowPlatform::MakeFlow(
      {.id = "sparse", .name = "Sparse", .variables = {{"DEBUG", {{"value", true}}}, {"EMPTY", nullptr}}}));
  ASSERT_TRUE(Inspect("sparse").ok());
  // DEBUG has a value but no label or hint, and EMPTY is null; missing members print as empty
  // text, so each heading line is a dash and two spaces, and a boolean value prints as "true".
  EXPECT_EQ(OutputSection(), "Output 2/2\n-  \n  DEBUG=true\n-  \n  EMPTY=\n");
}

// What a platform that cannot be used does to inspect: each fails at its
// step with the connection hint and prints no Output section.
struct FaultCase {
  // The way the world's platform is broken for this case.
  test::FlowFault fault;
  /// Part of the error; "{platform}" stands for the platform's URL.
  std::string error_part;
};

// Lets gtest print a case readably in failure messages: the fault as a number, then the expected
// error part.
void PrintTo(const FaultCase& c, std::ostream* os) { *os << static_cast<int>(c.fault) << " " << c.error_part; }

class InspectFaultTest : public CatalogueTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(InspectFaultTest, FailsWithTheConnectionHint) {
  world_.Break(GetParam().fault);
  // The 500 ms deadline makes the slow platform fail with "context deadline exceeded" instead of
  // holding up the test.
  const core::Status status = Inspect("demo", core::Context::Background().WithTimeout(500ms));
  ASSERT_FALSE(status.ok());
  std::string part = GetParam().error_part;
  // The platform's URL is known only once the world runs, so the placeholder is replaced here; an
  // empty part matches any error text.
  if (part == "{platform}") part = world_.platform().url();
  EXPECT_THAT(status.error(), HasSubstr(part));
  EXPECT_THAT(status.hints(), ElementsAre("Please check the internet connection"));
  EXPECT_THAT(screen_.out.str(), HasSubstr("- Inspect [FAILED]"));
  EXPECT_THAT(screen_.out.str(), Not(HasSubstr("Output")));
}

// For the empty and huge bodies any error is accepted; only the hint, the failed step and the
// absent Output section are checked.
INSTANTIATE_TEST_SUITE_P(Faults, InspectFaultTest,
                         ::testing::Values(FaultCase{test::FlowFault::kDown, "{platform}"},
                                           FaultCase{test::FlowFault::kSlow, "context deadline exceeded"},
                                           FaultCase{test::FlowFault::kVariablesObject, "variables"},
                                           FaultCase{test::FlowFault::kEmptyBody, ""},
                                           FaultCase{test::FlowFault::kHugeBody, ""}));

class ColouredCatalogueTest : public CatalogueTest {
 protected:
  ColouredCatalogueTest() : CatalogueTest(true) {}
};

TEST_F(ColouredCatalogueTest, TheExampleIsBrightGreenAndTheHintGrey) {
  ASSERT_TRUE(Search("demo").ok());
  // 92 is the ANSI code for bright green and 90 for grey, each closed by the reset code 0.
  EXPECT_THAT(screen_.out.str(), HasSubstr("\x1b[92m[tembra compose demo demo.yaml]\x1b[0m"));
  ASSERT_TRUE(Inspect("demo").ok());
  EXPECT_THAT(screen_.out.str(), HasSubstr("\x1b[90mPort to listen on\x1b[0m"));
}

}  // namespace
}  // namespace cmd
