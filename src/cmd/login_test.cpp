/*
 * Exercises login and logout against a fake flow platform and a temporary configuration through
 * the fixture. The tests cover what a sign-in stores and sends, and how refused, slow or malformed
 * replies and failed writes leave the configuration. They also check that the password and token
 * never reach the screen, and how the command handles its flags. The helpers build a LoginOptions
 * for each call and run login with a runtime on the given context.
 */
#include "cmd/login.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "cmd/root.h"
#include "config/config.h"
#include "core/build_config.h"
#include "secret/encryption.h"
#include "support/flow_command_test.h"
#include "support/flow_world.h"
#include "support/missing_crypto.h"
#include "support/screen.h"
#include "support/test_support.h"

namespace cmd {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

class LoginTest : public test::FlowCommandTest {
 protected:
  // Running login directly with a runtime bound to ctx lets a test pass a short timeout.
  core::Status Login(const std::string& name_space, const std::string& email, const std::string& password,
                     const core::Context& ctx = core::Context::Background()) {
    LoginOptions options{.Namespace = name_space, .Email = email, .Password = password};
    return login(RuntimeWith(ctx), options);
  }
  // These credentials are the ones the fake world accepts; the tests expect user u1 in namespace
  // "acme" from them.
  core::Status SignInAsAnn() { return Login(World::kNamespace, World::kEmail, World::kPassword); }
  core::Status Logout() { return logout(RuntimeWith(core::Context::Background())); }

  std::string Config(const char* key) { return world_.store().GetConfigAsString(key); }
  // Both output streams are joined, so a secret can be checked as absent from everything printed.
  std::string Shown() const { return screen_.out.str() + screen_.err.str(); }
};

TEST_F(LoginTest, StoresTheSignInWithTheTokenEncrypted) {
  const core::Status status = SignInAsAnn();
  ASSERT_TRUE(status.ok()) << status.error();

  EXPECT_EQ(Config(config::kTembraNamespace), "acme");
  EXPECT_EQ(Config(config::kTembraUserId), "u1");
  EXPECT_EQ(Config(config::kTembraUserEmail), "ann@example.com");
  const std::string stored = Config(config::kTembraUserToken);
  // The stored value differs from the raw token, yet decrypts to it with the build's secret key.
  EXPECT_NE(stored, World::kToken);
  auto token = secret::MakeEncryption(build::kSecretKey).Decrypt(stored);
  ASSERT_TRUE(token.ok()) << "the token is stored encrypted";
  EXPECT_EQ(*token, World::kToken);

  const std::string file = test::ReadFile(world_.ConfigFile());
  // The file holds quoted values such as the user id, and neither the raw token nor the password
  // appears anywhere in it.
  EXPECT_THAT(file, HasSubstr("tembra-user-id: \"u1\""));
  EXPECT_THAT(file, Not(HasSubstr(World::kToken)));
  EXPECT_THAT(file, Not(HasSubstr(World::kPassword)));

  // Exactly one login request is sent, and its JSON body carries the namespace, e-mail and
  // password as given.
  const auto sent = world_.platform().RequestsTo("POST", "/auth/login/");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(sent[0].body),
            (nlohmann::json{{"namespace", "acme"}, {"email", "ann@example.com"}, {"password", "Sesame-42"}}));

  const std::string out = screen_.out.str();
  // Task headings show their position out of two, and the Config step's success label includes the
  // configuration directory.
  EXPECT_THAT(out, HasSubstr("Connect 1/2\n"));
  EXPECT_THAT(out, HasSubstr("- Login [OK]"));
  EXPECT_THAT(out, HasSubstr("Finish 2/2\n"));
  EXPECT_THAT(out, HasSubstr("- Config (" + world_.ConfigDir() + ") [OK]"));
  EXPECT_THAT(Shown(), Not(HasSubstr(World::kPassword)));
  EXPECT_THAT(Shown(), Not(HasSubstr(World::kToken)));
}

TEST_F(LoginTest, TheDefaultNamespaceIsTembra) {
  // Leaving Namespace out uses the LoginOptions default "tembra", and the fake platform answers
  // with the user bob there.
  LoginOptions options{.Email = World::kDefaultEmail, .Password = World::kDefaultPassword};
  ASSERT_TRUE(login(RuntimeWith(core::Context::Background()), options).ok());
  EXPECT_EQ(Config(config::kTembraNamespace), "tembra");
  EXPECT_EQ(Config(config::kTembraUserId), "bob");
}

