/*
 * Turns refused HTTP answers into the text a user reads and checks each stage of that path. A
 * status and raw body enter api_error_text, which returns an ApiFailure holding a shortened
 * message, the full body and the status. check_status decides which statuses count as failures at
 * all, and unauthorized_hint supplies the fixed sign-in text for 401. to_string, fmt and
 * failure_text then render the same struct, with wording that depends on the status, where 0
 * stands for a failure without an HTTP answer.
 */
#include "services/client/api_failure.hpp"

#include <gtest/gtest.h>

using namespace kavro::services::client;

TEST(ApiFailure, ReauthHintIsTheFixedText) {
  // Other tests compare with kReauthHint itself and would follow a changed text, so its length in
  // bytes, its single line break and its opening are pinned here.
  EXPECT_EQ(kReauthHint.size(), 85u);
  EXPECT_EQ(std::count(kReauthHint.begin(), kReauthHint.end(), '\n'), 1);
  EXPECT_TRUE(kReauthHint.starts_with(" ! Your"));
}

TEST(ApiFailure, ServiceErrorTexts) {
  struct Case {
    std::uint16_t status;
    std::string body;
    std::string message;
  };
  // A string "message" wins, then a string "error"; with neither, the trimmed body is the text. A
  // rejected entry is listed when it has both line and reason, so {"line":3,"reason":"no title"}
  // gives "3: no title", while incomplete entries, non-objects and a rejected value that is no
  // array add nothing. Values that are not strings print as JSON, which is why [1,2] keeps its
  // brackets.
  const Case cases[] = {
      {422, R"({"message":"bad input","rejected":[{"line":3,"reason":"no title"},{"line":"7","reason":"too long"}]})",
       "bad input [3: no title; 7: too long]"},
      // A refusal without text names the status with its reason.
      {502, "", "HTTP 502 Bad Gateway"},
      {500, "   \n ", "HTTP 500 Internal Server Error"},
      {599, "", "HTTP 599 <unknown status code>"},
      {404, "Not Found", "Not Found"},
      {400, "  padded\n", "padded"},
      {400, R"({"message":5,"error":"from error"})", "from error"},
      {400, R"({"message":5})", R"({"message":5})"},
      {400, R"({"message":null,"error":{"x":1}})", R"({"message":null,"error":{"x":1}})"},
      {400, R"({"rejected":[{"reason":"r"},{"line":1}]})", R"({"rejected":[{"reason":"r"},{"line":1}]})"},
      {400, R"({"message":"m","rejected":{"line":1,"reason":"r"}})", "m"},
      {400, R"({"message":"m","rejected":[{"line":[1,2],"reason":{"a":null}},"x"]})", R"(m [[1,2]: {"a":null}])"},
      {400, R"(  {"rejected":[{"line":1,"reason":"r"}]} )", R"({"rejected":[{"line":1,"reason":"r"}]} [1: r])"},
      // Every text is cut to 240 characters, counted as characters, not bytes.
      {500, std::string(100000, '['), std::string(239, '[') + "\u2026"},
      {500, std::string(240, 'a'), std::string(240, 'a')},
      {500, std::string(241, 'a'), std::string(239, 'a') + "\u2026"},
      {500, "\u00e9" + std::string(300, 'b'), "\u00e9" + std::string(238, 'b') + "\u2026"},
      {400, R"({"message":")" + std::string(239, 'm') + R"(\u00e9"})", std::string(239, 'm') + "\u00e9"},
      {400, R"({"message":"m","rejected":[{"line":1,"reason":")" + std::string(300, 'r') + R"("}]})",
       "m [1: " + std::string(233, 'r') + "\u2026"},
  };
  // The cut comes after the rejected list is joined on. In the last case "m [1: " takes 6
  // characters, 233 of the reason fit, and the ellipsis is number 240, so the closing bracket is
  // lost. A text of exactly 240 stays whole.
  for (const auto& c : cases) {
    auto failure = api_error_text(c.status, c.body);
    // Part of the body labels a failed case; 80 bytes keep the 100000-byte one from flooding the
    // output.
    EXPECT_EQ(failure.message, c.message) << c.body.substr(0, 80);
    // The message is trimmed and cut, but the body must stay byte for byte as received.
    EXPECT_EQ(failure.body, c.body);
    EXPECT_EQ(failure.status, c.status);
  }
  auto unauthorized = api_error_text(401, R"({"message":"token expired"})");
  // For 401 the server's own text never reaches the message; it survives in the body.
  EXPECT_EQ(unauthorized.message, kReauthHint);
  EXPECT_EQ(unauthorized.body, R"({"message":"token expired"})");
  EXPECT_EQ(unauthorized.status, 401);
}

