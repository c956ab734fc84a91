// Reading a GraphQL envelope: what passes, what is refused and in whose words.
#include "view_contract/graphql.hpp"

#include <gtest/gtest.h>

namespace kavro::view_contract {
namespace {

// One table covers both outcomes, so errors_or_failure has two meanings. In rows with ok set it is
// the whole joined error text, "a, b" for two messages. In the others it is the start of the
// failure text. An errors member does not make the read fail by itself: the second row passes with
// errors and data together.
TEST(GraphqlEnvelope, ReadsDataErrorsAndFailures) {
  struct Case {
    const char* name;
    std::string body;
    bool ok;
    std::string errors_or_failure;
    bool has_data = false;
  };
  const GraphqlTexts texts = labelled_texts("Job catalog");
  const Case cases[] = {
      {"data alone", R"({"data":{"jobs":[]}})", true, "", true},
      {"errors joined, data beside them", R"({"errors":[{"message":"a"},{"message":"b"}],"data":{}})", true, "a, b",
       true},
      {"empty errors, no data", R"({"errors":[]})", true, "", false},
      {"null data is no data", R"({"data":null})", true, "", false},
      {"not JSON", "<html>", false, "Job catalog response was invalid: expected value at line 1 column 1"},
      {"not an object", "[1]", false, "Job catalog response was invalid: invalid type: sequence, expected struct GqlEnvelope"},
      {"errors null", R"({"errors":null,"data":{}})", false,
       "Job catalog response was invalid: invalid type: null, expected a sequence"},
      {"an error without its message", R"({"errors":[{"code":1}]})", false,
       "Job catalog response was invalid: missing field `message`"},
      {"a member twice", R"({"data":{},"data":{}})", false, "Job catalog response was invalid: duplicate field `data`"},
      {"trailing text", R"({"data":{}} x)", false, "Job catalog response was invalid: trailing characters"},
  };
  for (const Case& c : cases) {
    auto answer = read_envelope(c.body, texts);
    // The assertion ends the test on a mismatch, because the branches below read either the value
    // or the error, and reading the one that is absent is undefined.
    ASSERT_EQ(answer.has_value(), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(answer->errors, c.errors_or_failure) << c.name;
      EXPECT_EQ(!answer->data.is_null(), c.has_data) << c.name;
    } else {
      // Only the beginning is compared, so whatever follows the expected words, such as a
      // position, may vary. substr stops at the end of a shorter text, which then compares unequal
      // instead of throwing.
      EXPECT_EQ(answer.error().substr(0, c.errors_or_failure.size()), c.errors_or_failure) << c.name << ": " << answer.error();
    }
  }
}

TEST(GraphqlEnvelope, ConversationReadersPassOverErrorsWithoutMessage) {
  // The flag changes what a malformed entry does: {"code":1} refuses the whole envelope in the
  // table above, while here both it and the bare 7 are dropped and "a" remains.
  GraphqlTexts texts = context_texts("Could not load conversations for @a/b");
  texts.skip_errors_without_message = true;
  auto answer = read_envelope(R"({"errors":[{"message":"a"},{"code":1},7]})", texts);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->errors, "a");
  EXPECT_EQ(texts.no_data, "Could not load conversations for @a/b: response contained no data");
  EXPECT_EQ(texts.invalid_because("x"), "Could not load conversations for @a/b: invalid response: x");
}

TEST(GraphqlEnvelope, LabelsKeepBracesAsText) {
  // A name from the service inside a label is text, never a format directive.
  const GraphqlTexts texts = context_texts("Could not load @{owner}/{}");
  EXPECT_EQ(texts.invalid_because("bad"), "Could not load @{owner}/{}: invalid response: bad");
  EXPECT_EQ(labelled_texts("{}").no_data, "{} response contained no data");
}

}  // namespace
}  // namespace kavro::view_contract
