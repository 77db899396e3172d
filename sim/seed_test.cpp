/*
 * Tests the seed reader against the built-in seed and against bad documents. The main test signs
 * in as the seeded user and collects the public flows plus that user's private flows. It composes
 * each flow with its default variables through the fake flow platform. Each result must be a
 * project the fake engine accepts, named after its flow, whose first container carries
 * TMB_PROXY_EXPOSE. Further tests pin the exact error texts and the escaping of the identity's
 * configuration lines.
 */
#include "seed.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fakes/engine.h"
#include "net/http_client.h"

namespace sim {
namespace {

using Json = nlohmann::ordered_json;

// What `compose` sends for a flow when the user names no values: every
// declared variable with its default as text, and PROJECT_NAME as the
// flow's name unless the flow declares it.
Json DefaultVariables(const Json& flow) {
  // A flow keeps its variables as JSON text inside a string, so it is parsed without exceptions;
  // text that is not an object contributes no variables, only PROJECT_NAME.
  Json values = Json::object();
  const Json declared = Json::parse(flow.value("variables", std::string()), nullptr, false);
  if (declared.is_object()) {
    for (const auto& [name, variable] : declared.items()) {
      // A string value is used as is; a null or missing value becomes ""; any other value becomes
      // its JSON text, so 5 gives "5" and true gives "true".
      const Json value = variable.value("value", Json());
      values[name] = value.is_string() ? value.get<std::string>() : value.is_null() ? "" : value.dump();
    }
  }
  if (!values.contains("PROJECT_NAME")) values["PROJECT_NAME"] = flow.value("name", "");
  return values;
}

TEST(SeedTest, EveryFlowOfTheBuiltInSeedComposesIntoAProjectTheEngineTakes) {
  auto seed = ParseSeed(DefaultSeed());
  ASSERT_TRUE(seed.ok()) << seed.error();
  fake::FlowPlatform flows;
  fake::ComputePlatform compute;
  ASSERT_TRUE(LoadSeed(*seed, flows, compute).ok());
  EXPECT_FALSE(seed->identity.namespace_pointer.empty());
  EXPECT_FALSE(seed->identity.namespace_secret.empty());
  EXPECT_FALSE(seed->identity.user_pointer.empty());
  EXPECT_FALSE(seed->identity.user_secret.empty());

  auto client = net::Client::Make({.base_url = flows.url()});
  ASSERT_TRUE(client.ok());
  // Fails the check unless the request succeeds with status 200. It returns the parsed body, or a
  // null Json when the request itself failed, so later indexing does not crash.
  auto get = [&](const std::string& path, net::Fields headers = {}) {
    auto response = client->Do(core::Context::Background(),
                               {.path = path, .query = {{"limit", "0"}}, .headers = std::move(headers)});
    EXPECT_TRUE(response.ok() && response->status == 200) << path;
    return response.ok() ? Json::parse(response->body, nullptr, false) : Json();
  };
  // The seeded user signs in and finds a private flow of their own.
  const Json seeded = Json::parse(seed->flow_platform);
  // The first user of the flow platform's seed is the account whose namespace, email and password
  // are sent to /auth/login/.
  const Json& user = seeded["users"][0];
  net::Request login{.method = net::Method::kPost, .path = "/auth/login/"};
  login.SetJson(
      nlohmann::json{{"namespace", user["namespace"]}, {"email", user["email"]}, {"password", user["password"]}});
  auto signed_in = client->Do(core::Context::Background(), login);
  ASSERT_TRUE(signed_in.ok());
  ASSERT_EQ(signed_in->status, 200) << signed_in->body;
  // The token from the login response is sent as the TOKEN header to the private listing
  // /_/flows/.
  const std::string token = Json::parse(signed_in->body)["token"];

  const Json public_page = get("/flows/");
  const Json private_page = get("/_/flows/", {{"TOKEN", token}});
  // Public flows come first and private flows after them, so all.back() is the last private flow
  // whenever the listing holds one.
  std::vector<Json> all(public_page["list"].begin(), public_page["list"].end());
  const std::size_t publics = all.size();
  all.insert(all.end(), private_page["list"].begin(), private_page["list"].end());
  EXPECT_GE(publics, 3u);
  ASSERT_GE(all.size(), publics + 1) << "a private flow";
  // At least two entries are needed because PROJECT_NAME is always added, so the flow must declare
  // at least one variable of its own.
  EXPECT_GE(DefaultVariables(all.back()).size(), 2u) << "the private flow has variables of its own";

  // The same port arguments Simulator::Build uses for its engine.
  auto engine = fake::Engine::Start({.api_port = -1, .proxy_port = -1});
  for (const auto& flow : all) {
    net::Request compose{.method = net::Method::kPost, .path = "/compose/"};
    // DefaultVariables builds an ordered_json, so it is dumped and parsed again as a plain
    // nlohmann::json for the request body.
    compose.SetJson(nlohmann::json{{"template", flow["template"]},
                                   {"variables", nlohmann::json::parse(DefaultVariables(flow).dump())}});
    auto composed = client->Do(core::Context::Background(), compose);
    ASSERT_TRUE(composed.ok());
    ASSERT_EQ(composed->status, 200) << composed->body;
    EXPECT_EQ(composed->body.find("${"), std::string::npos) << "every variable is filled\n" << composed->body;

    auto project = engine->AddProject(composed->body);
    // AddProject returns a variant whose index 0 holds the created Project; any other index holds
    // the error text, which is printed here.
    ASSERT_EQ(project.index(), 0u) << flow["id"] << ": " << std::get<std::string>(project);
    const auto& created = std::get<fake::Engine::Project>(project);
    EXPECT_EQ(created.name, flow["name"]) << "the project is named after the flow";
    // `session <project>` picks the project's first running container: it
    // must let sessions in.
    const auto first = engine->GetContainer(created.containers.at(0));
    ASSERT_TRUE(first.has_value());
    const bool exposed = std::any_of(first->environment.begin(), first->environment.end(),
                                     [](const auto& entry) { return entry.first == "TMB_PROXY_EXPOSE"; });
    EXPECT_TRUE(exposed) << flow["id"];
  }
}

TEST(SeedTest, ABadSeedIsRefusedWithWhatIsWrong) {
  // Each case pairs a document with the exact message ParseSeed must return for it.
  const struct {
    const char* document;
    const char* error;
  } kCases[] = {
      {"", "seed: not valid JSON"},
      {"[]", "seed: not a JSON object"},
      {R"({"flows": {}})", "seed: unknown member \"flows\""},
      {R"({"flow_platform": []})", "seed: \"flow_platform\" is not an object"},
  };
  for (const auto& c : kCases) {
    auto seed = ParseSeed(c.document);
    ASSERT_FALSE(seed.ok()) << c.document;
    EXPECT_EQ(seed.error(), c.error);
  }
  // A seed that reads but does not load: the platform says why.
  auto seed = ParseSeed(R"({"compute_platform": {"users": [{"secret": "s"}]}})");
  // ParseSeed checks only the seed's shape, so a user without a pointer passes here and is refused
  // only by the platform's Load.
  ASSERT_TRUE(seed.ok());
  fake::FlowPlatform flows;
  fake::ComputePlatform compute;
  const core::Status loaded = LoadSeed(*seed, flows, compute);
  EXPECT_NE(loaded.error().find("needs a text \"pointer\""), std::string::npos) << loaded.error();
}

TEST(SeedTest, TheIdentityIsWrittenAsConfigurationLines) {
  // Worked example of the escaping: a"b is written as "a\"b" and c\d as "c\\d", each value in
  // double quotes.
  EXPECT_EQ(IdentityConfigLines(
                {.namespace_pointer = "ns", .namespace_secret = "a\"b", .user_pointer = "u", .user_secret = "c\\d"}),
            "korvan-namespace-pointer: \"ns\"\nkorvan-namespace-secret: \"a\\\"b\"\n"
            "korvan-user-pointer: \"u\"\nkorvan-user-secret: \"c\\\\d\"\n");
  // A seed with no members parses, and its identity stays empty.
  auto seed = ParseSeed("{}");
  ASSERT_TRUE(seed.ok());
  EXPECT_EQ(seed->identity.user_pointer, "");
}

}  // namespace
}  // namespace sim
