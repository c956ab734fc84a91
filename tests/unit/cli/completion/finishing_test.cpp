/*
 * Tests the last stage of completion, where a raw candidate list becomes what a shell is given:
 * filtered by the typed word and by feature flags, sorted, reduced to one entry per value and
 * joined with any prefix. The tests build a context and pass it to finish_candidates, or ask
 * feature_allows and candidate_allowed directly. The flag argument has three meanings: a filled
 * set opens what it names, an empty set refuses whatever is gated, and std::nullopt gates nothing.
 * The last test instead goes through the environment, a config file and the pending refresh
 * request, which is kept between calls and so has to be reset first.
 */
#include "cli/completion/finishing.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/completion/candidate_values.hpp"
#include "cli/completion/refresh_locks.hpp"
#include "services/feature_cache.hpp"
#include "services/resource_catalog.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace completion = kavro::cli::completion;
namespace rc = kavro::services::resource_catalog;
namespace fs = std::filesystem;
using completion::Candidate;
using completion::CompletionShell;
using completion::Slot;
using kavro::services::features::FlagSet;

namespace {

// Leaves the other fields at their defaults, so a test that needs a kind, a settings path or a
// config path sets it on the returned value.
completion::CompletionContext context(Slot slot, std::string typed) {
  completion::CompletionContext c;
  c.slot = slot;
  c.typed = std::move(typed);
  return c;
}

using completion::testing::values;

// Passed where matching and sorting are under test, so that no missing flag removes a candidate.
const FlagSet kAll{"f_images", "f_jobs", "f_spaces", "f_repos"};

// With "al" typed, Bash keeps just alpine: Alpha differs in case, and beta has the text only in
// its description. The other shells get all three, since their matcher ignores case and also looks
// into "alpha release".
TEST(CompletionFinishing, BashMatchesCaseSensitivelyOthersByTheMatcher) {
  const std::vector<Candidate> list = {Candidate::make("Alpha", "", ""), Candidate::make("alpine", "", ""),
                                       Candidate::make("beta", "alpha release", "")};
  const auto c = context(Slot::Tag, "al");
  EXPECT_EQ(values(completion::finish_candidates(c, list, CompletionShell::Bash, kAll)), std::vector<std::string>{"alpine"});
  for (auto shell : {CompletionShell::Zsh, CompletionShell::Fish, CompletionShell::PowerShell, CompletionShell::None}) {
    EXPECT_EQ(values(completion::finish_candidates(c, list, shell, kAll)),
              (std::vector<std::string>{"Alpha", "alpine", "beta"}));
  }
}

TEST(CompletionFinishing, OrdersByDirectoryRankAndText) {
  const std::vector<Candidate> list = {
      Candidate::make("zeta", "", ""),       Candidate::make("@ab", "", ""),       Candidate::make("abc", "", ""),
      Candidate::make("AB", "", ""),         Candidate::make("dir", "", "directory"), Candidate::make("x/", "", ""),
      Candidate::make("other", "ab words", ""),
  };
  // AB and abc begin with the typed text, @ab has it after a sign, and other has it only in its
  // description, so they come in that order. zeta, dir and x/ do not match and drop out.
  const auto out = completion::finish_candidates(context(Slot::Nothing, "ab"), list, CompletionShell::Zsh, kAll);
  EXPECT_EQ(values(out), (std::vector<std::string>{"AB", "abc", "@ab", "other"}));
  // With nothing typed all seven stay and directories lead: dir by its kind, x/ by its trailing
  // slash. The rest are in text order, so @ab now precedes AB, the reverse of its place above.
  const auto all = completion::finish_candidates(context(Slot::Nothing, ""), list, CompletionShell::Zsh, kAll);
  EXPECT_EQ(values(all), (std::vector<std::string>{"dir", "x/", "@ab", "AB", "abc", "other", "zeta"}));
}

// The surviving description is the second in the input, so input position does not decide. First
// means first in text order: "public read access" sorts before "zz cached".
TEST(CompletionFinishing, KeepsOneOfEachValueWithTheFirstDescription) {
  const std::vector<Candidate> list = {Candidate::make("public", "zz cached", "share"),
                                       Candidate::make("public", "public read access", "share")};
  const auto out = completion::finish_candidates(context(Slot::ShareTarget, ""), list, CompletionShell::Fish, kAll);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].description, "public read access");
}

TEST(CompletionFinishing, CommaListsAndInsertPrefix) {
  const std::vector<Candidate> tags = {Candidate::make("fav", "", "tag"), Candidate::make("wip", "", "tag")};
  // Only w, the part after the comma, is matched. The finished part is put back in front, so the
  // candidate replaces the whole word as fav,wip.
  auto c = context(Slot::Tag, "fav,w");
  EXPECT_EQ(values(completion::finish_candidates(c, tags, CompletionShell::Bash, kAll)), std::vector<std::string>{"fav,wip"});
  // The prefix belongs before the whole list, not before its last item.
  c.insert_prefix = "-t";
  EXPECT_EQ(values(completion::finish_candidates(c, tags, CompletionShell::Bash, kAll)),
            std::vector<std::string>{"-tfav,wip"});
  // Outside the comma-list contexts a comma is part of the word.
  EXPECT_TRUE(completion::finish_candidates(context(Slot::Organisation, "fav,w"), tags, CompletionShell::Bash, kAll).empty());
}

