#include "services/client/json_text.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using kavro::services::client::body_message;
using kavro::services::client::MessageMembers;

// One body, read three ways: the members each caller names decide whether "error"
// counts, and whether a "message" that is not a string hides it.
TEST(BodyMessage, EachChoiceOfMembers) {
  struct Case {
    const char* body;
    std::optional<std::string> message_only, first_string, first_present;
  };
  const Case cases[] = {
      {R"({"message":"bad input"})", "bad input", "bad input", "bad input"},
      {R"({"message":"","error":"x"})", "", "", ""},
      {R"({"error":"denied"})", std::nullopt, "denied", "denied"},
      {R"({"message":5,"error":"denied"})", std::nullopt, "denied", std::nullopt},
      {R"({"message":null})", std::nullopt, std::nullopt, std::nullopt},
      {R"({"message":"a","message":"b"})", "b", "b", "b"},  // the last of a repeated key
      {R"(["message"])", std::nullopt, std::nullopt, std::nullopt},
      {R"("message")", std::nullopt, std::nullopt, std::nullopt},
      {"<html>busy</html>", std::nullopt, std::nullopt, std::nullopt},
      {R"({"message":"cut)", std::nullopt, std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(body_message(c.body, MessageMembers::Message), c.message_only) << c.body;
    EXPECT_EQ(body_message(c.body, MessageMembers::FirstString), c.first_string) << c.body;
    EXPECT_EQ(body_message(c.body, MessageMembers::FirstPresent), c.first_present) << c.body;
  }
}

}  // namespace
