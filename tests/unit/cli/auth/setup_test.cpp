/*
 * Drives the setup flows from arguments and typed input to the written config file. The fixture's
 * init and refresh yield an outcome and the printed text, while a test double answers the HTTP
 * requests, records them and can be given fixed answers. An outcome of 1 is a refusal explained to
 * the user, whereas an unexpected string means that the flow itself failed, for instance at the
 * end of input. The tests then compare the recorded request, the printed text and the config file
 * with each other.
 */
#include "cli/auth/setup.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "cli/auth/flow_harness.hpp"

namespace kavro::cli::auth {
namespace {

using test::init_args;
using test::read_file;
using test::write_file;

class InitCredentials : public test::SetupFlowTest {};

TEST_F(InitCredentials, SignsInAndWritesTheProfile) {
  auto run = init(init_args("credentials"), "demo\ndemo-password\n");
  // The assertion must come before the dereference below, since reading the value of an outcome
  // that holds an error is undefined.
  ASSERT_TRUE(run.outcome) << run.outcome.error();
  EXPECT_EQ(*run.outcome, 0);
  EXPECT_TRUE(
              run.printed.starts_with(" • kavro username:  • kavro password:  ✓ new token \"kq-"))
      << run.printed;

  auto posts = requests("POST", "/v1/token");
  ASSERT_EQ(posts.size(), 1u);
  // The user name and password travel in the body, so this request must not carry an authorization
  // header.
  EXPECT_FALSE(posts[0]["headers"].contains("authorization"));
  // ordered_json keeps the members in the order in which they were sent. Plain nlohmann::json
  // would sort them by name, and the check of the key order would prove nothing.
  const auto body = nlohmann::ordered_json::parse(posts[0]["body"].get<std::string>());
  std::vector<std::string> keys;
  for (const auto& [key, value] : body.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"username", "password", "token_name", "token_description"}));
  EXPECT_EQ(body["username"], "demo");
  // The middle part is optional, because a host name may leave nothing usable. The eight
  // characters at the end must be there either way.
  EXPECT_TRUE(std::regex_match(body["token_name"].get<std::string>(), std::regex("kq-([a-z][a-z0-9._-]*-)?[a-z0-9]{8}")));
  // The text in the first quotes is left open and the time is checked only for its digit pattern,
  // so the result depends neither on the machine nor on the clock.
  EXPECT_TRUE(std::regex_match(body["token_description"].get<std::string>(),
                               std::regex(R"(cli token created for ".*" on "\d{4}-\d\d-\d\d:\d\d:\d\d:\d\d")")));

  const std::string text = read_file(config_file());
  EXPECT_NE(text.find(fmt::format("[general]\nprofile = demo\napi_root = {}\n", double_->url)), std::string::npos) << text;
  // The name saved must be the very one that was sent. The token is compared only by its start, as
  // its remainder is not known here.
  EXPECT_NE(text.find(fmt::format("[profile:demo]\nusername = demo\ntoken_name = {}\ntoken = kvr_",
                                  body["token_name"].get<std::string>())),
            std::string::npos)
      << text;
}

TEST_F(InitCredentials, ProfileNameIsTheDefaultUserName) {
  auto args = init_args("credentials");
  args.profile = "demo";
  // Everything before the first letter goes and the rest is lowered, so "9-Lives" becomes "lives".
  // The warning is printed ahead of the prompts.
  args.token_name = "9-Lives";
  // The empty first line accepts the default user name, which is the profile name "demo".
  auto run = init(args, "\ndemo-password\n");
  ASSERT_TRUE(run.outcome) << run.outcome.error();
  EXPECT_EQ(*run.outcome, 0);
  EXPECT_TRUE(run.printed.starts_with(
      " ! The supplied token name contained invalid characters or a leading non-letter, token changed to \"lives\"\n"))
      << run.printed;
  const auto body = nlohmann::json::parse(requests("POST", "/v1/token")[0]["body"].get<std::string>());
  EXPECT_EQ(body["username"], "demo");
  EXPECT_EQ(body["token_name"], "lives");
  EXPECT_NE(read_file(config_file()).find("[profile:demo]\nusername = demo\ntoken_name = lives\n"), std::string::npos);
}

TEST_F(InitCredentials, RefusalsBeforeAnythingIsSent) {
  {
    auto args = init_args("credentials");
    // Without a letter to start from, nothing of "42" is left. The refusal comes before the
    // prompts, so the typed lines stay unused and no prompt text is printed.
    args.token_name = "42";
    auto run = init(args, "demo\ndemo-password\n");
    EXPECT_EQ(run.outcome, 1);
    EXPECT_EQ(run.printed,
              " ! The supplied token name \"42\" has no valid characters; token names must start with a letter and may "
              "only contain a-z, 0-9, -, ., _.\n");
  }
  {
    // Init types are compared with case, so "Token" is unknown although "token" is valid.
    auto run = init(init_args("Token"), "");
    EXPECT_EQ(run.outcome, 1);
    EXPECT_EQ(run.printed, " ! Unknown init type \"Token\". Valid options: credentials, oauth, token\n");
  }
  {
    // Input ends after the user name. The password prompt's error is passed up as it is and not
    // turned into exit code 1.
    auto run = init(init_args("credentials"), "demo\n");
    EXPECT_EQ(run.outcome, std::unexpected(std::string("EOFError: ")));
  }
  // None of the three refusals may have reached the server or created the file.
  EXPECT_EQ(requests("POST", "/v1/token").size(), 0u);
  EXPECT_FALSE(std::filesystem::exists(config_file()));
}

