#include "platform/json/cursor.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "platform/json.hpp"

namespace {

namespace json = kavro::platform::json;
using json::TextCursor;

// The text in a buffer of its own size, so that a read past its end is a fault the
// sanitizer sees.
struct Exact {
  explicit Exact(std::string_view text) : bytes(new char[text.size() + 1]), size(text.size()) {
    std::memcpy(bytes.get(), text.data(), text.size());
  }
  std::string_view view() const { return {bytes.get(), size}; }
  std::unique_ptr<char[]> bytes;
  std::size_t size;
};

bool skips_whole(std::string_view text) {
  const Exact exact(text);
  TextCursor c(exact.view());
  return c.skip() && c.at_end();
}

// Whatever the cursor takes, the parser takes; ordinary texts are taken; faults, and the
// few forms the cursor leaves to the parser, are declined.
TEST(TextCursor, TakesOnlyWhatTheParserTakes) {
  const struct {
    std::string_view text;
    bool taken;
  } cases[] = {
      {R"({"a": [1, -2, 3.5, 1e3, -0.0e-2, true, false, null, "x"], "b": {}, "c": []})", true},
      {" \t\r\n{\"k\" : \"v\" } \n", true},
      {R"("esc \" \\ \/ \b \f \n \r \t \u00e9 \ud83d\ude00 end")", true},
      {"\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\"", true},
      {"18446744073709551615", true},
      {"18446744073709551616", true},
      // Faults.
      {"", false},
      {"{", false},
      {"[1,]", false},
      {R"({"a": 1,})", false},
      {R"({"a" 1})", false},
      {R"({"a": 1 "b": 2})", false},
      {"[1 2]", false},
      {"01", false},
      {"1.", false},
      {".5", false},
      {"1e", false},
      {"-", false},
      {"+1", false},
      {"nul", false},
      {"tru", false},
      {"\"open", false},
      {"\"tab\there\"", false},
      {"\"bad \\x\"", false},
      {"\"short \\u12\"", false},
      {"\"lone \\udc00\"", false},
      {"\"lead \\ud83d alone\"", false},
      {"\"\xc3\x28\"", false},
      {"\"\xed\xa0\x80\"", false},
      {"{} {}", false},
      {"[1] x", false},
      // Taken by the parser, left to it.
      {R"({"k\u0065y": 1})", false},
      {"1e-400", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(skips_whole(c.text), c.taken) << c.text;
    if (skips_whole(c.text)) EXPECT_TRUE(json::parse_strict(c.text).has_value()) << c.text;
  }
  // Nesting deeper than the cursor keeps is left to the parser, which takes 128 levels.
  const std::string deep = std::string(70, '[') + "1" + std::string(70, ']');
  EXPECT_FALSE(skips_whole(deep));
  EXPECT_TRUE(json::parse_strict(deep).has_value());
}

// Plain text is passed over a word at a time: a byte that needs a look of its own is seen
// wherever it falls in the word, and the text ending inside a word is read to its end.
TEST(TextCursor, EveryByteThatEndsAPlainRunIsSeenAtEveryOffset) {
  const std::string_view inserts[] = {
      "\"",  "\\n", "\\\"", "\\u00e9", "\t", std::string_view("\x00", 1), "\x01", "\x1f", "\x7f", " ", "~",
      "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "\xc3\x28", "\xed\xa0\x80", "\x80", "\xff", "\xc3",
  };
  for (const std::string_view insert : inserts) {
    for (std::size_t before = 0; before <= 17; ++before) {
      for (const std::size_t after : {0, 1, 7, 8, 9}) {
        const std::string text = "\"" + std::string(before, 'a') + std::string(insert) + std::string(after, 'b') + "\"";
        const auto parsed = json::parse_strict(text);
        const Exact exact(text);
        std::string got;
        TextCursor c(exact.view());
        const bool taken = c.string(got) && c.at_end();
        ASSERT_EQ(taken, parsed.has_value()) << testing::PrintToString(text);
        if (taken) ASSERT_EQ(got, parsed->get<std::string>()) << testing::PrintToString(text);
        ASSERT_EQ(skips_whole(text), taken) << testing::PrintToString(text);
        // The same bytes as a key, where escapes are left to the parser.
        const std::string object = "{" + text + ":1}";
        const Exact exact_object(object);
        TextCursor k(exact_object.view());
        std::string_view key;
        const bool key_taken = k.object() && k.member(key) == TextCursor::Step::more;
        ASSERT_EQ(key_taken, taken && insert.find('\\') == std::string_view::npos) << testing::PrintToString(object);
        if (key_taken) ASSERT_EQ(key, got) << testing::PrintToString(object);
      }
    }
  }
  // A text that ends inside a word, without its closing quote.
  for (std::size_t length = 0; length <= 17; ++length) {
    const std::string open = "\"" + std::string(length, 'a');
    EXPECT_FALSE(skips_whole(open)) << open;
  }
}

// Strings and numbers come out as the parser and the record readers make them.
TEST(TextCursor, ValuesAsTheParserAndReadersGiveThem) {
  for (std::string_view text : {R"("")", R"("plain")", R"("a\"b\\c\/d\n\u0041\u00e9\u20ac\ud834\udd1e")",
                                "\"\xe2\x82\xac and \\t\""}) {
    std::string got = "left over";
    TextCursor c(text);
    ASSERT_TRUE(c.string(got)) << text;
    EXPECT_EQ(got, json::parse(text)->get<std::string>()) << text;
  }
  for (std::string_view text : {"0", "7", "18446744073709551615", "-1", "2.0", "1e2", "18446744073709551616", "-0",
                                "12.5", "9007199254740993", "-9223372036854775809", "1.7976931348623157e308",
                                "123456789012345678901234567890"}) {
    const auto value = json::parse(text);
    ASSERT_TRUE(value) << text;
    const auto u64 = json::read<std::uint64_t>(*value);
    std::uint64_t n = 0;
    TextCursor cu(text);
    EXPECT_EQ(cu.u64(n), u64.has_value()) << text;
    if (u64) EXPECT_EQ(n, *u64) << text;
    const auto f64 = json::read<double>(*value);
    double d = 0;
    TextCursor cf(text);
    ASSERT_TRUE(cf.f64(d)) << text;
    EXPECT_EQ(d, *f64) << text;
    EXPECT_EQ(std::signbit(d), std::signbit(*f64)) << text;
  }
}

TEST(TextCursor, WalksMembersAndItems) {
  TextCursor c(R"({"a": [1, 2], "b": {"c": null}, "d": "x"})");
  ASSERT_TRUE(c.object());
  std::string_view key;
  std::vector<std::string> seen;
  for (;;) {
    const auto step = c.member(key);
    if (step == TextCursor::Step::end) break;
    ASSERT_EQ(step, TextCursor::Step::more);
    seen.emplace_back(key);
    if (key == "a") {
      ASSERT_TRUE(c.array());
      std::uint64_t n = 0, sum = 0;
      while (c.item() == TextCursor::Step::more) {
        ASSERT_TRUE(c.u64(n));
        sum += n;
      }
      EXPECT_EQ(sum, 3u);
    } else {
      ASSERT_TRUE(c.skip());
    }
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b", "d"}));
  EXPECT_TRUE(c.at_end());
  // A value of another kind than asked for is declined, never converted.
  std::string text;
  bool flag = false;
  std::uint64_t n = 0;
  EXPECT_FALSE(TextCursor("1").string(text));
  EXPECT_FALSE(TextCursor("\"1\"").u64(n));
  EXPECT_FALSE(TextCursor("null").boolean(flag));
  EXPECT_FALSE(TextCursor("0").null());
}

}  // namespace

namespace {

// A skipped value's text is the value alone, white space around it left out, and is what
// the parser reads as that value.
TEST(TextCursor, SkippedValueText) {
  struct Case {
    const char* text;
    const char* value;
  };
  const Case cases[] = {
      {R"(  {"a": [1, {"b": "x\"y"}], "c": null}  ,)", R"({"a": [1, {"b": "x\"y"}], "c": null})"},
      {"\n[ ]\t]", "[ ]"},
      {R"("caf\u00e9" )", R"("caf\u00e9")"},
      {"-1.5e3 ,", "-1.5e3"},
      {"true}", "true"},
  };
  for (const Case& c : cases) {
    TextCursor cursor(c.text);
    std::string_view text;
    ASSERT_TRUE(cursor.skip(text)) << c.text;
    EXPECT_EQ(text, c.value);
    EXPECT_TRUE(json::parse(text).has_value()) << c.text;
  }
  TextCursor broken(R"({"a": [1,]})");
  std::string_view text;
  EXPECT_FALSE(broken.skip(text));
}

}  // namespace

