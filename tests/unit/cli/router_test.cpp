/*
 * Pins how command words become a full-screen start, a command-line run or an error. The first
 * tests cover the word-level helpers that rewrite -P and separate start-up options from the rest.
 * The launch request tests feed argv::parse output to tui_launch_request, and the Route tests
 * drive the whole decision from raw words. The tables compare error messages in full, so rewording
 * one in the router means changing it here too.
 */
#include "cli/router.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace kavro::cli::router {
namespace {

using Words = std::vector<std::string>;
using view_contract::LaunchRequest;
using view_contract::ViewKind;

// Brackets each word so that a failure shows where words begin and end: "-p" and "a b" print as
// [-p] [a b], and an empty word is still visible as [].
std::string show(const Words& words) {
  std::string s;
  for (const auto& w : words) s += "[" + w + "] ";
  return s;
}

// An attached value goes behind an equals sign as it stands, so -P=work becomes --profile==work
// and the value is "=work". The word in front makes no difference: -P after --get is rewritten
// too. Lower-case -p is another option and must pass through.
TEST(ExpandProfileFlag, RewritesBeforeTheDoubleDashOnly) {
  EXPECT_EQ(expand_profile_flag(Words{"-P", "--", "-P"}), (Words{"--profile", "--", "-P"}));
  EXPECT_EQ(expand_profile_flag(Words{"-Pwork", "-P=work", "-p"}),
            (Words{"--profile=work", "--profile==work", "-p"}));
  EXPECT_EQ(expand_profile_flag(Words{"--get", "-P"}), (Words{"--get", "--profile"}));
}

// The question is whether the word takes the next one as its value. --profile=x and -Pwork already
// carry theirs, so they answer false, while --api-url and --token are no start-up options.
TEST(TakesStartupValue, ExactlyTheEightValueOptions) {
  for (const char* w : {"-P", "--path", "--config", "--editor", "--profile", "--timeout", "--ca-bundle", "--config-path"}) {
    EXPECT_TRUE(takes_startup_value(w)) << w;
  }
  for (const char* w : {"--profile=x", "-Pwork", "--tui", "--api-url", "--token", "-p"}) {
    EXPECT_FALSE(takes_startup_value(w)) << w;
  }
}

// This looks at the shape of the words, not at the values: --config= passes here although
// split_startup_args refuses its empty value, which lets the user see that more exact error. A
// trailing --profile or -P fails because no value follows. In the last row the second --tui is the
// profile's value.
TEST(OnlyStartupArgs, Table) {
  const std::vector<std::pair<Words, bool>> table = {
      {{"--tui"}, true},
      {{"--tui", "--profile", "work"}, true},
      {{"--tui", "-Pwork", "--debug"}, true},
      {{"--tui", "--timeout=30", "--path", "/u/alice"}, true},
      {{"--explore", "--config="}, true},
      {{"--tui", "--profile"}, false},
      {{"--tui", "-p"}, false},
      {{"--tui", "--"}, false},
      {{"--tui", "--api-url", "x"}, false},
      {{"--tui", "-P"}, false},
      {{"--tui", "--profile", "--tui"}, true},
  };
  for (const auto& [words, expected] : table) EXPECT_EQ(only_startup_args(words), expected) << show(words);
}

// The profile, config, CA bundle and debug options are read into startup and also stay in
// remaining, with -P respelt as --profile. --tui, --editor, --path and --timeout are taken out.
// Everything from -- on is copied untouched, which is why the second --tui survives.
TEST(SplitStartupArgs, SeparatesAndKeepsWhatTheParserAlsoKnows) {
  auto split = split_startup_args(Words{"--tui", "-P", "work", "--config=c.conf", "--ca-bundle", "ca.pem",
                                        "--editor", "vim", "--path=/u/a", "--timeout", "+15", "--debug", "-p",
                                        "x", "--", "--tui"});
  ASSERT_TRUE(split.has_value()) << split.error().message;
  StartupArgs expected;
  expected.profile = "work";
  expected.config = "c.conf";
  expected.ca_bundle = "ca.pem";
  expected.editor = "vim";
  expected.path = "/u/a";
  expected.timeout = 15;
  expected.debug = true;
  EXPECT_EQ(split->startup, expected);
  EXPECT_EQ(split->remaining, (Words{"--profile", "work", "--config=c.conf", "--ca-bundle", "ca.pem", "--debug",
                                     "-p", "x", "--", "--tui"}));
}

// The last occurrence wins in startup, but remaining keeps both in their order, so the parser can
// come to the same result. --config-path comes out as --config, with its value attached or
// separate as it was typed.
TEST(SplitStartupArgs, LaterOccurrencesWinAndShortProfileForms) {
  auto split = split_startup_args(Words{"-Pone", "--profile=two", "--config-path", "a", "--config-path=b"});
  ASSERT_TRUE(split.has_value());
  EXPECT_EQ(split->startup.profile, "two");
  EXPECT_EQ(split->startup.config, std::filesystem::path("b"));
  EXPECT_EQ(split->remaining, (Words{"--profile=one", "--profile=two", "--config", "a", "--config=b"}));
}

// Messages name the option as the user typed it, so -P and --config-path are not reported under
// their rewritten names. A value that is not valid UTF-8, here the lone byte 0xFF, is reported
// like a missing one.
TEST(SplitStartupArgs, Errors) {
  const std::vector<std::pair<Words, std::string>> table = {
      {{"--tui", "--profile"}, "argument --profile: expected one value"},
      {{"-P"}, "argument -P: expected one value"},
      {{"--config-path"}, "argument --config-path: expected one value"},
      {{"--config="}, "argument --config: expected one value"},
      {{"--config-path="}, "argument --config-path: expected one value"},
      {{"--editor="}, "argument --editor: expected one value"},
      {{"--profile", "\xff"}, "argument --profile: expected one value"},
      {{"--timeout", "-5"}, "invalid --timeout value `-5`"},
  };
  for (const auto& [words, message] : table) {
    auto split = split_startup_args(words);
    ASSERT_FALSE(split.has_value()) << show(words);
    EXPECT_EQ(split.error().message, message);
    EXPECT_EQ(split.error().kind, argv::ArgErrorKind::InvalidValue);
  }
}

// 18446744073709551615 is 2^64 - 1, the largest value that fits; one more has to be an error and
// not wrap round to 0. A plus needs a digit behind it, and blanks, exponents and unit letters are
// refused. The message quotes the input whole, even when it is empty.
TEST(ParseTimeout, DigitsWithAnOptionalPlus) {
  EXPECT_EQ(parse_timeout("+15"), 15u);
  EXPECT_EQ(parse_timeout("0"), 0u);
  EXPECT_EQ(parse_timeout("18446744073709551615"), UINT64_MAX);
  for (const char* bad : {"", "+", "-5", "1e3", "18446744073709551616", " 5", "5s"}) {
    auto t = parse_timeout(bad);
    ASSERT_FALSE(t.has_value()) << bad;
    EXPECT_EQ(t.error().message, fmt::format("invalid --timeout value `{}`", bad));
  }
}

// The capital in Cmd must survive: the word is quoted without folding its case.
TEST(UnsupportedShellError, NamesTheWordAsTypedAndTheShellsThereAre) {
  EXPECT_EQ(unsupported_shell_error("Cmd").message,
            "unsupported completion shell `Cmd`; the supported shells are bash, zsh, fish and powershell");
}

// --- Launch requests -------------------------------------------------------------------

struct LaunchCase {
  Words words;  // after --tui and the start-up options are taken out
  // Empty when the words must be refused; error then holds the full message. When a request is
  // expected, error is not looked at.
  std::optional<LaunchRequest> expected;
  std::string error = {};
};

// Sets target_given together with target, so a bare -p and a -p with a name differ in both fields.
// Other fields keep their defaults, and a row that needs an owner, group or filter sets it on the
// returned value.
LaunchRequest request(ViewKind kind, std::optional<std::string> target = std::nullopt) {
  LaunchRequest r;
  r.kind = kind;
  r.target = target;
  r.target_given = target.has_value();
  return r;
}

// The words go through argv::parse first, so each row must satisfy the parser; the refusals listed
// here come from tui_launch_request. An empty attached value, -p=, counts as no selector at all.
TEST(TuiLaunchRequest, Table) {
  std::vector<LaunchCase> table;
  table.push_back({{"-p"}, request(ViewKind::Plots)});
  table.push_back({{"-p", "sales"}, request(ViewKind::Plots, "sales")});
  table.push_back({{"-p="}, std::nullopt, "--tui requires a resource selector"});
  {
    // The filter is carried as typed: status=failed stays one element and is not split at the
    // equals sign.
    LaunchRequest r = request(ViewKind::Jobs, "nightly");
    r.filter_args = {"status=failed"};
    table.push_back({{"-j", "nightly", "-f", "status=failed"}, r});
  }
  {
    // Without a resource selector -u chooses the users view, and the name serves as both target
    // and owner.
    LaunchRequest r = request(ViewKind::Users, "alice");
    r.owner = "alice";
    table.push_back({{"-u", "alice"}, r});
  }
  {
    // Beside a resource selector -u only sets the owner: the view stays Plots and there is no
    // target.
    LaunchRequest r = request(ViewKind::Plots);
    r.owner = "alice";
    table.push_back({{"-p", "-u", "alice"}, r});
  }
  {
    // -O decides the view whatever else is given, with acme as both target and organisation. A
    // second selector only says what to show inside it: -G fills group, -j the resource kind, -u
    // the users flag.
    LaunchRequest r = request(ViewKind::Organisations, "acme");
    r.organisation = "acme";
    r.group = "ops";
    table.push_back({{"-O", "acme", "-G", "ops"}, r});
    LaunchRequest j = request(ViewKind::Organisations, "acme");
    j.organisation = "acme";
    j.resource_kind = services::resource_catalog::Kind::Job;
    table.push_back({{"-O", "acme", "-j"}, j});
    // The name bob is not carried over; the request only records that users are wanted.
    LaunchRequest u = request(ViewKind::Organisations, "acme");
    u.organisation = "acme";
    u.users = true;
    table.push_back({{"-O", "acme", "-u", "bob"}, u});
    // Images are accepted inside an organisation although --image-select alone is refused further
    // down. The name x is dropped here as well.
    LaunchRequest i = request(ViewKind::Organisations, "acme");
    i.organisation = "acme";
    i.resource_kind = services::resource_catalog::Kind::Image;
    table.push_back({{"-O", "acme", "--image-select", "x"}, i});
  }
  table.push_back({{"-O"}, request(ViewKind::Organisations)});
  table.push_back({{"-G", "ops"}, std::nullopt,
                   "--tui does not yet have a standalone user-group view; include -O for an organisation group"});
  {
    LaunchRequest r = request(ViewKind::Plots);
    r.all = true;
    table.push_back({{"-p", "--all"}, r});
  }
  // One message covers three causes, one per row: a named resource, a kind outside the list (-c),
  // and a listing narrowed to one owner.
  const std::string all_error = "--all is only valid for an unscoped visual-resource, job, space, or repo listing";
  table.push_back({{"-p", "x", "--all"}, std::nullopt, all_error});
  table.push_back({{"-c", "--all"}, std::nullopt, all_error});
  table.push_back({{"-p", "-u", "a", "--all"}, std::nullopt, all_error});
  // The value decides, not the presence of the option: 90 passes, 90.5 is refused as an execution
  // option.
  table.push_back({{"-p", "--connect-timeout", "90"}, request(ViewKind::Plots)});
  table.push_back({{"-p", "--connect-timeout", "90.5"}, std::nullopt,
                   "--tui only accepts list/detail navigation; remove resource execution option or omit --tui"});
  // Refused groups are collected into one message, not reported one at a time, so the user can
  // remove them all at once.
  table.push_back({{"-p", "--json", "-C"}, std::nullopt,
                   "--tui only accepts list/detail navigation; remove output/version option, -C/-D or omit --tui"});
  // No resource is selected here either, yet the message is about the refused options: they are
  // checked before the missing selector.
  table.push_back({{"--json", "--get", "/x"}, std::nullopt,
                   "--tui only accepts list/detail navigation; remove output/version option, standalone command or "
                   "omit --tui"});
  table.push_back({{"-p", "--api-url", "https://x"}, std::nullopt,
                   "--tui only accepts list/detail navigation; remove connection override or omit --tui"});
  // Neither --exclude nor --profile is refused, and neither leaves a trace: the request equals
  // that of a plain -p.
  table.push_back({{"-p", "--exclude", "x", "--profile", "work"}, request(ViewKind::Plots)});
  table.push_back({{"--image-select"}, std::nullopt,
                   "--tui does not yet have a native images view; omit --tui for CLI output"});
  table.push_back({{"--invites"}, std::nullopt,
                   "--tui does not yet have a native invites view; omit --tui for CLI output"});
  table.push_back({{"-d", "notes"}, request(ViewKind::Docs, "notes")});
  table.push_back({{"-m"}, request(ViewKind::Mails)});
  table.push_back({{"-c", "box"}, request(ViewKind::Computers, "box")});
  table.push_back({{"--space", "s"}, request(ViewKind::Spaces, "s")});
  table.push_back({{"--repo"}, request(ViewKind::Repos)});

  for (const LaunchCase& c : table) {
    SCOPED_TRACE(show(c.words));
    auto args = argv::parse(c.words);
    // An ASSERT returns from the test function, so args is not read after a failed parse, but the
    // remaining rows are not run either.
    ASSERT_TRUE(args.has_value()) << args.error().message;
    auto got = tui_launch_request(*args);
    if (c.expected) {
      ASSERT_TRUE(got.has_value()) << got.error().message;
      EXPECT_EQ(*got, *c.expected);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().message, c.error);
      EXPECT_EQ(got.error().kind, argv::ArgErrorKind::InvalidValue);
    }
  }
}

