// The backend task against the double, on a clock the test moves: the catalogue's
// refresh rules (the debounce of live notices, the period, Refresh), the order replies
// come in, and how the task ends.
#include <gtest/gtest.h>

#include "apps/spaces/backend.hpp"
#include "apps/spaces/spaces_support.hpp"
#include "platform/runtime/async.hpp"
#include "support/manual_clock.hpp"
#include "support/run_task.hpp"
#include "support/temp_dir.hpp"

namespace kavro::apps::spaces::backend {
namespace {

namespace runtime = platform::runtime;
using namespace std::chrono_literals;
using kavro::testing::run_task;
using spaces::testing::json;
using spaces::testing::kind_of;
using spaces::testing::SpacesDouble;
using Json = nlohmann::ordered_json;

using kavro::testing::HandClock;

// One running task with its ends, and what it sent so far.
struct Harness {
  RequestSender requests;
  EventReceiver events;
  std::shared_ptr<services::live::LiveManager> live;
  runtime::JoinHandle<void> task;
  std::vector<SpacesEvent> seen;
  int probes = 0;

  void send(SpacesRequest request) { requests.send(std::move(request)); }

  // Events until one of alternative `index`; that one is returned, all are kept in `seen`.
  runtime::Task<SpacesEvent> until(std::size_t index) {
    for (;;) {
      auto got = co_await runtime::receive(events);
      if (!got) throw std::runtime_error("the event channel closed");
      seen.push_back(*got);
      if (got->value.index() == index) co_return std::move(*got);
    }
  }
  // Makes sure the task has dealt with every notice routed so far: a content notice
  // goes the same way behind them and comes back as an event.
  runtime::Task<void> settle() {
    const std::string space = "probe" + std::to_string(++probes);
    Json payload = {{"subscription", std::string(kLivePattern)}, {"event_type", "space_content_change"},
                    {"target_fqnp", "/u/p/s/" + space}};
    route_live_event(*live, std::make_shared<const services::live::LiveEvent>(services::live::LiveEvent{"event", payload}));
    for (;;) {
      SpacesEvent e = co_await until(spaces::testing::kind_of<SpacesEvent::ContentChanged>());
      if (std::get<SpacesEvent::ContentChanged>(e.value).space == space) co_return;
    }
  }
  void catalog_changed() {
    Json payload = {{"subscription", std::string(kLivePattern)}, {"event_type", "space_updated"},
                    {"target_fqnp", "/u/alice/s/notes"}};
    route_live_event(*live, std::make_shared<const services::live::LiveEvent>(services::live::LiveEvent{"event", payload}));
  }
  // The live loop has subscribed once it reported its first state.
  runtime::Task<void> subscribed() {
    for (const SpacesEvent& e : seen) {
      if (std::holds_alternative<SpacesEvent::LiveStatus>(e.value)) co_return;
    }
    co_await until(spaces::testing::kind_of<SpacesEvent::LiveStatus>());
  }
  std::size_t loads() const {
    std::size_t n = 0;
    for (const SpacesEvent& e : seen) n += std::holds_alternative<SpacesEvent::CatalogLoading>(e.value) ? 1 : 0;
    return n;
  }
};

class BackendTask : public SpacesDouble {
 protected:
  static Harness start(HandClock& clock, std::string token = "") {
    auto [req_tx, req_rx] = runtime::unbounded_channel<SpacesRequest>();
    auto [ev_tx, ev_rx] = runtime::unbounded_channel<SpacesEvent>();
    auto live = std::make_shared<services::live::LiveManager>();
    live->start_slot_.reset();
    kavro::services::client::Connection settings{root(), token.empty() ? double_->token : token, {}, {}, live};
    runtime::WakeHandle wake;
    auto task = runtime::spawn(run(std::move(settings), std::move(req_rx), std::move(ev_tx), wake, clock.task_clock()));
    return Harness{std::move(req_tx), std::move(ev_rx), std::move(live), std::move(task), {}, 0};
  }
};

TEST_F(BackendTask, LiveNoticesAreDebouncedIntoOneLoad) {
  // A load ends with its access letters (every owner of the fixture answers): the time of
  // that event is the load's end, from which the next one is spaced.
  auto scenario = [](HandClock* clock) -> runtime::Task<void> {
    Harness h = start(*clock);
    co_await h.until(kind_of<SpacesEvent::CatalogAccess>());
    co_await h.subscribed();
    EXPECT_EQ(h.loads(), 1u);

    // 200 ms after the load: ten notices set one deadline, 1 s after the load.
    clock->advance(200ms);
    for (int i = 0; i < 10; ++i) h.catalog_changed();
    co_await h.settle();
    clock->advance(799ms);
    co_await h.settle();
    EXPECT_EQ(h.loads(), 1u);
    clock->advance(1ms);
    co_await h.until(kind_of<SpacesEvent::CatalogAccess>());
    EXPECT_EQ(h.loads(), 2u);

    // Long after a load the notice waits 150 ms.
    clock->advance(5s);
    h.catalog_changed();
    co_await h.settle();
    clock->advance(149ms);
    co_await h.settle();
    EXPECT_EQ(h.loads(), 2u);
    clock->advance(1ms);
    co_await h.until(kind_of<SpacesEvent::CatalogAccess>());
    EXPECT_EQ(h.loads(), 3u);

    // Refresh while a deadline is pending loads at once and cancels the deadline.
    clock->advance(5s);
    h.catalog_changed();
    co_await h.settle();
    h.send(SpacesRequest{SpacesRequest::Refresh{}});
    co_await h.until(kind_of<SpacesEvent::CatalogAccess>());
    EXPECT_EQ(h.loads(), 4u);
    clock->advance(2s);
    co_await h.settle();
    EXPECT_EQ(h.loads(), 4u);

    // The period counts from the start-up load; a content notice never loads.
    for (const SpacesEvent& e : h.seen) {
      if (auto* c = std::get_if<SpacesEvent::ContentChanged>(&e.value)) {
        EXPECT_EQ(c->owner, "p");
      }
    }
    clock->advance(30s);  // well past the first tick (at 30 s)
    co_await h.until(kind_of<SpacesEvent::CatalogAccess>());
    co_await h.settle();
    EXPECT_EQ(h.loads(), 5u);  // one load for the missed ticks, not several

    h.send(SpacesRequest{SpacesRequest::Shutdown{}});
    auto ended = co_await runtime::join(h.task);
    EXPECT_TRUE(ended.has_value());
  };
  HandClock clock;
  run_task(scenario(&clock));
}

TEST_F(BackendTask, RepliesInArrivalOrderAndWritesReloadAroundTheirReply) {
  auto scenario = [](HandClock* clock) -> runtime::Task<void> {
    Harness h = start(*clock);
    // Sent while the start-up load runs: served after it, in order.
    h.send(SpacesRequest{SpacesRequest::LoadDirectory{"alice", "notes", "docs/"}});
    h.send(SpacesRequest{SpacesRequest::LoadDirectory{"alice", "notes", "nope/"}});
    h.send(SpacesRequest{SpacesRequest::UpdateTag{"alice", "notes", "t", true}});
    h.send(SpacesRequest{SpacesRequest::CreateSpace{std::make_unique<SpaceForm>(SpaceForm{"carol", "new", "", "", {}})}});
    h.send(SpacesRequest{SpacesRequest::DeleteSpace{"carol", "new"}});
    co_await h.until(kind_of<SpacesEvent::SpaceDeleted>());
    std::vector<std::size_t> order;
    for (const SpacesEvent& e : h.seen) {
      if (!std::holds_alternative<SpacesEvent::LiveStatus>(e.value)) order.push_back(e.value.index());
    }
    EXPECT_EQ(order, (std::vector<std::size_t>{
                         kind_of<SpacesEvent::CatalogLoading>(), kind_of<SpacesEvent::CatalogLoaded>(),
                         kind_of<SpacesEvent::CatalogAccess>(), kind_of<SpacesEvent::DirectoryLoaded>(),
                         kind_of<SpacesEvent::DirectoryFailed>(), kind_of<SpacesEvent::TagChanged>(),
                         kind_of<SpacesEvent::CatalogLoading>(), kind_of<SpacesEvent::CatalogLoaded>(),
                         kind_of<SpacesEvent::CatalogAccess>(), kind_of<SpacesEvent::CatalogLoading>(),
                         kind_of<SpacesEvent::CatalogLoaded>(), kind_of<SpacesEvent::CatalogAccess>(),
                         kind_of<SpacesEvent::SpaceCreated>(), kind_of<SpacesEvent::SpaceDeleted>()}));
    // Dropping the request sender stops the task as Shutdown does.
    h.requests = RequestSender();
    auto ended = co_await runtime::join(h.task);
    EXPECT_TRUE(ended.has_value());
  };
  HandClock clock;
  run_task(scenario(&clock));
}

TEST_F(BackendTask, ShutdownLetsARunningUploadFinishAndServesNothingAfter) {
  kavro::testing::TempDir dir("spaces-shutdown");
  kavro::testing::write_file(dir / "f.txt", "payload");
  double_->inject({{"method", "PUT"}, {"delayMs", 300}});
  auto scenario = [](HandClock* clock, std::filesystem::path file) -> runtime::Task<void> {
    Harness h = start(*clock);
    co_await h.until(kind_of<SpacesEvent::CatalogLoaded>());
    h.send(SpacesRequest{SpacesRequest::Upload{"alice", "notes", {UploadItem{"k", file, "f.txt"}}}});
    h.send(SpacesRequest{SpacesRequest::Shutdown{}});
    h.send(SpacesRequest{SpacesRequest::LoadDirectory{"alice", "notes", ""}});
    auto ended = co_await runtime::join(h.task);
    EXPECT_TRUE(ended.has_value());
    SpacesEvent done = co_await h.until(kind_of<SpacesEvent::OperationItemDone>());
    EXPECT_EQ(std::get<SpacesEvent::OperationItemDone>(done.value).message, std::nullopt);
    co_await h.until(kind_of<SpacesEvent::ContentChanged>());
    // Once the upload let go of its sender the channel closes; nothing else came.
    for (;;) {
      auto more = co_await runtime::receive(h.events);
      if (!more) break;
      EXPECT_FALSE(std::holds_alternative<SpacesEvent::DirectoryLoaded>(more->value));
    }
  };
  HandClock clock;
  run_task(scenario(&clock, dir / "f.txt"));
  for (const std::string& line : request_lines()) {
    EXPECT_NE(line, "GET /v1/users/alice/code/spaces/notes/content") << "served after Shutdown";
  }
}

// A file's preview is fetched beside the other requests: a slow one holds up no listing,
// and the next preview stops it, whose answer then never comes.
TEST_F(BackendTask, APreviewHoldsUpNothingAndTheNextStopsIt) {
  double_->inject({{"method", "GET"}, {"regex", "/content/readme\\.md$"}, {"delayMs", 60000}});
  auto scenario = [](HandClock* clock) -> runtime::Task<void> {
    Harness h = start(*clock);
    co_await h.until(kind_of<SpacesEvent::CatalogAccess>());
    h.send(SpacesRequest{SpacesRequest::PreviewFile{"alice", "notes", "readme.md"}});
    h.send(SpacesRequest{SpacesRequest::LoadDirectory{"alice", "notes", "docs/"}});
    co_await h.until(kind_of<SpacesEvent::DirectoryLoaded>());
    h.send(SpacesRequest{SpacesRequest::PreviewFile{"alice", "notes", "docs/a.txt"}});
    SpacesEvent shown = co_await h.until(kind_of<SpacesEvent::FilePreviewLoaded>());
    EXPECT_EQ(std::get<SpacesEvent::FilePreviewLoaded>(shown.value).path, "docs/a.txt");
    h.send(SpacesRequest{SpacesRequest::Shutdown{}});
    (void)co_await runtime::join(h.task);
    // Until the stopped fetch, too, has let go of its sender.
    for (;;) {
      auto more = co_await runtime::receive(h.events);
      if (!more) break;
      h.seen.push_back(std::move(*more));
    }
    std::size_t previews = 0;
    for (const SpacesEvent& e : h.seen) {
      previews += std::holds_alternative<SpacesEvent::FilePreviewLoaded>(e.value) ||
                  std::holds_alternative<SpacesEvent::FilePreviewFailed>(e.value);
    }
    EXPECT_EQ(previews, 1u) << "the stopped preview sent nothing";
  };
  HandClock clock;
  run_task(scenario(&clock));
}

TEST_F(BackendTask, AClientThatCannotBeBuiltIsTheOnlyEvent) {
  auto scenario = [](HandClock* clock) -> runtime::Task<void> {
    Harness h = start(*clock, "bad\ntoken");
    auto first = co_await runtime::receive(h.events);
    EXPECT_TRUE(first && std::holds_alternative<SpacesEvent::BackendFailed>(first->value));
    if (first) {
      EXPECT_TRUE(std::get<SpacesEvent::BackendFailed>(first->value).message.starts_with("Invalid API token: "));
    }
    auto second = co_await runtime::receive(h.events);
    EXPECT_FALSE(second.has_value());
    EXPECT_FALSE(h.requests.send(SpacesRequest{SpacesRequest::Refresh{}}));  // nobody listens any more
  };
  HandClock clock;
  run_task(scenario(&clock));
  EXPECT_TRUE(request_lines().empty());
}

}  // namespace
}  // namespace kavro::apps::spaces::backend
