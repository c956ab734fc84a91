/*
 * Pins how a partly typed command line is completed. Each test passes the words typed so far, the
 * last being the one under the cursor, to analyse_words and checks the context it returns. The
 * option tests go a step further and feed that context to option_candidates, then look at the
 * values or descriptions offered. The tests share no state, and most walk a table of rows, with a
 * trace of the row's words where the checks alone would not identify it.
 */
#include "cli/completion/engine.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "cli/completion/options.hpp"
#include "services/resource_catalog.hpp"

namespace completion = kavro::cli::completion;
namespace rc = kavro::services::resource_catalog;
using completion::Slot;

namespace {

// Rows fill these fields by position, so reordering them changes what the tables mean. A row may
// stop early and leave the defaults for the rest.
struct Case {
  std::vector<std::string> words;
  Slot slot;
  std::string typed;
  // The part of the word that stands before the value being completed, kept as the user wrote it:
  // "--prof=de" gives "--prof=" with "de" typed, not the expanded "--profile=".
  std::string insert_prefix = "";
  std::optional<rc::Kind> kind = std::nullopt;
  // The settings path already given to -w when its value comes next. Both "-w config/cpu" and
  // "-w=config/cpu" yield "config/cpu", without the equals sign.
  std::string settings_path = "";
};

TEST(CompletionEngine, ClassifiesTheWordUnderTheCursor) {
  // A trailing "" means the cursor is on a new, still empty word. The rows with "--" depend on
  // what comes before it: after -R and a remote command nothing is completed, while after "-p x"
  // options are still offered.
  const std::vector<Case> cases = {
      {{}, Slot::OptionName, ""},
      {{"completion", ""}, Slot::FixedList, ""},
      {{"completion", "bash", ""}, Slot::Nothing, ""},
      {{"--prof"}, Slot::OptionName, "--prof"},
      {{"--profile=de"}, Slot::ProfileName, "de", "--profile="},
      {{"--prof=de"}, Slot::ProfileName, "de", "--prof="},
      {{"-Pde"}, Slot::ProfileName, "de", "-P"},
      {{"-p", ""}, Slot::ResourceName, "", "", rc::Kind::Plot},
      {{"-p", "myplot", ""}, Slot::OptionName, ""},
      {{"--put", "a/b", ""}, Slot::AtFile, ""},
      {{"--put", "a/b", "@x", ""}, Slot::OptionName, ""},
      {{"--get", "us"}, Slot::ApiPath, "us"},
      {{"-c", "box", "-R", "--", "ls", ""}, Slot::Nothing, ""},
      {{"-p", "x", "--", ""}, Slot::OptionName, ""},
      {{"-p", "x", "-f", ""}, Slot::FilterTerm, "", "", rc::Kind::Plot},
      {{"-c", "box", "-w", "config/cpu", ""}, Slot::SettingsValue, "", "", rc::Kind::Computer, "config/cpu"},
      {{"-w", "config/type", ""}, Slot::SettingsValue, "", "", std::nullopt, "config/type"},
      {{"-w", ""}, Slot::ResourcePath, ""},
      {{"-w=config/cpu", ""}, Slot::SettingsValue, "", "", std::nullopt, "config/cpu"},
      {{"-O", "acme", "-u", ""}, Slot::OptionName, ""},
      {{"--frobnicate", ""}, Slot::OptionName, ""},
      {{"--space", ""}, Slot::ResourceName, "", "", rc::Kind::Space},
      {{"-p", "x", "-s", ""}, Slot::ShareTarget, ""},
      {{"-p", "x", "-t", "fav,w"}, Slot::Tag, "fav,w"},
      {{"-m", "x", "--to", "a"}, Slot::UserValue, "a"},
      {{"-u", ""}, Slot::UserName, ""},
      {{"--events", "/u/"}, Slot::EventPattern, "/u/"},
      {{"-p", "x", "--qpr", ""}, Slot::OutputOption, ""},
      {{"--config", ""}, Slot::LocalFile, ""},
      {{"-j", "x", "-i", "da"}, Slot::LocalFile, "da"},
      {{"--gql", "@q"}, Slot::AtFile, "@q"},
      {{"-p", "x", "--type", ""}, Slot::ResourceType, "", "", rc::Kind::Plot},
      {{"-p", "x", "-r", "con"}, Slot::ResourcePath, "con", "", rc::Kind::Plot},
      {{"-p", "x", "-rcon"}, Slot::ResourcePath, "con", "-r", rc::Kind::Plot},
      {{"--tui", ""}, Slot::OptionName, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.words));
    const auto context = completion::analyse_words(c.words);
    EXPECT_EQ(context.slot, c.slot);
    EXPECT_EQ(context.typed, c.typed);
    EXPECT_EQ(context.insert_prefix, c.insert_prefix);
    // Kind is compared when the row names one, or when the slot is one where it must match. For
    // other slots a row without a kind leaves the reported kind unchecked, as in "-p myplot",
    // where the slot is OptionName.
    if (c.kind || context.slot == Slot::ResourceName || context.slot == Slot::FilterTerm) {
      EXPECT_EQ(context.kind, c.kind);
    }
    EXPECT_EQ(context.settings_path, c.settings_path);
  }
}