TEST_F(LoginTest, KeepsTheNamespaceAsGivenNotAsTheReplySpellsIt) {
  // This reply spells the namespace differently from the request, to show which of the two is
  // stored.
  world_.platform().Handle("POST", "/auth/login/", [](const fake::HttpRequest&, fake::ResponseWriter& w) {
    w.SendJson(200, {{"token", "tok-x"},
                     {"user", {{"id", "u9"}, {"email", "x@example.com"}, {"namespace", "ACME Corporation"}}}});
  });
  ASSERT_TRUE(Login("acme", "x@example.com", "pw").ok());
  EXPECT_EQ(Config(config::kTembraNamespace), "acme");
  EXPECT_EQ(Config(config::kTembraUserId), "u9");
  EXPECT_EQ(Config(config::kTembraUserEmail), "x@example.com");
  // DecryptOrPlain reads the stored token back, whether it was stored sealed or as plain text.
  EXPECT_EQ(*secret::StoredSecrets().DecryptOrPlain(Config(config::kTembraUserToken)), "tok-x");
}

TEST_F(LoginTest, AFailedLoginLeavesTheEarlierSignInInForce) {
  ASSERT_TRUE(SignInAsAnn().ok());
  const std::string before = test::ReadFile(world_.ConfigFile());
  const std::string stored_token = Config(config::kTembraUserToken);

  struct Case {
    std::string name;
    std::function<void(fake::FlowPlatform&)> arrange;
    std::string name_space, password;
    std::string error;
    std::string hint;
  };
  // Refusals answered by the platform get the credentials hint, while failures to reach the
  // platform or to read its reply get the connection hint.
  const std::string credentials = "Please check the namespace, email, and password";
  const std::string connection = "Please check the internet connection";
  // Cases with an empty error text check only the hint, because their error wording is not fixed
  // here.
  const std::vector<Case> cases = {
      {"wrong password", {}, "acme", "wrong", "401 invalid email or password", credentials},
      {"unknown namespace", {}, "nowhere", World::kPassword, "404 namespace not found", credentials},
      {"platform down", [](fake::FlowPlatform& p) { p.SetDown(true); }, "acme", World::kPassword, "", connection},
      {"empty 200 body",
       [](fake::FlowPlatform& p) {
         p.Handle("POST", "/auth/login/", [](const fake::HttpRequest&, fake::ResponseWriter& w) { w.Send(200, ""); });
       },
       "acme", World::kPassword, "", connection},
      {"user that is not an object",
       [](fake::FlowPlatform& p) {
         p.Handle("POST", "/auth/login/", [](const fake::HttpRequest&, fake::ResponseWriter& w) {
           w.SendJson(200, {{"token", "t"}, {"user", "u1"}});
         });
       },
       "acme", World::kPassword, "", connection},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The loop never resets the platform, so each arrangement stays in effect for the cases after
    // it. Those later cases expect the connection hint either way.
    if (c.arrange) c.arrange(world_.platform());
    // Clearing the output lets the Finish check see only this run.
    screen_.out.Clear();
    const core::Status status = Login(c.name_space, World::kEmail, c.password);
    ASSERT_FALSE(status.ok());
    if (!c.error.empty()) {
      EXPECT_EQ(status.error(), c.error);
    }
    EXPECT_THAT(status.hints(), ElementsAre(c.hint));
    // The configuration file is compared byte for byte with its state after the first sign-in.
    EXPECT_EQ(test::ReadFile(world_.ConfigFile()), before);
    EXPECT_EQ(Config(config::kTembraUserToken), stored_token);
    EXPECT_THAT(screen_.out.str(), Not(HasSubstr("Finish 2/2"))) << "the run ends after the Login step";
  }
}

TEST_F(LoginTest, APlatformTooSlowForTheContextFailsWithTheConnectionHint) {
  ASSERT_TRUE(SignInAsAnn().ok());
  const std::string before = test::ReadFile(world_.ConfigFile());
  // The 30s delay outlasts the 300ms deadline, so the context ends the request and its deadline
  // error becomes the status.
  world_.platform().SetDelay(30s);
  const core::Context ctx = core::Context::Background().WithTimeout(300ms);
  const core::Status slow = Login("acme", World::kEmail, "other", ctx);
  EXPECT_EQ(slow.error(), core::Context::kDeadlineExceeded);
  EXPECT_THAT(slow.hints(), ElementsAre("Please check the internet connection"));
  EXPECT_EQ(test::ReadFile(world_.ConfigFile()), before);
}

TEST_F(LoginTest, APasswordThePlatformRepeatsIsHiddenInTheError) {
  // This handler echoes the sent password in its message, to check that it is masked.
  world_.platform().Handle("POST", "/auth/login/", [](const fake::HttpRequest& r, fake::ResponseWriter& w) {
    const auto body = nlohmann::json::parse(r.body);
    w.SendJson(401, {{"statusCode", 401}, {"message", "bad password " + body["password"].get<std::string>()}});
  });
  const core::Status status = Login("acme", World::kEmail, "hunter2");
  EXPECT_EQ(status.error(), "401 bad password ***");
  EXPECT_THAT(Shown(), Not(HasSubstr("hunter2")));
}

