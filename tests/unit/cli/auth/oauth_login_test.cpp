/*
 * Runs the browser sign-in command in the test process against a service double, with small shell
 * scripts playing the desktop opener. A script logs the URL it is handed, then visits it, fails or
 * does nothing, which decides whether the flow finishes through the loopback callback or asks for
 * a pasted code. The tests judge a run by its outcome, the printed text, the requests the double
 * logged and the config file under a fresh home. The last test stands apart and reads the callback
 * wait from the environment.
 */
#include "cli/auth/oauth_login.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <regex>

#include "cli/auth/flow_harness.hpp"
#include "cli/auth/form.hpp"
#include "support/scoped_env.hpp"

namespace kavro::cli::auth {
namespace {

namespace fs = std::filesystem;
using test::init_args;
using test::read_file;
using test::write_file;

// Stand-ins for the desktop opener: each plays a browser in its own way.
fs::path write_opener(const fs::path& dir, const std::string& name, const std::string& body) {
  const fs::path path = dir / name;
  // The logging line has to come before the body, because a body that uses exec replaces the shell
  // and nothing after it would run. The log sits beside the script, so openers in one folder share
  // it.
  write_file(path, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"$(dirname \"$0\")/opened.log\"\n" + body + "\n");
  ::chmod(path.c_str(), 0755);
  return path;
}

std::string field(const std::string& url, const std::string& name) {
  const auto query = url.substr(url.find('?') + 1);
  return last_value(parse_form(query), name).value_or("<none>");
}

// The URL printed after `marker` on the next line.
std::string printed_url(const std::string& printed, const std::string& marker) {
  const auto at = printed.find(marker);
  if (at == std::string::npos) return {};
  // The search starts at the marker because one run can print two sign-in URLs, the browser one
  // first and the manual one later. The URL ends at the line break, or at the end of the text if
  // there is none.
  const auto start = printed.find("http", at);
  return printed.substr(start, printed.find('\n', start) - start);
}

// Adds the opener scripts to the set-up flow fixture. They live in home/bin, so the inherited
// TearDown, which deletes home, removes them together with their log.
class OAuthFlow : public test::SetupFlowTest {
 protected:
  void SetUp() override {
    // This override replaces the inherited SetUp, so the base version has to be called by hand.
    SetupFlowTest::SetUp();
    bin = home / "bin";
    fs::create_directories(bin);
    // With -L curl follows the redirect from the authorization page to the loopback callback, as a
    // browser would. The --noproxy option keeps a proxy set in the environment from catching these
    // local requests.
    follow = write_opener(bin, "follow", "exec curl -s --noproxy '*' -L -o /dev/null \"$1\"");
    favicon = write_opener(bin, "favicon",
                           "location=$(curl -s --noproxy '*' -o /dev/null -w '%{redirect_url}' \"$1\")\n"
                           "origin=$(printf '%s' \"$location\" | sed -E 's#^(http://[^/]+)/.*#\\1#')\n"
                           "curl -s --noproxy '*' -o /dev/null \"$origin/favicon.ico\"\n"
                           "exec curl -s --noproxy '*' -o /dev/null \"$location\"");
    // A non-zero exit tells the flow that no browser was opened.
    failing = write_opener(bin, "failing", "exit 3");
    // Exit 0 claims that a browser opened, yet the URL is never visited, so the flow has to run
    // out its wait.
    idle = write_opener(bin, "idle", "exit 0");
  }

  // Runs the command with one opener and one limit on the callback wait. The lambda may hold the
  // settings and arguments by reference because run_flow blocks until the flow has finished.
  // Without a reaction, standard input holds just the given text.
  test::FlowRun oauth(const std::string& input, const fs::path& opener, argv::RawCliArgs args = init_args("oauth"),
                      std::chrono::steady_clock::duration wait = std::chrono::seconds(60),
                      test::Reaction reaction = {}) {
    auto s = settings();
    s.oauth.opener = opener.string();
    s.oauth.callback_wait = wait;
    return test::run_flow([&] { return run_init(args, s); }, input, std::move(reaction));
  }

