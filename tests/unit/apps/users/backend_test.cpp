/*
 * Checks how the user catalogue and one author's resources are fetched over HTTP, merged, ordered
 * and reported as events, against a scripted double of the service. A test writes the catalogue or
 * injects a canned reply, runs one load to its end, then reads the events and the double's request
 * log. A load reports twice, first that it is loading and then that it loaded or failed, so the
 * outcome sits at index 1. The last two tests run the long-lived task instead, feeding it requests
 * through a channel; one of them moves the clock by hand.
 */
#include "apps/users/backend.hpp"

#include <gtest/gtest.h>

#include "services/client/backend.hpp"
#include "support/double_suite.hpp"
#include "support/live_services.hpp"
#include "support/manual_clock.hpp"
#include "support/run_task.hpp"

namespace kavro::apps::users::backend {
namespace {

namespace runtime = platform::runtime;
using nlohmann::json;

class UsersBackend : public kavro::testing::DoubleSuite {
 protected:
  static void set_catalog(const json& catalog) { put_state("user_catalog", catalog); }
  // Counts by exact operation name; a log entry without that field reads as an empty string and is
  // passed over. The log keeps growing until double_->reset(), so a test that wants a fresh count
  // resets first.
  static std::size_t requests(const std::string& operation) {
    std::size_t n = 0;
    for (const auto& entry : double_->log()) {
      if (entry.value("operation", "") == operation) ++n;
    }
    return n;
  }

  // The events of one load run to its end.
  template <class Load>
  static std::vector<UsersEvent> run_load(Load load) {
    // Captures live in the closure, not in the coroutine's frame, so the closure must outlast the
    // coroutine. It does, because run_task hands back the finished result within this same
    // expression.
    return kavro::testing::run_task([&]() -> runtime::Task<std::vector<UsersEvent>> {
      const services::client::HttpClient http = client();
      // Nobody receives while the load runs, so the channel has to be unbounded: a full one would
      // leave the load waiting. The events are drained afterwards, in the order sent.
      auto [tx, rx] = runtime::unbounded_channel<UsersEvent>();
      runtime::WakeHandle wake;
      co_await load(http, root(), tx, wake);
      std::vector<UsersEvent> events;
      while (auto event = rx.try_receive()) events.push_back(std::move(*event));
      co_return events;
    }());
  }

  static std::vector<UsersEvent> catalogue() {
    return run_load([](const services::client::HttpClient& client, const std::string& root, const EventSender& tx,
                       const runtime::WakeHandle& wake) { return load_users(client, root, tx, wake); });
  }
  static std::vector<UsersEvent> resources(std::string author, Kind kind) {
    // Capturing author and kind by reference is fine here, since run_load returns only once the
    // load has ended.
    return run_load([&](const services::client::HttpClient& client, const std::string& root, const EventSender& tx,
                        const runtime::WakeHandle& wake) {
      return load_resources(author, kind, client, root, tx, wake);
    });
  }
};

// Throws on the wrong alternative, so an unexpected event fails the test with an exception and not
// by reading through null. The result refers into the event, so the vector of events must stay
// alive and unchanged while it is used.
template <class T>
const T& as(const UsersEvent& event) {
  const T* value = std::get_if<T>(&event.value);
  if (!value) throw std::runtime_error("another event");
  return *value;
}

TEST(UsersQueries, TextsAreExact) {
  // The size pins the whole text down to its blanks; a changed indent fails here even though the
  // start and end still match.
  EXPECT_EQ(kAccessibleUsersQuery.size(), 452u);
  EXPECT_TRUE(kAccessibleUsersQuery.starts_with("\nquery AccessibleUsers("));
  EXPECT_TRUE(kAccessibleUsersQuery.ends_with("}\n}\n"));
  const std::string grids = resources_query(Kind::Grid);
  EXPECT_NE(grids.find("\n  resources: grids(author: $author, limit: $limit, offset: $offset) {\n"), std::string::npos);
  // The line of four spaces before the closing brace belongs to the expected text, so tidying the
  // builder's whitespace breaks this.
  EXPECT_NE(grids.find("    social { likes favs views }\n    \n  }\n}"), std::string::npos) << grids;
  EXPECT_FALSE(grids.ends_with("\n"));
  EXPECT_EQ(label(Kind::Computer), "MACHINES");
}

// Expected order: a "fav" tag, then "like", then the newest date, then the id without regard to
// case, with unreadable dates last. "Fav" with a capital earns no rank and is third only through
// its 2030 date. The rows a, B and c name the same instant (01:00+01:00 is 00:00 UTC) in different
// notations, so the id decides; comparing bytes would put B first.
TEST(UsersQueries, ResourceOrder) {
  auto make = [](std::string id, std::string updated, std::vector<std::string> tags = {}) {
    UserResource r;
    r.id = std::move(id);
    r.updated = std::move(updated);
    r.tags = std::move(tags);
    return r;
  };
  std::vector<UserResource> rows = {
      make("c", "2026-01-01T00:00:00Z"),           make("unread", "yesterday"),
      make("new", "2026-01-02T00:00:00Z"),         make("liked", "", {"like"}),
      make("faved", "2020-01-01T00:00:00Z", {"like", "fav"}),
      make("B", "Thu, 01 Jan 2026 00:00:00 UTC"),  make("a", "2026-01-01T01:00:00+01:00"),
      make("Fav", "2030-01-01T00:00:00Z", {"Fav"}), make("late", "2026-01-01T23:59:59Z"),
  };
  std::stable_sort(rows.begin(), rows.end(), compare_resources);
  std::vector<std::string> ids;
  for (const auto& r : rows) ids.push_back(r.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"faved", "liked", "Fav", "new", "late", "a", "B", "c", "unread"}));
}

