/*
 * Exercises a JSON module from text to typed data and back: parsing, reading into C++ types,
 * reading records, and writing. Most tests walk a table of inputs and expected strings, and small
 * helpers turn an outcome, value or error, into one string so that both can be compared the same
 * way. Data takes the module's own path: text becomes a generic value, readers turn that value
 * into numbers, lists or records, and the writer turns it back into text. Error wording and
 * positions are compared in full, so a change to either shows up here. Helpers sit in unnamed
 * namespaces, while the sample records of `demo` stand outside them so that the reader can find
 * their functions by argument type.
 */
#include "platform/json.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace json = kavro::platform::json;

namespace {

// Gives the outcome of a parse as one string: the error with its position, or "ok: " and the
// compact writing of the value. Tests of successful parses use it too, and a text that parses
// against expectation shows its value in the failed comparison.
std::string parse_error(std::string_view text, const json::ParseOptions& options = {}) {
  // Read from a copy of exactly the text's size, so that a read past its end is caught by
  // the address checker instead of landing on a string's terminating zero.
  const auto exact = std::make_unique<char[]>(text.size());
  std::copy(text.begin(), text.end(), exact.get());
  auto value = json::parse(std::string_view(exact.get(), text.size()), options);
  if (value) return "ok: " + json::dump(*value);
  return json::to_string(value.error());
}

struct SyntaxCase {
  std::string text;
  std::string error;
};

TEST(JsonParse, SyntaxErrorsCarryTheirPosition) {
  // Neighbouring rows separate outcomes that are easy to confuse. "nul" could still become `null`,
  // so it is an early end, while "nulx" fails at its fourth byte. Invalid UTF-8 is reported at the
  // closing quote and not at the bad byte: in "\"\xed\xa0\x80\"" the quote is byte 5. Control
  // characters are reported at their own column. A high surrogate followed by a non-surrogate
  // escape fails at that escape's last digit, 1 + 6 + 6 = 13.
  const std::vector<SyntaxCase> cases = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"[1,\n", "EOF while parsing a value at line 2 column 0"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
      {"{\"a\":1,", "EOF while parsing a value at line 1 column 7"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"a\\", "EOF while parsing a string at line 1 column 3"},
      {"\"\\u00", "EOF while parsing a string at line 1 column 5"},
      {"\"\\ud800", "EOF while parsing a string at line 1 column 7"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e-", "EOF while parsing a value at line 1 column 3"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{\n  \"a\": 1,\n  \"b\" 2\n}", "expected `:` at line 3 column 7"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"nulx", "expected ident at line 1 column 4"},
      {"trux", "expected ident at line 1 column 4"},
      {"fals", "EOF while parsing a value at line 1 column 4"},
      {"x", "expected value at line 1 column 1"},
      {"[,1]", "expected value at line 1 column 2"},
      {"+1", "expected value at line 1 column 1"},
      {".5", "expected value at line 1 column 1"},
      {"NaN", "expected value at line 1 column 1"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{,}", "key must be a string at line 1 column 2"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\u12g4\"", "invalid escape at line 1 column 6"},
      {"\"\\u12\"   ", "invalid escape at line 1 column 6"},
      {"01", "invalid number at line 1 column 2"},
      {"-01", "invalid number at line 1 column 3"},
      {"-a", "invalid number at line 1 column 2"},
      {"1.x", "invalid number at line 1 column 3"},
      {"1.e5", "invalid number at line 1 column 3"},
      {"1e+x", "invalid number at line 1 column 4"},
      {"1e400", "number out of range at line 1 column 5"},
      {"-1.5e309", "number out of range at line 1 column 8"},
      {"[1e99999999999]", "number out of range at line 1 column 13"},
      {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\\ud800\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\ud800\\n\"", "unexpected end of hex escape at line 1 column 9"},
      {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"tab\there\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 5"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 3"},
      {"{\"k\xc3\":1}", "invalid unicode code point at line 1 column 5"},
      {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 5"},
      {"\"\xc0\xaf\"", "invalid unicode code point at line 1 column 4"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"[1] [2]", "trailing characters at line 1 column 5"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"{}x", "trailing characters at line 1 column 3"},
      {"\"a\"\n\n  }", "trailing characters at line 3 column 3"},
  };
  for (const auto& c : cases) {
    // Names the input in a failure message, since many rows share the same error wording.
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_error(c.text), c.error);
  }
}

// A caller can tell three things apart: text that stops too early, text that is malformed, and
// text that is well formed but refused for what it holds. A repeated key under strict parsing is
// of the last sort, since the same text parses with the default options.
TEST(JsonParse, ErrorCategories) {
  EXPECT_EQ(json::parse("[1").error().category, json::ErrorCategory::eof);
  EXPECT_EQ(json::parse("[1}").error().category, json::ErrorCategory::syntax);
  EXPECT_EQ(json::parse_strict("{\"a\":1,\"a\":2}").error().category, json::ErrorCategory::data);
}

// The default limit is 128 open containers, arrays and objects alike, and the error falls on the
// bracket that opens one too many. The texts that exceed it need not be complete, because parsing
// stops there before it could notice the missing ends.
TEST(JsonParse, DepthLimit) {
  std::string ok = std::string(128, '[') + std::string(128, ']');
  EXPECT_TRUE(json::parse(ok).has_value());
  std::string deep = std::string(129, '[') + std::string(129, ']');
  EXPECT_EQ(parse_error(deep), "recursion limit exceeded at line 1 column 129");
  std::string objects;
  // Each `{"a":` takes 5 bytes, so the 129th brace is byte 128 * 5 + 1 = 641.
  for (int i = 0; i < 129; ++i) objects += "{\"a\":";
  EXPECT_EQ(parse_error(objects), "recursion limit exceeded at line 1 column 641");
  // A hostile depth far past the limit fails the same way instead of exhausting the stack.
  EXPECT_EQ(parse_error(std::string(100000, '[')), "recursion limit exceeded at line 1 column 129");
  EXPECT_EQ(parse_error("[[1]]", json::ParseOptions{.max_depth = 1}), "recursion limit exceeded at line 1 column 2");
}

// An integer literal keeps an exact integer kind for as long as it fits: unsigned up to 2^64 - 1,
// signed down to -2^63. One step beyond either end it becomes a double. A fraction or an exponent
// makes a double even when the value is whole, which is why 2.0 is written back as "2.0" and not
// "2".
TEST(JsonParse, NumbersKeepTheirKind) {
  struct Case {
    std::string text;
    json::Value::value_t kind;
    std::string dumped;
  };
  using K = json::Value::value_t;
  // "-0" must be a double, since an integer has no negative zero. Numbers too small to represent
  // become zero with their sign kept, unlike numbers too large, which are errors. A zero before a
  // huge exponent stays zero, so the exponent alone must not decide that a number is out of range.
  const std::vector<Case> cases = {
      {"0", K::number_unsigned, "0"},
      {"5", K::number_unsigned, "5"},
      {"18446744073709551615", K::number_unsigned, "18446744073709551615"},
      {"18446744073709551616", K::number_float, "1.8446744073709552e19"},
      {"-5", K::number_integer, "-5"},
      {"-9223372036854775808", K::number_integer, "-9223372036854775808"},
      {"-9223372036854775809", K::number_float, "-9.223372036854776e18"},
      {"-0", K::number_float, "-0.0"},
      {"2.0", K::number_float, "2.0"},
      {"1e3", K::number_float, "1000.0"},
      {"1E+3", K::number_float, "1000.0"},
      {"0.1", K::number_float, "0.1"},
      {"1e-400", K::number_float, "0.0"},
      {"-1e-400", K::number_float, "-0.0"},
      {"0e99999999999", K::number_float, "0.0"},
      {"1e-99999999999", K::number_float, "0.0"},
      {"5e-324", K::number_float, "5e-324"},
      {"1.7976931348623157e308", K::number_float, "1.7976931348623157e308"},
      {"2.2250738585072011e-308", K::number_float, "2.225073858507201e-308"},
      {"0.30000000000000004", K::number_float, "0.30000000000000004"},
      {"1000000000000000000000000000000.5", K::number_float, "1e30"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto value = json::parse(c.text);
    // The lines below dereference the value, so the row has to stop here if parsing failed.
    ASSERT_TRUE(value.has_value()) << json::to_string(value.error());
    // The kind needs its own check because the written text can't show it: 5 is written the same
    // from a signed and from an unsigned number.
    EXPECT_EQ(value->type(), c.kind);
    EXPECT_EQ(json::dump(*value), c.dumped);
  }
  // Correct rounding, not an approximation by repeated multiplication.
  EXPECT_EQ(json::parse("9007199254740993.0")->get<double>(), 9007199254740992.0);
  EXPECT_EQ(json::parse("2.2250738585072014e-308")->get<double>(), 2.2250738585072014e-308);
}

TEST(JsonParse, StringsAndEscapes) {
  // The raw literal leaves the escapes for the parser to decode. The surrogate pair d83d de00
  // combines to 0x10000 + (0x3d << 10) + 0x200 = 0x1F600, the same character that the last item
  // holds as plain UTF-8.
  auto value = json::parse(R"(["a\"b\\c\/d\b\f\n\r\t", "\u00e9\u4e2d", "\ud83d\ude00", "\u0000", "é中😀"])");
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ((*value)[0], "a\"b\\c/d\b\f\n\r\t");
  EXPECT_EQ((*value)[1], "\xc3\xa9\xe4\xb8\xad");
  EXPECT_EQ((*value)[2], "\xf0\x9f\x98\x80");
  // Compared as a std::string with an explicit length, because a C string literal would end at the
  // zero byte and look empty.
  EXPECT_EQ((*value)[3].get<std::string>(), std::string(1, '\0'));
  EXPECT_EQ((*value)[4], "é中😀");
}

TEST(JsonParse, LongStringsFindEveryByteThatMatters) {
  // Plain text is read several bytes at a time: a byte that ends, escapes or breaks the
  // string is found wherever it falls.
  for (std::size_t at = 0; at < 24; ++at) {
    // The length of this run moves the interesting byte through 24 successive offsets, starting
    // with none before it. The 17 bytes of `after` keep plain text behind it, so that the byte is
    // met in the middle of a run as well as near its start.
    const std::string before(at, 'a');
    const std::string after(17, 'b');
    const std::string quoted = "\"" + before + "\\n" + after + "\"";
    EXPECT_EQ(json::parse(quoted).value(), before + "\n" + after) << at;
    EXPECT_EQ(json::parse("\"" + before + "\xc3\xa9" + after + "\"").value(), before + "\xc3\xa9" + after) << at;
    // 0x7f is not among the characters JSON requires to be escaped, so it must pass through
    // unchanged in both directions. This guards the upper edge of the scan for special bytes, as
    // 0x1f below guards the lower one.
    EXPECT_EQ(parse_error("\"" + before + "\x7f" + after + "\""), "ok: \"" + before + "\x7f" + after + "\"") << at;
    // The opening quote is column 1 and the run takes `at` columns, so the control character
    // itself is at `at + 2`.
    EXPECT_EQ(parse_error("\"" + before + "\x1f" + after + "\""),
              "control character (\\u0000-\\u001F) found while parsing a string at line 1 column " +
                  std::to_string(at + 2))
        << at;
    // The position is that of the closing quote: opening quote, `at` bytes, the bad byte, 17 more
    // bytes and the quote make at + 17 + 3.
    EXPECT_EQ(parse_error("\"" + before + "\xff" + after + "\""), "invalid unicode code point at line 1 column " +
                                                                      std::to_string(at + after.size() + 3))
        << at;
    // Shows that the string ends at its own quote and swallows nothing behind it. The bracket, two
    // quotes, the run and the comma take at + 4 bytes, so the first `b` is at `at + 5`.
    EXPECT_EQ(parse_error("[\"" + before + "\"," + after + "]"), "expected value at line 1 column " +
                                                                 std::to_string(at + 5))
        << at;
    // With no closing quote the column is simply the length of the text, which also checks that
    // the scan doesn't read past its end for lengths that don't fill a whole block.
    EXPECT_EQ(parse_error("\"" + before), "EOF while parsing a string at line 1 column " + std::to_string(at + 1)) << at;
    EXPECT_EQ(parse_error("{\"" + before), "EOF while parsing a string at line 1 column " + std::to_string(at + 2)) << at;
  }
}

TEST(JsonParse, EscapedAndPlainKeysAreOneKey) {
  EXPECT_EQ(parse_error(R"({"ab":1,"a\u0062":2,"\"":3})"), R"(ok: {"ab":2,"\"":3})");
  EXPECT_EQ(parse_error(R"({"a\nb":[1],"x":"\u00e9t\u00e9"})"), R"(ok: {"a\nb":[1],"x":"été"})");
  EXPECT_EQ(json::to_string(json::parse_strict(R"({"a\u0062":1,"ab":2})").error()),
            "duplicate field `ab` at line 1 column 17");
}

TEST(JsonParse, DuplicateKeys) {
  // A generic value keeps the member where it first appeared, with the last value.
  EXPECT_EQ(parse_error(R"({"a":1,"b":2,"a":3})"), R"(ok: {"a":3,"b":2})");
  // The position is the byte just before the colon, which is the key's closing quote when nothing
  // stands between them: the second "a" fills columns 14 to 16.
  EXPECT_EQ(json::to_string(json::parse_strict(R"({"a":1,"b":2,"a":3})").error()),
            "duplicate field `a` at line 1 column 16");
  // White space between key and colon counts towards the position. On the second line the key ends
  // at column 4 and two spaces follow, giving column 6.
  EXPECT_EQ(json::to_string(json::parse_strict("{\"a\":1,\n \"a\"  :3}").error()),
            "duplicate field `a` at line 2 column 6");
  // The same key in sibling objects is no repeat. Only the two `b` members inside one object are,
  // and the second of them ends at column 24.
  EXPECT_EQ(json::to_string(json::parse_strict(R"([{"a":1},{"a":{"b":1,"b":2}}])").error()),
            "duplicate field `b` at line 1 column 24");

  // Large objects take the indexed path; the outcome must be the same.
  std::string big = "{";
  // Writes k0 to k99, and the line below repeats k7. The object must therefore hold 100 members
  // and not 101, still begin with k0, and have the later value at k7.
  for (int i = 0; i < 100; ++i) big += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  big += "\"k7\":\"again\"}";
  auto value = json::parse(big);
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(value->size(), 100u);
  EXPECT_EQ((*value)["k7"], "again");
  EXPECT_EQ(value->begin().key(), "k0");
  // `message` holds the wording without the position, which `to_string` adds.
  EXPECT_EQ(json::parse_strict(big).error().message, "duplicate field `k7`");
}

TEST(JsonParse, NestedAndGrowingObjectsKeepOrderAndValues) {
  // Objects within arrays within objects at several levels, members added past each
  // growth of the member list, repeats at inner levels: the tree must equal a generic
  // reader's, member order included.
  std::string wide = "{";
  // Forty members, each with nested lists and objects and with a string of growing length, make
  // the outer list grow while inner values of different sizes are already in place. Repeating m3
  // at the end then replaces a member from the early part of that list.
  for (int i = 0; i < 40; ++i) {
    wide += "\"m" + std::to_string(i) + "\":{\"n\":" + std::to_string(i) + ",\"l\":[{\"x\":\"" + std::string(i, 'v') +
            "\"},{}],\"o\":{\"p\":{\"q\":[1,2.5,-3]}}},";
  }
  wide += "\"m3\":{\"again\":true}}";
  const std::string texts[] = {
      R"({"data":{"plots":[{"id":"a","social":{"views":1,"likes":2},"tags":["t"]},{"id":"b","social":{}}],"n":null}})",
      R"([{"a":{"b":{"c":{"d":{"e":[{"f":{}}]}}}}},[[{"g":1}]],{"h":[{"i":[{"j":"k"}]}]}])",
      R"({"z":1,"y":{"x":2,"w":3,"x":{"deep":[{"v":4,"v":5}]}},"u":[{"t":6},{"t":7,"s":8}],"z":9})",
      wide,
  };
  for (const auto& text : texts) {
    auto ours = json::parse(text);
    ASSERT_TRUE(ours.has_value()) << text;
    // Comparing the compact writing covers member order too, since members are written in the
    // order the object holds them.
    EXPECT_EQ(json::dump(*ours), json::dump(json::Value::parse(text))) << text;
  }
  auto doc = json::parse_document(texts[2]);
  ASSERT_TRUE(doc.has_value());
  // The third text repeats `x` in the object at `y`, `v` in an object inside the second `x`, and
  // `z` at the root. The records follow the order in which the repeats are met in the text, so `x`
  // precedes the `v` nested in its value.
  ASSERT_EQ(doc->duplicates.size(), 3u);
  // Each repeat points at the object in the finished tree that holds it.
  const auto& y = doc->root["y"].get_ref<const json::Value::object_t&>();
  const auto& deep = doc->root["y"]["x"]["deep"][0].get_ref<const json::Value::object_t&>();
  const auto& root = doc->root.get_ref<const json::Value::object_t&>();
  std::vector<std::pair<const json::Value::object_t*, std::string>> seen;
  // `distinct_before` is the number of different keys the object held when the repeat was met. At
  // the last `z` the root held z, y and u, hence "z@3", while `v` was alone, hence "v@1".
  for (const auto& d : doc->duplicates) seen.emplace_back(d.object, d.key + "@" + std::to_string(d.distinct_before));
  EXPECT_EQ(seen, (std::vector<std::pair<const json::Value::object_t*, std::string>>{
                      {&y, "x@2"}, {&deep, "v@1"}, {&root, "z@3"}}));
}

// parse_leading's outcome as text: "N: value" (N the length read) or the error.
std::string leading(std::string_view text, json::Value& into, json::DuplicateKeys keys) {
  const auto exact = std::make_unique<char[]>(text.size());
  std::copy(text.begin(), text.end(), exact.get());
  json::ParseOptions options;
  options.duplicate_keys = keys;
  // The length counts white space before the value but not what follows it: two spaces and the 7
  // bytes of `{"a":2}` give 9. On failure the content of `into` is not looked at, only the error.
  auto read = json::parse_leading(std::string_view(exact.get(), text.size()), into, options);
  if (!read) return json::to_string(read.error());
  return std::to_string(*read) + ": " + json::dump(into);
}

// A value read into one that holds an earlier value takes over the storage it can, yet
// comes out exactly as a value read afresh: member order, repeated keys, kinds, errors and
// their positions. Each text is read into the value `before` left, and into a new one.
TEST(JsonParse, ReadingIntoAnEarlierValueGivesWhatAFreshReadGives) {
  std::string many_before = "{", many_after = "{";
  for (int i = 0; i < 30; ++i) {
    many_before += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    many_after += "\"k" + std::to_string(i) + "\":\"" + std::string(i, 'x') + "\",";
  }
  many_before += "\"end\":0}";
  // This must come before the next line: `many_after` still ends in a comma here, so both texts
  // can be finished from the same start. The repeats hit a member near the beginning and the last
  // of the numbered ones.
  const std::string many_repeated = many_after + "\"k3\":\"again\",\"k29\":null}";
  many_after += "\"end\":[1]}";
  struct Case {
    std::string before;
    std::string text;
    std::string expected;  // of the read into the earlier value
  };
  // The rows vary how far the earlier value matches the new one: same members, fewer, more,
  // another order, another kind at the same key. An empty `before` starts from a null value, and
  // an empty `expected` leaves only the comparison with the fresh read, for texts too long to
  // spell out.
  const std::vector<Case> cases = {
      {R"({"a":"x","b":[1,{"c":"a text longer than the short form"}]})", R"({"a":"yy","b":[2,{"c":"t"}]})",
       R"(28: {"a":"yy","b":[2,{"c":"t"}]})"},
      {R"({"a":1,"b":2,"c":3})", R"({"a":4})", R"(7: {"a":4})"},
      {R"({"a":1})", R"({"a":2,"b":[3],"c":{"d":4}})", R"(27: {"a":2,"b":[3],"c":{"d":4}})"},
      {R"({"a":1,"b":2})", R"({"b":3,"a":4})", R"(13: {"b":3,"a":4})"},
      {R"({"a":1,"b":2,"c":3})", R"({"a":5,"x":6,"c":7})", R"(19: {"a":5,"x":6,"c":7})"},
      {R"({"a":{"b":[1,2,3]},"c":"s"})", R"({"a":{"b":[4]},"c":"t","d":{}})", R"(30: {"a":{"b":[4]},"c":"t","d":{}})"},
      // A key repeated among the members read in place, and after them.
      {R"({"a":1,"b":2})", R"({"a":3,"b":4,"a":5})", R"(19: {"a":5,"b":4})"},
      {R"({"a":1,"b":2})", R"({"a":1,"c":2,"a":{"z":3}})", R"(25: {"a":{"z":3},"c":2})"},
      {many_before, many_repeated, ""},
      {many_before, many_after, ""},
      {many_after, many_before, ""},
      // Other kinds in the same places.
      {R"({"a":"s","b":[1],"c":{"d":1},"e":null})", R"({"a":[1],"b":"s","c":2,"e":{"f":true}})",
       R"(38: {"a":[1],"b":"s","c":2,"e":{"f":true}})"},
      {R"([1,2,3])", "[4]", "3: [4]"},
      {"[1]", "[1,2,3]", "7: [1,2,3]"},
      {"[[1,2],[3],{}]", R"([[4],[5,6,7],[]])", "16: [[4],[5,6,7],[]]"},
      {"[]", "[]", "2: []"},
      {R"({"a":[1]})", "{}", "2: {}"},
      {R"("a long text that is not kept short")", R"("b")", R"(3: "b")"},
      {R"({"s":"plain text"})", R"({"s":"a\nb\u00e9"})", R"(18: {"s":"a\nbé"})"},
      // Escaped keys are the same keys.
      {R"({"ab":1})", R"({"a\u0062":2})", R"(13: {"ab":2})"},
      {R"({"ab":1,"c":2})", R"({"a\u0062":3,"c":4})", R"(19: {"ab":3,"c":4})"},
      // The value alone is read: white space before it is taken, what follows is not.
      {R"({"a":1})", R"(  {"a":2} , [3])", R"(9: {"a":2})"},
      {"[1]", "\n[2]x", "4: [2]"},
      // Faults are reported where a fresh read reports them.
      {R"({"a":"x","b":2})", R"({"a":"y","b":})", "expected value at line 1 column 14"},
      {R"({"a":"x","b":2})", R"({"a":"y" "b":1})", "expected `,` or `}` at line 1 column 10"},
      {R"({"a":"x","b":2})", R"({"a":"y",})", "trailing comma at line 1 column 10"},
      {R"({"a":"x","b":2})", R"({"a":"y","b":1)", "EOF while parsing an object at line 1 column 14"},
      {R"({"a":"x","b":2})", R"({"a" "y"})", "expected `:` at line 1 column 6"},
      {R"({"a":"x","b":2})", R"({"a":"y",1:2})", "key must be a string at line 1 column 10"},
      {R"({"a":"x","b":2})", "{\"a\":\"y\",\"b\t\":2}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 12"},
      {"[1,2,3]", "[1,2,]", "trailing comma at line 1 column 6"},
      {"[1,2,3]", "[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"[[1]]", "[[1,2]", "EOF while parsing a list at line 1 column 6"},
      {"", "", "EOF while parsing a value at line 1 column 0"},
  };
  // Both ways of treating repeated keys run over the same rows. The spelled-out results hold for
  // `last_wins` only, because a row with a repeated key is an error under the other.
  for (const auto keys : {json::DuplicateKeys::last_wins, json::DuplicateKeys::error}) {
    for (const auto& c : cases) {
      json::Value reused;
      if (!c.before.empty()) reused = json::parse(c.before).value();
      json::Value fresh;
      const std::string got = leading(c.text, reused, keys);
      // The same read into an empty value serves as the reference. Its string carries length,
      // content or error position, so one comparison covers them together.
      const std::string reference = leading(c.text, fresh, keys);
      EXPECT_EQ(got, reference) << c.before << " then " << c.text;
      if (keys == json::DuplicateKeys::last_wins && !c.expected.empty()) EXPECT_EQ(got, c.expected) << c.text;
      // The whole text read by parse(), where it is one value.
      if (auto whole = json::parse(c.text, json::ParseOptions{keys})) {
        // A text that parses as a whole must have been read to its end, so the length equals the
        // text's size. A row with white space after its value would break this, as that is left
        // unread.
        EXPECT_EQ(got, std::to_string(c.text.size()) + ": " + json::dump(*whole)) << c.text;
      }
    }
  }
  // The dereferenced temporary gives the modifiable value that `leading` needs, and it lives until
  // the whole statement is done. `find` counts from 0 and yields the opening quote of the second
  // k3. One more makes it a column, and three more reach the closing quote. Searching for the
  // value too skips the first k3.
  EXPECT_EQ(leading(many_repeated, *std::make_unique<json::Value>(json::parse(many_before).value()),
                    json::DuplicateKeys::error),
            "duplicate field `k3` at line 1 column " + std::to_string(many_repeated.find("\"k3\":\"again") + 4));
  // The depth limit counts the value read.
  json::Value deep = json::parse("[[[1]]]").value();
  json::ParseOptions shallow;
  shallow.max_depth = 2;
  EXPECT_EQ(json::to_string(json::parse_leading("[[[2]]]", deep, shallow).error()),
            "recursion limit exceeded at line 1 column 3");
  EXPECT_EQ(json::parse_leading("[[2]]", deep, shallow).value(), 5u);
}

// ---- typed reading -------------------------------------------------------------------

template <class T>
std::string read_error(std::string_view text) {
  auto value = json::parse(text);
  // The prefix sets a text that is not JSON apart from a value of the wrong type, so a typing
  // mistake in a row can't pass for the expected read error.
  if (!value) return "syntax: " + json::to_string(value.error());
  auto got = json::read<T>(*value);
  if (got) return "ok";
  return json::to_string(got.error());
}

// What a hooked parse hands over, and the value it gives: "take:" lists the items taken
// (compact), "restart" each time the hook is told to drop them, "=" the parsed value.
std::string hooked_parse(std::string_view text, std::vector<std::string_view> path,
                         std::vector<std::string_view> lists = {}) {
  // The callbacks below write to this string by reference, which gives one record of the order in
  // which they ran. It also comes before an error in the result, so items handed over before the
  // failure stay visible.
  std::string log;
  json::ItemHook hook;
  hook.path = std::move(path);
  hook.lists = std::move(lists);
  hook.restart = [&] { log += "restart "; };
  // Set only when lists are named. Then `path` leads to the object that holds the lists, instead
  // of to the array itself.
  if (!hook.lists.empty()) hook.restart_list = [&](std::string_view list) { log += "list:" + std::string(list) + " "; };
  // `hook.list` is read inside the call because it names the list the current item belongs to.
  hook.take = [&](json::Value& item) {
    log += "take:" + (hook.lists.empty() ? std::string() : std::string(hook.list) + "/") + json::dump(item) + " ";
    item = json::Value("taken apart");  // the hook may change the item; the array keeps null
  };
  json::ParseOptions options;
  // The options hold a pointer, so the hook has to outlive the parse.
  options.items = &hook;
  auto value = json::parse(text, options);
  if (!value) return log + "error: " + json::to_string(value.error());
  return log + "= " + json::dump(*value);
}

TEST(JsonParse, ItemHookTakesTheItemsOfOneArray) {
  struct Case {
    std::string text;
    std::vector<std::string_view> path;
    std::string expected;
  };
  // "restart" comes at every key met along the path, the first time included and before its value
  // is known: once for `data` and once for `plots`. A hook must therefore accept it with nothing
  // taken yet. Repeating `plots` adds one more, and repeating `data` does too, even when its new
  // value is null. With an empty path the root array is the target and there is no key to
  // announce.
  const std::vector<Case> cases = {
      {R"({"data":{"me":1,"plots":[{"id":"a","t":[1]},2,[3]],"n":[4]}})", {"data", "plots"},
       R"(restart restart take:{"id":"a","t":[1]} take:2 take:[3] = {"data":{"me":1,"plots":[null,null,null],"n":[4]}})"},
      // Arrays elsewhere, also of the same name at another depth or inside items, are kept.
      {R"({"plots":[1],"data":[{"plots":[2]}],"x":{"data":{"plots":[3]}}})", {"data", "plots"},
       R"(restart = {"plots":[1],"data":[{"plots":[2]}],"x":{"data":{"plots":[3]}}})"},
      // A repeated key replaces what was taken: the hook is told to drop it.
      {R"({"data":{"plots":[1,2],"plots":[3]}})", {"data", "plots"},
       "restart restart take:1 take:2 restart take:3 = {\"data\":{\"plots\":[null]}}"},
      {R"({"data":{"plots":[1]},"data":null})", {"data", "plots"},
       "restart restart take:1 restart = {\"data\":null}"},
      // Not an array at the path: nothing to take.
      {R"({"data":{"plots":{"a":[1]}}})", {"data", "plots"}, R"(restart restart = {"data":{"plots":{"a":[1]}}})"},
      {R"([1,{"a":2}])", {}, R"(take:1 take:{"a":2} = [null,null])"},
      // A failing text fails as without the hook, after the items read before the fault.
      {R"({"data":{"plots":[1,2,}})", {"data", "plots"},
       "restart restart take:1 take:2 error: expected value at line 1 column 23"},
  };
  for (const auto& c : cases) EXPECT_EQ(hooked_parse(c.text, c.path), c.expected) << c.text;
}

// Each item is read into the storage of the one before: items of other shapes, kinds and
// lengths come out whole and alone, as read afresh.
TEST(JsonParse, ItemHookItemsOfChangingShapesComeOutWhole) {
  // Neighbouring items differ on purpose: long then short strings, lists that shrink and grow
  // again, another member order, a repeated key, an empty object, and items that are no objects at
  // all. Anything left over from the item before would show in the next one.
  const std::vector<std::string> items = {
      R"({"id":"a","name":"a name longer than the short form","tags":[{"id":"fav"},{"id":"x"}],"n":1})",
      R"({"id":"b","name":"b","tags":[{"id":"like"}],"n":2.5})",
      R"({"name":"c","id":"c","tags":[],"extra":{"deep":[1,[2,{"e":null}]]}})",
      R"({"id":"d","id":"e","tags":{"not":"a list"}})",
      R"({})",
      R"("a text")",
      R"([1,{"id":"f"}])",
      R"({"id":"g","name":"a name longer than the short form","tags":[{"id":"fav"},{"id":"x"},{"id":"y"}],"n":1})",
      R"({"id":"h","name":"h","tags":[{"id":"like","more":[1,2,3]}]})",
  };
  std::string text = R"({"data":{"plots":[)";
  std::string expected = "restart restart ";
  for (std::size_t i = 0; i < items.size(); ++i) {
    text += (i ? "," : "") + items[i];
    // The expected writing comes from parsing the item by itself, so the repeated `id` is settled
    // by the same rule in both places.
    expected += "take:" + json::dump(json::parse(items[i]).value()) + " ";
  }
  text += "]}}";
  std::string log;
  json::ItemHook hook;
  hook.path = {"data", "plots"};
  hook.restart = [&] { log += "restart "; };
  // Leaves the item as it is, unlike the hook in `hooked_parse`, so the next item is read over a
  // value that is still full.
  hook.take = [&](json::Value& item) { log += "take:" + json::dump(item) + " "; };
  json::ParseOptions options;
  options.items = &hook;
  auto value = json::parse(text, options);
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(log, expected);
  // One null for each of the nine items, so a change to the list above needs the same change here.
  EXPECT_EQ(json::dump(*value), R"({"data":{"plots":[null,null,null,null,null,null,null,null,null]}})");
}

TEST(JsonParse, ItemHookTakesTheItemsOfSeveralListsOfOneObject) {
  struct Case {
    std::string text;
    std::string expected;
  };
  // "restart" now answers only to `me`, and each named list is announced as its key is met, before
  // it is known to hold an array; that is why an object at `admin` is announced too but gives no
  // items. Repeating `admin` announces that list again and leaves what `member` gave alone.
  const std::vector<Case> cases = {
      {R"({"me":{"name":"a","admin":[1,{"groups":[2]}],"x":[0],"member":[3]}})",
       R"(restart list:admin take:admin/1 take:admin/{"groups":[2]} list:member take:member/3 = {"me":{"name":"a","admin":[null,null],"x":[0],"member":[null]}})"},
      // Lists of those names elsewhere (inside items, at the root, deeper) are kept.
      {R"({"admin":[1],"me":{"y":{"admin":[2]},"member":[{"admin":[3]}]}})",
       R"(restart list:member take:member/{"admin":[3]} = {"admin":[1],"me":{"y":{"admin":[2]},"member":[null]}})"},
      // A repeated list is told to drop what its earlier one gave; the others stay.
      {R"({"me":{"admin":[1],"member":[2],"admin":[3]}})",
       R"(restart list:admin take:admin/1 list:member take:member/2 list:admin take:admin/3 = {"me":{"admin":[null],"member":[null]}})"},
      {R"({"me":{"admin":{"a":1}}})", R"(restart list:admin = {"me":{"admin":{"a":1}}})"},
  };
  for (const auto& c : cases) EXPECT_EQ(hooked_parse(c.text, {"me"}, {"admin", "member"}), c.expected) << c.text;
}

TEST(JsonRead, ScalarKindsAndRanges) {
  struct Case {
    std::string got;
    std::string expected;
  };
  // A wrong kind is an "invalid type", and an integer outside the target's range is an "invalid
  // value". No double is read as an integer, not even 2.0, so 2^64, which the parser turns into a
  // double, is a type error. 2^32 for a u32 is still an integer and so a value error. A double
  // accepts integers, and an array needs its exact length, with different wording for too few and
  // too many.
  const std::vector<Case> cases = {
      {read_error<std::uint64_t>("5"), "ok"},
      {read_error<std::uint64_t>("18446744073709551615"), "ok"},
      {read_error<std::uint64_t>("2.0"), "invalid type: floating point `2.0`, expected u64"},
      {read_error<std::uint64_t>("1e3"), "invalid type: floating point `1000.0`, expected u64"},
      {read_error<std::uint64_t>("1.5"), "invalid type: floating point `1.5`, expected u64"},
      {read_error<std::uint64_t>("-0"), "invalid type: floating point `-0.0`, expected u64"},
      {read_error<std::uint64_t>("18446744073709551616"),
       "invalid type: floating point `1.8446744073709552e19`, expected u64"},
      {read_error<std::uint64_t>("-1"), "invalid value: integer `-1`, expected u64"},
      {read_error<std::uint64_t>("null"), "invalid type: null, expected u64"},
      {read_error<std::uint64_t>("true"), "invalid type: boolean `true`, expected u64"},
      {read_error<std::uint64_t>("false"), "invalid type: boolean `false`, expected u64"},
      {read_error<std::uint64_t>("\"5\""), "invalid type: string \"5\", expected u64"},
      {read_error<std::uint64_t>("[5]"), "invalid type: sequence, expected u64"},
      {read_error<std::uint64_t>("{}"), "invalid type: map, expected u64"},
      {read_error<std::uint32_t>("4294967295"), "ok"},
      {read_error<std::uint32_t>("4294967296"), "invalid value: integer `4294967296`, expected u32"},
      {read_error<std::uint8_t>("256"), "invalid value: integer `256`, expected u8"},
      {read_error<json::Usize>("-3"), "invalid value: integer `-3`, expected usize"},
      {read_error<json::Usize>("1e20"), "invalid type: floating point `1e20`, expected usize"},
      {read_error<std::int64_t>("-9223372036854775808"), "ok"},
      {read_error<std::int64_t>("9223372036854775808"),
       "invalid value: integer `9223372036854775808`, expected i64"},
      {read_error<std::int64_t>("1.0"), "invalid type: floating point `1.0`, expected i64"},
      {read_error<std::int32_t>("-2147483649"), "invalid value: integer `-2147483649`, expected i32"},
      {read_error<double>("5"), "ok"},
      {read_error<double>("-5"), "ok"},
      {read_error<double>("\"1.5\""), "invalid type: string \"1.5\", expected f64"},
      {read_error<double>("null"), "invalid type: null, expected f64"},
      {read_error<bool>("1"), "invalid type: integer `1`, expected a boolean"},
      {read_error<std::string>("1.5e-7"), "invalid type: floating point `1.5e-7`, expected a string"},
      {read_error<std::string>("0.00001"), "invalid type: floating point `0.00001`, expected a string"},
      {read_error<std::string>("123456.0"), "invalid type: floating point `123456.0`, expected a string"},
      {read_error<std::string_view>("[]"), "invalid type: sequence, expected a borrowed string"},
      {read_error<std::vector<std::uint64_t>>("{}"), "invalid type: map, expected a sequence"},
      {read_error<std::vector<std::uint64_t>>("[1,-2]"), "invalid value: integer `-2`, expected u64"},
      {read_error<std::map<std::string, bool>>("[]"), "invalid type: sequence, expected a map"},
      {read_error<std::map<std::string, bool>>("{\"a\":true,\"b\":null}"), "invalid type: null, expected a boolean"},
      {read_error<std::optional<std::uint64_t>>("null"), "ok"},
      {read_error<std::optional<std::uint64_t>>("\"x\""), "invalid type: string \"x\", expected u64"},
      {read_error<std::array<std::uint64_t, 2>>("[1,2]"), "ok"},
      {read_error<std::array<std::uint64_t, 2>>("[1]"), "invalid length 1, expected an array of length 2"},
      {read_error<std::array<std::uint64_t, 2>>("[1,2,3]"), "invalid length 3, expected fewer elements in array"},
      {read_error<std::array<std::uint64_t, 2>>("7"), "invalid type: integer `7`, expected an array of length 2"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.expected);

  // Built directly with an unsigned number, so this conversion is checked without the parser
  // choosing the kind.
  EXPECT_EQ(json::read<double>(json::Value(std::uint64_t{5})).value(), 5.0);
  // Values built in code hold non-negative numbers as signed; they still read as unsigned.
  EXPECT_EQ(json::read<std::uint64_t>(json::Value(7)).value(), 7u);
}

TEST(JsonRead, FoundWordingOfStrings) {
  struct Case {
    json::Value value;
    std::string found;
  };
  // The values are built in code because the parser would refuse some of them, such as the one
  // with an invalid byte. Characters that would be invisible or join their neighbour, such as a
  // no-break space or a combining accent, are spelled as code points, while ordinary letters stay.
  // The string with a zero byte is given its length, since the literal alone would end there.
  const std::vector<Case> cases = {
      {"text", R"(string "text")"},
      {"a\"b\\c", R"(string "a\"b\\c")"},
      {"l1\nl2\t\r", R"(string "l1\nl2\t\r")"},
      {std::string("nul\0x", 5), R"(string "nul\0x")"},
      {"it's", R"(string "it's")"},
      {"\x1b[0m", R"(string "\u{1b}[0m")"},
      {"caf\xc3\xa9 \xe4\xb8\xad", "string \"caf\xc3\xa9 \xe4\xb8\xad\""},
      {"nb\xc2\xa0sp", R"(string "nb\u{a0}sp")"},
      {"e\xcc\x81", R"(string "e\u{301}")"},
      {"bad\xff", "string \"bad\xef\xbf\xbd\""},
      {json::Value::array(), "sequence"},
      {json::Value::object(), "map"},
      {-5, "integer `-5`"},
      {1e300, "floating point `1e300`"},
      {-0.5, "floating point `-0.5`"},
      {100.0, "floating point `100.0`"},
  };
  for (const auto& c : cases) EXPECT_EQ(json::describe(c.value), c.found);
}

TEST(JsonRead, UnknownVariants) {
  enum class Kind { file, folder, link };
  // The three readers differ in how many names they know, because the wording changes with the
  // count: the single name, two joined by "or", or "one of" a list.
  auto one = [](const json::Value& v) { return json::read_enum<Kind>(v, {{"file", Kind::file}}); };
  auto two = [](const json::Value& v) {
    return json::read_enum<Kind>(v, {{"file", Kind::file}, {"folder", Kind::folder}});
  };
  auto three = [](const json::Value& v) {
    return json::read_enum<Kind>(v, {{"file", Kind::file}, {"folder", Kind::folder}, {"link", Kind::link}});
  };
  EXPECT_EQ(two("folder").value(), Kind::folder);
  // A variant may also be written as an object whose one key is its name. With two keys the choice
  // would be unclear, so that is refused below.
  EXPECT_EQ(two(json::parse(R"({"folder":null})").value()).value(), Kind::folder);
  EXPECT_EQ(one("x").error().message, "unknown variant `x`, expected `file`");
  EXPECT_EQ(two("x").error().message, "unknown variant `x`, expected `file` or `folder`");
  EXPECT_EQ(three("x").error().message, "unknown variant `x`, expected one of `file`, `folder`, `link`");
  EXPECT_EQ(three(5).error().message, "invalid type: integer `5`, expected string or map");
  EXPECT_EQ(three(json::parse(R"({"a":1,"b":2})").value()).error().message,
            "invalid value: map, expected map with a single key");

  const std::string_view names[] = {"a", "b", "c"};
  // The result is the position in the list of names, counted from 0.
  EXPECT_EQ(json::read_variant("c", names).value(), 2u);
  EXPECT_EQ(json::read_variant("d", names).error().message, "unknown variant `d`, expected one of `a`, `b`, `c`");
}

// ---- records ----------------------------------------------------------------------------

struct Token {
  std::string token;
  std::string token_name;
};

// Shows the order a record reader needs: open and check, ask for each field, then finish. The
// field calls return plain values even when something is wrong, and it is `finish` that turns a
// recorded error into the result, so nothing read before it may be relied on.
std::expected<Token, json::Error> read_token(const json::Value& value, json::RecordForm form) {
  // The order of the names matters for positional arrays, where the first element is `token`, and
  // their number is the length that errors ask for.
  auto r = json::RecordReader::open(value, "Token", {"token", "token_name"}, form);
  if (!r) return std::unexpected(r.error());
  auto token = r->required<std::string>("token");
  auto name = r->required<std::string>("token_name");
  return r->finish(Token{std::move(token), std::move(name)});
}

// Every way a field can be absent or null.
struct Mixed {
  std::uint64_t a = 0;
  std::optional<std::string> b;
  std::optional<std::string> c;
  std::optional<std::string> d;
  // Starts at 0 so that the 7 seen in the results can only have come from the reader's default.
  std::uint64_t e = 0;
};

std::expected<Mixed, json::Error> read_mixed(const json::Value& value) {
  auto r = json::RecordReader::open(value, "Mixed", {"a", "b", "c", "d", "e"}, json::RecordForm::object_or_array);
  if (!r) return std::unexpected(r.error());
  Mixed m;
  // `required` refuses both absence and null. `optional` takes both as empty. `nullable` takes
  // null but wants the field to be there, `if_present` takes absence but refuses null, and
  // `defaulted` gives its value for absence and likewise refuses null.
  m.a = r->required<std::uint64_t>("a");
  m.b = r->optional<std::string>("b");
  m.c = r->nullable<std::string>("c");
  m.d = r->if_present<std::string>("d");
  m.e = r->defaulted<std::uint64_t>("e", 7);
  return r->finish(std::move(m));
}

std::string show(const std::expected<Mixed, json::Error>& m) {
  if (!m) return json::to_string(m.error());
  // An empty field prints as "-", so that it can't be mistaken for an empty string.
  auto opt = [](const std::optional<std::string>& s) { return s ? *s : std::string("-"); };
  return fmt::format("{} {} {} {} {}", m->a, opt(m->b), opt(m->c), opt(m->d), m->e);
}

}  // namespace

// Found by argument-dependent lookup, as a record module would declare it beside its type.
namespace demo {
struct Inner {
  std::uint64_t id = 0;
};
struct Outer {
  std::vector<Inner> items;
  std::optional<Inner> first;
};
// The tag carries no data but selects the overload, since two functions can't differ in return
// type alone. Its template argument is a type of this namespace, which is what brings the
// namespace into the lookup.
std::expected<Inner, json::Error> read_json(const json::Value& value, json::Tag<Inner>) {
  auto r = json::RecordReader::open(value, "Inner", {"id"}, json::RecordForm::object_or_array);
  if (!r) return std::unexpected(r.error());
  Inner inner;
  inner.id = r->required<std::uint64_t>("id");
  return r->finish(inner);
}
std::expected<Outer, json::Error> read_json(const json::Value& value, json::Tag<Outer>) {
  auto r = json::RecordReader::open(value, "Outer", {"items", "first"});
  if (!r) return std::unexpected(r.error());
  Outer outer;
  // No default is given, so an absent list becomes an empty one. Null is still refused, unlike for
  // `first` below.
  outer.items = r->defaulted<std::vector<Inner>>("items");
  outer.first = r->optional<Inner>("first");
  return r->finish(std::move(outer));
}
}  // namespace demo

namespace {

std::string token_result(std::string_view text, json::RecordForm form = json::RecordForm::object) {
  auto value = json::parse(text);
  if (!value) return "syntax: " + json::to_string(value.error());
  auto token = read_token(*value, form);
  if (!token) return json::to_string(token.error());
  return token->token + "/" + token->token_name;
}

TEST(JsonRecord, ObjectsAndPositionalArrays) {
  using F = json::RecordForm;
  struct Case {
    std::string text;
    F form;
    std::string result;
  };
  // Errors in values are chosen by the order of members in the text, not by the order of the
  // calls: `{"token_name":1,"token":2}` reports the 1 although `token` is asked for first. A
  // missing field is reported only when no value is wrong. Arrays follow the same idea, so
  // `["t",2,3]` reports the 2 and not the surplus third element.
  const std::vector<Case> cases = {
      {R"({"token":"t","token_name":"n"})", F::object, "t/n"},
      {R"({"token_name":"n","extra":[1,{"x":null}],"token":"t"})", F::object, "t/n"},
      {R"({"token":"t"})", F::object, "missing field `token_name`"},
      {R"({})", F::object, "missing field `token`"},
      {R"({"token":5,"token_name":"n"})", F::object, "invalid type: integer `5`, expected a string"},
      // Faults in member order come before missing fields.
      {R"({"token_name":null})", F::object, "invalid type: null, expected a string"},
      {R"({"token_name":"n","token":false})", F::object, "invalid type: boolean `false`, expected a string"},
      {R"({"token_name":1,"token":2})", F::object, "invalid type: integer `1`, expected a string"},
      {R"("abc")", F::object, "invalid type: string \"abc\", expected struct Token"},
      {R"(null)", F::object, "invalid type: null, expected struct Token"},
      {R"(1.5)", F::object, "invalid type: floating point `1.5`, expected struct Token"},
      {R"(["t","n"])", F::object, "invalid type: sequence, expected struct Token"},
      {R"(["t","n"])", F::object_or_array, "t/n"},
      {R"(["t"])", F::object_or_array, "invalid length 1, expected struct Token with 2 elements"},
      {R"([])", F::object_or_array, "invalid length 0, expected struct Token with 2 elements"},
      {R"(["t","n","x"])", F::object_or_array, "invalid length 3, expected fewer elements in array"},
      {R"([1])", F::object_or_array, "invalid type: integer `1`, expected a string"},
      {R"(["t",2,3])", F::object_or_array, "invalid type: integer `2`, expected a string"},
      {R"({"token":"t","token_name":"n"})", F::object_or_array, "t/n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(token_result(c.text, c.form), c.result);
  }
}

TEST(JsonRecord, AbsentAndNullForms) {
  struct Case {
    std::string text;
    std::string result;
  };
  // Results list the five fields in order. In an array, elements missing at the end count as
  // absent: `[1,null,null]` is enough because the last two fields may be absent, while `[1,null]`
  // is too short because the third must at least be null. A null element is treated as a null
  // member is.
  const std::vector<Case> cases = {
      {R"({"a":1,"c":null})", "1 - - - 7"},
      {R"({"a":1,"b":"B","c":"C","d":"D","e":2})", "1 B C D 2"},
      {R"({"a":1,"b":null,"c":"C"})", "1 - C - 7"},
      {R"({"a":1})", "missing field `c`"},
      {R"({"c":null})", "missing field `a`"},
      {R"({"a":1,"c":"C","d":null})", "invalid type: null, expected a string"},
      {R"({"a":1,"c":"C","e":null})", "invalid type: null, expected u64"},
      {R"({"a":null,"c":"C"})", "invalid type: null, expected u64"},
      {R"({"a":1,"b":2,"c":"C"})", "invalid type: integer `2`, expected a string"},
      {R"([1,null,null])", "1 - - - 7"},
      {R"([1,"B","C","D",3])", "1 B C D 3"},
      {R"([1,null,"C",null])", "invalid type: null, expected a string"},
      {R"([1])", "invalid length 1, expected struct Mixed with 5 elements"},
      {R"([1,null])", "invalid length 2, expected struct Mixed with 5 elements"},
      {R"([1,null,null,"D",1,0])", "invalid length 6, expected fewer elements in array"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto value = json::parse(c.text);
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(show(read_mixed(*value)), c.result);
  }
}

TEST(JsonRecord, NestedRecordsAndLists) {
  struct Case {
    std::string text;
    std::string result;
  };
  // "ok 2 3" means two items and a first record with id 3. `Inner` also accepts the positional
  // form, so `[2]` is a record with id 2 and `[]` is one of the wrong length. An error inside a
  // list or a nested record comes out with the inner wording unchanged.
  const std::vector<Case> cases = {
      {R"({"items":[{"id":1},[2]],"first":{"id":3}})", "ok 2 3"},
      {R"({})", "ok 0 -"},
      {R"({"first":null})", "ok 0 -"},
      {R"({"items":[{"id":1},{"id":"x"}]})", "invalid type: string \"x\", expected u64"},
      {R"({"items":[null]})", "invalid type: null, expected struct Inner"},
      {R"({"items":null})", "invalid type: null, expected a sequence"},
      {R"({"items":[[]]})", "invalid length 0, expected struct Inner with 1 element"},
      {R"({"first":{}})", "missing field `id`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto value = json::parse(c.text);
    ASSERT_TRUE(value.has_value());
    auto outer = json::read<demo::Outer>(*value);
    std::string result = outer ? fmt::format("ok {} {}", outer->items.size(),
                                             outer->first ? std::to_string(outer->first->id) : "-")
                               : json::to_string(outer.error());
    EXPECT_EQ(result, c.result);
  }
}

TEST(JsonRecord, ReadFromTextReportsRepeatedFieldsWithTheirPosition) {
  auto read = [](std::string_view text) {
    // Reads from the text rather than from a parsed value, so that repeated keys and their
    // positions are known while the record is read.
    auto token = json::read_text(text, [](const json::Value& v) { return read_token(v, json::RecordForm::object); });
    return token ? token->token + "/" + token->token_name : json::to_string(token.error());
  };
  // The second `token` ends at column 20, the same rule of position as in strict parsing.
  EXPECT_EQ(read(R"({"token":"a","token":"b","token_name":"n"})"), "duplicate field `token` at line 1 column 20");
  EXPECT_EQ(read("{\"token\":\"a\",\n\"token_name\":\"n\",\n  \"token_name\" :1}"),
            "duplicate field `token_name` at line 3 column 15");
  // Keys the record does not name may repeat.
  EXPECT_EQ(read(R"({"x":1,"x":2,"token":"a","token_name":"n"})"), "a/n");
  // A fault met before the repeat is the one reported, and the other way round.
  EXPECT_EQ(read(R"({"token":5,"token":"a","token_name":"n"})"), "invalid type: integer `5`, expected a string");
  EXPECT_EQ(read(R"({"token":"a","token":"b","token_name":5})"), "duplicate field `token` at line 1 column 20");
  EXPECT_EQ(read(R"({"token":"a")"), "EOF while parsing an object at line 1 column 12");
  EXPECT_EQ(read(R"({"token":"a","token_name":"n"} x)"), "trailing characters at line 1 column 32");

  // Nested records check their own fields; maps keep the last value.
  auto outer = json::read_text<demo::Outer>(R"({"items":[{"id":1},{"id":2,"id":3}]})");
  ASSERT_FALSE(outer.has_value());
  EXPECT_EQ(json::to_string(outer.error()), "duplicate field `id` at line 1 column 31");
  // A map has no fixed fields that a repeat could violate, so it behaves like a generic value.
  auto map = json::read_text<std::map<std::string, std::uint64_t>>(R"({"a":1,"a":2})");
  ASSERT_TRUE(map.has_value());
  EXPECT_EQ(map->at("a"), 2u);
  // Outside read_text the same value reads without the repeat being known.
  EXPECT_TRUE(json::read<demo::Outer>(json::parse(R"({"items":[{"id":2,"id":3}]})").value()).has_value());
}

// ---- writer ---------------------------------------------------------------------------

TEST(JsonWrite, CompactAndPretty) {
  // The input is spaced freely to show that none of its layout survives. Number kinds do: 2.0
  // keeps its fraction and 1e20 its exponent.
  auto value = json::parse(R"( { "b" : [1, -2, 1.5, 2.0, 1e20, 1e-7, true, null, "x\u00e9\n"], "a": {}, "c": [], "d": {"e": [[]]} } )");
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(json::dump(*value),
            "{\"b\":[1,-2,1.5,2.0,1e20,1e-7,true,null,\"x\xc3\xa9\\n\"],\"a\":{},\"c\":[],\"d\":{\"e\":[[]]}}");
  // Two spaces for each level, one element to a line, and no line break at the end. Empty lists
  // and objects stay closed on one line, even when nested.
  EXPECT_EQ(json::dump_pretty(*value),
            "{\n"
            "  \"b\": [\n"
            "    1,\n"
            "    -2,\n"
            "    1.5,\n"
            "    2.0,\n"
            "    1e20,\n"
            "    1e-7,\n"
            "    true,\n"
            "    null,\n"
            "    \"x\xc3\xa9\\n\"\n"
            "  ],\n"
            "  \"a\": {},\n"
            "  \"c\": [],\n"
            "  \"d\": {\n"
            "    \"e\": [\n"
            "      []\n"
            "    ]\n"
            "  }\n"
            "}");
  EXPECT_EQ(json::dump_pretty(json::Value("x")), "\"x\"");
  EXPECT_EQ(json::dump_pretty(json::Value::array()), "[]");
}

TEST(JsonWrite, StringsNeverFail) {
  struct Case {
    std::string text;
    std::string written;
  };
  // Invalid bytes become U+FFFD, one for each broken piece. A character cut short, such as
  // "\xe4\xb8", is one piece. In "\xed\xa0\x80" the second byte can't follow the first, so the
  // three bytes are replaced one by one. Some literals are split in two because a letter such as
  // `b` would otherwise be read as part of the hex escape before it.
  const std::vector<Case> cases = {
      {"plain", "\"plain\""},
      {"q\"b\\s/", "\"q\\\"b\\\\s/\""},
      {"\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""},
      {std::string("\x00\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
      {"\xe4\xb8\xad\xf0\x9f\x98\x80", "\"\xe4\xb8\xad\xf0\x9f\x98\x80\""},
      {"a\xff" "b", "\"a\xef\xbf\xbd" "b\""},
      {"\xe4\xb8", "\"\xef\xbf\xbd\""},
      {"\xf0\x9f\x98" "x", "\"\xef\xbf\xbd" "x\""},
      {"\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
      {"\xc0\xaf", "\"\xef\xbf\xbd\xef\xbf\xbd\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(json::dump(json::Value(c.text)), c.written);
    // Everything written parses back.
    EXPECT_TRUE(json::parse(json::dump(json::Value(c.text))).has_value());
  }
  json::Value keyed = json::Value::object();
  // Keys go through the same replacement as values. JSON has no way to write NaN, so null stands
  // in for it.
  keyed["k\xff"] = std::nan("");
  EXPECT_EQ(json::dump(keyed), "{\"k\xef\xbf\xbd\":null}");
}

TEST(JsonWrite, RoundTrips) {
  // The numbers sit at the ends of the integer and double ranges and on both sides of the points
  // where writing changes between plain digits and an exponent.
  const std::vector<std::string> texts = {
      R"({"a":[1,-1,0.1,1e-7,123456789.125,1.7976931348623157e308,5e-324],"b":{"c":null,"d":false}})",
      R"([18446744073709551615,-9223372036854775808,"\u0000\u001f\"\\","é中😀"])",
      R"({"z":1,"a":2,"m":{"y":[],"b":{}}})",
      R"(1000000000000000.0)",
      R"(1e16)",
      R"(0.00001)",
      R"(1e-6)",
      R"(-1.5e-300)",
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    auto value = json::parse(text);
    ASSERT_TRUE(value.has_value()) << json::to_string(value.error());
    std::string compact = json::dump(*value);
    auto again = json::parse(compact);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(json::dump(*again), compact);
    // Equal text alone wouldn't show that the parsed values agree, so they are compared as well.
    EXPECT_EQ(*again, *value);
    auto from_pretty = json::parse(json::dump_pretty(*value));
    ASSERT_TRUE(from_pretty.has_value());
    EXPECT_EQ(json::dump(*from_pretty), compact);
  }
  // The loop compares one writing with another, which would still agree if both changed in the
  // same way. This fixes the written form itself.
  EXPECT_EQ(json::dump(json::parse("[1000000000000000.0,1e16,0.00001,1e-6,-1.5e-300]").value()),
            "[1000000000000000.0,1e16,0.00001,1e-6,-1.5e-300]");
}

TEST(JsonWrite, FormatFloat) {
  struct Case {
    double value;
    std::string text;
  };
  // Plain digits reach up to 1e15 and down to 1e-5, while 1e16 and 1e-6 take an exponent. Whole
  // numbers keep ".0" so that they read back as doubles. The sign of negative zero shows only in
  // the text, since the two zeros compare equal as numbers. NaN and the infinities have names
  // here, although `dump` writes NaN as null.
  const std::vector<Case> cases = {
      {0.0, "0.0"},       {-0.0, "-0.0"},     {1.0, "1.0"},         {-2.5, "-2.5"},
      {0.1, "0.1"},       {1e16, "1e16"},     {1.5e16, "1.5e16"},   {1e15, "1000000000000000.0"},
      {1e-5, "0.00001"},  {1.2e-5, "0.000012"}, {1e-6, "1e-6"},      {123.456, "123.456"},
      {1e300, "1e300"},   {NAN, "NaN"},       {INFINITY, "inf"},    {-INFINITY, "-inf"},
  };
  for (const auto& c : cases) EXPECT_EQ(json::format_float(c.value), c.text);
}

}  // namespace
