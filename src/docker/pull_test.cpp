/*
 * Tests the pull code. Tracker cases feed PullMessages through Apply and compare the last line it
 * offered. Decoder cases cover member types, duplicates, nesting and malformed text. One test
 * checks that a reused PullMessage always matches a fresh decode. Reference cases cover tags,
 * registry ports and digests. Layer builds a message with byte counts and no error.
 */
#include "docker/pull.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace service {
namespace {

PullMessage Layer(std::string id, std::string status, std::int64_t current, std::int64_t total) {
  return PullMessage{std::move(id), std::move(status), PullProgress{current, total}, ""};
}

// Worked examples: 1/3 and 2/3 average to 50.00. In the out-of-turn case the last values are a 50,
// b 45 and c 60, giving 155 / 3 = 51.666…, shown as 51.67. A count of -5 of -1 is recorded as
// 500%, which Line's range keeps out.
TEST(PullTrackerTest, BuildsTheLineFromBothTables) {
  struct Case {
    const char* name;
    std::vector<PullMessage> messages;
    std::optional<std::string> last_line;
  };
  const std::vector<Case> cases = {
      {"one layer a quarter down", {Layer("a", "Downloading", 50, 200)}, "Downloading 25.00%"},
      {"a complete layer is not recorded",
       {Layer("a", "Downloading", 50, 100), Layer("b", "Downloading", 100, 100)},
       "Downloading 50.00%"},
      {"both phases",
       {Layer("a", "Downloading", 30, 100), Layer("b", "Extracting", 10, 100)},
       "Downloading 30.00%, Extracting 10.00%"},
      {"a layer seen again replaces its value",
       {Layer("a", "Downloading", 10, 100), Layer("a", "Downloading", 40, 100)},
       "Downloading 40.00%"},
      {"another status recomputes without recording",
       {Layer("a", "Downloading", 20, 100), Layer("b", "Verifying Checksum", 90, 100)},
       "Downloading 20.00%"},
      {"another status alone shows nothing", {Layer("a", "Waiting", 5, 10)}, std::nullopt},
      {"a finished phase keeps its last value",
       {Layer("a", "Downloading", 90, 100), Layer("a", "Downloading", 100, 100), Layer("b", "Downloading", 10, 100)},
       "Downloading 50.00%"},
      {"no byte counts", {PullMessage{"a", "Pulling fs layer", std::nullopt, ""}}, std::nullopt},
      {"empty byte counts", {Layer("a", "Downloading", 0, 0)}, std::nullopt},
      {"an average of 0 is not shown", {Layer("a", "Extracting", 0, 100)}, std::nullopt},
      {"the phase name must match exactly", {Layer("a", "downloading", 1, 2)}, std::nullopt},
      {"averages over layers", {Layer("a", "Extracting", 1, 3), Layer("b", "Extracting", 2, 3)}, "Extracting 50.00%"},
      {"layers in turn and out of turn",
       {Layer("a", "Downloading", 10, 100), Layer("b", "Downloading", 20, 100), Layer("c", "Downloading", 30, 100),
        Layer("b", "Downloading", 40, 100), Layer("b", "Downloading", 45, 100), Layer("a", "Downloading", 50, 100),
        Layer("c", "Downloading", 60, 100)},
       "Downloading 51.67%"},
      {"rounds to two decimals", {Layer("a", "Downloading", 2, 3)}, "Downloading 66.67%"},
      {"negative totals never reach the line", {Layer("a", "Downloading", -5, -1)}, std::nullopt},
      {"a zero total with a negative count", {Layer("a", "Downloading", -1, 0)}, std::nullopt},
  };
  for (const Case& c : cases) {
    PullTracker tracker;
    std::optional<std::string> line;  // the last line handed out
    for (const auto& message : c.messages) {
      // Only lines Apply offers replace `line`, so a later nullopt does not erase an earlier line.
      if (auto next = tracker.Apply(message)) line = next;
    }
    EXPECT_EQ(line, c.last_line) << c.name;
  }
}

TEST(PullMessageTest, DecodesOnlyWhatItNeeds) {
  // The nested "current":9 under "extra", the string "progress" and the "other" object's id and
  // status must not affect the result.
  auto full = DecodePullMessage(
      R"({"status":"Downloading","progressDetail":{"current":50,"total":200,"extra":[1,{"current":9}]},)"
      R"("progress":"[=> ]","id":"a1b2","other":{"id":"x","status":"y"}})");
  ASSERT_TRUE(full.ok()) << full.error();
  EXPECT_EQ(full->ID, "a1b2");
  EXPECT_EQ(full->Status, "Downloading");
  ASSERT_TRUE(full->Progress.has_value());
  EXPECT_EQ(full->Progress->Current, 50);
  EXPECT_EQ(full->Progress->Total, 200);

  // The cases are absent, null, a number instead of an object, and an object followed by a
  // duplicate null. None of them yields counts.
  for (const char* absent : {R"({"status":"x"})", R"({"progressDetail":null})", R"({"progressDetail":5})",
                             R"({"progressDetail":{"current":1},"progressDetail":null})"}) {
    auto message = DecodePullMessage(absent);
    ASSERT_TRUE(message.ok()) << absent;
    EXPECT_FALSE(message->Progress.has_value()) << absent;
  }
  // An empty object still yields zero counts, while an id that is a number and a null status leave
  // their fields empty.
  auto empty = DecodePullMessage(R"({"progressDetail":{},"id":7,"status":null})");
  ASSERT_TRUE(empty.ok());
  ASSERT_TRUE(empty->Progress.has_value());
  EXPECT_EQ(empty->Progress->Current, 0);
  EXPECT_EQ(empty->ID, "");

  // When both are present, "error" wins; errorDetail's message fills in only when "error" is
  // missing.
  auto failed = DecodePullMessage(R"({"errorDetail":{"message":"manifest unknown"},"error":"manifest unknown: x"})");
  ASSERT_TRUE(failed.ok());
  EXPECT_EQ(failed->Error, "manifest unknown: x");
  auto detail_only = DecodePullMessage(R"({"errorDetail":{"message":"denied"}})");
  ASSERT_TRUE(detail_only.ok());
  EXPECT_EQ(detail_only->Error, "denied");

  // Must fail: empty text, an unclosed object, a missing value, two objects, an array, a bare
  // number, an invalid escape and a stray closing brace.
  for (const char* bad : {"", "{", R"({"a":})", R"({"a":1} {"b":2})", "[1]", "7", R"({"a":"\x"})", "{}}"}) {
    EXPECT_FALSE(DecodePullMessage(bad).ok()) << bad;
  }
}

TEST(PullMessageTest, AReusedRecordHoldsOnlyTheLatestMessage) {
  // The stream exercises every path of the reused record. It shrinks the id from four to two
  // characters, drops it, gives a numeric status, has duplicate ids where the last wins, and ends
  // with {}, which must clear everything.
  const std::vector<std::string> stream = {
      R"({"id":"aaaa","status":"Downloading","progressDetail":{"current":1,"total":2}})",
      R"({"id":"bbbb","status":"Extracting"})",
      R"({"id":"cc","status":"Extracting","error":"x"})",
      R"({"status":"Pulling fs layer"})",
      R"({"id":"dddd","status":7,"errorDetail":{"message":"y"}})",
      R"({"id":"dddd","id":"eeeeee","progressDetail":null})",
      R"({})",
  };
  PullMessage reused;
  for (const std::string& object : stream) {
    ASSERT_TRUE(DecodePullMessageInto(object, reused).ok()) << object;
    const auto fresh = DecodePullMessage(object);
    ASSERT_TRUE(fresh.ok()) << object;
    EXPECT_EQ(reused.ID, fresh->ID) << object;
    EXPECT_EQ(reused.Status, fresh->Status) << object;
    EXPECT_EQ(reused.Error, fresh->Error) << object;
    ASSERT_EQ(reused.Progress.has_value(), fresh->Progress.has_value()) << object;
    if (reused.Progress) {
      EXPECT_EQ(reused.Progress->Current, fresh->Progress->Current) << object;
      EXPECT_EQ(reused.Progress->Total, fresh->Progress->Total) << object;
    }
  }
}

TEST(PullReferenceTest, SplitsNameAndTag) {
  struct Case {
    const char* reference;
    const char* name;
    const char* tag;
  };
  // A colon before a slash is a registry port, and a digest after "@" takes the place of any tag.
  for (const Case& c : {
           Case{"tembra/redis:latest", "tembra/redis", "latest"},
           Case{"tembra/redis", "tembra/redis", "latest"},
           Case{"registry:5000/tembra/api", "registry:5000/tembra/api", "latest"},
           Case{"registry:5000/tembra/api:1.2", "registry:5000/tembra/api", "1.2"},
           Case{"redis@sha256:abc", "redis", "sha256:abc"},
           Case{"redis:7@sha256:abc", "redis", "sha256:abc"},
       }) {
    auto split = SplitImageReference(c.reference);
    ASSERT_TRUE(split.ok()) << c.reference;
    EXPECT_EQ(split->name, c.name) << c.reference;
    EXPECT_EQ(split->tag, c.tag) << c.reference;
  }
  EXPECT_FALSE(SplitImageReference("").ok());
  EXPECT_FALSE(SplitImageReference(":latest").ok());
}

}  // namespace
}  // namespace service