TEST(CompletionFinishing, FeatureGates) {
  auto images = context(Slot::ImageReference, "");
  const std::vector<Candidate> refs = {Candidate::make("img:1", "", "")};
  EXPECT_TRUE(completion::finish_candidates(images, refs, CompletionShell::Zsh, FlagSet{}).empty());
  EXPECT_EQ(completion::finish_candidates(images, refs, CompletionShell::Zsh, FlagSet{"f_images"}).size(), 1u);

  auto spaces = context(Slot::ResourceName, "");
  // For resource names the gate hangs on the kind, not on the slot alone.
  spaces.kind = rc::Kind::Space;
  EXPECT_FALSE(completion::feature_allows(spaces, FlagSet{}));
  EXPECT_TRUE(completion::feature_allows(spaces, FlagSet{"f_spaces"}));
  auto plots = context(Slot::ResourceName, "");
  plots.kind = rc::Kind::Plot;
  EXPECT_TRUE(completion::feature_allows(plots, std::nullopt));

  // Options are gated one by one: with no kind selected, -s and --space are refused under an empty
  // set while -p passes.
  auto options = context(Slot::OptionName, "");
  EXPECT_FALSE(completion::candidate_allowed(options, FlagSet{}, "-s"));
  EXPECT_FALSE(completion::candidate_allowed(options, FlagSet{}, "--space"));
  EXPECT_TRUE(completion::candidate_allowed(options, FlagSet{}, "-p"));
  // Once Plot is the selected kind, -s is offered even though the flag set is still empty.
  options.selected_kind = rc::Kind::Plot;
  EXPECT_TRUE(completion::candidate_allowed(options, FlagSet{}, "-s"));

  auto tree = context(Slot::ResourcePath, "");
  // Paths are gated by their text, and the tree entry is recognised with or without its trailing
  // slash.
  EXPECT_FALSE(completion::candidate_allowed(tree, FlagSet{}, "config/image/"));
  EXPECT_TRUE(completion::candidate_allowed(tree, FlagSet{"f_images"}, "config/image"));
  auto setting = context(Slot::SettingsValue, "");
  setting.settings_path = "/config/spaces";
  EXPECT_FALSE(completion::feature_allows(setting, FlagSet{}));
}

// No flag set (no record, or a lapsed one) is no gate: what an empty set refuses, it lets
// through.
TEST(CompletionFinishing, WithoutAFlagSetNothingIsGated) {
  auto spaces = context(Slot::ResourceName, "");
  spaces.kind = rc::Kind::Space;
  auto computer_status = context(Slot::SettingsValue, "");
  computer_status.selected_kind = rc::Kind::Computer;
  computer_status.settings_path = "status";
  auto mounts = context(Slot::SettingsValue, "");
  mounts.settings_path = "/config/spaces";
  auto job_events = context(Slot::EventPattern, "/u/ada/j/");
  // The rows must all deduce to the same pair type, or the braced list would not compile; a new
  // row needs a string literal and a context.
  for (const auto& [what, c] : {std::pair{"image references", context(Slot::ImageReference, "")},
                                std::pair{"space names", spaces}, std::pair{"a computer's status", computer_status},
                                std::pair{"space mounts", mounts}, std::pair{"job events", job_events}}) {
    // Checking the refusal as well proves that the row is gated at all; without it, an ungated
    // context would pass the next check and show nothing.
    EXPECT_FALSE(completion::feature_allows(c, FlagSet{})) << what;
    EXPECT_TRUE(completion::feature_allows(c, std::nullopt)) << what;
  }
  const std::vector<Candidate> refs = {Candidate::make("img:1", "", "")};
  EXPECT_EQ(completion::finish_candidates(context(Slot::ImageReference, ""), refs, CompletionShell::Zsh, std::nullopt).size(),
            1u);
  for (const auto& [slot, value] : {std::pair{Slot::OptionName, "-s"}, std::pair{Slot::OptionName, "--image"},
                                    std::pair{Slot::ResourcePath, "config/image/"}}) {
    EXPECT_FALSE(completion::candidate_allowed(context(slot, ""), FlagSet{}, value)) << value;
    EXPECT_TRUE(completion::candidate_allowed(context(slot, ""), std::nullopt, value)) << value;
  }
}

TEST(CompletionFinishing, MissingFeatureCacheAsksForItsRefreshOnlyIntoAnEmptySlot) {
  kavro::testing::TempDir temp{"ff"};
  kavro::testing::ScopedEnv env;
  env.set("XDG_CACHE_HOME", (temp.path() / "cache").string());
  env.set("KAVRO_COMPLETION_REFRESH_WORKER", std::nullopt);
  // Unset, so that a value from the developer's own environment cannot alter the run.
  env.set("KAVRO_TOKEN", std::nullopt);
  fs::create_directories(temp.path() / "cache");
  const fs::path conf = temp.path() / "k.conf";
  kavro::testing::write_file(conf, "[general]\nprofile = main\n\n[profile:main]\napi_root = http://127.0.0.1:1/v1/\ntoken = t0k\n");
  // Drops flags held in memory from earlier tests, which could otherwise answer in place of the
  // missing record.
  kavro::services::feature_cache::clear_memory();
  auto c = context(Slot::Tag, "");
  c.scope.config_path = conf.string();

  // An empty path clears any request left pending. The slot has to be empty here, because
  // context_flags does not overwrite a request that is already waiting.
  completion::request_refresh({});
  EXPECT_EQ(completion::context_flags(c), std::nullopt);
  const auto pending = completion::take_refresh_request();
  ASSERT_TRUE(pending.has_value());
  EXPECT_TRUE(pending->filename().string().ends_with("-f1a6509387154a298fca437f586f244c.json"));

  // Now the slot is filled first. context_flags still finds no record, but the earlier request
  // must come out unchanged.
  completion::request_refresh("/somewhere/else.json");
  (void)completion::context_flags(c);
  EXPECT_EQ(completion::take_refresh_request(), fs::path("/somewhere/else.json"));
}

}  // namespace
