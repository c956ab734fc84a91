/*
 * Runs whole command lines through parse() and compares the resulting record, or the exact error,
 * with a table. Much of the table is about words whose meaning depends on the rest of the line:
 * -s, -r, -i and --image either select a resource or act on one selected elsewhere. The later
 * tests look at the helpers on their own: the test for a bare selector, the rewriting of words,
 * the list of spellings and the check for a selected resource.
 */
#include "cli/argv.hpp"

#include <functional>

#include <gtest/gtest.h>

namespace kavro::cli::argv {
namespace {

using Words = std::vector<std::string>;
using Check = std::function<void(const RawCliArgs&)>;

// An option with an optional value has three states that the tests keep apart: typed with a value
// (V), typed without one (kBare) and not typed (kAbsent). V("") is a value and differs from kBare.
OptionalValue V(std::string text) { return OptionalValue::of(std::move(text)); }
const OptionalValue kBare = OptionalValue::bare();
const OptionalValue kAbsent{};

// A case expects success when check is set and failure when it is null; error and kind are
// compared only in the second case.
struct Case {
  Words words;
  Check check;              // for a successful parse
  std::string error = {};   // the whole message of an expected error
  ArgErrorKind kind = ArgErrorKind::InvalidValue;
};

Case ok(Words words, Check check) { return {std::move(words), std::move(check)}; }
Case fails(Words words, ArgErrorKind kind, std::string message) {
  return {std::move(words), nullptr, std::move(message), kind};
}

// The brackets keep empty words and words with spaces visible in a failure message.
std::string show(const Words& words) {
  std::string s;
  for (const auto& w : words) s += "[" + w + "] ";
  return s;
}

const std::vector<Case>& cases() {
  using K = ArgErrorKind;
  // The table is built on the first call and lives until the program ends, so returning a
  // reference to it is valid.
  static const std::vector<Case> table = {
      // Defaults.
      ok({}, [](const RawCliArgs& a) {
        // With no words at all, every flag listed here is off.
        EXPECT_FALSE(a.debug || a.version || a.create || a.delete_ || a.list || a.all);
        EXPECT_EQ(a.plot, kAbsent);
        EXPECT_EQ(a.gql, kAbsent);
        EXPECT_TRUE(a.events.empty() && a.filters.empty() && a.writes.empty());
        EXPECT_EQ(a.connect_timeout, 90.0);
        EXPECT_FALSE(a.init.has_value());
        EXPECT_EQ(a.share.action, MembershipAction::None);
        EXPECT_EQ(a.tag.action, MembershipAction::None);
        // These are optionals, since "not typed" has to differ from "typed with an empty list",
        // which -R alone produces.
        EXPECT_FALSE(a.run_job.has_value() || a.remote_command.has_value() || a.http_post.has_value());
      }),
      // -s, -r, -i and --image as selectors unless the line is an explicit command.
      ok({"-s"}, [](const RawCliArgs& a) {
        // No explicit command is on the line, so -s claims the space selector and leaves the share
        // option untouched.
        EXPECT_EQ(a.space, kBare);
        EXPECT_EQ(a.share.action, MembershipAction::None);
      }),
      ok({"-p", "NAME", "-s"}, [](const RawCliArgs& a) {
        EXPECT_EQ(a.plot, V("NAME"));
        // Here -p makes the line a command, so the same -s asks for the list of shares.
        EXPECT_EQ(a.share, (ShareOption{MembershipAction::List, ""}));
        EXPECT_EQ(a.space, kAbsent);
      }),
      ok({"-sdata"}, [](const RawCliArgs& a) { EXPECT_EQ(a.space, V("data")); }),
      ok({"-s=data"}, [](const RawCliArgs& a) { EXPECT_EQ(a.space, V("=data")); }),
      ok({"-u", "alice", "-r"}, [](const RawCliArgs& a) {
        // A user with a name only says whose resources are meant, so -r can still claim the
        // selector. A bare -u is itself a command, and the next case shows -r then keeping its own
        // meaning and missing its value.
        EXPECT_EQ(a.repo, kBare);
        EXPECT_EQ(a.for_user, V("alice"));
      }),
      fails({"-u", "-r"}, K::MissingValue, "a value is required for '-r <PATH>' but none was supplied"),
      ok({"--gql", "-s"}, [](const RawCliArgs& a) {
        // A bare --gql does not count as a command, but one with a value does, as the next case
        // shows: there -s lists shares.
        EXPECT_EQ(a.gql, kBare);
        EXPECT_EQ(a.space, kBare);
      }),
      ok({"--gql", "query.graphql", "-s"}, [](const RawCliArgs& a) {
        EXPECT_EQ(a.gql, V("query.graphql"));
        EXPECT_EQ(a.share.action, MembershipAction::List);
      }),
      ok({"-i", "img"}, [](const RawCliArgs& a) {
        // The same letter fills image here and input_dirs in the next case, where -j has already
        // made the line a command.
        EXPECT_EQ(a.image, V("img"));
        EXPECT_TRUE(a.input_dirs.empty());
      }),
      ok({"-j", "x", "-R", "-i", "in"}, [](const RawCliArgs& a) {
        EXPECT_EQ(a.input_dirs, (TextList{"in"}));
        EXPECT_EQ(a.image, kAbsent);
      }),
      ok({"--image=ref"}, [](const RawCliArgs& a) { EXPECT_EQ(a.image, V("ref")); }),
      ok({"--image="}, [](const RawCliArgs& a) { EXPECT_EQ(a.image, kBare); }),
      ok({"-c", "box", "--image", "ref"}, [](const RawCliArgs& a) {
        // A computer is selected, so --image names the image for it, and that goes into image_ref
        // instead of image.
        EXPECT_EQ(a.image_ref, V("ref"));
        EXPECT_EQ(a.image, kAbsent);
      }),
      // Long-option abbreviations.
      ok({"--prof=work"}, [](const RawCliArgs& a) { EXPECT_EQ(a.profile, "work"); }),
      ok({"--config", "c.conf"}, [](const RawCliArgs& a) { EXPECT_EQ(a.config_path, Path("c.conf")); }),
      ok({"--to", "a,b"}, [](const RawCliArgs& a) { EXPECT_EQ(a.to, "a,b"); }),
      ok({"--ver", "-s"}, [](const RawCliArgs& a) {
        // A unique start of a long name is enough, and expanding it does not stop -s from claiming
        // the space selector.
        EXPECT_TRUE(a.version);
        EXPECT_EQ(a.space, kBare);
      }),
      fails({"--con"}, K::UnknownArgument,
            "ambiguous option: --con could match --config-path, --config, --connect-timeout"),
      fails({"--tok=x"}, K::UnknownArgument, "ambiguous option: --tok could match --token, --token-name"),
      fails({"--invi"}, K::UnknownArgument, "ambiguous option: --invi could match --invites, --invite"),
      // The ambiguity is reported before any parser error.
      fails({"--bogus", "--con"}, K::UnknownArgument,
            "ambiguous option: --con could match --config-path, --config, --connect-timeout"),
      // Negative numbers are values.
      ok({"-w", "offset", "-5", "-p", "NAME"}, [](const RawCliArgs& a) {
        // A word that starts with a hyphen would normally be an option; as a number it becomes the
        // second value of -w, and -p after it is still parsed.
        EXPECT_EQ(a.writes, (std::vector<WriteArg>{{"offset", "-5"}}));
        EXPECT_EQ(a.plot, V("NAME"));
      }),
      ok({"-w", "key", "-.5"}, [](const RawCliArgs& a) {
        // Digits before the point are not needed. A trailing point is different: "-5." is no
        // number here and is reported as the unknown option -5.
        EXPECT_EQ(a.writes, (std::vector<WriteArg>{{"key", "-.5"}}));
      }),
      ok({"--connect-timeout", "-2.5"}, [](const RawCliArgs& a) { EXPECT_EQ(a.connect_timeout, -2.5); }),
      ok({"--connect-timeout", "2.5"}, [](const RawCliArgs& a) { EXPECT_EQ(a.connect_timeout, 2.5); }),
      ok({"-p", "x", "-f", "-1"}, [](const RawCliArgs& a) { EXPECT_EQ(a.filters, (TextList{"-1"})); }),
      fails({"-w", "key", "-5."}, K::UnknownArgument, "unexpected argument '-5' found"),
      fails({"--connect-timeout", "abc"}, K::ValueValidation,
            "invalid value 'abc' for '--connect-timeout <SECONDS>': invalid float value: 'abc'"),
      fails({"--connect-timeout", "0x10"}, K::ValueValidation,
            "invalid value '0x10' for '--connect-timeout <SECONDS>': invalid float value: '0x10'"),
      // Remote commands.
      ok({"-c", "box", "-R", "--", "ls", "-la", "--color"}, [](const RawCliArgs& a) {
        EXPECT_EQ(a.computer, V("box"));
        // -R was typed with no values of its own, so its list is present but empty.
        EXPECT_EQ(a.run_job, TextList{});
        EXPECT_EQ(a.remote_command, (TextList{"ls", "-la", "--color"}));
        // --color came after "--" and belongs to the remote command, so the local flag stays off.
        EXPECT_FALSE(a.color);
      }),
      ok({"-c", "box", "-R", "--", "--tui"}, [](const RawCliArgs& a) {
        // --tui is no option in the catalogue, yet it raises no error because words after "--" are
        // not looked up.
        EXPECT_EQ(a.remote_command, (TextList{"--tui"}));
      }),
      fails({"-c", "box", "--", "ls"}, K::UnknownArgument, "unexpected argument 'ls' found"),
      ok({"-R", "--", "a", "--", "b"}, [](const RawCliArgs& a) {
        // Just the first "--" separates; a later one is passed on as an ordinary word.
        EXPECT_EQ(a.remote_command, (TextList{"a", "--", "b"}));
      }),
      ok({"-R", "a", "b"}, [](const RawCliArgs& a) {
        // Without "--" the words are values of -R itself, and no remote command is recorded.
        EXPECT_EQ(a.run_job, (TextList{"a", "b"}));
        EXPECT_FALSE(a.remote_command.has_value());
      }),
      ok({"-R"}, [](const RawCliArgs& a) { EXPECT_EQ(a.run_job, TextList{}); }),
      // The computer path hint.
      fails({"-c", "~/settings.conf"}, K::ValueValidation,
            "-c \"~/settings.conf\" looks like a path - the config file is now --config / --config-path"),
      fails({"--computer=a/b"}, K::ValueValidation,
            "-c \"a/b\" looks like a path - the config file is now --config / --config-path"),
      ok({"-c", "a\\b"}, [](const RawCliArgs& a) { EXPECT_EQ(a.computer, V("a\\b")); }),
      ok({"-c"}, [](const RawCliArgs& a) { EXPECT_EQ(a.computer, kBare); }),
      // One primary selector; the path hint comes first.
      fails({"-u", "-p"}, K::ArgumentConflict,
            "multiple primary resource selectors were supplied: plots (-p), users (-u); choose exactly one"),
      fails({"-p", "-g"}, K::ArgumentConflict,
            "multiple primary resource selectors were supplied: plots (-p), grids (-g); choose exactly one"),
      fails({"-O", "-G"}, K::ArgumentConflict,
            "multiple primary resource selectors were supplied: organisations (-O), groups (-G); choose "
            "exactly one"),
      fails({"-m", "-d", "--space", "--image-select", "--invites"}, K::ArgumentConflict,
            "multiple primary resource selectors were supplied: mail (-m), docs (-d), spaces (--space), "
            "images (--image-select), invites (--invites); choose exactly one"),
      // The selectors claimed by -s, -r, -i and --image are named as they were typed.
      fails({"-r", "x", "-O"}, K::ArgumentConflict,
            "multiple primary resource selectors were supplied: repos (-r), organisations (-O); choose exactly one"),
      fails({"-s", "-G"}, K::ArgumentConflict,
            "multiple primary resource selectors were supplied: spaces (-s), groups (-G); choose exactly one"),
      fails({"--image", "x", "-O"}, K::ArgumentConflict,
            "multiple primary resource selectors were supplied: images (--image), organisations (-O); choose exactly one"),
      fails({"-ix", "-O"}, K::ArgumentConflict,
            "multiple primary resource selectors were supplied: images (-i), organisations (-O); choose exactly one"),
      fails({"-c", "box", "--repo", "r"}, K::ArgumentConflict,
            "multiple primary resource selectors were supplied: repos (--repo), computers (-c/--computer); choose "
            "exactly one"),
      // After the first of them claimed a selector, -r reads, -s shares, -i is an input and
      // --image the selected resource's image.
      ok({"--image", "analysis-img", "-r", "name"}, [](const RawCliArgs& a) {
        // --image came first and claimed the selector, so -r reads: its value goes to out, and no
        // repository is selected.
        EXPECT_EQ(a.image, V("analysis-img"));
        EXPECT_EQ(a.repo, kAbsent);
        EXPECT_EQ(a.out, "name");
      }),
      ok({"-i", "analysis-img", "-r", "config/image"}, [](const RawCliArgs& a) {
        // The short -i claims the image in the same way as the long spelling.
        EXPECT_EQ(a.image, V("analysis-img"));
        EXPECT_EQ(a.out, "config/image");
      }),
      ok({"-s", "box", "-r", "files/a.txt"}, [](const RawCliArgs& a) {
        // The order decides between the two: -s is the first, so it selects the space, and -r
        // reads a file from it.
        EXPECT_EQ(a.space, V("box"));
        EXPECT_EQ(a.out, "files/a.txt");
      }),
      ok({"-r", "code", "--image", "base:1"}, [](const RawCliArgs& a) {
        // With the order turned round, -r selects the repository and --image only supplies
        // image_ref.
        EXPECT_EQ(a.repo, V("code"));
        EXPECT_EQ(a.image, kAbsent);
        EXPECT_EQ(a.image_ref, V("base:1"));
      }),
      fails({"-p", "-c", "a/b"}, K::ValueValidation,
            "-c \"a/b\" looks like a path - the config file is now --config / --config-path"),
      ok({"-u", "alice", "-p"}, [](const RawCliArgs& a) { EXPECT_EQ(a.plot, kBare); }),
      ok({"-p=", "-g"}, [](const RawCliArgs& a) {
        // An attached but empty value does not count as a selector, so -g may follow; "-p" and
        // "-g" typed bare are refused as a conflict.
        EXPECT_EQ(a.plot, V(""));
        EXPECT_EQ(a.grid, kBare);
      }),
      ok({"-O", "acme", "-p"}, [](const RawCliArgs& a) { EXPECT_EQ(a.org, V("acme")); }),
      // Values of the record kinds.
      ok({"--init"}, [](const RawCliArgs& a) { EXPECT_EQ(a.init, "credentials"); }),
      ok({"--init", "oauth"}, [](const RawCliArgs& a) { EXPECT_EQ(a.init, "oauth"); }),
      ok({"-p", "a", "-p", "b"}, [](const RawCliArgs& a) { EXPECT_EQ(a.plot, V("b")); }),
      ok({"-p", "a", "-p"}, [](const RawCliArgs& a) { EXPECT_EQ(a.plot, kBare); }),
      ok({"-p", ""}, [](const RawCliArgs& a) { EXPECT_EQ(a.plot, V("")); }),
      ok({"-pNAME"}, [](const RawCliArgs& a) { EXPECT_EQ(a.plot, V("NAME")); }),
      ok({"--profile", "x", "--profile", "y"}, [](const RawCliArgs& a) { EXPECT_EQ(a.profile, "y"); }),
      ok({"--get", "a", "--get", "b"}, [](const RawCliArgs& a) { EXPECT_EQ(a.http_get, "b"); }),
      ok({"-f", "a", "-f", "b"}, [](const RawCliArgs& a) { EXPECT_EQ(a.filters, (TextList{"a", "b"})); }),
      ok({"--post", "p"}, [](const RawCliArgs& a) { EXPECT_EQ(a.http_post, (TextList{"p"})); }),
      ok({"--post", "p", "a", "b"}, [](const RawCliArgs& a) { EXPECT_EQ(a.http_post, (TextList{"p", "a", "b"})); }),
      ok({"--post=p", "a"}, [](const RawCliArgs& a) { EXPECT_EQ(a.http_post, (TextList{"p", "a"})); }),
      ok({"--events", "a", "b", "--json", "--events", "c"}, [](const RawCliArgs& a) {
        // Values from repeated uses are joined in order, and --json between them ends the first
        // list without losing it.
        EXPECT_EQ(a.events, (TextList{"a", "b", "c"}));
        EXPECT_TRUE(a.json_output);
      }),
      ok({"-w", "a", "-w", "b", "c"}, [](const RawCliArgs& a) {
        // Each -w makes its own record of a path and an optional value, so a missing value stays
        // nullopt and is not filled from the next option.
        EXPECT_EQ(a.writes, (std::vector<WriteArg>{{"a", std::nullopt}, {"b", "c"}}));
      }),
      fails({"-w", "a", "b", "c"}, K::UnknownArgument, "unexpected argument 'c' found"),
      fails({"-w"}, K::MissingValue, "a value is required for '-w <PATH> [<VALUE>]' but none was supplied"),
      fails({"--events", "--json"}, K::MissingValue,
            "a value is required for '--events <FQNP>...' but none was supplied"),
      // Shares, tags, -C and -D.
      ok({"-p", "x", "-t", " x , y "}, [](const RawCliArgs& a) {
        // The list is split at commas and the spaces round each name are removed. With neither -C
        // nor -D on the line, naming tags means checking them.
        EXPECT_EQ(a.tag, (TagOption{MembershipAction::Check, {"x", "y"}}));
      }),
      ok({"-p", "x", "-t", ",,"}, [](const RawCliArgs& a) {
        // Empty pieces are dropped, so commas alone leave no names, but the action still shows
        // that -t was given a value.
        EXPECT_EQ(a.tag, (TagOption{MembershipAction::Check, {}}));
      }),
      ok({"-p", "x", "-t", ", a, ,b,"}, [](const RawCliArgs& a) {
        EXPECT_EQ(a.tag.names, (TextList{"a", "b"}));
      }),
      ok({"-C"}, [](const RawCliArgs& a) { EXPECT_TRUE(a.create); }),
      ok({"-p", "x", "-s", "-C"}, [](const RawCliArgs& a) {
        // A share without a name can only be listed, so it does not use up -C, which remains as
        // the create flag.
        EXPECT_EQ(a.share.action, MembershipAction::List);
        EXPECT_TRUE(a.create);
      }),
      ok({"-p", "x", "-s", "public", "-C"}, [](const RawCliArgs& a) {
        // A named share takes the -C for itself and becomes an addition; create is then off, or
        // the line would also ask for a new resource.
        EXPECT_EQ(a.share, (ShareOption{MembershipAction::Add, "public"}));
        EXPECT_FALSE(a.create);
      }),
      ok({"-p", "x", "-s", "public", "-CC"}, [](const RawCliArgs& a) {
        // Two -C are counted: the share takes one, and the other is left over as the create flag.
        EXPECT_EQ(a.share.action, MembershipAction::Add);
        EXPECT_TRUE(a.create);
      }),
      ok({"-p", "x", "-s", "x", "-t", "y", "-C", "-D"}, [](const RawCliArgs& a) {
        // The share takes -C and the tag takes -D, so one line can add a share and remove a tag
        // with neither flag left over.
        EXPECT_EQ(a.share, (ShareOption{MembershipAction::Add, "x"}));
        EXPECT_EQ(a.tag, (TagOption{MembershipAction::Remove, {"y"}}));
        EXPECT_FALSE(a.create || a.delete_);
      }),
      // Combined short flags.
      ok({"-Cp"}, [](const RawCliArgs& a) {
        // -C takes no value, so the next letter in the word is read as another option.
        EXPECT_TRUE(a.create);
        EXPECT_EQ(a.plot, kBare);
      }),
      ok({"-pC"}, [](const RawCliArgs& a) {
        // In the other order, -p takes the rest of the word as its value and no -C is seen.
        EXPECT_EQ(a.plot, V("C"));
        EXPECT_FALSE(a.create);
      }),
      ok({"-lx", "-p"}, [](const RawCliArgs& a) { EXPECT_TRUE(a.list && a.terminal_content); }),
      fails({"-lz"}, K::UnknownArgument, "unexpected argument '-z' found"),
      fails({"-l=1"}, K::TooManyValues, "unexpected value '1' for '-l' found; no more were expected"),
      fails({"--json=1"}, K::TooManyValues, "unexpected value '1' for '--json' found; no more were expected"),
      // Hidden options are accepted.
      ok({"--debug", "--dump", "d", "--exclude", "e", "--exclude", "f", "--load", "l", "--dry-run"},
         [](const RawCliArgs& a) {
           EXPECT_TRUE(a.debug && a.dry_run);
           EXPECT_EQ(a.dump, Path("d"));
           EXPECT_EQ(a.load, Path("l"));
           // --exclude collects one path per use, unlike options such as --profile, where the last
           // use wins.
           EXPECT_EQ(a.exclude, (TextList{"e", "f"}));
         }),
      // Help, and what comes before it.
      fails({"-h"}, K::DisplayHelp, ""),
      fails({"-p", "x", "--help"}, K::DisplayHelp, ""),
      fails({"-Ch"}, K::DisplayHelp, ""),
      fails({"--he"}, K::DisplayHelp, ""),
      fails({"--bogus", "--help"}, K::UnknownArgument, "unexpected argument '--bogus' found"),
      fails({"stray"}, K::UnknownArgument, "unexpected argument 'stray' found"),
      fails({"-"}, K::UnknownArgument, "unexpected argument '-' found"),
      // Words that are not UTF-8.
      fails({"-p", "\xff"}, K::InvalidUtf8, "invalid UTF-8 was detected in one or more arguments"),
      ok({"--config", "conf\xff"}, [](const RawCliArgs& a) { EXPECT_EQ(a.config_path, Path("conf\xff")); }),
      ok({"-c", "box", "-R", "--", "\xfe"}, [](const RawCliArgs& a) {
        // Remote words and file paths keep their bytes as typed, whereas the same kind of byte in
        // a value for -p is refused as invalid UTF-8.
        EXPECT_EQ(a.remote_command, (TextList{"\xfe"}));
      }),
  };
  return table;
}

TEST(Parse, TableOfCommandLines) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(show(c.words));
    auto result = parse(c.words);
    if (c.check) {
      // A failed ASSERT leaves the test function, so the first case with the wrong outcome ends
      // the table; a failed EXPECT lets the later cases run. It also keeps *result from being read
      // when there is no record.
      ASSERT_TRUE(result.has_value()) << result.error().message;
      c.check(*result);
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().kind, c.kind);
      EXPECT_EQ(result.error().message, c.error);
    }
  }
}