// The fifteen options beside -p line up one to one with the fifteen labels, from --token for the
// connection override to --image for the execution option. Adding a group or moving a check in the
// router changes this text.
TEST(TuiLaunchRequest, EveryRefusedGroupInOrder) {
  auto args = argv::parse(Words{"--token", "t", "--color", "-p", "x", "-s", "a", "-t", "b", "-w", "p", "--tree",
                                "-R", "--comments", "--accept", "--force", "--info", "-o", "out", "-l", "--to", "a",
                                "--image", "r"});
  ASSERT_TRUE(args.has_value()) << args.error().message;
  auto got = tui_launch_request(*args);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message,
            "--tui only accepts list/detail navigation; remove connection override, output/version option, "
            "-s share action, -t tag action, resource I/O, tree/sync action, stream/run action, resource action, "
            "account mutation, setup option, standalone command, job file action, CLI rendering option, mail "
            "option, resource execution option or omit --tui");
}

// --- The mode decision -------------------------------------------------------------------

TEST(Route, FullScreenStartsWithTheirSettings) {
  struct Case {
    Words words;
    StartupArgs startup;
    // Stays empty for --tui with start-up options alone; a selector or --explore fills it.
    std::optional<LaunchRequest> launch;
  };
  StartupArgs work;
  work.profile = "work";
  StartupArgs work_debug = work;
  work_debug.debug = true;
  StartupArgs timed;
  timed.timeout = 30;
  timed.path = "/u/alice";
  // Start-up options give the same settings before or after the mode flag and in either spelling
  // of the profile. They do not count as a selector, so "--tui -Pwork --debug" still has no launch
  // request.
  const std::vector<Case> table = {
      {{"--tui"}, {}, std::nullopt},
      {{"--tui", "--profile", "work"}, work, std::nullopt},
      {{"--tui", "-Pwork", "--debug"}, work_debug, std::nullopt},
      {{"--tui", "--timeout=30", "--path", "/u/alice"}, timed, std::nullopt},
      {{"-p", "--tui"}, {}, request(ViewKind::Plots)},
      {{"--profile", "work", "--tui", "-j", "nightly"}, work, request(ViewKind::Jobs, "nightly")},
      {{"--explore"}, {}, view_contract::launch_request_for(ViewKind::Explorer)},
      {{"--explore", "-P", "work"}, work, view_contract::launch_request_for(ViewKind::Explorer)},
      // The profile named --tui is a value, not the flag.
      {{"--tui", "--profile", "--tui"}, StartupArgs{.profile = "--tui"}, std::nullopt},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(show(c.words));
    auto decision = route(c.words);
    ASSERT_TRUE(decision.has_value()) << decision.error().message;
    // get_if gives null when the decision holds the other alternative, so the check below catches
    // a command-line run before start is used.
    const auto* start = std::get_if<FullScreenStart>(&*decision);
    ASSERT_NE(start, nullptr);
    EXPECT_EQ(start->startup, c.startup);
    EXPECT_EQ(start->launch, c.launch);
  }
}

