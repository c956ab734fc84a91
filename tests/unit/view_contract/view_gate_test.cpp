#include "view_contract/view_gate.hpp"

#include <gtest/gtest.h>

#include <cstdint>

using kavro::services::features::FeatureFlags;
using kavro::view_contract::ViewKind;
namespace vc = kavro::view_contract;

// The process-wide set is empty until the first session answer: every gated view is
// refused, the others (and kinds the table does not know) open; a replacement seen
// through one handle is seen through every copy.
TEST(ViewGate, EmptyUntilTheFirstAnswer) {
  FeatureFlags flags;
  EXPECT_FALSE(vc::allows_view(flags, ViewKind::Jobs));
  EXPECT_TRUE(vc::allows_view(flags, ViewKind::Plots));
  for (std::uint8_t view : {0, 1, 2, 7, 8}) EXPECT_FALSE(vc::allows_view(flags, ViewKind(view))) << int(view);
  for (std::uint8_t view : {3, 4, 5, 6, 9, 10, 11, 200}) EXPECT_TRUE(vc::allows_view(flags, ViewKind(view))) << int(view);

  FeatureFlags copy = flags;
  copy.replace({"f_jobs", "f_unknown"});
  EXPECT_TRUE(vc::allows_view(flags, ViewKind::Jobs));
  flags.replace({"F_JOBS"});
  EXPECT_FALSE(vc::allows_view(copy, ViewKind::Jobs));
}
