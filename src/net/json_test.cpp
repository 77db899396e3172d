/*
 * Checks the JSON helpers. The value parser, the event parser and the scanner must all refuse
 * nesting past kMaxJsonDepth with the same reason. ParseJson must build, and DumpJson write, what
 * nlohmann-json itself does. The getters must fall back to defaults on missing, null or mistyped
 * members, and parsing and dumping must fail by status. ApiError must turn an error body into its
 * text. Counter is a SAX handler that counts openings and can stop the parse at a chosen one.
 */
#include "net/json.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "net/api_error.h"
#include "net/json_scan.h"
#include "support/test_support.h"

namespace net {
namespace {

// Counts what the parser reports.
class Counter final : public nlohmann::json_sax<nlohmann::json> {
 public:
  // Counts start_object and start_array calls together, so the test can tell how many levels were
  // reported before a refusal.
  int opened = 0;
  // The count starts at 1, so -1 never matches and by default the handler never stops.
  int stop_at = -1;  // start_object or start_array number this returns false at

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  // Returning false asks the parser to stop. For example, with stop_at 2, the second '[' of
  // "[[1]]" stops it.
  bool start_object(std::size_t) override { return ++opened != stop_at; }
  bool key(string_t&) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return ++opened != stop_at; }
  bool end_array() override { return true; }
  // Returning false makes a syntax error end the parse.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
};

// Every reader of outside JSON (the value, its events, the scanner) takes
// nesting up to the limit and refuses anything deeper as it refuses text that
// is not JSON. Brackets inside texts do not count, and the depth is that of
// the arrays and objects open at once, not of all of them.
TEST(NetJsonTest, EveryReaderRefusesNestingBeyondTheLimit) {
  // One level below the limit, so two of these side by side in an outer array reach exactly the
  // limit. This shows that depth counts what is open at once, not all levels.
  const std::string sibling = test::NestedJson(kMaxJsonDepth - 1);
  const struct {
    std::string name;
    std::string text;
    bool ok;
  } cases[] = {
      {"at the limit", test::NestedJson(kMaxJsonDepth), true},
      {"one level more", test::NestedJson(kMaxJsonDepth + 1), false},
      {"a million levels", test::NestedJson(1'000'000), false},
      {"a million levels, unclosed", std::string(1'000'000, '['), false},
      {"brackets in a text", "[\"" + std::string(100'000, '[') + "\"]", true},
      {"two at the limit side by side", "[" + sibling + "," + sibling + "]", true},
      {"at the limit, with white space", " \r\n" + test::NestedJson(kMaxJsonDepth - 1, " [ ] ") + "\t", true},
      {"one level more, with white space", " " + test::NestedJson(kMaxJsonDepth, " [ ] "), false},
      {"at the limit around an empty object", test::NestedJson(kMaxJsonDepth - 1, "{}"), true},
  };
  for (const auto& c : cases) {
    const auto value = ParseJson(c.text);
    EXPECT_EQ(value.ok(), c.ok) << c.name << ": " << value.error();
    Counter counter;
    const core::Status events = ParseJsonEvents(c.text, counter);
    EXPECT_EQ(events.ok(), c.ok) << c.name;
    JsonEvents ignored;
    const core::Status scanned = ScanJson(c.text, ignored);
    EXPECT_EQ(scanned.ok(), c.ok) << c.name;
    if (c.ok) {
      // Built whole, and walked (dumped, copied, compared) without harm.
      EXPECT_EQ(*value, nlohmann::json::parse(c.text)) << c.name;
      const nlohmann::json copy = *value;
      EXPECT_EQ(DumpJson(copy), nlohmann::json::parse(c.text).dump()) << c.name;
      continue;
    }
    // Both parsers fail with the same text naming the depth reason, while the scanner's message
    // need only contain the reason.
    EXPECT_EQ(value.error(), std::string("invalid JSON: ") + kJsonTooDeep) << c.name;
    EXPECT_EQ(events.error(), value.error()) << c.name;
    EXPECT_NE(scanned.error().find(kJsonTooDeep), std::string::npos) << c.name << ": " << scanned.error();
    // The handler sees exactly kMaxJsonDepth openings, because the reader refuses the next one
    // instead of reporting it. This holds even for a million unclosed brackets.
    EXPECT_EQ(counter.opened, static_cast<int>(kMaxJsonDepth)) << c.name << ": nothing is reported past the limit";
  }
  // The reason names the limit's number.
  EXPECT_NE(std::string(kJsonTooDeep).find(std::to_string(kMaxJsonDepth)), std::string::npos);

  Counter stopping;
  stopping.stop_at = 2;
  const core::Status stopped = ParseJsonEvents("[[1]]", stopping);
  EXPECT_FALSE(stopped.ok());
  // A handler that returns false yields this fixed text, distinct from the too-deep reason.
  EXPECT_EQ(stopped.error(), "the JSON reader stopped");
}

// ParseJson builds exactly the value nlohmann-json's own parser builds.
TEST(NetJsonTest, ParseBuildsTheValueAFullParserBuilds) {
  // The texts cover an escape, a negative exponent, 2^64 - 1 (the largest unsigned 64-bit value),
  // empty and mixed nesting, and a repeated key, where both parsers must end with the same value.
  for (const char* text : {
           R"(null)",
           R"("t\u00e9xt")",
           R"(-0.5e3)",
           R"(18446744073709551615)",
           R"([])",
           R"({})",
           R"([1,[2,[3,{}]],{"a":[true,false,null]}])",
           R"({"a":1,"b":{"c":[{"d":"e"},[]]},"a":2})",
           R"({"z":{},"y":[[],[[]]],"x":{"w":{"v":-1}}})",
       }) {
    const auto value = ParseJson(text);
    ASSERT_TRUE(value.ok()) << text << ": " << value.error();
    EXPECT_EQ(*value, nlohmann::json::parse(text)) << text;
    // The dumps are compared too, so member order and number formatting must match.
    EXPECT_EQ(DumpJson(*value), nlohmann::json::parse(text).dump()) << text;
  }
}

TEST(NetJsonTest, GettersReadMissingNullAndOtherTypesAsDefaults) {
  // u holds 2^64 - 1 and f a fraction, so GetInt must fall back for both.
  auto doc = ParseJson(R"({"s":"text","n":null,"i":-7,"u":18446744073709551615,"f":1.5,"b":true,
                           "a":[1],"o":{"k":1}})");
  ASSERT_TRUE(doc.ok()) << doc.error();
  EXPECT_EQ(GetString(*doc, "s"), "text");
  // A null member counts as missing, so the given default comes back.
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
  // A null member still yields an array, and a member of the other container type yields an empty
  // one.
  EXPECT_TRUE(GetArray(*doc, "n").is_array());
  EXPECT_TRUE(GetArray(*doc, "o").empty());
  EXPECT_EQ(GetObject(*doc, "o").size(), 1u);
  EXPECT_TRUE(GetObject(*doc, "a").is_object());
  // Member gives nullptr both for a null member and for a document that is not an object.
  EXPECT_EQ(Member(*doc, "n"), nullptr);
  EXPECT_EQ(Member(nlohmann::json::array(), "s"), nullptr);
  EXPECT_EQ(GetString(nlohmann::json("not an object"), "s"), "");
}

TEST(NetJsonTest, ParseAndDumpNeverThrow) {
  // Empty text, an unclosed object, two values, a missing value and a cut literal all fail by
  // status.
  for (const char* bad : {"", "{", "{} {}", "{\"a\":}", "nul"}) {
    EXPECT_FALSE(ParseJson(bad).ok()) << bad;
  }
  EXPECT_TRUE(ParseJson(" {\"a\":1}\r\n").ok());
  // The invalid byte 0xff is dumped as the three bytes of U+FFFD instead of making the dump fail.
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
           // The text joins a positive code to the message. It falls back to the status message
           // when the message is empty or null, and to "Unknown error" when both are. A zero,
           // negative or string code is left out, and a '%' in the message comes out unchanged.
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
  // Bodies that are not JSON objects give no error value at all.
  EXPECT_FALSE(ApiError::Parse("<html>").has_value());
  EXPECT_FALSE(ApiError::Parse("[1]").has_value());
  // An error built directly with an empty message uses its status message after the code.
  EXPECT_EQ((ApiError{404, "", "gone"}.Text()), "404 gone");
}

}  // namespace
}  // namespace net
