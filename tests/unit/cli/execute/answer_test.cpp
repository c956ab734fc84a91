/*
 * Checks how an HTTP answer is turned into error text. message_or_body picks the detail from a
 * body, status_error_text puts a label and the status before it, and response_error_text mostly
 * keeps the caller's fallback, using the service's wording for a 404.
 */
#include "cli/execute/answer.hpp"

#include <gtest/gtest.h>

using namespace kavro::cli;

TEST(MessageOrBody, JsonMessageStringElseTheBody) {
  EXPECT_EQ(execute::message_or_body(R"({"message": "busy"})"), "busy");
  EXPECT_EQ(execute::message_or_body(R"({"message": 3})"), R"({"message": 3})");
  EXPECT_EQ(execute::message_or_body(R"(["message"])"), R"(["message"])");
  // An error page stands for its text, not its markup.
  EXPECT_EQ(execute::message_or_body("<html>oops</html>"), "oops");
  EXPECT_EQ(execute::message_or_body("<html><head><title>Bad Gateway</title></head><body>...</body></html>"), "Bad Gateway");
  EXPECT_EQ(execute::message_or_body(""), "");
}

// 200, 399 and 409 yield no text at all. Otherwise the detail is trimmed, and a blank one also
// drops the colon.
TEST(StatusErrorText, ConflictsAndSuccessAreNoErrors) {
  EXPECT_FALSE(execute::status_error_text("L", 200, "x"));
  EXPECT_FALSE(execute::status_error_text("L", 399, "x"));
  EXPECT_FALSE(execute::status_error_text("L", 409, R"({"message":"exists"})"));
  EXPECT_EQ(execute::status_error_text("Could not set SSH key name", 500, R"({"message": "  busy  "})"),
            "Could not set SSH key name (HTTP 500): busy");
  EXPECT_EQ(execute::status_error_text("L", 500, ""), "L (HTTP 500)");
  EXPECT_EQ(execute::status_error_text("L", 400, " \n "), "L (HTTP 400)");
  EXPECT_EQ(execute::status_error_text("L", 403, "denied\n"), "L (HTTP 403): denied");
}

TEST(ResponseErrorText, NotFoundPrefersTheServiceMessage) {
  EXPECT_EQ(execute::response_error_text({"fallback", R"({"message":"no such plot"})", 404}),
            "Resource not found: no such plot");
  // Markup does not count as a service message here, so the fallback is used.
  EXPECT_EQ(execute::response_error_text({"fallback", "<html>404</html>", 404}), "Resource not found: fallback");
  EXPECT_EQ(execute::response_error_text({"fallback", std::nullopt, 404}), "Resource not found: fallback");
  EXPECT_EQ(execute::response_error_text({"Raw HTTP request failed: refused", std::nullopt, 0}),
            "Raw HTTP request failed: refused");
  // Outside 404 the body is ignored, even with a usable message.
  EXPECT_EQ(execute::response_error_text({"bad", R"({"message":"x"})", 500}), "bad");
}
