/*
 * Covers the checks and adjustments made to parsed arguments before a command runs. Command lines
 * are parsed by the shared parse_args helper and passed to predicates and refusal checks, while
 * the terminal tests build their arguments directly. fit_terminal_query is the one function here
 * that edits its arguments: it writes the terminal size into qpr and clears fullscreen, and it
 * returns text only on failure.
 */
#include "cli/execute/options.hpp"

#include <gtest/gtest.h>

#include "support/cli_args.hpp"

using namespace kavro::cli;
using Words = std::vector<std::string>;
using kavro::testing::parse_args;

namespace {

std::string line(const Words& words) {
  std::string out;
  for (const auto& w : words) out += w + " ";
  return out;
}

// Sets just the two fields that fit_terminal_query works on and leaves the rest at their defaults.
argv::RawCliArgs with(bool fullscreen, std::optional<std::string> qpr) {
  argv::RawCliArgs args;
  args.fullscreen = fullscreen;
  args.qpr = std::move(qpr);
  return args;
}

// Columns come first, then rows.
const execute::TerminalSize k120x40{120, 40};

}  // namespace

// Value options such as -w and --type count as changes on a named resource, and so do both answers
// to an invitation.
TEST(IsMutating, ChangesAndReads) {
  struct Case {
    Words words;
    bool mutating;
  };
  const Case cases[] = {
      {{"-p"}, false},
      {{"-p", "x"}, false},
      {{"-p", "x", "--tree"}, false},
      {{"-p", "x", "-C"}, true},
      {{"-p", "x", "-D"}, true},
      {{"-p", "x", "-w", "data", "v"}, true},
      {{"-p", "x", "-e", "data"}, true},
      {{"-p", "x", "--type", "line"}, true},
      {{"-m", "x", "--to", "a@b.c"}, true},
      {{"-m", "x", "--subject", "s"}, true},
      {{"-G", "g", "--invite", "bob"}, true},
      {{"-G", "g", "--invite", ""}, false},
      {{"--invites", "i", "--accept"}, true},
      {{"--invites", "i", "--reject"}, true},
  };
  for (const Case& c : cases) EXPECT_EQ(execute::is_mutating(parse_args(c.words)), c.mutating) << line(c.words);
}

// An empty optional means that the command line is accepted. Texts are compared whole, so any
// change of wording has to be made here too.
TEST(CheckCommentsArgs, Refusals) {
  struct Case {
    Words words;
    std::optional<std::string> refusal;
  };
  const std::string all = "kavro: --all is only valid for an unscoped visual-resource, job, space, or repo listing";
  const std::string named = "kavro: named resources cannot be combined with -O/-G; use a bare resource selector to list group resources";
  const std::string bare_gql = "kavro: bare --gql only supports resource listings; omit the resource ID or provide a GraphQL query";
  const std::string group_name = "Error: --comments requires a group name";
  const std::string both = "kavro: group resource listings require both -O ORG and -G GROUP names";
  const std::string bare_org = "kavro: -G cannot be combined with a bare -O; provide an organisation name";
  const std::string incomplete = "kavro: incomplete command: select a resource or standalone action";
  // '+acme~team' supplies organisation and group in one word, so it passes without -O. It needs
  // the plus sign and both halves: '@ada~team', '+acme~' and '+~team' are refused as if a name
  // were missing. The example command repeats a plain user name, but 'bob smith;rm' is replaced by
  // USER, so the suggested line holds no text that a shell would split or run.
  const Case cases[] = {
      {{"-p"}, std::nullopt},
      {{"-p", "--all"}, std::nullopt},
      {{"-c", "--all"}, all},
      {{"-p", "x", "--all"}, all},
      {{"-p", "--all", "-u", "bob"}, all},
      {{"-p", "x"}, std::nullopt},
      {{"-p", "x", "-O", "acme"}, named},
      {{"-p", "x", "--gql"}, bare_gql},
      {{"-p", "--gql"}, std::nullopt},
      {{"-O", "acme", "--comments"}, group_name},
      {{"-O", "acme", "-G", "team", "--comments"}, std::nullopt},
      {{"-p", "-O", "acme"}, both},
      {{"-p", "-O", "acme", "-G", "team"}, std::nullopt},
      // The organisation group reference that -G lists names both.
      {{"-p", "-G", "+acme~team"}, std::nullopt},
      {{"--space", "-G", "+acme~team", "-l"}, std::nullopt},
      {{"-p", "-G", "@ada~team"}, both},
      {{"-p", "-G", "+acme"}, both},
      {{"-p", "-G", "+~team"}, both},
      {{"-p", "-G", "+acme~"}, both},
      {{"-p", "-O", "x", "-G", "+acme~team"}, std::nullopt},
      {{"-O", "-G", "team"}, bare_org},
      {{"-O"}, std::nullopt},
      {{"-G"}, std::nullopt},
      {{"-O", "acme"}, incomplete},
      {{"-O", "acme", "-G"}, std::nullopt},
      {{"-G", "team", "-C"}, std::nullopt},
      {{"-G", "team"}, incomplete},
      {{"--invites"}, std::nullopt},
      {{"-u"}, std::nullopt},
      // A user scope alone: the refusal shows a kind listed in that scope.
      {{"-u", "bob"}, incomplete + ", e.g. a kind in the user's scope:\n  kavro -u bob -p"},
      {{"-u", "bob smith;rm"}, incomplete + ", e.g. a kind in the user's scope:\n  kavro -u USER -p"},
      {{"-O", "acme", "-u", "bob"}, incomplete},
      {{"--debug"}, incomplete},
  };
  for (const Case& c : cases) EXPECT_EQ(execute::check_comments_args(parse_args(c.words)), c.refusal) << line(c.words);
}

