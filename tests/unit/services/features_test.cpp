#include "services/features.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "services/resource_catalog.hpp"

using kavro::services::features::FeatureFlags;
using kavro::services::features::FlagSet;
namespace features = kavro::services::features;
namespace catalog = kavro::services::resource_catalog;

TEST(FeatureFlags, EmptyUntilTheFirstAnswer) {
  FeatureFlags flags;
  for (std::string_view flag : features::kKnownFlags) EXPECT_FALSE(flags.has(flag)) << flag;

  FeatureFlags copy = flags;
  copy.replace({"f_jobs", "f_unknown"});
  EXPECT_TRUE(flags.has("f_jobs"));
  EXPECT_EQ(flags.snapshot(), (FlagSet{"f_jobs", "f_unknown"}));
  flags.replace({"F_JOBS"});
  EXPECT_FALSE(copy.has("f_jobs"));
  EXPECT_TRUE(flags.same_set(copy));
  EXPECT_FALSE(flags.same_set(FeatureFlags{}));
}

TEST(FeatureFlags, KindsFollowTheirViews) {
  const FlagSet none;
  const FlagSet images{"f_images"};
  for (auto kind : {catalog::Kind::Plot, catalog::Kind::Grid, catalog::Kind::Mail, catalog::Kind::Doc}) {
    EXPECT_TRUE(features::allows_kind(none, kind));
  }
  EXPECT_FALSE(features::allows_kind(none, catalog::Kind::Job));
  EXPECT_TRUE(features::allows_kind(FlagSet{"f_jobs"}, catalog::Kind::Job));
  EXPECT_TRUE(features::allows_kind(FlagSet{"f_spaces"}, catalog::Kind::Space));
  EXPECT_TRUE(features::allows_kind(FlagSet{"f_repos"}, catalog::Kind::Repo));
  EXPECT_TRUE(features::allows_kind(images, catalog::Kind::Computer));
  EXPECT_TRUE(features::allows_kind(images, catalog::Kind::Image));
  EXPECT_FALSE(features::allows_kind(none, catalog::Kind::Computer));
  EXPECT_FALSE(features::allows_kind(none, catalog::Kind::Image));
}

TEST(FeatureFlags, Paths) {
  struct Case {
    const char* path;
    const char* needs;  // nullptr: allowed without any flag
  };
  const Case cases[] = {
      {"/u/x/j/build", "f_jobs"},
      {"u/x/jobs", nullptr},
      {"u/x", nullptr},
      {"u/x/c/box", "f_images"},
      {"u/x/i/img", "f_images"},
      {"u/x/p/sales", nullptr},
      {"u/x/s", "f_spaces"},
      {"u/x/r/", "f_repos"},
      {"users/x/code/spaces/notes", "f_spaces"},
      {"users/x/vis/plots/sales", nullptr},
      {"code/repos", "f_repos"},
      {"users/x", nullptr},
      {"users/x/", nullptr},
      {"sulvane/conversations", "f_veltrin"},
      {"veltrin", "f_veltrin"},
      {"//code/computers/c", "f_images"},
      {"code/images", "f_images"},
      {"jobs/x", "f_jobs"},
      {"Jobs/x", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    if (c.needs == nullptr) {
      EXPECT_TRUE(features::allows_path({}, c.path)) << c.path;
    } else {
      EXPECT_FALSE(features::allows_path({}, c.path)) << c.path;
      EXPECT_TRUE(features::allows_path(FlagSet{c.needs}, c.path)) << c.path;
    }
  }
}

TEST(FeatureFlags, ReadersAndAWriterOnManyThreads) {
  FeatureFlags flags;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([flags, t] {
      for (int i = 0; i < 2000; ++i) {
        if (t == 0) {
          flags.replace(i % 2 ? FlagSet{"f_jobs", "f_repos"} : FlagSet{});
        } else {
          auto snap = flags.snapshot();
          EXPECT_TRUE(snap.empty() || snap.size() == 2);
          (void)flags.has("f_jobs");
        }
      }
    });
  }
  for (auto& t : threads) t.join();
}
