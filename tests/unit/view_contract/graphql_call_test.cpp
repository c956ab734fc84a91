// A view backend's GraphQL call against the service double: the kind of each failure,
// the strict-envelope form and the wording options.
#include <gtest/gtest.h>

#include "services/service.hpp"
#include "view_contract/graphql.hpp"
#include "support/double_suite.hpp"
#include "support/run_task.hpp"

namespace kavro::view_contract {
namespace {

namespace json = platform::json;
using Kind = GraphqlFailure::Kind;
using kavro::testing::run_task;

// A strict record for the probe's answers: "things" must be a list of texts.
struct ProbeData {
  std::vector<std::string> things;
};
struct ProbeError {
  std::string message;
};
struct ProbeEnvelope {
  std::optional<ProbeData> data;
  std::vector<ProbeError> errors;
};

std::expected<ProbeData, json::Error> read_json(const json::Value& v, json::Tag<ProbeData>) {
  auto r = json::RecordReader::open(v, "ProbeData", {"things"});
  if (!r) return std::unexpected(r.error());
  ProbeData data;
  data.things = r->required<std::vector<std::string>>("things");
  return r->finish(std::move(data));
}
std::expected<ProbeError, json::Error> read_json(const json::Value& v, json::Tag<ProbeError>) {
  auto r = json::RecordReader::open(v, "ProbeError", {"message"});
  if (!r) return std::unexpected(r.error());
  ProbeError error;
  error.message = r->required<std::string>("message");
  return r->finish(std::move(error));
}
std::expected<ProbeEnvelope, json::Error> read_json(const json::Value& v, json::Tag<ProbeEnvelope>) {
  auto r = json::RecordReader::open(v, "ProbeEnvelope", {"data", "errors"});
  if (!r) return std::unexpected(r.error());
  ProbeEnvelope envelope;
  envelope.data = r->optional<ProbeData>("data");
  envelope.errors = r->defaulted<std::vector<ProbeError>>("errors");
  return r->finish(std::move(envelope));
}
std::expected<ProbeEnvelope, json::Error> read_probe(std::string_view body) { return json::read_text<ProbeEnvelope>(body); }

constexpr std::string_view kQuery = "query KitProbe { things }";

class GraphqlCall : public kavro::testing::DoubleSuite {
 protected:
  static std::string endpoint() { return *services::graphql_endpoint(root()); }
  static void answer(const nlohmann::json& rule) {
    nlohmann::json full = rule;
    full["operation"] = "KitProbe";
    double_->inject(full);
  }
};

struct Case {
  const char* name;
  nlohmann::json rule;
  std::optional<Kind> kind;  // none: the data reads
  std::string text;          // the failure's text, or the things joined
};

std::string things(const std::vector<std::string>& list) {
  std::string out;
  for (const auto& t : list) out += out.empty() ? t : "," + t;
  return out;
}

// The strict form reads the data before the errors count: data that does not read
// makes the answer invalid even beside an error; readable data beside an error is the
// error.
TEST_F(GraphqlCall, StrictEnvelopeKindsAndTexts) {
  const Case cases[] = {
      {"data", {{"body", {{"data", {{"things", {"a", "b"}}}}}}}, std::nullopt, "a,b"},
      {"error beside readable data",
       {{"body", {{"errors", {{{"message", "x"}}, {{"message", "y"}}}}, {"data", {{"things", nlohmann::json::array()}}}}}},
       Kind::Errors, "x, y"},
      {"error beside data that does not read",
       {{"body", {{"errors", {{{"message", "x"}}}}, {"data", {{"things", nullptr}}}}}},
       Kind::Invalid, "Probe response was invalid: invalid type: null, expected a sequence"},
      {"no data", {{"body", {{"data", nullptr}}}}, Kind::NoData, "Probe response contained no data"},
      {"cut short", {{"malformed", true}, {"body", {{"data", {{"things", {"a"}}}}}}}, Kind::Invalid,
       "Probe response was invalid: "},
      {"refused", {{"status", 503}, {"body", {{"message", "down"}}}}, Kind::Refused,
       "Probe failed (HTTP 503 Service Unavailable): down"},
      {"no answer", {{"drop", true}}, Kind::NoAnswer, "Probe request failed: "},
  };
  for (const Case& c : cases) {
    double_->reset();
    answer(c.rule);
    auto got = run_task(graphql_request_strict(client(), endpoint(), kQuery, json::Value::object(),
                                               labelled_texts("Probe"), &read_probe));
    if (!c.kind) {
      ASSERT_TRUE(got) << c.name << ": " << got.error().text;
      EXPECT_EQ(things(got->things), c.text) << c.name;
      continue;
    }
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().kind, *c.kind) << c.name << ": " << got.error().text;
    EXPECT_TRUE(got.error().text.starts_with(c.text)) << c.name << ": " << got.error().text;
  }
}

// The loose form reads the errors first: the same error beside unreadable data is an
// error, which a caller that retries with a reduced query tells apart from an invalid
// answer.
TEST_F(GraphqlCall, LooseEnvelopeKinds) {
  const Case cases[] = {
      {"error beside data that does not read",
       {{"body", {{"errors", {{{"message", "Cannot query field"}}}}, {"data", {{"things", nullptr}}}}}}, Kind::Errors,
       "Cannot query field"},
      {"not JSON", {{"body", "<html>"}}, Kind::Invalid, "Probe response was invalid: "},
      {"no data", {{"body", {{"errors", nlohmann::json::array()}}}}, Kind::NoData, "Probe response contained no data"},
  };
  for (const Case& c : cases) {
    double_->reset();
    answer(c.rule);
    auto got = run_task(graphql_call(client(), endpoint(), kQuery, json::Value::object(), labelled_texts("Probe")));
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().kind, *c.kind) << c.name << ": " << got.error().text;
    EXPECT_TRUE(got.error().text.starts_with(c.text)) << c.name << ": " << got.error().text;
  }
  double_->reset();
  answer({{"body", {{"data", {{"things", {"a"}}}}}}});
  auto data = run_task(graphql_request(client(), endpoint(), kQuery, json::Value::object(), labelled_texts("Probe")));
  ASSERT_TRUE(data) << data.error();
  EXPECT_EQ((*data)["things"][0], "a");
}

// The wording options: a refusal by its status alone, and every reading failure in one
// fixed text.
TEST_F(GraphqlCall, WordingOptions) {
  GraphqlTexts texts = labelled_texts("Computer list");
  texts.refused_by_status = true;
  texts.invalid_cause = "error decoding response body";
  answer({{"status", 500}, {"body", {{"message", "broken"}}}});
  auto refused = run_task(graphql_request_strict(client(), endpoint(), kQuery, json::Value::object(), texts, &read_probe));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "Computer list failed with HTTP 500 Internal Server Error");
  double_->reset();
  answer({{"body", {{"data", {{"things", 7}}}}}});
  auto invalid = run_task(graphql_request_strict(client(), endpoint(), kQuery, json::Value::object(), texts, &read_probe));
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().text, "Computer list response was invalid: error decoding response body");
}

}  // namespace
}  // namespace kavro::view_contract
