// The download of an embedded visualisation from the service double: the address it
// asks, the token it sends, what the window is told for each kind of answer, and a body
// kept up to its limit and cut there, whatever its size.
#include "apps/assistant/visualization_fetch.hpp"

#include <gtest/gtest.h>

#include <string>

#include "platform/runtime/async.hpp"
#include "support/double_suite.hpp"
#include "support/run_task.hpp"

namespace kavro::apps::assistant::visualization_fetch_tests {
namespace {

namespace rt = platform::runtime;

class VisualizationFetch : public kavro::testing::DoubleSuite {
 protected:
  // What the window receives for one download of `reference` from `root`.
  static event::VisualisationData fetch(std::string root, std::string reference, std::string token = {}) {
    auto channels = event_channels();
    AssistantEventSender& events = channels.first;
    AssistantEventReceivers& receivers = channels.second;
    VisualizationSource source{std::move(root), token.empty() ? double_->token : std::move(token), {}};
    return kavro::testing::run_task([&]() -> rt::Task<event::VisualisationData> {
      fetch_visualization(std::move(source), VisualizationRequest{"frag-1", std::move(reference), 4}, events);
      auto got = co_await rt::receive(receivers.content);
      if (!got) co_return event::VisualisationData{"", "(channel closed)", 0};
      auto* data = std::get_if<event::VisualisationData>(&*got);
      if (!data) co_return event::VisualisationData{"", "(another event)", 0};
      co_return std::move(*data);
    }());
  }
  static std::vector<nlohmann::json> requests_to(std::string_view prefix) {
    std::vector<nlohmann::json> out;
    for (const auto& entry : double_->log()) {
      if (entry["path"].get<std::string>().starts_with(prefix)) out.push_back(entry);
    }
    return out;
  }
};

TEST_F(VisualizationFetch, AsksTheRenderingBesideTheApiRootWithTheBearerToken) {
  const std::string body = "\x1b[1;34mRevenue\x1b[0m\n\xE2\x96\x87\xE2\x96\x85 2026\n";
  // With or without the root's final "/", the address is the same.
  for (const std::string& api_root : {root(), root().substr(0, root().size() - 1)}) {
    double_->reset();
    double_->inject({{"method", "GET"}, {"path", "/v1/i/viz-1/ansi"}, {"status", 200}, {"body", body}});
    const auto got = fetch(api_root, "viz-1");
    EXPECT_EQ(got.reference, "frag-1");
    EXPECT_EQ(got.key, 4u);
    EXPECT_EQ(got.content, body) << api_root;
    const auto sent = requests_to("/v1/i/");
    ASSERT_EQ(sent.size(), 1u) << api_root;
    EXPECT_EQ(sent[0]["path"], "/v1/i/viz-1/ansi");
    EXPECT_EQ(sent[0]["method"], "GET");
    EXPECT_EQ(sent[0]["headers"]["authorization"], "Bearer " + double_->token);
  }
}

TEST_F(VisualizationFetch, FailuresBecomeAWarningInPlaceOfTheRendering) {
  struct Case {
    const char* what;
    nlohmann::json rule;
    std::string cause;
  };
  const Case cases[] = {
      {"not found", {{"path", "/v1/i/viz-1/ansi"}, {"status", 404}, {"body", "no such visualization"}},
       "HTTP 404 Not Found"},
      {"server error", {{"path", "/v1/i/viz-1/ansi"}, {"status", 500}}, "HTTP 500 Internal Server Error"},
  };
  for (const Case& c : cases) {
    double_->reset();
    double_->inject(c.rule);
    EXPECT_EQ(fetch(root(), "viz-1").content, visualization_failure("viz-1", c.cause)) << c.what;
  }
  EXPECT_EQ(visualization_failure("viz-1", "HTTP 404 Not Found"),
            "\x1b[33m⚠ Visualization viz-1 could not be loaded: HTTP 404 Not Found\x1b[0m");

  // A dropped connection and a service nobody listens for say why, and never hang.
  double_->reset();
  double_->inject({{"path", "/v1/i/viz-1/ansi"}, {"drop", true}});
  const std::string prefix = "\x1b[33m⚠ Visualization viz-1 could not be loaded: ";
  EXPECT_TRUE(fetch(root(), "viz-1").content.starts_with(prefix));
  kavro::test::ClosedPort closed;
  const auto unreachable = fetch(fmt::format("http://127.0.0.1:{}/v1/", closed.port()), "viz-1");
  EXPECT_TRUE(unreachable.content.starts_with(prefix)) << unreachable.content;
  EXPECT_GT(unreachable.content.size(), prefix.size() + 4) << "the cause is named";
}

// The service's name for a visualisation is one segment of the path: what would climb
// out of it or end it is encoded, and a name that is a step up is not asked at all.
TEST_F(VisualizationFetch, AReferenceStaysOneSegmentOfThePath) {
  const std::pair<const char*, const char*> encoded[] = {
      {"a/b", "/v1/i/a%2Fb/ansi"},
      {"a?b=1", "/v1/i/a%3Fb=1/ansi"},
      {"x#y", "/v1/i/x%23y/ansi"},
      {"../users/ada", "/v1/i/..%2Fusers%2Fada/ansi"},
      {"r\u00e9sum\u00e9", "/v1/i/r%C3%A9sum%C3%A9/ansi"},
  };
  for (const auto& [reference, path] : encoded) {
    double_->reset();
    (void)fetch(root(), reference);
    const auto sent = requests_to("/v1/i/");
    ASSERT_EQ(sent.size(), 1u) << reference;
    EXPECT_EQ(sent[0]["path"], path) << reference;
  }
  for (const char* reference : {".", ".."}) {
    double_->reset();
    const auto got = fetch(root(), reference);
    EXPECT_EQ(got.content, visualization_failure(reference, fmt::format("Error: \"{}\" cannot be used as a name", reference)));
    EXPECT_TRUE(requests_to("/").empty()) << reference;
  }
}

TEST_F(VisualizationFetch, ATokenThatCannotBeAHeaderIsRefusedBeforeAnyRequest) {
  const auto got = fetch(root(), "viz-1", "bad\ntoken");
  EXPECT_TRUE(got.content.starts_with("\x1b[33m⚠ Visualization viz-1 could not be loaded: ")) << got.content;
  EXPECT_TRUE(requests_to("/").empty());
}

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
    const auto got = fetch(root(), "big");
    EXPECT_EQ(got.reference, "frag-1");
    EXPECT_EQ(got.key, 4u);
    const std::string kept = body.substr(0, kVisualizationLimit);
    EXPECT_EQ(got.content.size(), c.cut ? kVisualizationLimit + kTruncationNote.size() : c.size);
    EXPECT_TRUE(got.content.starts_with(kept));
    EXPECT_EQ(got.content.ends_with(kTruncationNote), c.cut);
  }
}

}  // namespace
}  // namespace kavro::apps::assistant::visualization_fetch_tests