  std::vector<std::string> opened() const {
    std::vector<std::string> lines;
    std::istringstream in(read_file(bin / "opened.log"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  fs::path bin, follow, favicon, failing, idle;
};

TEST_F(OAuthFlow, BrowserComesBackWithTheCode) {
  auto run = oauth("", follow);
  ASSERT_TRUE(run.outcome) << run.outcome.error() << run.printed;
  EXPECT_EQ(*run.outcome, 0) << run.printed;

  const auto urls = opened();
  // The opener must have been started exactly once.
  ASSERT_EQ(urls.size(), 1u);
  const std::string& url = urls[0];
  // The prefix stops just before the port, which differs between runs; the pattern below checks
  // the port and path after decoding.
  EXPECT_TRUE(url.starts_with(double_->origin + "/oauth/authorize?client_id=kavro-cli&redirect_uri=http%3A%2F%2Flocalhost%3A"))
      << url;
  EXPECT_TRUE(std::regex_match(field(url, "redirect_uri"), std::regex(R"(http://localhost:\d+/callback)")));
  EXPECT_EQ(field(url, "code_challenge_method"), "S256");
  // Compares everything printed before the URL, so an extra line or a changed blank line fails
  // too.
  EXPECT_EQ(run.printed.substr(0, run.printed.find(url)),
            "\n  Opening browser to sign in...\n\n  If the browser doesn't open, visit:\n  ");

  // The exchange proves the verifier and names the redirect the code was given for.
  auto exchanges = requests("POST", "/oauth/token");
  ASSERT_EQ(exchanges.size(), 1u);
  EXPECT_EQ(exchanges[0]["headers"]["content-type"], "application/x-www-form-urlencoded");
  // The pairs are checked by position, so their order is part of the expectation. The code is
  // generated by the service, so only its name is compared.
  const FormPairs form = parse_form(exchanges[0]["body"].get<std::string>());
  ASSERT_EQ(form.size(), 5u);
  EXPECT_EQ(form[0], (std::pair<std::string, std::string>{"grant_type", "authorization_code"}));
  EXPECT_EQ(form[1].first, "code");
  EXPECT_EQ(form[2], (std::pair<std::string, std::string>{"client_id", "kavro-cli"}));
  EXPECT_EQ(form[3].first, "code_verifier");
  // 64 bytes in unpadded base64url take (4 * 64 + 2) / 3 = 86 characters.
  EXPECT_EQ(form[3].second.size(), 86u);
  EXPECT_EQ(form[4], (std::pair<std::string, std::string>{"redirect_uri", field(url, "redirect_uri")}));

  const std::string text = read_file(config_file());
  // The token itself is new on each run, so the match ends at its fixed prefix.
  EXPECT_NE(text.find("[profile:demo]\nusername = demo\ntoken_name = kavro-browser\ntoken = kvr_"), std::string::npos)
      << text;
  EXPECT_TRUE(run.printed.ends_with(fmt::format(" ✓ new token \"kavro-browser\" created and saved to {}\n",
                                                config_file().string())))
      << run.printed;
}

TEST_F(OAuthFlow, PageIconRequestDoesNotEndTheWait) {
  auto args = init_args("oauth");
  // The section must take this name while the user name still comes from the service, which shows
  // that the two are independent.
  args.profile = "browser";
  auto run = oauth("", favicon, args);
  ASSERT_TRUE(run.outcome) << run.outcome.error() << run.printed;
  EXPECT_EQ(*run.outcome, 0) << run.printed;
  // The icon request carries no state, so this message would show that it had been taken for the
  // callback.
  EXPECT_EQ(run.printed.find("State mismatch"), std::string::npos);
  EXPECT_NE(read_file(config_file()).find("[profile:browser]\nusername = demo\n"), std::string::npos);
}

TEST_F(OAuthFlow, NoBrowserFallsBackToPastingTheCode) {
  // The first opener does not exist and cannot start; the second starts and exits with 3. Both
  // must lead to the paste prompt.
  for (const fs::path& opener : {bin / "missing-opener", failing}) {
    // Immediate end of input and an empty line both count as cancelling, which gives exit code 1
    // and no config file.
    for (const std::string& input : {std::string(""), std::string("\n")}) {
      auto run = oauth(input, opener);
      ASSERT_TRUE(run.outcome) << run.outcome.error();
      EXPECT_EQ(*run.outcome, 1);
      const std::string first = printed_url(run.printed, "If the browser doesn't open, visit:");
      const std::string manual = printed_url(run.printed, "Open this URL in your browser to sign in:");
      EXPECT_EQ(field(manual, "redirect_uri"), "urn:ietf:wg:oauth:2.0:oob");
      // State and challenge are the same in both URLs, so the one verifier still fits a code
      // obtained through either; only the redirect differs.
      EXPECT_EQ(field(manual, "state"), field(first, "state"));
      EXPECT_EQ(field(manual, "code_challenge"), field(first, "code_challenge"));
      EXPECT_TRUE(run.printed.ends_with(fmt::format("\n  Open this URL in your browser to sign in:\n\n  {}\n\n"
                                                    "  Paste the authorization code here: Authentication cancelled.\n",
                                                    manual)))
          << run.printed;
      EXPECT_FALSE(fs::exists(config_file()));
    }
  }
}

// Types the code shown by the page of the printed out-of-band URL (or `typed`).
test::Reaction paste_code(const std::string& origin, int port, std::optional<std::string> typed = {}) {
  // The reaction is copied around and its captures are const, so the flag is shared through a
  // pointer. Otherwise a later output could trigger a second answer.
  auto answered = std::make_shared<bool>(false);
  return [=](const std::string& printed, test::StdinFeed& input) {
    // Waits until the prompt is the last thing printed; by then the manual URL is in the text as
    // well.
    if (*answered || !printed.ends_with("Paste the authorization code here: ")) return;
    *answered = true;
    std::string code;
    if (typed) {
      code = *typed;
    } else {
      const std::string manual = printed_url(printed, "Open this URL in your browser to sign in:");
      // Cutting off the origin leaves the path and query, which is what the raw loopback request
      // needs.
      const std::string page = test::loopback_http(port, "GET", manual.substr(origin.size()));
      std::smatch m;
      // Without a match the code stays empty, so an empty line is sent and the run ends as
      // cancelled instead of hanging.
      if (std::regex_search(page, m, std::regex("<code id=\"code\">([0-9a-f]+)</code>"))) code = m[1];
    }
    input.feed(code + "\n");
    // With a reaction run_flow keeps the input open, so it has to be closed here for a further
    // read to see the end.
    input.close();
  };
}

TEST_F(OAuthFlow, PastedCodeIsExchangedForTheOutOfBandRedirect) {
  auto run = oauth("", failing, init_args("oauth"), std::chrono::seconds(60), paste_code(double_->origin, double_->port));
  ASSERT_TRUE(run.outcome) << run.outcome.error() << run.printed;
  EXPECT_EQ(*run.outcome, 0) << run.printed;
  const FormPairs form = parse_form(requests("POST", "/oauth/token")[0]["body"].get<std::string>());
  // The exchange must name the redirect the code was issued for, here the out-of-band one and not
  // the earlier loopback address.
  EXPECT_EQ(last_value(form, "redirect_uri"), "urn:ietf:wg:oauth:2.0:oob");
  EXPECT_NE(read_file(config_file()).find("[profile:demo]\nusername = demo\n"), std::string::npos);
}

TEST_F(OAuthFlow, BrowserThatNeverComesBack) {
  // The opener reports success but no callback arrives before the (shortened) wait ends.
  auto run = oauth("", idle, init_args("oauth"), std::chrono::milliseconds(300),
                   paste_code(double_->origin, double_->port, std::string("  spaced code  ")));
  ASSERT_TRUE(run.outcome) << run.outcome.error();
  EXPECT_EQ(*run.outcome, 1);
  // The pasted code is sent as typed, blanks included; the service refuses it.
  EXPECT_EQ(last_value(parse_form(requests("POST", "/oauth/token")[0]["body"].get<std::string>()), "code"),
            "  spaced code  ");
  EXPECT_TRUE(run.printed.ends_with("  Token exchange failed: Unknown or already used authorization code\n"))
      << run.printed;
  EXPECT_FALSE(fs::exists(config_file()));
}

TEST_F(OAuthFlow, ExchangeAnswers) {
  struct Case {
    nlohmann::json rule;
    test::FlowRun expected;
  };
  const std::string html(300, 'h');
  const Case cases[] = {
      {{{"status", 400}, {"body", R"({"error":"invalid_grant","error_description":"code \u001b[2Jexpired"})"}},
       {1, "  Token exchange failed: code expired\n"}},
      {{{"status", 201}, {"body", html}}, {1, "  Token exchange failed: " + std::string(200, 'h') + "\n"}},
      {{{"status", 200}, {"body", "<html>"}}, {std::unexpected(std::string("JSONDecodeError: expected value at line 1 column 1")), ""}},
      {{{"status", 200}, {"body", R"({"token":"x"})"}}, {std::unexpected(std::string("KeyError: 'access_token'")), ""}},
      {{{"status", 200}, {"body", R"({"access_token":5})"}}, {std::unexpected(std::string("KeyError: 'access_token'")), ""}},
  };
  for (const auto& c : cases) {
    // The double serves the whole loop, so each case begins by resetting it.
    double_->reset();
    auto rule = c.rule;
    rule["method"] = "POST";
    rule["path"] = "/oauth/token";
    double_->inject(rule);
    auto run = oauth("", follow);
    EXPECT_EQ(run.outcome, c.expected.outcome) << rule.dump();
    if (!c.expected.printed.empty()) EXPECT_TRUE(run.printed.ends_with(c.expected.printed)) << run.printed;
    EXPECT_FALSE(fs::exists(config_file()));
  }
}

TEST_F(OAuthFlow, UnreadableTokenNameFallsBack) {
  // The token's name is just a label: when it can't be read, oauth-cli is stored and the sign-in
  // still succeeds.
  double_->inject({{"method", "GET"}, {"path", "/v1/token"}, {"status", 500}});
  auto run = oauth("", follow);
  ASSERT_TRUE(run.outcome) << run.outcome.error();
  EXPECT_EQ(*run.outcome, 0);
  EXPECT_NE(read_file(config_file()).find("token_name = oauth-cli\n"), std::string::npos);

  // The user name is needed for the profile, so this failure ends the flow, with the service's
  // message as the error.
  double_->inject({{"method", "GET"}, {"path", "/v1/whoami"}, {"status", 500}, {"body", R"({"message":"down"})"}});
  auto failed = oauth("", follow);
  EXPECT_EQ(failed.outcome, std::unexpected(std::string("down")));
}

// Doubles whose authorization page answers in other ways.
class OAuthPageAnswers : public OAuthFlow {};

TEST_F(OAuthPageAnswers, ErrorAndForgedStateFallBackToPasting) {
  struct Case {
    std::string fixture;
    std::string printed;
  };
  // The third case returns neither a code nor an error; it adds no message of its own but still
  // falls back to pasting.
  const Case cases[] = {
      {R"({"user":"demo","error":"access_denied","error_description":"<b>No</b>","codes":{}})",
       "  Authentication error: access_denied\n"},
      {R"({"user":"demo","forged_state":"forged","codes":{}})", "  State mismatch — possible CSRF attack.\n"},
      {R"({"user":"demo","omit_code":true,"codes":{}})", ""},
  };
  for (const auto& c : cases) {
    // The changed page comes from a second double that lives for one iteration, so the API root
    // has to be pointed at it below.
    test::ServiceDouble other(test::ServiceDouble::Options{std::nullopt, std::nullopt,
                                                            test::fixtures_with({{"oauth.json", c.fixture}})});
    auto s = settings();
    s.env->kavro_api_root = other.url;
    s.oauth.opener = follow.string();
    auto args = init_args("oauth");
    auto run = test::run_flow([&] { return run_init(args, s); }, "");
    EXPECT_EQ(run.outcome, 1);
    const std::string first = printed_url(run.printed, "If the browser doesn't open, visit:");
    // Joining the first URL, the message and the manual prompt into one string proves that nothing
    // else was printed between them.
    EXPECT_NE(run.printed.find(first + "\n\n" + c.printed + "\n  Open this URL in your browser to sign in:"),
              std::string::npos)
        << run.printed;
    EXPECT_TRUE(run.printed.ends_with("Authentication cancelled.\n"));
  }
}

TEST_F(OAuthFlow, InvalidApiRoot) {
  auto s = settings();
  // A mailto address parses as a URL but has no origin, so no authorization URL can be built. The
  // run ends in an error, not in exit code 1.
  s.env->kavro_api_root = "mailto:x@y.z";
  auto args = init_args("oauth");
  auto run = test::run_flow([&] { return run_init(args, s); }, "");
  ASSERT_FALSE(run.outcome);
  EXPECT_TRUE(run.outcome.error().starts_with("Invalid OAuth URL: ")) << run.outcome.error();
}

TEST(CallbackWait, FromTheEnvironment) {
  // A positive whole number is taken as seconds. Unset, empty, 0, -4 and 5s all give the default
  // of 120, and a null pointer here stands for an unset variable.
  const std::pair<const char*, std::chrono::steady_clock::duration> cases[] = {
      {nullptr, std::chrono::seconds(120)}, {"3", std::chrono::seconds(3)},     {"0", std::chrono::seconds(120)},
      {"-4", std::chrono::seconds(120)},    {"5s", std::chrono::seconds(120)}, {"", std::chrono::seconds(120)},
  };
  kavro::testing::ScopedEnv env;
  env.set("KAVRO_OAUTH_WAIT_SECONDS", std::nullopt);
  for (const auto& [value, wait] : cases) {
    if (value) ::setenv("KAVRO_OAUTH_WAIT_SECONDS", value, 1); else ::unsetenv("KAVRO_OAUTH_WAIT_SECONDS");
    EXPECT_EQ(callback_wait_from_environment(), wait) << (value ? value : "unset");
  }
  ::unsetenv("KAVRO_OAUTH_WAIT_SECONDS");
}

}  // namespace
}  // namespace kavro::cli::auth