namespace {

// value() reads one item of a list at a time with the parser itself, each into the tree
// the one before left: every item comes out as the parser reads it alone, the forms the
// cursor leaves to the parser (escaped keys, numbers out of range) included.
TEST(TextCursor, ItemsReadByTheParserComeOutAsReadAlone) {
  const std::vector<std::string> items = {
      R"({"id":"a","name":"a name longer than the short form","t":[1,2,{"x":null}]})",
      R"({"t":[],"id":"b\u0062","name":"b"})",
      R"("x")",
      "1e-400",
      R"({"k\u0065y":{"deep":[[1]]},"key":2})",
      R"({"id":"c","id":{"again":true}})",
      "null",
      R"({"id":"d","name":"a name longer than the short form","t":[3]})",
  };
  std::string list = "[";
  for (std::size_t i = 0; i < items.size(); ++i) list += (i ? " , " : " ") + items[i];
  list += " ]";
  const Exact exact(list);
  TextCursor c(exact.view());
  ASSERT_TRUE(c.array());
  json::Value item;
  std::size_t n = 0;
  while (c.item() == TextCursor::Step::more) {
    ASSERT_LT(n, items.size());
    ASSERT_TRUE(c.value(item)) << items[n];
    EXPECT_EQ(json::dump(item), json::dump(json::parse(items[n]).value())) << items[n];
    ++n;
  }
  EXPECT_EQ(n, items.size());
  EXPECT_TRUE(c.at_end());

  // Faults, and nesting deeper than the cursor keeps, are declined.
  const struct {
    std::string text;
    bool taken;
  } cases[] = {
      {R"([{"a":1,}])", false},
      {R"([{"a" 1}])", false},
      {"[\"tab\there\"]", false},
      {"[1e999]", false},
      {"[]", false},  // no item to read
      {"[" + std::string(62, '[') + std::string(62, ']') + "]", true},
      {"[" + std::string(63, '[') + std::string(63, ']') + "]", false},
  };
  for (const auto& k : cases) {
    const Exact text(k.text);
    TextCursor d(text.view());
    ASSERT_TRUE(d.array());
    json::Value v = json::parse(R"({"left":"over"})").value();
    EXPECT_EQ(d.item() == TextCursor::Step::more && d.value(v), k.taken) << k.text;
  }
}

}  // namespace