// A --tui behind -- or in the place of a value must not open the full screen. Two of the five rows
// end in parser errors instead of runs and are handled apart in the loop. With -R the word after
// -- is accepted, with -p it is an unexpected argument.
TEST(Route, CommandLineRuns) {
  for (const Words& words : {Words{"-p"}, Words{"--profile", "--tui"}, Words{"-c", "box", "-R", "--", "--tui"},
                             Words{"-p", "--", "--tui"}, Words{"-Pwork", "--get", "x"}}) {
    SCOPED_TRACE(show(words));
    auto decision = route(words);
    if (words == Words{"--profile", "--tui"}) {
      // --tui is taken as the profile's value by the scan; the parser then wants a value.
      ASSERT_FALSE(decision.has_value());
      EXPECT_EQ(decision.error().message, "a value is required for '--profile <PROFILE>' but none was supplied");
      continue;
    }
    if (words == Words{"-p", "--", "--tui"}) {
      ASSERT_FALSE(decision.has_value());
      EXPECT_EQ(decision.error().message, "unexpected argument '--tui' found");
      continue;
    }
    ASSERT_TRUE(decision.has_value()) << decision.error().message;
    EXPECT_TRUE(std::holds_alternative<CommandLineRun>(*decision));
  }
  // The attached short form has to reach the parsed arguments as well, not only the start-up
  // settings.
  auto run = route(Words{"-Pwork", "--get", "x"});
  ASSERT_TRUE(run.has_value());
  EXPECT_EQ(std::get<CommandLineRun>(*run).args.profile, "work");
}