TEST_F(InitCredentials, AnswersOfTheTokenEndpoint) {
  struct Case {
    nlohmann::json rule;  // injected for POST /v1/token; null: the double's own answer
    std::string input;
    int code;
    std::string last_line;
    bool written;
  };
  // A 401 gives the fixed message whatever its body says. Otherwise the text comes from "message",
  // then from the raw body, and from the status when the body is empty. The 400 case holds a
  // colour sequence that must vanish whole. A 202 counts as success just like a 200, but a success
  // without "token_name" is refused.
  const Case cases[] = {
      {nullptr, "demo\nwrong\n", 1, "Invalid username and/or password\n", false},
      {{{"status", 401}, {"body", "whatever"}}, "demo\nx\n", 1, "Invalid username and/or password\n", false},
      {{{"status", 500}, {"body", ""}}, "demo\nx\n", 1, "Failed to create token: HTTP 500\n", false},
      {{{"status", 403}, {"body", R"({"error":"denied"})"}}, "demo\nx\n", 1,
       "Failed to create token: {\"error\":\"denied\"}\n", false},
      {{{"status", 400}, {"body", R"({"message":"bad \u001b[31mname"})"}}, "demo\nx\n", 1,
       "Failed to create token: bad name\n", false},
      {{{"status", 200}, {"body", "not json"}}, "demo\nx\n", 1,
       "Failed to create token: expected ident at line 1 column 2\n", false},
      {{{"status", 200}, {"body", R"({"token":"t"})"}}, "demo\nx\n", 1,
       "Unexpected response from token endpoint: {'token': 't'}\n", false},
      {{{"status", 202}, {"body", R"({"token":"t2","token_name":"served"})"}}, "demo\nx\n", 0, "", true},
  };
  for (const auto& c : cases) {
    // Every case needs a double without the previous rule and a home without a config file, or an
    // earlier case could decide the result of a later one.
    double_->reset();
    std::filesystem::remove_all(home);
    if (!c.rule.is_null()) {
      // The table is const, so the method and path are added to a copy.
      auto rule = c.rule;
      rule["method"] = "POST";
      rule["path"] = "/v1/token";
      double_->inject(rule);
    }
    auto run = init(init_args("credentials"), c.input);
    ASSERT_TRUE(run.outcome) << run.outcome.error();
    EXPECT_EQ(*run.outcome, c.code) << c.rule.dump();
    // Only the end of the output is compared, because the prompts come before the message.
    if (!c.last_line.empty()) EXPECT_TRUE(run.printed.ends_with(c.last_line)) << run.printed;
    EXPECT_EQ(std::filesystem::exists(config_file()), c.written) << c.rule.dump();
  }
  // The clean-up runs at the start of a pass, so the file of the last case is still there. Its
  // token name is the "served" of the response, not the name that was requested.
  EXPECT_NE(read_file(config_file()).find("token_name = served\ntoken = t2\n"), std::string::npos);
}

TEST_F(InitCredentials, ExistingProfileNeedsForce) {
  // The "keep" entry is there to show that a forced init leaves unrelated settings of the profile
  // alone.
  write_file(config_file(), "[general]\nprofile = demo\napi_root = " + double_->url + "\n\n[profile:demo]\n"
                            "username = demo\ntoken = old\nkeep = me\n");
  auto args = init_args("credentials");
  args.profile = "demo";
  // The check for an existing profile comes before the prompts, so the refusal is the only text
  // printed.
  auto refused = init(args, "demo\ndemo-password\n");
  EXPECT_EQ(refused.outcome, 1);
  EXPECT_EQ(refused.printed, " !  The supplied profile \"demo\" already exist, use --force to override\n");

  args.force = true;
  args.debug = true;
  auto forced = init(args, "\ndemo-password\n");
  ASSERT_TRUE(forced.outcome) << forced.outcome.error();
  EXPECT_EQ(*forced.outcome, 0);
  EXPECT_TRUE(forced.printed.starts_with("INIT: check if profile exists\nINIT: starting credentials flow\n"));
  const std::string text = read_file(config_file());
  // The unrelated entry stays and the credentials are written anew behind it: "username" stood
  // before "keep" in the old file and follows it now.
  EXPECT_NE(text.find("[profile:demo]\nkeep = me\nusername = demo\ntoken_name = "), std::string::npos) << text;
}

class InitToken : public test::SetupFlowTest {};

TEST_F(InitToken, GivenOrTypedToken) {
  auto args = init_args("token");
  // A token given with the option needs no question, so the input can be empty and the prompt must
  // not appear.
  args.token = argv::OptionalValue::of("demo-token");
  auto given = init(args, "");
  ASSERT_TRUE(given.outcome) << given.outcome.error();
  EXPECT_EQ(*given.outcome, 0);
  EXPECT_EQ(given.printed.find("kavro token"), std::string::npos);
  // Neither the user nor the token name was passed in, so both must come from the server. Without
  // a profile argument the profile is named after the user.
  EXPECT_NE(read_file(config_file()).find("[profile:demo]\nusername = demo\ntoken_name = demo-cli\ntoken = demo-token\n"),
            std::string::npos);

  // A bare option is present but has no value, which brings up the prompt. The profile argument
  // now names the section, while the user name still follows from the token.
  args.token = argv::OptionalValue::bare();
  args.profile = "laptop";
  auto typed = init(args, "ada-token\n");
  ASSERT_TRUE(typed.outcome) << typed.outcome.error();
  EXPECT_EQ(*typed.outcome, 0);
  EXPECT_TRUE(typed.printed.starts_with(" • kavro token: ")) << typed.printed;
  EXPECT_NE(read_file(config_file()).find("[profile:laptop]\nusername = ada\ntoken_name = ada-laptop\ntoken = ada-token\n"),
            std::string::npos);
}

TEST_F(InitToken, RefusedTokens) {
  auto args = init_args("token");
  // With no token option at all the prompt appears too, and an empty line has no default to fall
  // back on.
  auto empty = init(args, "\n");
  EXPECT_EQ(empty.outcome, 1);
  EXPECT_EQ(empty.printed, " • kavro token: No token provided\n");

  args.token = argv::OptionalValue::of("not-a-token");
  auto invalid = init(args, "");
  EXPECT_EQ(invalid.outcome, 1);
  EXPECT_EQ(invalid.printed, "Invalid or expired token\n");

  // "whoami" answers but the token's name cannot be read.
  args.token = argv::OptionalValue::of("demo-token");
  args.debug = true;
  // The status is 200, but the body has "name" where "token_name" is needed, so the token is
  // refused. The debug line gives the reason and the user sees the general message.
  double_->inject({{"method", "GET"}, {"path", "/v1/token"}, {"status", 200}, {"body", R"({"name":"x"})"}});
  auto unnamed = init(args, "");
  EXPECT_EQ(unnamed.outcome, 1);
  EXPECT_TRUE(unnamed.printed.ends_with("INIT: token validation failed: missing token_name\nInvalid or expired token\n"))
      << unnamed.printed;
  EXPECT_FALSE(std::filesystem::exists(config_file()));
}

class Refresh : public test::SetupFlowTest {};

TEST_F(Refresh, NewTokenForTheStoredProfile) {
  // The refresh arguments name no profile and no user, so both have to be found in this file.
  write_file(config_file(), "[general]\nprofile = demo\napi_root = " + double_->url + "\n\n[profile:demo]\n"
                            "username = demo\ntoken_name = old-name\ntoken = old\n");
  argv::RawCliArgs args;
  args.refresh = true;
  // A refresh passes over this name and generates a new one, which the "kq-" check below shows.
  args.token_name = "ignored";
  auto run = refresh(args, "demo-password\n");
  ASSERT_TRUE(run.outcome) << run.outcome.error();
  EXPECT_EQ(*run.outcome, 0);
  // The stored user name is printed as if it had been typed, so the input holds only the password.
  EXPECT_TRUE(run.printed.starts_with("Refresh token for profile: demo\n • kavro username: demo\n • kavro password: "))
      << run.printed;
  const auto body = nlohmann::json::parse(requests("POST", "/v1/token")[0]["body"].get<std::string>());
  EXPECT_TRUE(body["token_name"].get<std::string>().starts_with("kq-"));
  const std::string text = read_file(config_file());
  EXPECT_NE(text.find("[profile:demo]\nusername = demo\ntoken_name = kq-"), std::string::npos) << text;
  // The old token must be replaced, not left beside the new one.
  EXPECT_EQ(text.find("token = old\n"), std::string::npos);
}

TEST_F(Refresh, NeedsAStoredUserName) {
  // The profile has a token but no user name, so the refresh stops before it asks for a password
  // or sends anything.
  write_file(config_file(), "[general]\nprofile = demo\napi_root = " + double_->url + "\n\n[profile:demo]\ntoken = t\n");
  argv::RawCliArgs args;
  args.refresh = true;
  auto run = refresh(args, "demo-password\n");
  EXPECT_EQ(run.outcome, 1);
  EXPECT_EQ(run.printed, "Configuration not found, please use --init to create it\n");
  EXPECT_EQ(requests("POST", "/v1/token").size(), 0u);
}

}  // namespace
}  // namespace kavro::cli::auth
