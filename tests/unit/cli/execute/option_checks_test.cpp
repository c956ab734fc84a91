/*
 * Runs command lines through the real argument parser and checks two decisions made on the result:
 * whether the command changes anything, and whether its options fit together. check_comments_args
 * returns the refusal text, or nothing when the combination is accepted.
 */
#include "cli/execute/option_checks.hpp"

#include <gtest/gtest.h>

using namespace kavro::cli;
using Words = std::vector<std::string>;

namespace {

// A parse failure is reported but does not stop the test, so default arguments are returned and
// the remaining rows still run.
argv::RawCliArgs parse(Words words) {
  auto args = argv::parse(words);
  EXPECT_TRUE(args.has_value()) << (args ? "" : args.error().message);
  return args ? *args : argv::RawCliArgs{};
}

// Joins the words so that a failing row shows its command line.
std::string line(const Words& words) {
  std::string out;
  for (const auto& w : words) out += w + " ";
  return out;
}

}  // namespace

// A bare or named resource only reads. An option that carries a change makes the command mutating,
// but an empty value does not: '--invite bob' changes the group and '--invite ""' leaves it alone.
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
  for (const Case& c : cases) EXPECT_EQ(execute::is_mutating(parse(c.words)), c.mutating) << line(c.words);
}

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
  // Rows that break a rule show which refusal is given. '-p --all' lists everything and passes,
  // but adding a name or '-u bob' narrows the listing and is refused. A bare -O or -G is a listing
  // of its own, whereas '-O acme' only sets a scope and is incomplete. '--debug' modifies a
  // command without being one.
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
      {{"-O", "-G", "team"}, bare_org},
      {{"-O"}, std::nullopt},
      {{"-G"}, std::nullopt},
      {{"-O", "acme"}, incomplete},
      {{"-O", "acme", "-G"}, std::nullopt},
      {{"-G", "team", "-C"}, std::nullopt},
      {{"-G", "team"}, incomplete},
      {{"--invites"}, std::nullopt},
      {{"-u"}, std::nullopt},
      {{"-u", "bob"}, incomplete},
      {{"--debug"}, incomplete},
  };
  for (const Case& c : cases) EXPECT_EQ(execute::check_comments_args(parse(c.words)), c.refusal) << line(c.words);
}
