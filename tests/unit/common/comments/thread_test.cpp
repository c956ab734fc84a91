/*
 * Checks how JSON topics become the text of a comment thread, from the small helpers for dates and
 * reactions up to whole renderings. The render helper fixes the variables, the width of 40 and the
 * clock, so ages such as "2h ago" come out the same on every run. Short threads are compared with
 * strings in the code, and a larger check compares both palettes with golden files on disk.
 * Malformed topics and control characters in user text have cases of their own.
 */
#include "common/comments/thread.hpp"

#include <chrono>
#include <filesystem>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "support/source_dir.hpp"

namespace kavro::common::comments {
namespace {

namespace json = platform::json;
using common::kColourPalette;
using common::kPlainPalette;

// Points into the source tree, so an update run rewrites the golden files there.
std::filesystem::path golden_dir() {
  return kavro::test::source_dir() / "tests/unit/common/comments/golden";
}

// The parse result is dereferenced without a check, so text must be a valid RFC 3339 stamp. Only
// its whole seconds are used.
platform::timefmt::Instant at(const char* text) {
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(
      platform::timefmt::parse_rfc3339(text)->seconds);
}

const platform::timefmt::Instant kNow = at("2025-06-15T12:00:00Z");

TEST(CommentDate, AgesThenDates) {
  // The stamps sit on both sides of each limit: 59 seconds is still "just now" and 60 is "1m ago";
  // one second short of 30 days is "29d ago" and 30 full days turn into a date. A stamp five
  // minutes in the future counts as "just now", and one that cannot be parsed gives an empty text.
  const std::pair<const char*, const char*> table[] = {
      {"2025-06-15T11:59:01Z", "just now"}, {"2025-06-15T12:05:00Z", "just now"},
      {"2025-06-15T11:59:00Z", "1m ago"},   {"2025-06-15T11:00:01Z", "59m ago"},
      {"2025-06-15T11:00:00Z", "1h ago"},   {"2025-06-14T12:00:01Z", "23h ago"},
      {"2025-06-14T12:00:00Z", "1d ago"},   {"2025-05-16T12:00:01Z", "29d ago"},
      {"2025-05-16T12:00:00Z", "May 16, 2025"}, {"2024-03-04T23:59:59+02:00", "Mar 04, 2024"},
      {"yesterday", ""},
  };
  for (const auto& [stamp, text] : table) EXPECT_EQ(comment_date(stamp, kNow), text) << stamp;
}

TEST(Reactions, PositiveIntegersOnly) {
  // 2.0 is dropped because it is not stored as an integer, and zero or negative counts are dropped
  // too. When nothing is left, the leading space goes as well.
  const std::pair<const char*, const char*> table[] = {
      {R"({"likes":3,"dislikes":1})", " [+3 -1]"}, {R"({"likes":0,"dislikes":2})", " [-2]"},
      {R"({"likes":4})", " [+4]"}, {R"({"likes":2.0,"dislikes":-1})", ""}, {"[]", ""}};
  for (const auto& [item, text] : table) EXPECT_EQ(reaction_text(json::Value::parse(item)), text) << item;
}

std::string render(const json::Value& topics, const Palette& palette, std::string_view viewer = "") {
  const VariableMap vars{{"/u/ada/p/sales/v/total", {{"id", "total"}, {"value", "1234.5"}, {"format", ",.0f"}}}};
  const ThreadStyle style{viewer, vars, palette, 40, kNow};
  return render_thread_lines(topics, style);
}

TEST(Thread, TopicWithOneCommentAndOneReply) {
  const json::Value topics = json::Value::parse(R"([{
    "message": "Hello", "num_comments": 1, "created": "2025-06-15T10:00:00Z", "creator": {"username": "user1"},
    "comments": [{"created": "2025-06-15T11:00:00Z", "creator": {"username": "user2"},
                  "replies": [{"message": "Thanks", "created": "2025-06-15T11:59:59Z", "creator": {"username": "user3"}}]}]}])");
  // The comment has no message, so only its header line appears. Each reply level moves two
  // columns to the right, and the bar on the last line of the topic turns into a corner.
  EXPECT_EQ(render(topics, kPlainPalette),
            "┌ @user1 · 2h ago · 1 comment\n"
            "│ Hello\n"
            "│ └ @user2 · 1h ago\n"
            "│   └ @user3 · just now\n"
            "└     Thanks");
}