// The lists are compared in order as well as in content, so "5", "10", "30", "60" must come back
// exactly so. Each entry is a value paired with a description, and the loop compares the values
// alone.
TEST(CompletionEngine, AttachesFixedLists) {
  struct Fixed {
    std::vector<std::string> words;
    std::vector<std::string> values;
  };
  const std::vector<Fixed> cases = {
      {{"completion", ""}, {"bash", "zsh", "fish", "powershell"}},
      {{"--timeout", ""}, {"5", "10", "30", "60"}},
      {{"-c", "box", "--connect-timeout", ""}, {"30", "60", "90", "120"}},
      {{"--init", ""}, {"credentials", "oauth", "token"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.words));
    const auto context = completion::analyse_words(c.words);
    ASSERT_EQ(context.slot, Slot::FixedList);
    std::vector<std::string> values;
    for (const auto& [value, description] : context.fixed) values.push_back(value);
    EXPECT_EQ(values, c.values);
  }
  // Index 1 is the entry "10" in the list checked above, so reordering the timeouts moves this
  // description too.
  EXPECT_EQ(completion::analyse_words(std::vector<std::string>{"--timeout", ""}).fixed[1].second, "default: ten seconds");
}

TEST(CompletionEngine, ReadsTheCommandShape) {
  struct Shape {
    std::vector<std::string> before;
    int mode;
    // Left at -1, the sub-mode is not checked, so such a row asserts the mode alone.
    int sub_mode = -1;
  };
  // The sub-mode of a listing follows its scope: "-p" alone gives 0, a user 1, an organisation 2,
  // a group 3, and organisation with group 4. An option's missing value matters as well: "-O" is
  // mode 17, "-O acme" is 18. An unknown option leaves the mode at 9, the same as no words.
  const std::vector<Shape> cases = {
      {{}, 9},
      {{"--tui"}, 10},
      {{"--explore"}, 11},
      {{"--bogus-option-x"}, 9},
      {{"--version"}, 12},
      {{"--init", "oauth"}, 26, 1},
      {{"--init", "token"}, 26, 2},
      {{"--refresh"}, 27},
      {{"--info"}, 28},
      {{"--events", "/u/*"}, 29},
      {{"--post", "a"}, 32},
      {{"--get", "a"}, 31},
      {{"--gql", "q"}, 33},
      {{"-p"}, 0, 0},
      {{"-p", "-u", "ann"}, 0, 1},
      {{"-j", "-O", "acme"}, 4, 2},
      {{"-j", "-G", "team"}, 4, 3},
      {{"-p", "-O", "acme", "-G", "team"}, 0, 4},
      {{"-c", "box"}, 14, static_cast<int>(rc::index_of(rc::Kind::Computer))},
      {{"-u", "ann"}, 15},
      {{"-u"}, 16},
      {{"-O"}, 17},
      {{"-O", "acme"}, 18},
      {{"-O", "acme", "-G"}, 19},
      {{"-O", "acme", "-u"}, 20},
      {{"-G"}, 21},
      {{"-O", "acme", "-G", "team"}, 22, 1},
      {{"-O", "acme", "-G", "team", "-u"}, 23},
      {{"--invites"}, 24},
      {{"--invites", "i1"}, 25},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.before));
    std::vector<std::string> words = c.before;
    // The dash stands for the word under the cursor, so the words of the row all count as finished
    // and decide the shape.
    words.emplace_back("-");
    const auto context = completion::analyse_words(words);
    EXPECT_EQ(context.shape.mode, c.mode);
    if (c.sub_mode >= 0) {
      EXPECT_EQ(context.shape.sub_mode, c.sub_mode);
    }
  }
}

// One line mixes the ways a value can be written: attached as in "-uann", separate as in "-O
// acme", joined by an equals sign, and behind the abbreviation "--prof".
TEST(CompletionEngine, CollectsScopeOptions) {
  const auto context = completion::analyse_words(std::vector<std::string>{
      "-uann", "-O", "acme", "--prof", "work", "--config=/tmp/k.conf", "--token", "-p", "pl1", "-G", "x", "-G", ""});
  EXPECT_EQ(context.scope.user, "ann");
  EXPECT_EQ(context.scope.org, "acme");
  EXPECT_EQ(context.scope.profile, "work");
  EXPECT_EQ(context.scope.config_path, "/tmp/k.conf");
  // The next word, "-p", is not swallowed as the token's value, which is also why "pl1" can be
  // read as the resource name below.
  EXPECT_TRUE(context.scope.token.is_bare());
  EXPECT_EQ(context.scope.group, std::nullopt);  // the later -G without a value replaces the first
  EXPECT_EQ(context.resource_name, "pl1");
}

