/*
 * Pins down how parsed command-line words become raw HTTP requests, when another command stands
 * beside a raw request, and which remote command words are accepted. Words pass through the
 * argument parser first, so the first two tests cover parser and execution helpers together; the
 * UTF-8 test hands its words straight to the helper.
 */
#include "cli/execute/raw_flags.hpp"

#include <gtest/gtest.h>

using namespace kavro::cli;
using Words = std::vector<std::string>;

namespace {

argv::RawCliArgs parse(Words words) {
  auto args = argv::parse(words);
  // A parse error is recorded without ending the test; the empty arguments returned below let the
  // caller run on, so later mismatches may only follow from this one.
  EXPECT_TRUE(args.has_value()) << (args ? "" : args.error().message);
  return args ? *args : argv::RawCliArgs{};
}

}  // namespace

TEST(RawHttpFlags, FixedOrderWhateverTheCommandLineOrder) {
  auto flags = execute::raw_http_flags(parse({"--put", "/b", "x", "--get", "/a"}));
  ASSERT_EQ(flags.size(), 2u);
  EXPECT_EQ(flags[0], (execute::RawRequestFlag{"GET", "--get", {"/a"}}));
  EXPECT_EQ(flags[1], (execute::RawRequestFlag{"PUT", "--put", {"/b", "x"}}));

  flags = execute::raw_http_flags(parse({"--delete", "x", "--post", "p", "d"}));
  ASSERT_EQ(flags.size(), 2u);
  EXPECT_EQ(flags[0].flag, "--post");
  EXPECT_EQ(flags[1].flag, "--delete");

  EXPECT_TRUE(execute::raw_http_flags(parse({"-p"})).empty());
}

TEST(HasOtherCommand, WhatCountsBesideARawRequest) {
  struct Case {
    Words words;
    bool other;
  };
  // An empty value is judged per flag: `--gql=` and `-O=` still count as a command, while `-p=`
  // and `-u=` do not.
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
  for (const Case& c : cases) {
    std::string line;
    for (const auto& w : c.words) line += w + " ";
    EXPECT_EQ(execute::has_other_command(parse(c.words)), c.other) << line;
  }
}

TEST(CommandArgs, EveryWordMustBeUtf8) {
  auto ok = execute::command_args_utf8(Words{"ls", "-la", "f\xc3\xa9"});
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->size(), 3u);
  EXPECT_TRUE(execute::command_args_utf8(Words{})->empty());
  // Two words are invalid, yet the result is one fixed message.
  auto bad = execute::command_args_utf8(Words{"echo", "\xff", "\xfe"});
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(), execute::kRemoteWordNotUtf8);
}