// Some rows also fix which error wins. "--explore --config=" reports the empty value, not that
// --explore takes start-up options only, and "--tui -p --timeout x" reports the timeout although
// the selector is fine. All of them exit with 2.
TEST(Route, Errors) {
  const std::vector<std::pair<Words, std::string>> table = {
      {{"--tui", "--explore"}, "--tui and --explore cannot be combined"},
      {{"--explore", "-p"}, "--explore accepts only application startup options; use --tui for a native resource view"},
      {{"--explore", "--config="}, "argument --config: expected one value"},
      {{"--tui", "--profile"}, "argument --profile: expected one value"},
      {{"--tui", "-p", "--timeout", "x"}, "invalid --timeout value `x`"},
      {{"--tui", "-p", "--api-url", "https://x"},
       "--tui only accepts list/detail navigation; remove connection override or omit --tui"},
      {{"--tui", "-p", "-g"},
       "multiple primary resource selectors were supplied: plots (-p), grids (-g); choose exactly one"},
  };
  for (const auto& [words, message] : table) {
    auto decision = route(words);
    ASSERT_FALSE(decision.has_value()) << show(words);
    EXPECT_EQ(decision.error().message, message) << show(words);
    EXPECT_EQ(argv::exit_code(decision.error()), 2);
  }
}