// Two ways for paging to stop. 150 users do not fill the first page, so one request is enough.
// With repeatPages the second page brings the same 200 names again, and the load must end there,
// since a full page alone would keep it asking for ever.
TEST_F(UsersBackend, PagesEndOnAShortPageOrOneThatAddsNothing) {
  set_catalog({{"generated", 150}});
  auto events = catalogue();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].value.index(), 4u);  // UsersLoading
  EXPECT_EQ(as<UsersEvent::UsersLoaded>(events[1]).users.size(), 150u);
  EXPECT_FALSE(as<UsersEvent::UsersLoaded>(events[1]).capped);
  EXPECT_EQ(requests("AccessibleUsers"), 1u);

  double_->reset();
  set_catalog({{"generated", 400}, {"repeatPages", true}});
  events = catalogue();
  EXPECT_EQ(as<UsersEvent::UsersLoaded>(events.at(1)).users.size(), 200u);
  EXPECT_FALSE(as<UsersEvent::UsersLoaded>(events.at(1)).capped);
  EXPECT_EQ(requests("AccessibleUsers"), 2u);
}

// 100 requests of 200 users reach the limit exactly; the remaining 400 are never asked for, and
// capped records that the list is incomplete.
TEST_F(UsersBackend, TheCatalogueStopsAtTwentyThousand) {
  set_catalog({{"generated", 20400}});
  auto events = catalogue();
  const auto& users = as<UsersEvent::UsersLoaded>(events.at(1)).users;
  EXPECT_EQ(users.size(), 20000u);
  EXPECT_TRUE(as<UsersEvent::UsersLoaded>(events.at(1)).capped);  // the header then says so
  EXPECT_EQ(requests("AccessibleUsers"), 100u);
  EXPECT_TRUE(std::is_sorted(users.begin(), users.end(),
                             [](const UserRow& a, const UserRow& b) { return a.username < b.username; }));
}

// Names are trimmed and compared without case, so "Ann" and " ann " are one user and the later
// entry supplies the fields; a blank name gives no row. A missing type becomes REGULAR, while a
// given one keeps its blanks.
TEST_F(UsersBackend, BlankAndClashingNamesGiveOneRowFromTheLaterUser) {
  set_catalog({{"users", json::array({{{"username", "Ann"}, {"name", "first"}},
                                      {{"username", "   "}},
                                      {{"username", " ann "}, {"name", "second"}},
                                      {{"username", "bob"}, {"type", " Org "}}})}});
  auto events = catalogue();
  const auto& users = as<UsersEvent::UsersLoaded>(events.at(1)).users;
  ASSERT_EQ(users.size(), 2u);
  EXPECT_EQ(users[0].username, "ann");
  EXPECT_EQ(users[0].name, "second");
  EXPECT_EQ(users[0].type, "REGULAR");
  EXPECT_EQ(users[1].type, " Org ");
}