// Negative numbers carry an internal marker while the words are parsed, and the record must hold
// them without it.
TEST(Parse, MarkerNeverReachesTheRecord) {
  auto a = parse(Words{"-p", "x", "-w", "-1", "-2", "--subject", "-3", "-t", "-4"});
  // "-1" is the value of -w only because it is a number; the subject and tag take theirs likewise.
  ASSERT_TRUE(a.has_value()) << a.error().message;
  EXPECT_EQ(a->writes, (std::vector<WriteArg>{{"-1", "-2"}}));
  // --subject takes plain text, yet "-3" is accepted as its value because the rule looks at the
  // word and not at the option.
  EXPECT_EQ(a->subject, "-3");
  EXPECT_EQ(a->tag.names, (TextList{"-4"}));
}

TEST(Parse, UnknownLongOptionSuggestsAClosePeer) {
  auto a = parse(Words{"--forse"});
  ASSERT_FALSE(a.has_value());
  EXPECT_EQ(a.error().message, "unexpected argument '--forse' found");
  // The tip is kept apart from the message, so render_error() can place it in a paragraph of its
  // own.
  EXPECT_EQ(a.error().tip, "a similar argument exists: '--force'");
}

// A selector is bare when nothing is attached to it and the next word is absent or another option.
// An empty next word counts as a value. The second argument is the index of the selector.
TEST(SelectorIsBare, FollowsTheNextWord) {
  EXPECT_FALSE(selector_is_bare(Words{"-pNAME"}, 0));
  EXPECT_TRUE(selector_is_bare(Words{"-p"}, 0));
  EXPECT_TRUE(selector_is_bare(Words{"-p", "-g"}, 0));
  EXPECT_FALSE(selector_is_bare(Words{"-p", ""}, 0));
  EXPECT_FALSE(selector_is_bare(Words{"-p", "name"}, 0));
  // A third byte inside a character does not make an attached value.
  EXPECT_TRUE(selector_is_bare(Words{"-p\x80"}, 0));
}