// GET comes before PUT and POST before DELETE, although the first command line gives PUT first.
// Each entry keeps the method, the flag as typed and its own words.
TEST(RawHttpFlags, FixedOrderWhateverTheCommandLineOrder) {
  auto flags = execute::raw_http_flags(parse_args({"--put", "/b", "x", "--get", "/a"}));
  ASSERT_EQ(flags.size(), 2u);
  EXPECT_EQ(flags[0], (execute::RawRequestFlag{"GET", "--get", {"/a"}}));
  EXPECT_EQ(flags[1], (execute::RawRequestFlag{"PUT", "--put", {"/b", "x"}}));

  flags = execute::raw_http_flags(parse_args({"--delete", "x", "--post", "p", "d"}));
  ASSERT_EQ(flags.size(), 2u);
  EXPECT_EQ(flags[0].flag, "--post");
  EXPECT_EQ(flags[1].flag, "--delete");

  // Without a raw request flag the list is empty, which is no error.
  EXPECT_TRUE(execute::raw_http_flags(parse_args({"-p"})).empty());
}

// Decides whether a raw request shares its command line with a second command. Modifiers such as
// --debug, --json and --type do not count.
TEST(HasOtherCommand, WhatCountsBesideARawRequest) {
  struct Case {
    Words words;
    bool other;
  };
  // An empty value is treated differently by option: '-p=' and '-u=' count as not given, while
  // '-O=' and '--gql=' still count as commands.
  const Case cases[] = {
      {{"--get", "x"}, false},
      {{"--get", "x", "--debug", "--color", "--json", "--type", "a/b"}, false},
      {{"--get", "x", "--init", "token"}, true},
      {{"--get", "x", "--info"}, true},
      {{"--get", "x", "--refresh"}, true},
      {{"--get", "x", "--events", "a"}, true},
      {{"--get", "x", "--add-ssh-key"}, true},
      {{"--get", "x", "--gql"}, true},
      {{"--get", "x", "--gql="}, true},
      {{"--get", "x", "-p"}, true},
      {{"--get", "x", "-d", "name"}, true},
      {{"--get", "x", "-p="}, false},
      {{"--get", "x", "--invites"}, true},
      {{"--get", "x", "-u"}, true},
      {{"--get", "x", "-u="}, false},
      {{"--get", "x", "-O="}, true},
      {{"--get", "x", "-G"}, true},
  };
  for (const Case& c : cases) EXPECT_EQ(execute::has_other_command(parse_args(c.words)), c.other) << line(c.words);
}

TEST(CommandArgs, EveryWordMustBeUtf8) {
  // The bytes c3 a9 are a valid two-byte UTF-8 sequence, so the third word passes.
  auto ok = execute::command_args_utf8(Words{"ls", "-la", "f\xc3\xa9"});
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->size(), 3u);
  // No words at all is a success with an empty list.
  EXPECT_TRUE(execute::command_args_utf8(Words{})->empty());
  // The bytes ff and fe cannot occur in UTF-8. Two bad words still give the one fixed error text.
  auto bad = execute::command_args_utf8(Words{"echo", "\xff", "\xfe"});
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(), execute::kRemoteWordNotUtf8);
}

// The number passed is the count of rows to hold back: 40 rows less 1 gives rows=39, and less 3
// gives rows=37.
TEST(FitTerminalQuery, AddsTheSizeOnceAfterExistingParameters) {
  auto args = with(true, "theme=dark");
  EXPECT_FALSE(execute::fit_terminal_query(args, 1, k120x40));
  EXPECT_EQ(args.qpr, "theme=dark,cols=120,rows=39");
  EXPECT_FALSE(args.fullscreen);
  // The first call cleared fullscreen, so a second one adds nothing; otherwise cols and rows would
  // appear twice.
  EXPECT_FALSE(execute::fit_terminal_query(args, 1, k120x40));
  EXPECT_EQ(args.qpr, "theme=dark,cols=120,rows=39");

  // An absent and an empty query must both give a result without a leading comma.
  for (std::optional<std::string> qpr : {std::optional<std::string>(), std::optional<std::string>("")}) {
    auto plain = with(true, qpr);
    EXPECT_FALSE(execute::fit_terminal_query(plain, 3, k120x40));
    EXPECT_EQ(plain.qpr, "cols=120,rows=37");
  }
}

TEST(FitTerminalQuery, RowsNeverGoBelowOne) {
  auto args = with(true, std::nullopt);
  // 3 rows less 5 would be -2, so the count is raised to 1.
  EXPECT_FALSE(execute::fit_terminal_query(args, 5, execute::TerminalSize{80, 3}));
  EXPECT_EQ(args.qpr, "cols=80,rows=1");
}

TEST(FitTerminalQuery, NothingWithoutFs) {
  auto args = with(false, "a=b");
  // A failed size shows that the terminal's state is not even considered when fullscreen is off.
  const std::expected<execute::TerminalSize, std::string> failed = std::unexpected(std::string("nope"));
  EXPECT_FALSE(execute::fit_terminal_query(args, 1, failed));
  EXPECT_EQ(args.qpr, "a=b");
}

// On failure the system's text comes back with an 'OSError: ' prefix and the arguments stay
// untouched, with fullscreen still set.
TEST(FitTerminalQuery, UnreadableTerminal) {
  auto args = with(true, "a=b");
  const std::expected<execute::TerminalSize, std::string> failed =
      std::unexpected(std::string("Inappropriate ioctl for device (os error 25)"));
  EXPECT_EQ(execute::fit_terminal_query(args, 1, failed), "OSError: Inappropriate ioctl for device (os error 25)");
  EXPECT_EQ(args.qpr, "a=b");
  EXPECT_TRUE(args.fullscreen);
}
