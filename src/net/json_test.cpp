#include "net/json.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "net/api_error.h"

namespace net {
namespace {

TEST(NetJsonTest, GettersReadMissingNullAndOtherTypesAsDefaults) {
  auto doc = ParseJson(R"({"s":"text","n":null,"i":-7,"u":18446744073709551615,"f":1.5,"b":true,
                           "a":[1],"o":{"k":1}})");
  ASSERT_TRUE(doc.ok()) << doc.error();
  EXPECT_EQ(GetString(*doc, "s"), "text");
  EXPECT_EQ(GetString(*doc, "n", "dflt"), "dflt");
  EXPECT_EQ(GetString(*doc, "i"), "");
  EXPECT_EQ(GetString(*doc, "missing"), "");
  EXPECT_EQ(GetInt(*doc, "i"), -7);
  EXPECT_EQ(GetInt(*doc, "u", 3), 3) << "out of range";
  EXPECT_EQ(GetInt(*doc, "f"), 0);
  EXPECT_EQ(GetInt(*doc, "s"), 0);
  EXPECT_TRUE(GetBool(*doc, "b"));
  EXPECT_FALSE(GetBool(*doc, "n"));
  EXPECT_EQ(GetArray(*doc, "a").size(), 1u);
  EXPECT_TRUE(GetArray(*doc, "n").is_array());
  EXPECT_TRUE(GetArray(*doc, "o").empty());
  EXPECT_EQ(GetObject(*doc, "o").size(), 1u);
  EXPECT_TRUE(GetObject(*doc, "a").is_object());
  EXPECT_EQ(Member(*doc, "n"), nullptr);
  EXPECT_EQ(Member(nlohmann::json::array(), "s"), nullptr);
  EXPECT_EQ(GetString(nlohmann::json("not an object"), "s"), "");
}

TEST(NetJsonTest, ParseAndDumpNeverThrow) {
  for (const char* bad : {"", "{", "{} {}", "{\"a\":}", "nul"}) {
    EXPECT_FALSE(ParseJson(bad).ok()) << bad;
  }
  EXPECT_TRUE(ParseJson(" {\"a\":1}\r\n").ok());
  EXPECT_EQ(DumpJson(nlohmann::json{{"k",
                                     "a\xff"
                                     "b"}}),
            "{\"k\":\"a\xef\xbf\xbd"
            "b\"}");
}

TEST(NetApiErrorTest, TextFollowsCodeMessageAndStatusMessage) {
  struct Case {
    const char* body;
    const char* text;
  };
  for (const Case& c : {
           Case{R"({"statusCode":401,"statusMessage":"Unauthorized","message":"invalid token"})", "401 invalid token"},
           Case{R"({"statusCode":0,"message":"","statusMessage":"Not Found"})", "Not Found"},
           Case{R"({})", "Unknown error"},
           Case{R"({"statusCode":null,"message":null,"statusMessage":null})", "Unknown error"},
           Case{R"({"statusCode":-3,"message":"100% done"})", "100% done"},
           Case{R"({"statusCode":"500","message":"m"})", "m"},
           Case{R"({"statusCode":500})", "500 Unknown error"},
       }) {
    auto error = ApiError::Parse(c.body);
    ASSERT_TRUE(error.has_value()) << c.body;
    EXPECT_EQ(error->Text(), c.text) << c.body;
  }
  EXPECT_FALSE(ApiError::Parse("<html>").has_value());
  EXPECT_FALSE(ApiError::Parse("[1]").has_value());
  core::Status status = ApiError{404, "", "gone"}.Error({"Please try again"});
  EXPECT_EQ(status.error(), "404 gone");
  EXPECT_EQ(status.hints(), core::Hints{"Please try again"});
}

}  // namespace
}  // namespace net
