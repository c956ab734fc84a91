/*
 * Covers the pure steps around a GraphQL exchange, without a network. graphql_body and
 * splice_session shape what is sent; take_graphql_data then splits a parsed answer into data or an
 * ApiFailure. parse_session reads the user and flags out of that data, and
 * feature_flags_unsupported explains a failed session query from its errors. The Python-style
 * quoting helpers produce the form in which GraphQL errors are shown.
 */
#include "services/client/graphql_answer.hpp"

#include <gtest/gtest.h>

using namespace kavro::services::client;

namespace {
Json parse(const char* text) { return Json::parse(text); }
}  // namespace

TEST(GraphqlBody, VariablesOnlyWhenNotEmpty) {
  // Emptiness follows Python's idea of a false value, so 0 and "" count as empty just as {} does,
  // and the key is left out.
  for (const char* empty : {"null", "false", "0", "0.0", "\"\"", "[]", "{}"}) {
    EXPECT_EQ(graphql_body("q", parse(empty)).dump(), R"({"query":"q"})") << empty;
  }
  // One element is enough to be sent, even when it is 0 or null.
  for (const char* sent : {"true", "1", "-1", "\"x\"", "[0]", R"({"a":null})"}) {
    EXPECT_EQ(graphql_body("q", parse(sent)).dump(), fmt::format(R"({{"query":"q","variables":{}}})", sent)) << sent;
  }
  EXPECT_EQ(graphql_body("q", std::nullopt).dump(), R"({"query":"q"})");
}

TEST(GraphqlBody, SessionSplice) {
  EXPECT_EQ(kSessionSplice.size(), 46u);
  // The selection goes in right after the first opening brace and the rest follows untouched,
  // hence the two blanks before plots. Text without a brace comes back unchanged.
  EXPECT_EQ(splice_session("query Q { plots { id } }"),
            "query Q { kavroSession: me { username feature_flags }  plots { id } }");
  EXPECT_EQ(splice_session("{x}"), "{ kavroSession: me { username feature_flags } x}");
  EXPECT_EQ(splice_session("no braces"), "no braces");
}

TEST(GraphqlData, ErrorsTokenAndData) {
  // Errors win over data that came with them. The message shows them in Python notation, the body
  // keeps the whole answer as JSON, and the status is 0 because HTTP itself did not fail.
  auto errors = take_graphql_data(false, parse(R"({"errors":[{"message":"bad"}],"data":{"a":1}})"));
  ASSERT_FALSE(errors);
  EXPECT_EQ(errors.error().message, "Exception: GraphQL error: [{'message': 'bad'}]");
  EXPECT_EQ(errors.error().body, R"({"errors":[{"message":"bad"}],"data":{"a":1}})");
  EXPECT_EQ(errors.error().status, 0);

  EXPECT_EQ(take_graphql_data(false, parse(R"({"errors":"x"})")).error().message, "Exception: GraphQL error: 'x'");
  // Empty or null errors alongside data are no failure.
  EXPECT_EQ(take_graphql_data(false, parse(R"({"errors":[],"data":{"a":1}})")).value(), parse(R"({"a":1})"));
  EXPECT_EQ(take_graphql_data(false, parse(R"({"errors":null,"data":{"a":1}})")).value(), parse(R"({"a":1})"));

  // An answer that is no object, or whose data is missing or no object, yields an empty object
  // rather than a failure.
  EXPECT_EQ(take_graphql_data(true, parse("[1,2]")).value(), Json::object());
  EXPECT_EQ(take_graphql_data(true, parse(R"({"data":5})")).value(), Json::object());
  EXPECT_EQ(take_graphql_data(true, parse(R"({})")).value(), Json::object());

  // The first argument says whether a token was sent. With one, a null "me" means the session has
  // expired and becomes a 401 failure; without one it is ordinary data.
  auto expired = take_graphql_data(true, parse(R"({"data":{"me":null}})"));
  ASSERT_FALSE(expired);
  EXPECT_EQ(expired.error(), (ApiFailure{std::string(kReauthHint), R"({"data":{"me":null}})", 401}));
  EXPECT_EQ(take_graphql_data(false, parse(R"({"data":{"me":null}})")).value(), parse(R"({"me":null})"));
  // A query that never asked for "me" must not look like an expired session.
  EXPECT_EQ(take_graphql_data(true, parse(R"({"data":{"x":1}})")).value(), parse(R"({"x":1})"));
}