// A long option expands when just one option fits. Ambiguous, short and unknown words come back
// unchanged.
TEST(CompletionEngine, ExpandsOnlyUnambiguousAbbreviations) {
  EXPECT_EQ(completion::expand_long_option("--prof"), "--profile");
  EXPECT_EQ(completion::expand_long_option("--co"), "--co");  // --color, --comments, --config...
  EXPECT_EQ(completion::expand_long_option("-p"), "-p");
  EXPECT_EQ(completion::expand_long_option("--nothing-like-it"), "--nothing-like-it");
}

std::vector<std::string> option_values(std::vector<std::string> words) {
  std::vector<std::string> out;
  for (const auto& c : completion::option_candidates(completion::analyse_words(words))) out.push_back(c.value);
  return out;
}

bool has(const std::vector<std::string>& list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

TEST(CompletionOptions, OfferWhatTheShapeAllows) {
  const auto first = option_values({"-"});
  EXPECT_FALSE(has(first, "--image-select"));
  EXPECT_TRUE(has(first, "--tui"));
  // The range stops before the last entry, which the next check requires to be "completion".
  EXPECT_TRUE(std::is_sorted(first.begin(), first.end() - 1));
  EXPECT_EQ(first.back(), "completion");
  // Finds equal neighbours only, which is enough to catch duplicates because the options were
  // checked to be sorted.
  EXPECT_EQ(std::adjacent_find(first.begin(), first.end()), first.end());

  // Typing "--co" does not narrow the list to matching names, as "-O" and "--gql" are expected
  // too.
  const auto plots = option_values({"-p", "--co"});
  for (const char* name : {"--color", "--config", "--config-path", "--gql", "-O", "-f", "-l", "-u", "--all", "--tui"}) {
    EXPECT_TRUE(has(plots, name)) << name;
  }
  // The typed word does matter for "--config": it is offered at "--co" but not at the shorter
  // "--c".
  EXPECT_FALSE(has(option_values({"-p", "--c"}), "--config"));
  const auto images = option_values({"--image-select", "-"});
  EXPECT_FALSE(has(images, "--all"));
  EXPECT_FALSE(has(images, "--tui"));
  // An organisation and group together bring back "--tui", which the same option without them does
  // not offer.
  EXPECT_TRUE(has(option_values({"--image-select", "-O", "a", "-G", "b", "-"}), "--tui"));

  // Exact equality: once "--" is typed after -R, it is the sole candidate.
  EXPECT_EQ(option_values({"-c", "box", "-R", "--"}), std::vector<std::string>{"--"});
  EXPECT_TRUE(option_values({"--version", "-"}).empty());
  EXPECT_TRUE(option_values({"--invites", "i1", "--accept", "-"}).empty());
}

// Where a selector picks the kind (after a user, after a group's listing), each kind is
// offered by its one selector: images by --image, computers by -c, never a second spelling.
TEST(CompletionOptions, EachKindIsOfferedByItsSelector) {
  struct Case {
    std::vector<std::string> words;
    const char* description;
  };
  const Case cases[] = {
      {{"-u", "ann", "-"}, "select a resource owned by this user"},
      {{"-O", "acme", "-G", "ops", "-l", "-"}, "list resources shared with this group"},
  };
  const std::vector<std::string> selectors{"--image", "--repo", "--space", "-c", "-d", "-g", "-j", "-m", "-p"};
  for (const Case& c : cases) {
    std::vector<std::string> offered;
    for (const auto& candidate : completion::option_candidates(completion::analyse_words(c.words))) {
      // Candidates are picked by description rather than by name, so a second spelling for a kind
      // with the same text would land in the list and break the equality.
      if (candidate.description == c.description) offered.push_back(candidate.value);
    }
    // Byte order puts the double-dash names before the single-dash ones, which is how the expected
    // list is written.
    std::ranges::sort(offered);
    EXPECT_EQ(offered, selectors) << c.words[0];
  }
}

TEST(CompletionOptions, DescribeByShape) {
  auto describe = [](std::vector<std::string> words, std::string_view name) {
    for (const auto& c : completion::option_candidates(completion::analyse_words(words))) {
      if (c.value == name) return c.description;
    }
    // A marker instead of an empty text, so a failure tells a missing option from a wrong
    // description. The explicit std::string keeps both return types equal, as the lambda's deduced
    // type requires.
    return std::string("(not offered)");
  };
  EXPECT_EQ(describe({"-p", "-"}, "-l"), "print plot IDs only");
  EXPECT_EQ(describe({"-p", "-"}, "--tui"), "open the Plot view");
  EXPECT_EQ(describe({"-j", "x", "-R", "-"}, "-C"), "create the job before running it");
  EXPECT_EQ(describe({"-c", "box", "-R", "--"}, "--"), "end Kavro options and begin the remote command");
  EXPECT_EQ(describe({"-p", "x", "-"}, "-w"), "write a plot path");
  EXPECT_EQ(describe({"-"}, "--get"), "raw API GET");
  EXPECT_EQ(describe({"-"}, "completion"), "generate native shell completion");
}

}  // namespace