// There are two refusals. Without a named resource and --load the first one is given, whatever
// else is there: "-p x -D --dry-run" does not mention -D. Once there is such a load, the second
// names every action that would run beside it.
TEST(Route, DryRunOnlyWhereALoadHonoursIt) {
  const std::string outside = "--dry-run only plans a tree load (a named resource with --load DIR); omit --dry-run";
  // Labels come in a fixed order, not in the order typed: -w before -t still gives "-t tag action,
  // resource I/O".
  const auto beside = [](std::string_view labels) {
    return fmt::format("--dry-run plans a tree load and sends no write; remove {} or omit --dry-run", labels);
  };
  const std::vector<std::pair<Words, std::string>> table = {
      // Accepted: the load is the whole command.
      {{"-p", "x", "--load", "d", "--dry-run"}, ""},
      {{"--dry-run", "--repo", "r", "--load", "d", "--exclude", "e", "--json"}, ""},
      {{"-u", "ada", "-p", "x", "--load", "d", "--dry-run"}, ""},
      // No load to plan.
      {{"-p", "x", "-D", "--dry-run"}, outside},
      {{"-w", "notes", "hi", "--dry-run"}, outside},
      {{"-t", "+x", "-C", "--dry-run"}, outside},
      {{"-j", "report", "-R", "--dry-run"}, outside},
      {{"--delete", "vis/plots/x", "--dry-run"}, outside},
      {{"-G", "g", "-C", "--dry-run"}, outside},
      {{"-p", "--load", "d", "--dry-run"}, outside},
      {{"--load", "d", "--dry-run"}, outside},
      {{"--dry-run"}, outside},
      // Something else would run before the plan, or instead of the load.
      {{"-p", "x", "-D", "--load", "d", "--dry-run"}, beside("-C/-D")},
      {{"-p", "brandnew", "-C", "--load", "d", "--dry-run"}, beside("-C/-D")},
      {{"-j", "report", "-R", "--load", "d", "--dry-run"}, beside("stream/run action")},
      {{"-m", "m", "--to", "a@b", "--load", "d", "--dry-run"}, beside("mail option")},
      {{"-p", "x", "--dump", "o", "--load", "d", "--dry-run"}, beside("--dump/--tree")},
      {{"-p", "x", "-w", "a", "b", "-t", "+y", "--load", "d", "--dry-run"}, beside("-t tag action, resource I/O")},
      {{"-p", "x", "--load", "d", "--dry-run", "--delete", "y"}, beside("standalone command")},
  };
  for (const auto& [words, message] : table) {
    auto decision = route(words);
    // An empty message marks a row that must be accepted. The loop moves on at once because an
    // accepted decision has no error to read.
    if (message.empty()) {
      ASSERT_TRUE(decision.has_value()) << show(words) << decision.error().message;
      continue;
    }
    ASSERT_FALSE(decision.has_value()) << show(words);
    EXPECT_EQ(decision.error().message, message) << show(words);
    EXPECT_EQ(argv::exit_code(decision.error()), 2);
  }
}