TEST_F(UsersBackend, FailureTexts) {
  struct Case {
    json rule;
    std::string text;
  };
  // The first case carries both data and errors, and the errors win, joined by a comma. A null
  // "data" counts as no data, but a null "users" inside it, or a reply with only null "errors",
  // counts as undecodable.
  const Case cases[] = {
      {{{"status", 200}, {"body", {{"data", {{"users", json::array()}}}, {"errors", {{{"message", "a"}}, {{"message", "b"}}}}}}},
       "a, b"},
      {{{"status", 200}, {"body", {{"data", nullptr}}}}, "User catalog response contained no data"},
      {{{"status", 200}, {"body", {{"data", {{"users", nullptr}}}}}},
       "User catalog response was invalid: error decoding response body"},
      {{{"status", 200}, {"body", {{"errors", nullptr}}}},
       "User catalog response was invalid: error decoding response body"},
      {{{"status", 401}, {"body", {{"message", "bad token"}}}},
       "User catalog failed (HTTP 401 Unauthorized): bad token"},
  };
  for (const Case& c : cases) {
    double_->reset();
    json rule = c.rule;
    rule["operation"] = "AccessibleUsers";
    double_->inject(rule);
    auto events = catalogue();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(as<UsersEvent::UsersFailed>(events[1]).message, c.text) << rule.dump();
  }
}

// " VM1 " replaces vm1 as a whole row, taking the later spelling and memory, and the blank id is
// dropped. The entry tagged fav leads although it has no date.
TEST_F(UsersBackend, ResourcesAreDedupedSortedAndLabelled) {
  set_catalog({{"resources",
                {{"ada",
                  {{"computers",
                    json::array({{{"id", "vm1"}, {"updated", "2026-01-01T00:00:00Z"}, {"cpu", 2}},
                                 {{"id", " VM1 "}, {"updated", "2026-01-03T00:00:00Z"}, {"memory", "4Gi"}},
                                 {{"id", "  "}},
                                 {{"id", "fav"}, {"tags", {{{"name", "fav"}}}}}})}}}}}});
  auto events = resources("ada", Kind::Computer);
  ASSERT_EQ(events.size(), 2u);
  const auto& loaded = as<UsersEvent::ResourcesLoaded>(events[1]);
  EXPECT_EQ(loaded.author, "ada");
  ASSERT_EQ(loaded.resources.size(), 2u);
  EXPECT_EQ(loaded.resources[0].id, "fav");
  EXPECT_EQ(loaded.resources[1].id, "VM1");
  EXPECT_EQ(loaded.resources[1].memory, "4Gi");

  double_->inject({{"operation", "UserResources"}, {"status", 503}, {"body", {{"message", "down"}}}, {"times", 1}});
  events = resources("ada", Kind::Computer);
  EXPECT_EQ(as<UsersEvent::ResourcesFailed>(events.at(1)).message,
            "MACHINES catalog failed (HTTP 503 Service Unavailable): down");
  double_->inject({{"operation", "UserResources"}, {"status", 200}, {"body", {{"data", nullptr}}}});
  events = resources("ada", Kind::Job);
  EXPECT_EQ(as<UsersEvent::ResourcesFailed>(events.at(1)).message, "JOBS response contained no data");
}

using TestClock = kavro::testing::HandClock;

// Waits a bounded time, so a missing event fails the test and does not hang it. The outer check
// catches the timeout, the inner one a closed channel.
runtime::Task<std::string> next_name(EventReceiver& events) {
  auto got = co_await runtime::timeout(std::chrono::seconds(20), runtime::receive(events));
  if (!got || !*got) throw std::runtime_error("no event came");
  // Indexed by the variant's index, so the names must stay in the order of the alternatives of
  // UsersEvent::value; adding or moving one there means changing this table.
  static constexpr const char* kNames[] = {"UsersLoaded",     "ResourcesLoading", "ResourcesLoaded",
                                           "ResourcesFailed", "UsersLoading",     "UsersFailed"};
  co_return kNames[(**got).value.index()];
}

