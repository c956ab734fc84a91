// The download of a visualisation's terminal rendering from the service double: the
// body is kept up to its limit and cut there, whatever its size.
#include "apps/assistant/visualization_fetch.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>

#include "platform/runtime/async.hpp"
#include "platform/runtime/wake.hpp"
#include "support/double_suite.hpp"
#include "support/run_task.hpp"

namespace kavro::apps::assistant {
namespace {

namespace rt = platform::runtime;
using kavro::testing::run_task;

class VisualizationFetch : public kavro::testing::DoubleSuite {
 protected:
  // The content published for `reference`, once the fetch has sent it.
  static rt::Task<std::optional<event::VisualisationData>> fetch(std::string reference) {
    auto [publisher, receivers] = event_channels();
    const rt::WakeHandle wake = receivers.ui_wake;
    fetch_visualization({root(), double_->token, {}}, {"fragment-1", std::move(reference), 7}, publisher);
    for (;;) {
      for (auto* channel : {&receivers.content, &receivers.state}) {
        while (auto got = channel->try_receive()) {
          if (auto* data = std::get_if<event::VisualisationData>(&*got)) co_return std::move(*data);
        }
      }
      co_await rt::notified(wake);
    }
  }
};

TEST_F(VisualizationFetch, BodiesAreKeptUpToTheLimitAndCutWithTheNote) {
  struct Case {
    const char* name;
    std::size_t size;
    bool cut;
  };
  const Case cases[] = {
      {"exactly the limit: whole, no note", kVisualizationLimit, false},
      {"one byte over: cut", kVisualizationLimit + 1, true},
      // Far over the limit: the client's own body cap must not refuse it first.
      {"a mebibyte over: cut", kVisualizationLimit + (1u << 20), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    double_->reset();
    std::string body(c.size, 'v');
    body[kVisualizationLimit - 1] = 'z';  // the last byte kept
    double_->inject({{"method", "GET"}, {"path", "/v1/i/big/ansi"}, {"status", 200}, {"body", body}});
    const auto got = run_task(fetch("big"));
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->reference, "fragment-1");
    EXPECT_EQ(got->key, 7u);
    const std::string kept = body.substr(0, kVisualizationLimit);
    EXPECT_EQ(got->content.size(), c.cut ? kVisualizationLimit + kTruncationNote.size() : c.size);
    EXPECT_TRUE(got->content.starts_with(kept));
    EXPECT_EQ(got->content.ends_with(kTruncationNote), c.cut);
  }
}

}  // namespace
}  // namespace kavro::apps::assistant
