/*
 * Checks the decoding of JSON answers into typed records, and the judgement of an answer as a
 * whole. decode_envelope handles the shape of the text; judge_envelope takes its result and turns
 * decoding failures, reported errors and absent data into one failure kind with a readable text.
 * Folder listings have a decoder of their own. The decoders ignore unknown fields but are strict
 * about the types of known ones.
 */
#include "domain/computers/records.hpp"

#include <gtest/gtest.h>

namespace kavro::domain::computers {
namespace {

// Wraps one computer object in a complete answer, so a test spells out only the fields it cares
// about.
std::string envelope_of(const std::string& computer) {
  return R"({"data":{"computers":[)" + computer + "]}}";
}

// Every way an answer can break fails the whole answer with the one text.
TEST(ComputerRecords, BrokenAnswersFailWithTheOneDecodingText) {
  // An absent field and a null one differ: tags may be left out, as the next test shows, but
  // "tags":null breaks the answer. One bad element fails the whole list, as the trailing 5 does.
  // Numbers and strings are not converted into each other, so cpu "2" and memory 8 both fail.
  const char* cases[] = {
      "",
      "not json",
      R"({"data":null} trailing)",
      R"({"errors":null})",                                      // null errors
      R"({"errors":[{"path":["x"]}]})",                          // an error without message
      R"({"data":{"computers":[{"id":"a"}]}})",                  // author missing
      R"({"data":{"computers":[{"author":null}]}})",             // author null
      R"({"data":{"computers":[{"author":{}}]}})",               // username missing
      R"({"data":{"computers":[{"author":{"username":"u"},"cpu":"2"}]}})",
      R"({"data":{"computers":[{"author":{"username":"u"},"memory":8}]}})",
      R"({"data":{"computers":[{"author":{"username":"u"},"public":null}]}})",
      R"({"data":{"computers":[{"author":{"username":"u"},"tags":null}]}})",
      R"({"data":{"computers":[{"author":{"username":"u"},"name":null,"name":"x"}]}})",  // repeated, first null
      R"({"data":{"computers":[{"author":{"username":"u"}}, 5]}})",
      R"({"data":{"images":[{"author":{"username":"u"},"labels":[1]}]}})",
  };
  for (const char* body : cases) {
    auto read = decode_envelope(body);
    ASSERT_FALSE(read) << body;
    EXPECT_EQ(to_string(read.error()), "error decoding response body") << body;
    EXPECT_FALSE(read.error().cause.empty()) << body;  // the detail travels along
  }
}

TEST(ComputerRecords, DefaultsNullsAndNumbers) {
  // Unlike "public", "running" accepts null and reads it as false. Field names match by exact
  // case, and the nested "extra" value is skipped whole.
  auto read = decode_envelope(envelope_of(R"({"author":{"username":"u"},"ID":"skipped","running":null,"cpu":2,
                                             "extra":{"any":[1,2]},"tags":[{"id":"t"}]})"));
  ASSERT_TRUE(read) << read.error().cause;
  // data is optional even after a successful decode, so it must be checked before the list is
  // reached through it.
  ASSERT_TRUE(read->data);
  ASSERT_EQ(read->data->computers.size(), 1u);
  const GqlComputer& c = read->data->computers[0];
  EXPECT_EQ(c.id, "");  // "ID" names no field
  EXPECT_EQ(c.updated, "");
  EXPECT_FALSE(c.is_public);
  EXPECT_FALSE(c.running);
  EXPECT_FALSE(c.network);
  EXPECT_FALSE(c.booted_at);
  EXPECT_EQ(c.cpu, 2.0);  // an integer reads as a number
  ASSERT_EQ(c.tags.size(), 1u);
  EXPECT_FALSE(c.tags[0].name);
  EXPECT_TRUE(c.shared.empty());
  EXPECT_TRUE(read->data->images.empty());
  EXPECT_TRUE(read->errors.empty());
}

TEST(ComputerRecords, EnvelopeRules) {
  struct Case {
    const char* body;
    std::optional<EnvelopeFailure::Kind> kind;  // none: data read
    std::string text;
  };
  // Reported errors win over data that is present, and their messages are joined with ", ". An
  // empty errors list is no failure in itself; that case fails for want of data. An empty data
  // object is enough to succeed.
  const Case cases[] = {
      {R"({"data":{"computers":[]}})", std::nullopt, ""},
      {R"({"data":{}})", std::nullopt, ""},
      {R"({"errors":[{"message":"a","locations":[]},{"message":"b","extensions":{}}],"data":{"computers":[]}})",
       EnvelopeFailure::Kind::Errors, "a, b"},
      {R"({"errors":[]})", EnvelopeFailure::Kind::NoData, "Computer list response contained no data"},
      {R"({"data":null})", EnvelopeFailure::Kind::NoData, "Computer list response contained no data"},
      {R"({"errors":null})", EnvelopeFailure::Kind::Invalid,
       "Computer list response was invalid: error decoding response body"},
  };
  for (const Case& c : cases) {
    // The decode result goes in unopened, so a decoding failure becomes the Invalid kind here. The
    // label "Computer list" begins the NoData and Invalid texts, but not the joined error
    // messages.
    auto judged = judge_envelope(decode_envelope(c.body), "Computer list");
    if (!c.kind) {
      EXPECT_TRUE(judged) << c.body;
      continue;
    }
    ASSERT_FALSE(judged) << c.body;
    EXPECT_EQ(judged.error().kind, *c.kind) << c.body;
    EXPECT_EQ(judged.error().text, c.text) << c.body;
  }
}

TEST(ComputerRecords, FolderListings) {
  auto empty = decode_directory_entries("[]");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  auto entries = decode_directory_entries(R"([{"name":"a","x":1},{"name":"b","permissions":["read"]}])");
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 2u);
  EXPECT_TRUE((*entries)[0].permissions.empty());
  EXPECT_EQ((*entries)[1].permissions, std::vector<std::string>{"read"});
  // The listing must be an array, and each entry needs exactly one name; permissions alone may be
  // missing.
  for (const char* bad : {R"({"name":"a"})", R"([{"permissions":[]}])", R"([{"name":"a","name":"b"}])"}) {
    EXPECT_FALSE(decode_directory_entries(bad)) << bad;
  }
}

}  // namespace
}  // namespace kavro::domain::computers