TEST(NormalizeWords, RewritesOnlyWithoutAnExplicitCommand) {
  // Only the first of them claims a selector; the later ones keep their own meanings.
  EXPECT_EQ(normalize_words(Words{"-s", "x", "-r", "-ifoo", "--image=r"}),
            (Words{"--space", "x", "-r", "-ifoo", "--image=r"}));
  // The short letter is replaced by a long name with a single meaning, which saves the parser from
  // having to choose.
  EXPECT_EQ(normalize_words(Words{"-r", "x"}), (Words{"--repo", "x"}));
  // An attached value moves behind "=", and the -s that follows stays short because the selector
  // is already claimed.
  EXPECT_EQ(normalize_words(Words{"-ifoo", "-s"}), (Words{"--image-select=foo", "-s"}));
  // A raw request is an explicit command, so nothing is rewritten after it.
  EXPECT_EQ(normalize_words(Words{"--get", "p", "-s"}), (Words{"--get", "p", "-s"}));
  EXPECT_EQ(normalize_words(Words{"--gql=q", "-s"}), (Words{"--gql=q", "-s"}));
  EXPECT_EQ(normalize_words(Words{"-u", "-s"}), (Words{"-u", "-s"}));
  // "-ualice" has its value attached and is therefore no command, unlike the bare -u in the line
  // above.
  EXPECT_EQ(normalize_words(Words{"-ualice", "-s"}), (Words{"-ualice", "--space"}));
  // Words after "--" are left alone and do not count for the command scan.
  EXPECT_EQ(normalize_words(Words{"-s", "--", "-p", "-s"}), (Words{"--space", "--", "-p", "-s"}));
  // A word that is not UTF-8 is rebuilt from its readable text when rewritten.
  EXPECT_EQ(normalize_words(Words{"-s\xff"}), (Words{"--space=\xEF\xBF\xBD"}));
  // A word that needs no rewriting keeps its raw bytes, even when it is not valid UTF-8.
  EXPECT_EQ(normalize_words(Words{"x\xff", "-s"}), (Words{"x\xff", "--space"}));
}

