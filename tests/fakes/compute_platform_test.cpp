/*
 * Drives the fake compute platform through a real HTTP client, covering seeding from a data file,
 * the pointers given to new units, loading that adds nothing when the data is bad, and a simulated
 * outage and latency.
 */
#include "fakes/compute_platform.h"

#include <gtest/gtest.h>

#include <chrono>

#include "net/http_client.h"

namespace fake {
namespace {

using nlohmann::json;

class ComputePlatformTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The platform's URL already ends in /api, so the paths passed to Call start at /namespaces,
    // /users or /compute.
    auto client = net::Client::Make({.base_url = platform_.url()});
    ASSERT_TRUE(client.ok()) << client.error();
    client_ = std::make_unique<net::Client>(std::move(client).value());
  }

  core::Result<net::Response> Call(net::Method method, const std::string& path, const std::string& secret,
                                   const json& body = nullptr) {
    // Every call sends the given secret as X-SECRET-KEY, and a null body means no JSON is
    // attached.
    net::Request request{.method = method, .path = path, .headers = {{"X-SECRET-KEY", secret}}};
    if (!body.is_null()) request.SetJson(body);
    return client_->Do(core::Context::Background(), request);
  }

  ComputePlatform platform_;
  std::unique_ptr<net::Client> client_;
};

TEST_F(ComputePlatformTest, LoadsADataFileAndGivesEachUnitItsOwnPointer) {
  ASSERT_TRUE(platform_
                  .Load(R"({"namespaces": [{"pointer": "ns", "secret": "ns-s"}],
                            "users": [{"pointer": "u", "secret": "u-s"}],
                            "compute_types": [{"pointer": "t", "provider": "SELF", "cpu": 0, "memory": 0}],
                            "units": [{"pointer": "old", "status": "READY", "secret": "old-s"}]})")
                  .ok());
  auto types = Call(net::Method::kGet, "/namespaces/ns/compute/types/", "ns-s");
  ASSERT_TRUE(types.ok());
  EXPECT_EQ(json::parse(types->body)["list"][0]["pointer"], "t");
  EXPECT_EQ(Call(net::Method::kGet, "/compute/units/old/", "old-s")->status, 200);
  EXPECT_FALSE(json::parse(Call(net::Method::kGet, "/compute/units/old/", "old-s")->body).contains("secret"))
      << "a unit's secret is not part of its record";

  // The two pointers differ only in their last hex digits, aff and then b00, so each new unit
  // takes the previous pointer plus one.
  platform_.SetNextUnitPointer("7d9f3c2a-1b4e-4c8d-9a6f-0e1d2c3b4aff");
  std::vector<std::string> pointers;
  for (int i = 0; i < 2; ++i) {
    auto unit = Call(net::Method::kPost, "/users/u/compute/units/", "u-s", {{"type", "t"}, {"ip", "AUTO"}});
    ASSERT_TRUE(unit.ok());
    ASSERT_EQ(unit->status, 201) << unit->body;
    pointers.push_back(json::parse(unit->body)["pointer"]);
  }
  EXPECT_EQ(pointers,
            (std::vector<std::string>{"7d9f3c2a-1b4e-4c8d-9a6f-0e1d2c3b4aff", "7d9f3c2a-1b4e-4c8d-9a6f-0e1d2c3b4b00"}));
}

TEST_F(ComputePlatformTest, ABadDataFileAddsNothing) {
  // Each input is broken in a different way: it is not an object, it has a map where a list
  // belongs, an entry lacks its pointer, a key is unknown, or a unit is empty.
  for (const char* bad : {"[]", "{\"users\": {}}", R"({"users": [{"secret": "s"}]})", R"({"other": []})",
                          R"({"namespaces": [{"pointer": "ns", "secret": "s"}], "units": [{}]})"}) {
    EXPECT_FALSE(platform_.Load(bad).ok()) << bad;
  }
  // The last bad input held a valid namespace "ns" with secret "s", so this 401 shows that a
  // failed load keeps none of its entries.
  EXPECT_EQ(Call(net::Method::kGet, "/namespaces/ns/compute/types/", "s")->status, 401);
}

TEST_F(ComputePlatformTest, CanBeSlowOrDown) {
  platform_.AddNamespace("ns", "s");
  platform_.SetDown(true);
  // While the platform is down the request fails in transport, so the result itself is not ok
  // instead of carrying an error status.
  EXPECT_FALSE(Call(net::Method::kGet, "/namespaces/ns/compute/types/", "s").ok());
  platform_.SetDown(false);
  platform_.SetDelay(std::chrono::milliseconds(300));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Call(net::Method::kGet, "/namespaces/ns/compute/types/", "s")->status, 200);
  // The 300 ms delay is a lower bound on the round trip, so only the minimum is asserted.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
}

}  // namespace
}  // namespace fake