TEST_F(UsersBackend, TheCatalogueReloadsEverySixtySecondsWithMissedTicksSkipped) {
  set_catalog({{"generated", 3}});
  TestClock clock;
  kavro::testing::run_task([&]() -> runtime::Task<void> {
    auto [request_tx, request_rx] = runtime::unbounded_channel<UsersRequest>();
    auto [event_tx, event_rx] = runtime::unbounded_channel<UsersEvent>();
    kavro::services::client::Connection settings{double_->url, double_->token, {}};
    auto task = runtime::spawn(run(settings, std::move(request_rx), std::move(event_tx), runtime::WakeHandle(),
                                   clock.task_clock()));
    EXPECT_EQ(co_await next_name(event_rx), "UsersLoading");
    EXPECT_EQ(co_await next_name(event_rx), "UsersLoaded");
    // 59 s later nothing is due: a request is served next.
    clock.advance(std::chrono::seconds(59));
    request_tx.send(UsersRequest{UsersRequest::LoadResources{"ada", Kind::Plot}});
    // Had a reload been due at 59 s, UsersLoading could have come first. Reading events strictly
    // in order is what proves that nothing else happened.
    EXPECT_EQ(co_await next_name(event_rx), "ResourcesLoading");
    EXPECT_EQ(co_await next_name(event_rx), "ResourcesLoaded");
    clock.advance(std::chrono::seconds(1));
    EXPECT_EQ(co_await next_name(event_rx), "UsersLoading");
    EXPECT_EQ(co_await next_name(event_rx), "UsersLoaded");
    // Two and a half periods at once: one load, then the next on the grid (180 s).
    clock.advance(std::chrono::seconds(150));
    EXPECT_EQ(co_await next_name(event_rx), "UsersLoading");
    EXPECT_EQ(co_await next_name(event_rx), "UsersLoaded");
    clock.advance(std::chrono::seconds(29));
    request_tx.send(UsersRequest{UsersRequest::LoadResources{"ada", Kind::Plot}});
    // The clock stands at 60 + 150 + 29 = 239 s, just short of the tick at 240 s. Had both ticks
    // passed in the jump, 120 s and 180 s, been made up, a second UsersLoading would appear here
    // and the count below would be four.
    EXPECT_EQ(co_await next_name(event_rx), "ResourcesLoading");
    EXPECT_EQ(co_await next_name(event_rx), "ResourcesLoaded");
    EXPECT_EQ(requests("AccessibleUsers"), 3u);
    // request_tx is still open, so it is this request that ends the task and lets the join return.
    request_tx.send(UsersRequest{UsersRequest::Shutdown{}});
    (void)co_await runtime::join(task);
    // The task has let go of its event sender.
    auto after = event_rx.try_receive();
    EXPECT_FALSE(after.has_value());
  }());
}

// A line break cannot stand in an HTTP header value, so the token makes building the client fail.
// The failure is the first event, with no UsersLoading before it.
TEST_F(UsersBackend, AClientThatCannotBeBuiltEndsTheTaskAfterOneFailure) {
  kavro::testing::run_task([&]() -> runtime::Task<void> {
    auto [request_tx, request_rx] = runtime::unbounded_channel<UsersRequest>();
    auto [event_tx, event_rx] = runtime::unbounded_channel<UsersEvent>();
    kavro::services::client::Connection settings{double_->url, "bad\ntoken", {}};
    auto task = runtime::spawn(run(settings, std::move(request_rx), std::move(event_tx), runtime::WakeHandle()));
    EXPECT_EQ(co_await next_name(event_rx), "UsersFailed");
    (void)co_await runtime::join(task);
    // The task owned the receiving end, so a refused send shows that it was released when the task
    // ended.
    EXPECT_FALSE(request_tx.send(UsersRequest{UsersRequest::LoadUsers{}}));
  }());
}

}  // namespace
}  // namespace kavro::apps::users::backend
