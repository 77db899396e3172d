/*
 * Feeds streams to the splitter in many piece sizes, through Feed and through FeedLines, and
 * checks the objects handed over, the status and whether the stream ends inside an object.
 * SplitStream collects what both sinks receive into a Split. The cases cover brackets and escapes
 * inside strings, cut streams, bytes other than white space between objects, the size limit and a
 * failing sink.
 */
#include "net/json_stream.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace net {
namespace {

struct Split {
  std::vector<std::string> objects;
  core::Status status;
  bool in_object = false;
};

enum class Way { kBytes, kLines };

// Feeds `stream` cut into pieces of `piece_size` bytes, with Feed or with
// FeedLines (whose line sink takes a line that is exactly one JSON object).
Split SplitStream(std::string_view stream, std::size_t piece_size,
                  std::size_t max_object = JsonObjectSplitter::kDefaultMaxObjectBytes, Way way = Way::kBytes) {
  JsonObjectSplitter splitter(max_object);
  Split split;
  const ObjectSink sink = [&](std::string_view object) {
    split.objects.emplace_back(object);
    return core::Status();
  };
  const ObjectSink line_sink = [&](std::string_view line) {
    // Trailing white space is trimmed so the line sink keeps the same object Feed would, ending at
    // the closing brace. For example, a line ending in "}\r" yields the object without the "\r".
    const auto end = line.find_last_not_of(" \t\r\n");
    // nlohmann-json takes a NUL byte for the end of its input.
    if (end == std::string_view::npos || line[end] != '}' || line.find('\0') != std::string_view::npos ||
        !nlohmann::json::accept(line)) {
      return core::Fail("not one object");
    }
    split.objects.emplace_back(line.substr(0, end + 1));
    return core::Status();
  };
  // Feeding stops at the first failure, since the splitter must not be fed after one.
  for (std::size_t at = 0; at < stream.size() && split.status.ok(); at += piece_size) {
    const std::string_view piece = stream.substr(at, piece_size);
    split.status = way == Way::kLines ? splitter.FeedLines(piece, line_sink, sink) : splitter.Feed(piece, sink);
  }
  split.in_object = splitter.InObject();
  return split;
}

TEST(NetJsonObjectSplitterTest, FindsEveryObjectWhateverThePieces) {
  const std::string stream =
      "{\"status\":\"Pulling from tembra/redis\",\"id\":\"latest\"}\r\n"
      "  {\"a\":{\"b\":[1,{\"c\":\"}\"}]},\"s\":\"quote \\\" and brace { and backslash \\\\\"}\n"
      "{}{\"x\":\"\\\\\"}";
  const std::vector<std::string> expected = {
      "{\"status\":\"Pulling from tembra/redis\",\"id\":\"latest\"}",
      "{\"a\":{\"b\":[1,{\"c\":\"}\"}]},\"s\":\"quote \\\" and brace { and backslash \\\\\"}",
      "{}",
      "{\"x\":\"\\\\\"}",
  };
  for (const Way way : {Way::kBytes, Way::kLines}) {
    // Every piece size from one byte to the whole stream, so piece boundaries land inside every
    // string, escape and bracket.
    for (std::size_t piece = 1; piece <= stream.size(); ++piece) {
      Split split = SplitStream(stream, piece, JsonObjectSplitter::kDefaultMaxObjectBytes, way);
      ASSERT_TRUE(split.status.ok()) << piece << ": " << split.status.error();
      EXPECT_EQ(split.objects, expected) << "pieces of " << piece;
      EXPECT_FALSE(split.in_object);
    }
  }
}

TEST(NetJsonObjectSplitterTest, ReportsACutStreamAndGarbage) {
  struct Case {
    std::string stream;
    bool ok;
    bool in_object;
    std::size_t objects;
  };
  // Each case gives whether the feed succeeds, whether it ends inside an object, and how many
  // objects came out before the end or the failure. For example, "{\"a\":[1]]" fails at a ']'
  // closing depth 1. "{\"c\":3} {\"d\":4}" on one line is refused by the line sink and split in
  // two by Feed.
  for (const Case& c : {
           Case{"{\"id\":\"a\"}{\"id\":\"b\",\"progressDetail\":{\"cur", true, true, 1},
           Case{"{\"s\":\"open string}", true, true, 0},
           Case{"{\"a\":1}\nnot json", false, false, 1},
           Case{"[1,2]", false, false, 0},
           Case{"{\"a\":[1]]", false, false, 0},
           Case{"{\"a\":1}\n\x01", false, false, 1},
           Case{"", true, false, 0},
           Case{" \r\n\t", true, false, 0},
           Case{"{\"a\":1}\n{\"b\":\n2}\n{\"c\":3} {\"d\":4}\n", true, false, 4},
           Case{"{\"a\":1}\n{\"b\":2}}\n", false, false, 2},
       }) {
    for (const Way way : {Way::kBytes, Way::kLines}) {
      // Pieces of three bytes, and the whole stream as one piece.
      for (const std::size_t piece : {std::size_t{3}, c.stream.size() + 1}) {
        Split split = SplitStream(c.stream, piece, JsonObjectSplitter::kDefaultMaxObjectBytes, way);
        EXPECT_EQ(split.status.ok(), c.ok) << c.stream;
        // After a failure the splitter is not fed again, so its depth is checked only on success.
        if (c.ok) {
          EXPECT_EQ(split.in_object, c.in_object) << c.stream;
        }
        EXPECT_EQ(split.objects.size(), c.objects) << c.stream;
      }
    }
  }
}

TEST(NetJsonObjectSplitterTest, BoundsTheSizeOfOneObject) {
  // 6 + 100 + 2 = 108 bytes.
  const std::string big = "{\"a\":\"" + std::string(100, 'x') + "\"}";
  // Objects exactly at the limit pass, since only a larger object fails.
  EXPECT_TRUE(SplitStream(big + big, 7, big.size()).status.ok());
  // With pieces of 7, pending_ holds 105 bytes after 15 pieces, still within 107. The last 3 bytes
  // complete 108 and fail at completion.
  EXPECT_FALSE(SplitStream(big, 7, big.size() - 1).status.ok());
  EXPECT_FALSE(SplitStream(big, big.size(), big.size() - 1).status.ok());
  // An object that never ends fails once pending_ passes 100 bytes, without waiting for its end.
  EXPECT_FALSE(SplitStream("{\"endless\":\"" + std::string(1000, 'x'), 10, 100).status.ok());
  // A line longer than the limit is not taken whole either.
  EXPECT_FALSE(SplitStream(big + "\n", big.size() + 1, big.size() - 1, Way::kLines).status.ok());
  // The first line is 109 bytes with its space, over the limit of 108, so Feed takes it and yields
  // a 108-byte object. The second line, exactly 108 bytes, goes to the line sink.
  EXPECT_TRUE(SplitStream(big + " \n" + big + "\n", 500, big.size(), Way::kLines).status.ok());
}

TEST(NetJsonObjectSplitterTest, SinkFailureStopsTheFeed) {
  JsonObjectSplitter splitter;
  int seen = 0;
  core::Status status =
      splitter.Feed("{}{}{}", [&seen](std::string_view) { return ++seen == 2 ? core::Fail("stop") : core::Status(); });
  EXPECT_EQ(status.error(), "stop");
  EXPECT_EQ(seen, 2);
}

}  // namespace
}  // namespace net