// Options that the command would pass over in silence are refused, saying what to type.
TEST(Route, CommentsAndUserGroupMembersWhereNothingHasThem) {
  // Only the plural changes, and it follows the resource kind: "-u ada --image-select img" speaks
  // of images. The kind alone decides, so a bare -j is refused while a bare -m passes.
  const auto no_comments = [](std::string_view plural) {
    return fmt::format("--comments is only available for plots, grids, mails, docs and groups (-G GROUP --comments), not {}",
                       plural);
  };
  // Expected only for a -u without a name beside a group with no organisation. -O acme and the
  // +acme~analysts form both supply one and pass, and so does -u ada, which names a user.
  const std::string user_group =
      "-u lists the members of an organisation or of one of its groups, not of a user group: kavro -O ORG -G GROUP -u "
      "(or kavro -G +ORG~GROUP -u); kavro -G lists the groups you can reach";
  const std::vector<std::pair<Words, std::string>> table = {
      {{"-j", "report", "--comments"}, no_comments("jobs")},
      {{"--space", "box", "--comments"}, no_comments("spaces")},
      {{"-c", "devbox", "--comments"}, no_comments("computers")},
      {{"--repo", "code", "--comments"}, no_comments("repos")},
      {{"-j", "--comments"}, no_comments("jobs")},
      {{"-u", "ada", "--image-select", "img", "--comments"}, no_comments("images")},
      {{"-p", "sales", "--comments"}, ""},
      {{"-m", "--comments"}, ""},
      {{"-G", "team", "--comments"}, ""},
      {{"-O", "acme", "-G", "team", "--comments"}, ""},
      {{"-G", "reviewers", "-u"}, user_group},
      {{"-G", "@demo~reviewers", "-u"}, user_group},
      {{"-G", "+acme~analysts", "-u"}, ""},
      {{"-G", "+acme", "-u"}, ""},
      {{"-O", "acme", "-G", "analysts", "-u"}, ""},
      {{"-G", "reviewers", "-u", "ada"}, ""},
  };
  for (const auto& [words, message] : table) {
    auto decision = route(words);
    if (message.empty()) {
      ASSERT_TRUE(decision.has_value()) << show(words) << decision.error().message;
      continue;
    }
    ASSERT_FALSE(decision.has_value()) << show(words);
    EXPECT_EQ(decision.error().message, message) << show(words);
    EXPECT_EQ(argv::exit_code(decision.error()), 2);
  }
}