TEST(Thread, EdgesOfTheHeaderAndTheCorner) {
  struct Case {
    const char* topics;
    const char* text;
  };
  // An entry that is not an object still gets a header, with @? for the name and nothing for the
  // age. The status "active" is not shown, an empty audience is left out, and a count of 2.0 reads
  // as 0. A CR LF pair becomes one space, not two.
  const Case table[] = {
      {"[]", "No topics"},
      {"{}", "No topics"},
      {R"(["x"])", "┌ @? ·  · 0 comments\n└ (no comments)"},
      {R"([{"status":"closed","audience":"","num_comments":1,"comments":[{"creator":{"username":"b"}}]}])",
       "┌ @? ·  (closed) · 1 comment\n└ └ @b · "},
      {R"([{"audience":"team","status":"active","edited":true,"likes":3,"dislikes":1,"num_comments":2.0,"comments":[]}])",
       "┌ @? ·  (team) (edited) [+3 -1] · 0 comments\n└ (no comments)"},
      // A line break or another control in a header field would split the header line.
      {R"([{"audience":"te\nam","status":"clo\r\nsed","creator":{"username":"a\nb\tc"},"num_comments":0}])",
       "┌ @a b c ·  (te am, clo sed) · 0 comments\n└ (no comments)"},
      {R"([{"num_comments":1,"comments":[{"creator":{"username":"x\ny"}}]}])", "┌ @? ·  · 1 comment\n└ └ @x y · "},
  };
  for (const Case& c : table) EXPECT_EQ(render(json::Value::parse(c.topics), kPlainPalette), c.text) << c.topics;
}

TEST(Thread, ViewerIsYellowOthersCyan) {
  const json::Value topics = json::Value::parse(R"([{"creator":{"username":"ada"},"comments":[{"creator":{"username":"bob"}}]}])");
  const std::string mine = render(topics, kColourPalette, "ada");
  EXPECT_NE(mine.find("\x1b[93m@ada\x1b[39m"), std::string::npos);
  EXPECT_NE(mine.find("\x1b[96m@bob\x1b[39m"), std::string::npos);
  // With an empty viewer nobody is highlighted, so ada gets the cyan of the others.
  EXPECT_NE(render(topics, kColourPalette, "").find("\x1b[96m@ada\x1b[39m"), std::string::npos);
}

TEST(Thread, BodiesCannotSendTerminalCommands) {
  // The title sequence must vanish with its text up to the BEL, not just lose its escape
  // character, or "]0;title" would show up in the body. The name is filtered in the same way.
  const json::Value topics = json::Value::parse(R"([{"message":"a\u001b]0;title\u0007b \u001b[2Jc","creator":{"username":"x\u001b[31m"}}])");
  const std::string text = render(topics, kPlainPalette);
  EXPECT_EQ(text, "┌ @x ·  · 0 comments\n│ ab c\n└ (no comments)");
}

TEST(Thread, GoldenRenderings) {
  const json::Value topics = json::Value::parse(testing::read_file(golden_dir() / "thread.json"));
  const std::pair<const char*, const Palette*> cases[] = {{"thread-plain.txt", &kPlainPalette},
                                                                  {"thread-colour.txt", &kColourPalette}};
  for (const auto& [file, palette] : cases) {
    // The rendering has no final line break, but the golden files end with one.
    const std::string text = render(topics, *palette, "ada") + "\n";
    // Setting the variable, even to an empty value, overwrites the file just before it is
    // compared, so such a run proves nothing; look at the changed files before keeping them.
    if (std::getenv("KAVRO_UPDATE_GOLDEN")) testing::write_file(golden_dir() / file, text);
    EXPECT_EQ(text, testing::read_file(golden_dir() / file)) << file;
  }
}

TEST(Thread, WidthIsClamped) {
  // Widths are held between 20 and 120, and a value inside that range passes through unchanged.
  EXPECT_EQ(clamp_thread_width(5), 20u);
  EXPECT_EQ(clamp_thread_width(80), 80u);
  EXPECT_EQ(clamp_thread_width(500), 120u);
}

}  // namespace
}  // namespace kavro::common::comments