TEST(ApiFailure, StatusRulesAndDisplay) {
  EXPECT_TRUE(check_status(200, "").has_value());
  EXPECT_TRUE(check_status(399, "").has_value());
  // 409 passes although it lies above 399, so a caller that cares about conflicts has to look at
  // the status itself.
  EXPECT_TRUE(check_status(409, "conflict").has_value());
  EXPECT_EQ(check_status(401, "x").error().message, kReauthHint);
  EXPECT_EQ(check_status(404, "gone").error().message, "gone");
  EXPECT_EQ(unauthorized_hint(401, "b"), (ApiFailure{std::string(kReauthHint), "b", 401}));
  // Even the closely related 403 gives no hint, so a caller can try this first and go on to the
  // general text on nullopt.
  EXPECT_EQ(unauthorized_hint(403, "b"), std::nullopt);
  EXPECT_EQ(to_string(ApiFailure{"gone", std::nullopt, 404}), "Resource not found: gone");
  // Status 0 adds no prefix, whereas 404 does.
  EXPECT_EQ(to_string(ApiFailure{"plain", std::nullopt, 0}), "plain");
  EXPECT_EQ(fmt::format("{}", ApiFailure{"x", std::nullopt, 404}), "Resource not found: x");
}

// An error page stands for one line: its title, else its first line of text.
TEST(ApiFailure, AnHtmlBodyIsSummarised) {
  struct Case {
    std::string body;
    std::string message;
  };
  // Puts far more than 240 characters behind the title, so a result taken from the whole page
  // would show up at once.
  const std::string filler(200000, 'x');
  // White space inside a title collapses, turning "429 Too Many\n  Requests" into one line. An
  // empty title counts as none, and the body text is used with inline tags removed. Tag names
  // match in either case. A page without any text falls back to the status and its reason, as an
  // empty body does.
  const Case cases[] = {
      {"<!DOCTYPE html>\n<html><head><title>429 Too Many\n  Requests</title></head><body><h1>Slow down</h1>" + filler +
           "</body></html>",
       "429 Too Many Requests"},
      {"<html>\n<body>\n<center><h1>502 Bad Gateway</h1></center>\n<hr><center>nginx</center>\n</body>\n</html>\n",
       "502 Bad Gateway"},
      {"  <HTML><HEAD><TITLE></TITLE></HEAD>\n<BODY>Service <b>unavailable</b></BODY></HTML>", "Service unavailable"},
      {"<html><head></head><body></body></html>", "HTTP 500 Internal Server Error"},
      // Not a page: a body that merely starts with "<" stays as it is.
      {"<nothing here>", "<nothing here>"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(api_error_text(500, c.body).message, c.message) << c.body.substr(0, 80);
  }
}

TEST(ApiFailure, AFailureTextNamesWhatFailedAndTheStatus) {
  struct Case {
    ApiFailure failure;
    std::string text;
  };
  // The caller's phrase and the status go in front of the message. An empty 503 body has nothing
  // to add, so the text ends after the status instead of repeating it as "HTTP 503 Service
  // Unavailable".
  const Case cases[] = {
      {api_error_text(429, R"({"message": 42, "error": [1,2]})"),
       R"(Could not list plots (HTTP 429): {"message": 42, "error": [1,2]})"},
      {api_error_text(500, R"({"message":"down for maintenance"})"), "Could not list plots (HTTP 500): down for maintenance"},
      {api_error_text(503, ""), "Could not list plots (HTTP 503)"},
      {api_error_text(502, "<html><title>Bad gateway</title></html>"), "Could not list plots (HTTP 502): Bad gateway"},
      {api_error_text(403, "no access"), "Could not list plots (HTTP 403): no access"},
      // A missing resource, the sign-in hint and a failure without an answer keep their texts.
      {api_error_text(404, "gone"), "Resource not found: gone"},
      {api_error_text(401, "expired"), std::string(kReauthHint)},
      {ApiFailure{"GraphQL request failed: timed out", std::nullopt, 0}, "GraphQL request failed: timed out"},
  };
  for (const auto& c : cases) EXPECT_EQ(failure_text("Could not list plots", c.failure), c.text) << c.failure.message;
}