TEST(GraphqlData, KeptAndMovedAnswersGiveTheSameOutcome) {
  const char* answers[] = {
      R"({"data":{"plots":[{"id":"a","tags":["x"]}],"me":{"username":"u"}},"extensions":{}})",
      R"({"errors":[{"message":"bad"}],"data":{"a":1}})",
      R"({"data":{"me":null}})",
      R"({"errors":null,"data":{"a":{"b":[1,2]}}})",
      R"({"data":[1]})",
      "7",
  };
  for (const char* text : answers) {
    for (const bool token_sent : {false, true}) {
      const Json kept = parse(text);
      // The named constant cannot be moved from, while the fresh parse result below can. Both ways
      // must agree, and the kept answer must stay intact for callers that still need it.
      auto from_kept = take_graphql_data(token_sent, kept);
      auto from_moved = take_graphql_data(token_sent, parse(text));
      EXPECT_EQ(kept, parse(text)) << text;
      ASSERT_EQ(from_kept.has_value(), from_moved.has_value()) << text;
      if (from_kept) {
        EXPECT_EQ(*from_kept, *from_moved) << text;
      } else {
        EXPECT_EQ(from_kept.error(), from_moved.error()) << text;
      }
    }
  }
}

TEST(GraphqlData, Sessions) {
  // Repeated flags collapse into one and unknown keys are ignored.
  auto session = parse_session(parse(R"({"me":{"username":"ada","feature_flags":["f_jobs","f_jobs","a"],"x":1}})"));
  ASSERT_TRUE(session);
  EXPECT_EQ(session->username, "ada");
  EXPECT_EQ(session->feature_flags, (kavro::services::features::FlagSet{"a", "f_jobs"}));
  // A list is read by position, username first and flags second. Blanks around the name are kept.
  EXPECT_EQ(parse_session(parse(R"({"me":[" ada ",[]]})")).value().username, " ada ");

  // Wrong types, missing members and lists of the wrong length all give the same text; ["a",[],1]
  // fails for its third element.
  const char* unreadable[] = {
      R"({})", R"({"me":null})", R"({"me":{"username":"a"}})", R"({"me":{"username":"a","feature_flags":[1]}})",
      R"({"me":{"username":1,"feature_flags":[]}})", R"({"me":["a"]})", R"({"me":["a",[],1]})", R"({"me":"a"})",
  };
  for (const char* data : unreadable) EXPECT_EQ(parse_session(parse(data)).error(), "Could not read account feature flags") << data;
  // A name of blanks alone is readable but useless, so it has its own message.
  EXPECT_EQ(parse_session(parse(R"({"me":{"username":"   ","feature_flags":[]}})")).error(), "The session has no username");
}

TEST(GraphqlData, FeatureFlagsUnsupported) {
  const std::string unsupported = "This server does not support account feature flags; upgrade the server and retry";
  const std::string failed = "Account feature verification failed";
  EXPECT_EQ(feature_flags_unsupported(parse(R"([{"message":"Cannot query field \"feature_flags\" on type \"User\"."}])")), unsupported);
  // Entries without a message are passed over, and a later one can still match.
  EXPECT_EQ(feature_flags_unsupported(parse(R"([{"x":1},{"message":"Unknown field feature_flags"}])")), unsupported);
  // The match is case sensitive and needs both the phrase and feature_flags in a message; the
  // errors must also be an array. Everything else gets the general text.
  EXPECT_EQ(feature_flags_unsupported(parse(R"([{"message":"cannot query field feature_flags"}])")), failed);
  EXPECT_EQ(feature_flags_unsupported(parse(R"([{"message":"Cannot query field username"}])")), failed);
  EXPECT_EQ(feature_flags_unsupported(parse(R"({"message":"Cannot query field feature_flags"})")), failed);
}

TEST(PythonRepr, Literals) {
  // As in Python, single quotes are the default. Double quotes are used when the text holds a
  // single quote and no double one; with both, the single quote is escaped.
  EXPECT_EQ(repr_quote("it's"), "\"it's\"");
  EXPECT_EQ(repr_quote("it's \"q\""), "'it\\'s \"q\"'");
  EXPECT_EQ(repr_quote("say \"hi\""), "'say \"hi\"'");
  EXPECT_EQ(repr_quote("a\tb\nc\rd\\"), "'a\\tb\\nc\\rd\\\\'");
  // The bytes c2 85 form the control character U+0085 and are escaped as \x85, while U+00A0 and
  // the euro sign pass through as they are.
  EXPECT_EQ(repr_quote("\x01\x7f\xc2\x85\xc2\xa0\xe2\x82\xac"), "'\\x01\\x7f\\x85\xc2\xa0\xe2\x82\xac'");
  EXPECT_EQ(python_repr(parse(R"({"a":[1,null,true]})")), "{'a': [1, None, True]}");
  EXPECT_EQ(python_repr(parse(R"([])")), "[]");
  EXPECT_EQ(python_repr(parse(R"({})")), "{}");
  EXPECT_EQ(python_repr(parse(R"([false,-3,1.5,"x"])")), "[False, -3, 1.5, 'x']");
}
