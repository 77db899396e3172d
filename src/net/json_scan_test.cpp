/*
 * Checks the scanner against nlohmann::json::accept, on listed edge cases and on thousands of
 * random edits of a progress message. It checks the word-at-a-time byte search at every position
 * and the order and content of reported events. It also checks that the compact reader takes only
 * its narrow form and, when it does, reports exactly what the full scanner reports. Recorder turns
 * events into strings, so whole sequences compare with one EXPECT_EQ.
 */
#include "net/json_scan.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "net/json_scanner.h"

namespace net {
namespace {

// Writes the events down, one word each.
class Recorder : public JsonEvents {
 public:
  std::vector<std::string> events;
  void StartObject() override { events.push_back("{"); }
  void EndObject() override { events.push_back("}"); }
  void StartArray() override { events.push_back("["); }
  void EndArray() override { events.push_back("]"); }
  void Key(std::string_view name) override { events.push_back("key:" + std::string(name)); }
  void String(std::string_view value) override { events.push_back("str:" + std::string(value)); }
  void Integer(std::int64_t value) override { events.push_back("int:" + std::to_string(value)); }
  void OtherNumber() override { events.push_back("num"); }
  void Bool(bool value) override { events.push_back(value ? "true" : "false"); }
  void Null() override { events.push_back("null"); }
};

// `seed` with 1 to `max_edits` bytes replaced, removed or inserted, the new
// ones from `alphabet`.
std::string Mutate(const std::string& seed, const std::string& alphabet, int max_edits, std::mt19937& random) {
  std::string input = seed;
  // Between 1 and max_edits edits, each at a random position.
  const int edits = 1 + static_cast<int>(random() % static_cast<unsigned>(max_edits));
  // The loop stops early if erasing empties the input, since `at` needs a nonempty string.
  for (int e = 0; e < edits && !input.empty(); ++e) {
    const std::size_t at = random() % input.size();
    switch (random() % 3) {
      case 0:
        input[at] = alphabet[random() % alphabet.size()];
        break;
      case 1:
        // erase clamps its count at the end, so removing up to three bytes near the end is fine.
        input.erase(at, 1 + random() % 3);
        break;
      default:
        input.insert(at, 1, alphabet[random() % alphabet.size()]);
        break;
    }
  }
  return input;
}

// Eight bytes at a time or one by one, the run of plain characters ends at
// the first byte that is not one, wherever it stands.
TEST(NetJsonScanTest, PlainRunsEndAtTheFirstSpecialByte) {
  // '~' and 0x7f are plain bytes, the highest printable character and a byte that is not a control
  // character. The ten trailing 'a's make the text long enough to pass through the 16-byte, 8-byte
  // and byte-by-byte paths.
  const std::string plain = std::string("[=====>   ] 1.5MB/50MB ~\x7f") + std::string(10, 'a');
  EXPECT_EQ(SkipPlainStringBytes(plain.data(), plain.data() + plain.size()), plain.data() + plain.size());
  for (const char special : {'"', '\\', '\x00', '\x1f', '\n', '\x80', '\xc3', '\xff'}) {
    for (std::size_t at = 0; at < plain.size(); ++at) {
      std::string text = plain;
      text[at] = special;
      // A second stop three bytes later often falls in the same block, so this checks that the
      // lowest flagged byte is the one returned.
      if (at + 3 < text.size()) text[at + 3] = '"';  // a later stop never wins
      EXPECT_EQ(SkipPlainStringBytes(text.data(), text.data() + text.size()) - text.data(), static_cast<long>(at))
          << "byte " << static_cast<int>(static_cast<unsigned char>(special)) << " at " << at;
    }
  }
}

TEST(NetJsonScanTest, ReportsThePartsInOrder) {
  Recorder recorder;
  ASSERT_TRUE(ScanJson(R"( {"a":[1,-2,3.5,1e2,true,false,null,{}],"b\u00e9\n":"x\"y\\\/\ud83d\ude00",)"
                       R"("big":18446744073709551616,"min":-9223372036854775808,"max":9223372036854775807} )",
                       recorder)
                  .ok());
  EXPECT_EQ(recorder.events, (std::vector<std::string>{"{",
                                                       "key:a",
                                                       "[",
                                                       "int:1",
                                                       "int:-2",
                                                       "num",
                                                       "num",
                                                       "true",
                                                       "false",
                                                       "null",
                                                       "{",
                                                       "}",
                                                       "]",
                                                       "key:b\xc3\xa9\n",
                                                       "str:x\"y\\/\xf0\x9f\x98\x80",
                                                       "key:big",
                                                       "num",
                                                       "key:min",
                                                       "int:-9223372036854775808",
                                                       "key:max",
                                                       "int:9223372036854775807",
                                                       "}"}));
}

// The scanner must accept exactly what a full JSON parser accepts (nested
// no deeper than the limit, which NetJsonTest checks for every reader).
TEST(NetJsonScanTest, AcceptsWhatAFullParserAccepts) {
  // Each entry sits at one rule's edge: trailing commas, leading zeros, bare '.', truncated
  // literals and escapes, lone surrogates, raw control bytes and malformed UTF-8. The numbers
  // overflow or underflow a double. The expected answer for every entry is
  // nlohmann::json::accept's.
  const std::vector<std::string> inputs = {
      "",
      " ",
      "{}",
      "[]",
      "{",
      "}",
      "[1,]",
      "{\"a\":1,}",
      "{\"a\" 1}",
      "{\"a\":}",
      "{1:2}",
      "[01]",
      "[-]",
      "[1.]",
      "[.5]",
      "[1e]",
      "[1e+]",
      "[-0]",
      "[0.0e-0]",
      "[tru]",
      "[nul]",
      "[True]",
      "\"a\"",
      "1",
      "null",
      "{} {}",
      "{}x",
      "[\"\\x\"]",
      "[\"\\u12\"]",
      "[\"\\ud800\"]",
      "[\"\\udc00\"]",
      "[\"\\ud800\\u0041\"]",
      "[\"\\u0000\"]",
      std::string("[\"a\0b\"]", 7),
      "[\"\t\"]",
      "[\"\x7f\"]",
      "[\"\xc3\xa9\"]",
      "[\"\xc3\"]",
      "[\"\xe0\x80\x80\"]",
      "[\"\xed\xa0\x80\"]",
      "[\"\xf4\x90\x80\x80\"]",
      "[\"\xf0\x9f\x98\x80\"]",
      "[\"\xff\"]",
      "[[[[[[[[]]]]]]]]",
      "[[[[[[[[]]]]]]]",
      "{\"a\":[}",
      "[1e999]",
      "[-1e-999]",
      "[0.00001e400]",
      "[0.00001e300]",
      "[-0.0e9999]",
      "[1797e305]",
      "[10000e-330]",
      "[123.456e306]",
  };
  for (const std::string& input : inputs) {
    Recorder recorder;
    EXPECT_EQ(ScanJson(input, recorder).ok(), nlohmann::json::accept(input)) << input.substr(0, 40);
  }
}

TEST(NetJsonScanTest, AgreesWithAFullParserOnMutatedMessages) {
  const std::string seed = R"({"status":"Downloading","progressDetail":{"current":50,"total":200},)"
                           R"("progress":"[=>  ] 50B/200B","id":"a1b2","x":[1.5e3,null,true,"\u00e9\n"]})";
  // The alphabet mixes structural characters, escape and literal letters, white space, and bytes
  // that break UTF-8, so edits reach every error path.
  const std::string alphabet = "{}[]\":,\\u0123456789.eE+-tfnrl \t\r\n\x80\xc3\xa9\xed\xff";
  // A fixed seed makes every run try the same inputs.
  std::mt19937 random(20240101);
  for (int round = 0; round < 20000; ++round) {
    const std::string input = Mutate(seed, alphabet, 4, random);
    Recorder recorder;
    // ASSERT stops at the first disagreement and prints the input, so one failure does not flood
    // the log.
    ASSERT_EQ(ScanJson(input, recorder).ok(), nlohmann::json::accept(input)) << input;
  }
}

// What the compact reader takes it reports exactly as the scanner does;
// everything else it leaves to the scanner, valid or not.
TEST(NetJsonScanTest, TheCompactReaderTakesOnlyTheCompactForm) {
  const std::string message = R"({"status":"Downloading","progressDetail":{"current":50,"total":200},)"
                              R"("progress":"[=>  ] 50B/200B","id":"a1b2"})";
  struct Case {
    std::string text;
    bool compact;
  };
  // The accepted cases include a trailing CRLF, an 18-digit integer, a duplicate key and 0x7f.
  // Each rejected case breaks one limit: outer or inner white space, an escape, a non-ASCII or tab
  // byte, a sign, a fraction, an exponent, 19 digits, a leading zero, an array, a literal, nesting
  // five deep, or a malformed or truncated object.
  const std::vector<Case> cases = {
      {message, true},
      {message + "\r\n", true},
      {"{}", true},
      {R"({"a":{},"b":0,"c":"","d":{"e":{"f":{"g":1}}}})", true},
      {R"({"a":123456789012345678})", true},
      {"{\"a\":1,\"a\":\"\x7f~\"}", true},
      {" " + message, false},
      {R"({"a": 1})", false},
      {R"({"a":1 })", false},
      {R"({"a":"x\"y"})", false},
      {"{\"a\":\"\xc3\xa9\"}", false},
      {"{\"a\":\"\t\"}", false},
      {R"({"a":-1})", false},
      {R"({"a":1.5})", false},
      {R"({"a":1e2})", false},
      {R"({"a":1234567890123456789})", false},
      {R"({"a":01})", false},
      {R"({"a":[]})", false},
      {R"({"a":true})", false},
      {R"({"a":null})", false},
      {R"({"a":{"b":{"c":{"d":{}}}}})", false},
      {R"({"a":1,})", false},
      {R"({,})", false},
      {R"({"a":1}x)", false},
      {R"({"a":1}})", false},
      {R"({"a":1)", false},
      {R"({"a")", false},
      {R"({"a)", false},
      {"[]", false},
      {"", false},
  };
  for (const Case& c : cases) {
    Recorder compact;
    EXPECT_EQ(ScanCompactObjectWith(c.text, compact), c.compact) << c.text;
    // The events of a rejected text are partial and the caller discards them, so there is nothing
    // to compare.
    if (!c.compact) continue;
    Recorder full;
    // An accepted text must also be valid JSON, and the full scanner's events are the reference.
    ASSERT_TRUE(ScanJson(c.text, full).ok()) << c.text;
    EXPECT_EQ(compact.events, full.events) << c.text;
  }

  // Near misses of a message: whatever the compact reader takes is valid
  // and reads as the scanner reads it.
  const std::string alphabet = "{}[]\":,\\u0123456789.eE+-tfnrl \t\r\n\x7f\x80\xc3";
  std::mt19937 random(20261217);
  for (int round = 0; round < 20000; ++round) {
    const std::string input = Mutate(message, alphabet, 3, random);
    Recorder compact;
    // Only one direction is checked: a rejection proves nothing, since the compact reader refuses
    // much valid JSON.
    if (!ScanCompactObjectWith(input, compact)) continue;
    Recorder full;
    ASSERT_TRUE(ScanJson(input, full).ok()) << input;
    ASSERT_EQ(compact.events, full.events) << input;
  }
}

}  // namespace
}  // namespace net