// The order of -D and --load does not matter, and -DD is treated like -D. With --dry-run added to
// the same words the dry-run message is given instead, as the table of the dry-run test shows.
TEST(Route, DeleteIsRefusedBesideALoad) {
  const std::string refused = "-D deletes and ends the command, so --load would never run; remove -D or --load";
  const std::vector<std::pair<Words, std::string>> table = {
      {{"-p", "x", "-D", "--load", "d"}, refused},
      {{"--load", "d", "-j", "report", "-D"}, refused},
      {{"-u", "ada", "--repo", "r", "-D", "--load", "d"}, refused},
      {{"-p", "x", "-DD", "--load", "d"}, refused},
      // A create runs before the load, which then fills the new resource.
      {{"-p", "brandnew", "-C", "--load", "d"}, ""},
      {{"-p", "x", "-D"}, ""},
      {{"-p", "x", "--load", "d"}, ""},
      // The tag option takes the -D: nothing is deleted.
      {{"-p", "x", "-t", "y", "-D", "--load", "d"}, ""},
  };
  for (const auto& [words, message] : table) {
    auto decision = route(words);
    if (message.empty()) {
      ASSERT_TRUE(decision.has_value()) << show(words) << decision.error().message;
      continue;
    }
    ASSERT_FALSE(decision.has_value()) << show(words);
    EXPECT_EQ(decision.error().message, message) << show(words);
    EXPECT_EQ(argv::exit_code(decision.error()), 2);
  }
}

// Help travels as an error value, told apart by its kind and by exit code 0 where the refusals
// above give 2. After --tui it must still win over any complaint about the launch request.
TEST(Route, HelpAfterTuiIsTheHelpDisplay) {
  auto decision = route(Words{"--tui", "--help"});
  ASSERT_FALSE(decision.has_value());
  EXPECT_EQ(decision.error().kind, argv::ArgErrorKind::DisplayHelp);
  EXPECT_EQ(argv::exit_code(decision.error()), 0);
}

}  // namespace
}  // namespace kavro::cli::router