TEST_F(LoginTest, AFailedConfigurationWriteFailsWithoutHints) {
  // The configuration directory gives way to a file: no write can succeed.
  std::filesystem::remove_all(world_.ConfigDir());
  // A plain file now stands where the configuration directory was.
  test::WriteFile(world_.ConfigDir(), "");
  // Both login and logout run against the broken directory. Each error names the directory,
  // carries no hints, and the Config step is shown as failed.
  for (bool sign_out : {false, true}) {
    SCOPED_TRACE(sign_out ? "logout" : "login");
    const core::Status status = sign_out ? Logout() : SignInAsAnn();
    ASSERT_FALSE(status.ok());
    EXPECT_THAT(status.error(), HasSubstr(world_.ConfigDir()));
    EXPECT_THAT(status.hints(), IsEmpty());
    EXPECT_THAT(screen_.out.str(), HasSubstr("- Config [FAILED]"));
  }
}

// The token cannot be sealed without libcrypto: the sign-in fails with the
// loader's error and its hint to install the library, and nothing is stored.
TEST_F(LoginTest, WithoutLibcryptoTheSignInFailsWithTheInstallHint) {
  // The secrets are replaced with ones whose libcrypto loader fails.
  world_.world().secrets = secret::StoredSecrets(test::MissingCrypto);
  const core::Status status = SignInAsAnn();
  ASSERT_FALSE(status.ok());
  const auto missing = test::MissingCrypto();
  EXPECT_EQ(status.error(), missing.error());
  EXPECT_EQ(status.hints(), missing.hints());
  EXPECT_THAT(status.hints(), ElementsAre(HasSubstr("libssl3")));
  // The configuration is still fresh, so its token key reads empty.
  EXPECT_EQ(Config(config::kTembraUserToken), "");
  EXPECT_THAT(screen_.out.str(), HasSubstr("- Config [FAILED]"));
}

TEST_F(LoginTest, LogoutClearsTheFourKeysWithoutTheNetwork) {
  ASSERT_TRUE(SignInAsAnn().ok());
  // With the platform down and the request log cleared, the logout must still succeed and send
  // nothing.
  world_.platform().SetDown(true);
  world_.platform().ClearRequests();
  screen_.out.Clear();

  const core::Status status = Logout();
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_THAT(world_.platform().Requests(), IsEmpty()) << "nothing is sent";
  const std::string file = test::ReadFile(world_.ConfigFile());
  for (const char* key : {"tembra-namespace", "tembra-user-id", "tembra-user-email", "tembra-user-token"}) {
    // Each key is written as an empty quoted string followed by a newline.
    EXPECT_THAT(file, HasSubstr(std::string(key) + ": \"\"\n")) << key;
    EXPECT_EQ(Config(key), "");
  }
  const std::string out = screen_.out.str();
  EXPECT_THAT(out, HasSubstr("Connect 1/2\n"));
  EXPECT_THAT(out, HasSubstr("- Logout [OK]"));
  EXPECT_THAT(out, HasSubstr("Finish 2/2\n"));
  EXPECT_THAT(out, HasSubstr("- Config [OK]"));

  // Signed out already: the same again.
  ASSERT_TRUE(Logout().ok());
}

TEST_F(LoginTest, TheCommandBlanksThePasswordInTheProcessArguments) {
  // ProcessArgv stands in for the process's own argument list, so the test can see the blanking.
  const test::ProcessArgv argv({"login", "-n", "acme", "-e", World::kEmail, "--password=Sesame-42"});
  EXPECT_EQ(Execute(argv.Args(), core::Context::Background(), screen_.terminal, world_.world()), 0)
      << screen_.err.str();
  // The password is replaced by one x per character: "Sesame-42" has nine characters, so nine x's
  // appear.
  EXPECT_THAT(argv.Now(), ElementsAre("login", "-n", "acme", "-e", "ann@example.com", "--password=xxxxxxxxx"));
  EXPECT_EQ(Config(config::kTembraUserId), "u1") << "the password was read before it was blanked";
}

TEST_F(LoginTest, ThePasswordAloneFailsBeforeAnyTask) {
  // Flag validation runs before any task. The exit code is 1, the error names the missing flag,
  // nothing is printed on standard output and no request is sent.
  EXPECT_EQ(Execute({"login", "-p", "x"}, core::Context::Background(), screen_.terminal, world_.world()), 1);
  EXPECT_EQ(screen_.err.str(), "Error\n- Required flag(s) \"email\" not set\n");
  EXPECT_EQ(screen_.out.str(), "");
  EXPECT_THAT(world_.platform().Requests(), IsEmpty());
}

}  // namespace
}  // namespace cmd
