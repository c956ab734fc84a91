/*
 * Checks the steps between the raw command line and the parser: splitting a line into words,
 * filling in an empty list at a desktop start, and sorting a word list into one alternative of the
 * EntryCommand variant. Inputs sit mostly in tables, and the failing row is streamed into the
 * message. Refused word lists and help both arrive as entry::Invalid, and the exit code tells them
 * apart. Tests assert the alternative before calling std::get, which would throw on a wrong one.
 */
#include "entry.hpp"

#include <gtest/gtest.h>

namespace kavro {
namespace {

using Words = std::vector<std::string>;

// Brackets make empty words and inner spaces visible in a failure message: {"a", ""} prints as
// "[a] [] ".
std::string show(const Words& words) {
  std::string s;
  for (const auto& w : words) s += "[" + w + "] ";
  return s;
}

TEST(SplitCommandLine, RunTimeRules) {
  const std::vector<std::pair<std::string, Words>> table = {
      {R"(kavro.exe a\\\"b "c d" e""f)", {"kavro.exe", R"(a\"b)", "c d", "ef"}},
      {R"("C:\Program Files\kavro.exe" -p)", {R"(C:\Program Files\kavro.exe)", "-p"}},
      {R"(C:\a"b c"\k.exe x)", {R"(C:\ab c\k.exe)", "x"}},
      {"k  a\t b   ", {"k", "a", "b"}},
      {R"(k a\\b c\)", {"k", R"(a\\b)", R"(c\)"}},
      {R"(k \\\\"x y" z)", {"k", R"(\\x y)", "z"}},
      {R"(k "a""b" c)", {"k", R"(a"b)", "c"}},
      {R"(k "")", {"k", ""}},
      {R"(k "" x)", {"k", "", "x"}},
      {R"(k "unterminated)", {"k", "unterminated"}},
      {R"(k ")", {"k", ""}},
      {"k", {"k"}},
      {"", {}},
  };
  for (const auto& [line, expected] : table) EXPECT_EQ(split_command_line(line), expected) << line;
}

TEST(DesktopStart, OnlyAnEmptyListBecomesTheApplication) {
  // The flag matters only while the list is empty: the file name below passes through unchanged
  // although the flag is true.
  EXPECT_EQ(apply_desktop_start({}, true), (Words{"--tui"}));
  EXPECT_EQ(apply_desktop_start({}, false), Words{});
  EXPECT_EQ(apply_desktop_start({"file.txt"}, true), (Words{"file.txt"}));
  EXPECT_FALSE(process_is_alone_on_console());
}

// Gives a placeholder for other alternatives, so it can be streamed for any command, and a
// comparison with an expected message fails readably.
std::string error_of(const EntryCommand& c) {
  const auto* invalid = std::get_if<entry::Invalid>(&c);
  return invalid ? invalid->error.message : "(not an error)";
}

TEST(Classify, EntryPointsBeforeParsing) {
  const auto expect_error = [](const Words& words, const std::string& message) {
    const EntryCommand c = classify(words);
    EXPECT_EQ(error_of(c), message) << show(words);
    // EXPECT_EQ does not stop the test, so the pointer is tested before the error is read from it.
    if (const auto* invalid = std::get_if<entry::Invalid>(&c)) EXPECT_EQ(cli::argv::exit_code(invalid->error), 2);
  };
  // The flag is refused next to any other word here, whether it comes first or last, and even
  // after __complete.
  expect_error({"--add-auto-completion", "-p"}, "--add-auto-completion must be used on its own");
  expect_error({"__complete", "--add-auto-completion"}, "--add-auto-completion must be used on its own");
  expect_error({"completion"}, "completion requires bash, zsh, fish, or powershell");
  // A byte that is not valid UTF-8 counts as no shell name, so it is not quoted back as an
  // unsupported one.
  expect_error({"completion", "\xff"}, "completion requires bash, zsh, fish, or powershell");
  // Both names are supported, so the count alone causes this error.
  expect_error({"completion", "bash", "zsh"}, "completion accepts exactly one shell name");
  expect_error({"completion", "cmd"}, "unsupported completion shell `cmd`; the supported shells are bash, zsh, fish and powershell");
  expect_error({"completion", "tcsh"}, "unsupported completion shell `tcsh`; the supported shells are bash, zsh, fish and powershell");
  // Asking for help is no shell: it gets the list of shells.
  expect_error({"completion", "--help"}, "completion requires bash, zsh, fish, or powershell");
  expect_error({"completion", "-h"}, "completion requires bash, zsh, fish, or powershell");

  EXPECT_TRUE(std::holds_alternative<entry::AddAutoCompletion>(classify({"--add-auto-completion"})));
  const std::vector<std::pair<std::string, CompletionShell>> shells = {
      {"Bash", CompletionShell::Bash},         {"zsh", CompletionShell::Zsh},
      {"FISH", CompletionShell::Fish},         {"pwsh", CompletionShell::PowerShell},
      {"PowerShell", CompletionShell::PowerShell}, {"power-shell", CompletionShell::PowerShell}};
  for (const auto& [word, shell] : shells) {
    const EntryCommand c = classify({"completion", word});
    ASSERT_TRUE(std::holds_alternative<entry::Completion>(c)) << word;
    EXPECT_EQ(std::get<entry::Completion>(c).shell, shell);
  }
  // Words after __complete are handed over untouched: the -- stays in place and -p does not route
  // to Run.
  const EntryCommand complete = classify({"__complete", "--format=zsh", "--", "-p"});
  ASSERT_TRUE(std::holds_alternative<entry::Complete>(complete));
  EXPECT_EQ(std::get<entry::Complete>(complete).words, (Words{"--format=zsh", "--", "-p"}));
}

TEST(Classify, ProfileSwitchForms) {
  struct Case {
    Words words;
    // nullopt means the switch named no profile, as with a bare -P.
    std::optional<std::string> profile;
    std::optional<std::string> config;
  };
  const std::vector<Case> table = {
      {{"-P"}, std::nullopt, std::nullopt},
      {{"-P", "work"}, "work", std::nullopt},
      {{"-Pwork"}, "work", std::nullopt},
      {{"--profile=work"}, "work", std::nullopt},
      {{"-P", "work", "--config", "k.conf"}, "work", "k.conf"},
      {{"--config-path=k.conf", "--profile"}, std::nullopt, "k.conf"},
  };
  for (const Case& c : table) {
    const EntryCommand cmd = classify(c.words);
    ASSERT_TRUE(std::holds_alternative<entry::SwitchProfile>(cmd)) << show(c.words) << error_of(cmd);
    const auto& s = std::get<entry::SwitchProfile>(cmd);
    EXPECT_EQ(s.profile, c.profile) << show(c.words);
    // The table holds plain strings, so the expected value is turned into an optional path before
    // comparing.
    EXPECT_EQ(s.config, c.config ? std::optional<std::filesystem::path>(*c.config) : std::nullopt);
  }
  // Not switch forms: they go on to the router and the parser.
  for (const Words& words : {Words{"-P", "a", "-P", "b"}, Words{"-P", "work", "--config"},
                             Words{"--profile=", "-p"}, Words{"-P", "w", "--config", "a", "--config", "b"}}) {
    EXPECT_FALSE(std::holds_alternative<entry::SwitchProfile>(classify(words))) << show(words);
  }
  // A repeated -P is not refused at this stage; it is classified as Run.
  EXPECT_TRUE(std::holds_alternative<entry::Run>(classify({"-P", "a", "-P", "b"})));
}

TEST(Classify, RoutesToTheCommandLineOrTheApplication) {
  EXPECT_TRUE(std::holds_alternative<entry::Run>(classify({"-p", "x"})));
  // After -- the word --tui is ordinary text, so it does not open the application.
  EXPECT_TRUE(std::holds_alternative<entry::Run>(classify({"-c", "box", "-R", "--", "--tui"})));

  const EntryCommand tui = classify({"--tui"});
  ASSERT_TRUE(std::holds_alternative<entry::Tui>(tui));
  EXPECT_FALSE(std::get<entry::Tui>(tui).launch.has_value());

  // With --tui present, -j nightly becomes a launch request with a kind and a target, and
  // --profile fills the startup settings instead of making this a profile switch.
  const EntryCommand view = classify({"-j", "nightly", "--tui", "--profile", "work"});
  ASSERT_TRUE(std::holds_alternative<entry::Tui>(view)) << error_of(view);
  const auto& t = std::get<entry::Tui>(view);
  EXPECT_EQ(t.startup.profile, "work");
  ASSERT_TRUE(t.launch.has_value());
  EXPECT_EQ(t.launch->kind, view_contract::ViewKind::Jobs);
  EXPECT_EQ(t.launch->target, "nightly");

  const EntryCommand explore = classify({"--explore"});
  ASSERT_TRUE(std::holds_alternative<entry::Tui>(explore));
  // --explore yields the same alternative as --tui; the launch request tells them apart.
  EXPECT_EQ(std::get<entry::Tui>(explore).launch, view_contract::launch_request_for(view_contract::ViewKind::Explorer));

  EXPECT_EQ(error_of(classify({"--tui", "--explore"})), "--tui and --explore cannot be combined");
  // --tui is not swallowed as the profile's value, so the value counts as missing.
  EXPECT_EQ(error_of(classify({"--profile", "--tui"})),
            "a value is required for '--profile <PROFILE>' but none was supplied");
}

TEST(Classify, EmptyListAndHelpAreTheHelpDisplay) {
  // Help wins over --tui, and no words at all are treated like a request for help.
  for (const Words& words : {Words{}, Words{"-h"}, Words{"--help"}, Words{"--tui", "--help"}}) {
    const EntryCommand c = classify(words);
    ASSERT_TRUE(std::holds_alternative<entry::Invalid>(c)) << show(words);
    EXPECT_EQ(std::get<entry::Invalid>(c).error.kind, cli::argv::ArgErrorKind::DisplayHelp);
    // Help travels as an error but exits with 0, unlike the 2 that expect_error demands.
    EXPECT_EQ(cli::argv::exit_code(std::get<entry::Invalid>(c).error), 0);
  }
}

}  // namespace
}  // namespace kavro