TEST(OptionSpellings, ListsEveryNameInDeclarationOrder) {
  const auto all = option_spellings();
  // The size is asserted first because the lines below index into the list.
  ASSERT_GE(all.size(), 4u);
  EXPECT_EQ(all[0], "-h");
  EXPECT_EQ(all[1], "--help");
  EXPECT_EQ(all[2], "--debug");
  // --image-select is left out of the help text but still belongs to the accepted spellings.
  EXPECT_NE(std::find(all.begin(), all.end(), "--image-select"), all.end());
  // Short before long for one option: -i then --input.
  const auto i = std::find(all.begin(), all.end(), "-i");
  ASSERT_NE(i, all.end());
  // Reading the next element is valid only while -i is not the last entry; its long name always
  // follows it in this list.
  EXPECT_EQ(*(i + 1), "--input");

  // An alias comes right after the main name, as --config does after --config-path. The candidates
  // in an "ambiguous option" message appear in this same order, so moving an option in the
  // catalogue changes both this list and those messages.
  const std::vector<std::string_view> expected_long = {
      "--help",       "--debug",       "--gql",      "--add-ssh-key", "--events",  "--json",
      "--dump",       "--exclude",     "--load",     "--dry-run",     "--version", "--color",
      "--api-url",    "--config-path", "--config",   "--ca-bundle",   "--profile", "--token",
      "--info",       "--get",         "--post",     "--put",         "--delete",  "--init",
      "--force",      "--token-name",  "--refresh",  "--comments",    "--tree",    "--qpr",
      "--fs",         "--all",         "--type",     "--to",          "--cc",      "--bcc",
      "--subject",    "--input",       "--output",   "--space",       "--repo",    "--computer",
      "--image-select", "--image",     "--connect-timeout", "--invites", "--accept", "--reject",
      "--invite"};
  EXPECT_EQ(long_spellings(), expected_long);
  EXPECT_EQ(expected_long.size(), 49u);
}

TEST(HasResourceSelector, KindsUsersOrganisationsAndGroups) {
  // The result is read only after a successful parse; a failed one is reported and returns false,
  // which an EXPECT_FALSE below would otherwise accept unnoticed.
  const auto with = [](Words words) {
    auto a = parse(words);
    EXPECT_TRUE(a.has_value()) << a.error().message;
    return a.has_value() && has_resource_selector(*a);
  };
  EXPECT_FALSE(with({}));
  EXPECT_TRUE(with({"-p"}));
  EXPECT_TRUE(with({"-d", "notes"}));
  EXPECT_TRUE(with({"-O"}));
  // For an organisation even an empty value counts as a selection.
  EXPECT_TRUE(with({"-O="}));
  EXPECT_TRUE(with({"-G", "ops"}));
  EXPECT_TRUE(with({"-u", "alice"}));
  EXPECT_TRUE(with({"--invites"}));
  // For a user or a plot an empty value selects nothing, although the option was typed.
  EXPECT_FALSE(with({"-u="}));
  EXPECT_FALSE(with({"-p="}));
  // A raw request names a path and no resource kind, so it does not count either.
  EXPECT_FALSE(with({"--get", "x"}));
}

}  // namespace
}  // namespace kavro::cli::argv
