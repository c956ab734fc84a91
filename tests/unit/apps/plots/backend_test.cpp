/*
 * Checks how plot resources are fetched from the service, first one call at a time and then
 * through the long-running task that serves a window. The single-call tests run one coroutine to
 * its end against the service double, then look at the result and at the requests the double
 * logged. The task tests put requests on a channel, let `run` turn them into events, and compare
 * which events came and what they hold. The double is shared between the tests, so an injected
 * answer must go in before the call it is meant for, and loops over several cases reset it between
 * cases.
 */
#include "apps/plots/backend.hpp"

#include <gtest/gtest.h>

#include "services/client/backend.hpp"
#include <chrono>
#include <stdexcept>

#include "platform/runtime/async.hpp"
#include "platform/runtime/channel.hpp"
#include "platform/runtime/wake.hpp"
#include "support/double_suite.hpp"
#include "support/live_services.hpp"
#include "support/run_task.hpp"

namespace kavro::apps::plots::backend {
namespace {

using kavro::testing::run_task;
using nlohmann::json;
using services::resource_catalog::Kind;

// The owner fills both `username` and `name`, so a test built on this helper cannot tell which of
// the two a row's owner was read from. Blank or padded values go in unchanged, which the trimming
// checks need.
json entry(const std::string& owner, const std::string& id) {
  return {{"id", id}, {"name", "Name of " + id}, {"author", {{"username", owner}, {"name", owner}}}};
}

// The rows sit under `resources` because the catalogue query gives its root field that alias, so
// one body shape serves each kind.
json page(const std::vector<json>& entries) { return {{"data", {{"resources", entries}}}}; }

// One double for the file; each test starts from a clean log and no injected answers.
class VisualsBackend : public kavro::testing::DoubleSuite {
 protected:
  // `times` is how many requests the answer serves. Answers injected one after another with a
  // count of one are used up in that order, which is how the paging test hands out a first and a
  // second page.
  static void answer_catalog(const json& body, int times = 1) {
    double_->inject({{"operation", "AccessibleVisualResources"}, {"status", 200}, {"body", body}, {"times", times}});
  }
  // Bodies are picked by path and not by operation, so the count is a count of catalogue pages
  // only in tests that send no other GraphQL request.
  static std::vector<json> catalog_requests() {
    std::vector<json> out;
    for (const json& e : double_->log()) {
      if (e["normalizedPath"] == "/gql") out.push_back(json::parse(e["body"].get<std::string>()));
    }
    return out;
  }
  static std::expected<std::vector<VisualRow>, std::string> load(Kind kind = Kind::Plot) {
    return run_task(fetch_catalog(kind, client(), root()));
  }
};

TEST_F(VisualsBackend, CatalogFromTheDoubleAsksOnePageWithTheKindsFields) {
  auto rows = load(Kind::Plot);
  ASSERT_TRUE(rows) << rows.error();
  EXPECT_FALSE(rows->empty());
  auto requests = catalog_requests();
  // A single request shows that a page below the limit of 200 ends the paging, with no extra call
  // to find an empty page.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].begin().key(), "query");  // "query" first, then "variables"
  // Comparing the dumped text also pins the types: both values are JSON numbers, and no further
  // variable is sent.
  EXPECT_EQ(requests[0]["variables"].dump(), R"({"limit":200,"offset":0})");
  const std::string query = requests[0]["query"];
  EXPECT_NE(query.find("query AccessibleVisualResources($limit: Int, $offset: Int)"), std::string::npos);
  EXPECT_NE(query.find("resources: plots(limit: $limit, offset: $offset)"), std::string::npos);
  EXPECT_NE(query.find("title caption"), std::string::npos);
  // The query text can be built without sending anything, so two more kinds are checked here
  // directly: the extra fields depend on the kind, and `subject` belongs to mails but not to
  // grids.
  EXPECT_NE(catalog_query(Kind::Mail).find("subject"), std::string::npos);
  EXPECT_EQ(catalog_query(Kind::Grid).find("subject"), std::string::npos);
}

TEST_F(VisualsBackend, CatalogPagesUntilAShortPageAndDropsDuplicates) {
  std::vector<json> first;
  // Exactly as many rows as the limit asks for. With 199 the page would count as short and the
  // second answer would never be requested.
  for (int i = 0; i < 200; ++i) first.push_back(entry("alice", "p" + std::to_string(i)));
  answer_catalog(page(first));
  // The second page repeats one row in other letter cases and brings one blank owner.
  answer_catalog(page({entry("ALICE", "P0"), entry("  bob  ", "b1"), entry("   ", "x"), entry("carol", " ")}));
  auto rows = load();
  ASSERT_TRUE(rows) << rows.error();
  // 200 rows from the first page plus one from the second. ALICE/P0 equals alice/p0 once case is
  // ignored, the row with a blank owner and the one with a blank id are dropped, and only bob's b1
  // is new.
  ASSERT_EQ(rows->size(), 201u);
  EXPECT_EQ(rows->back().owner, "bob");  // stored trimmed
  auto requests = catalog_requests();
  ASSERT_EQ(requests.size(), 2u);
  // The first page has no duplicates, so 200 is both the number of rows received and the number
  // kept; this check does not tell the two ways of counting apart.
  EXPECT_EQ(requests[1]["variables"]["offset"], 200);
}

TEST_F(VisualsBackend, CatalogStopsAtAFullPageThatAddsNothing) {
  std::vector<json> full;
  for (int i = 0; i < 200; ++i) full.push_back(entry("alice", "p" + std::to_string(i)));
  // One answer more than the loader should use. A loader that went on would get a third full page,
  // and the request count below would show it, while the row count would stay at 200 either way.
  answer_catalog(page(full), 3);
  auto rows = load();
  ASSERT_TRUE(rows) << rows.error();
  EXPECT_EQ(rows->size(), 200u);
  EXPECT_EQ(catalog_requests().size(), 2u);
}

TEST_F(VisualsBackend, CatalogFailures) {
  struct Case {
    const char* name;
    // Holds only what is special to the case; the loop adds the operation, and a status where none
    // is given.
    json rule;
    std::string error;  // a prefix for the parser's own words
    Kind kind = Kind::Plot;
  };
  // nlohmann reads a brace list as an object when each element is a pair that starts with a
  // string, and as an array otherwise. That is why each message in `errors` has its own extra
  // braces: without them the list would become one object.
  const Case cases[] = {
      {"GraphQL errors beside data",
       {{"body", {{"errors", {{{"message", "a"}}, {{"message", "b"}}}}, {"data", {{"resources", json::array()}}}}}},
       "a, b"},
      {"no data", {{"body", {{"errors", json::array()}}}}, "Grid catalog response contained no data", Kind::Grid},
      {"refused", {{"status", 500}}, "Plot catalog failed (HTTP 500 Internal Server Error): injected failure"},
      {"not an envelope", {{"malformed", true}}, "Mail catalog response was invalid: ", Kind::Mail},
  };
  for (const Case& c : cases) {
    // An answer left over from the case before could otherwise be served to this one.
    double_->reset();
    json rule = c.rule;
    rule["operation"] = "AccessibleVisualResources";
    // With status 200 the failure has to come from reading the body. The refused case brings its
    // own 500 and keeps it.
    if (!rule.contains("status")) rule["status"] = 200;
    double_->inject(rule);
    auto rows = load(c.kind);
    ASSERT_FALSE(rows) << c.name;
    // Only as many characters as the expected text has are compared, so the parser's words after
    // "invalid: " may vary. An error shorter than expected still fails, since `substr` then
    // returns all of it.
    EXPECT_EQ(rows.error().substr(0, c.error.size()), c.error) << c.name << ": " << rows.error();
  }
  // Empty errors are ignored, and data without resources is an empty catalogue.
  double_->reset();
  answer_catalog({{"errors", json::array()}, {"data", json::object()}});
  auto empty = load();
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_TRUE(empty->empty());
  // A root the endpoint cannot come from.
  auto bad = run_task(fetch_catalog(Kind::Plot, client(), "not a url"));
  ASSERT_FALSE(bad);
  // The catalogue's message leaves out the root, while the one from `resource_url` quotes it in
  // backticks. Code or tests that match on the text must keep the two apart.
  EXPECT_EQ(bad.error(), "Invalid API root: relative URL without a base");
}

TEST_F(VisualsBackend, AnsiRenderingQueryAndFailures) {
  // A size of 0 by 0 is raised to 1 by 1 before it is sent, and the last argument, when true, adds
  // `h=f` to the query.
  auto preview = run_task(fetch_ansi(Kind::Plot, client(), root(), "demo", "sales-q1", 0, 0, true));
  ASSERT_TRUE(preview) << preview.error();
  EXPECT_NE(preview->find("1x1 preview"), std::string::npos);
  // `back()` is the latest request logged, so it must be read before the next fetch adds another.
  EXPECT_EQ(double_->log().back()["rawQuery"], "cols=1&rows=1&h=f");
  auto full = run_task(fetch_ansi(Kind::Plot, client(), root(), "demo", "sales-q1", 80, 20, false));
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(double_->log().back()["rawQuery"], "cols=80&rows=20");
  EXPECT_EQ(double_->log().back()["path"], "/v1/users/demo/vis/plots/sales-q1/files/plot.ansi");
  auto missing = run_task(fetch_ansi(Kind::Plot, client(), root(), "demo", "nope", 80, 20, false));
  ASSERT_FALSE(missing);
  // The message is put together from the kind, the owner and id, the HTTP status with its reason,
  // and the text the service sent.
  EXPECT_EQ(missing.error(), "Could not load ANSI plot @demo/nope (HTTP 404 Not Found): plot demo/nope not found");
}

TEST_F(VisualsBackend, LogTextAndFailures) {
  auto log = run_task(load_log(Kind::Plot, client(), root(), "demo", "sales-q1"));
  ASSERT_TRUE(log) << log.error();
  EXPECT_EQ(*log, "log of demo/sales-q1\nrendered\n");
  // The log is read as plain text and not as JSON, and the request says so.
  EXPECT_EQ(double_->log().back()["headers"]["accept"], "text/plain");
  auto missing = run_task(load_log(Kind::Doc, client(), root(), "demo", "nope"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Could not load doc log for @demo/nope (HTTP 404 Not Found): doc demo/nope not found");
  auto refused = run_task(load_log(Kind::Plot, client(), "http://127.0.0.1:1/v1", "demo", "sales-q1"));
  ASSERT_FALSE(refused);
  // `rfind` with position 0 can match only at the start, so this is a prefix test. No response
  // arrived, so the message has no HTTP status, and what follows the colon is the transport's own
  // wording.
  EXPECT_EQ(refused.error().rfind("Could not load plot log for @demo/sales-q1: ", 0), 0u) << refused.error();
}

TEST_F(VisualsBackend, ConversationsWithTheReaderAndTheirQuery) {
  auto got = run_task(load_conversations(Kind::Plot, client(), root(), "demo", "sales-q1"));
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->viewer, "demo");
  ASSERT_EQ(got->topics.size(), 1u);
  // Topics are kept as the JSON the service returned, with comments nested inside each topic, and
  // are not turned into row types as the catalogue is.
  EXPECT_EQ(got->topics[0]["comments"][0]["message"], "Yes, through the 31st.");
  const json sent = json::parse(double_->log().back()["body"].get<std::string>());
  EXPECT_EQ(sent.begin().key(), "query");
  EXPECT_EQ(sent["variables"].dump(), R"({"author":"demo","id":"sales-q1"})");
  const std::string query = sent["query"];
  // The reader's name is asked for in the same query as the thread, so one request fills both
  // `viewer` and `topics`. The kind picks the root field, here `plots`.
  EXPECT_EQ(query.rfind("query GetTopics($id: ID!, $author: String) {\n  me { username }\n  plots(id: $id, author: $author) {", 0), 0u)
      << query;
  // Replies nested eight levels deep below the comments.
  std::size_t replies = 0;
  // Each search starts one past the last match, so the loop moves on and ends when nothing more is
  // found.
  for (auto at = query.find("replies {"); at != std::string::npos; at = query.find("replies {", at + 1)) ++replies;
  EXPECT_EQ(replies, 8u);
  // A resource without a thread has no topics; the reader is still named.
  auto none = run_task(load_conversations(Kind::Doc, client(), root(), "demo", "nothing-here"));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "Could not load conversations for @demo/nothing-here: doc was not returned");
}

TEST_F(VisualsBackend, ConversationsFailures) {
  struct Case {
    const char* name;
    json rule;
    std::string error;
  };
  // In the first case the errors win although a plot was returned too, and the third error, having
  // no message, adds nothing to "a, b". An empty `errors` array is not a failure by itself; there
  // the missing data is. Data that is a number is reported like a plot that is not there.
  const Case cases[] = {
      {"GraphQL errors beside data",
       {{"body", {{"errors", {{{"message", "a"}}, {{"message", "b"}}, {{"code", 1}}}}, {"data", {{"plots", {json::object()}}}}}}},
       "a, b"},
      {"no data", {{"body", {{"errors", json::array()}}}}, "Could not load conversations for @demo/sales-q1: response contained no data"},
      {"resource missing", {{"body", {{"data", {{"plots", json::array()}}}}}},
       "Could not load conversations for @demo/sales-q1: plot was not returned"},
      {"data not an object", {{"body", {{"data", 7}}}},
       "Could not load conversations for @demo/sales-q1: plot was not returned"},
      {"refused", {{"status", 502}}, "Could not load conversations for @demo/sales-q1 (HTTP 502"},
      {"not JSON", {{"malformed", true}}, "Could not load conversations for @demo/sales-q1: invalid response: "},
  };
  for (const Case& c : cases) {
    double_->reset();
    json rule = c.rule;
    rule["operation"] = "GetTopics";
    if (!rule.contains("status")) rule["status"] = 200;
    double_->inject(rule);
    auto got = run_task(load_conversations(Kind::Plot, client(), root(), "demo", "sales-q1"));
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().substr(0, c.error.size()), c.error) << c.name << ": " << got.error();
  }
  // A topic list the answer leaves out is no topic; a missing reader is empty.
  double_->reset();
  // The braces make `plots` an array with one object in it. That object is enough for the plot to
  // count as returned, so the missing topics become an empty list instead of an error.
  double_->inject({{"operation", "GetTopics"}, {"status", 200}, {"body", {{"data", {{"plots", {{{"vars", json::array()}}}}}}}}});
  auto bare = run_task(load_conversations(Kind::Plot, client(), root(), "demo", "sales-q1"));
  ASSERT_TRUE(bare) << bare.error();
  EXPECT_TRUE(bare->topics.empty());
  EXPECT_EQ(bare->viewer, "");
  auto bad = run_task(load_conversations(Kind::Plot, client(), "not a url", "demo", "sales-q1"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().rfind("Invalid API root", 0), 0u) << bad.error();
}

TEST(VisualResourceUrl, SegmentsEscapedAndRootsChecked) {
  // The root's trailing slash does not lead to a double slash. Owner and id are escaped as single
  // segments: the slash in "x/y" becomes %2F, since a bare one would split the id in two and
  // address another path.
  EXPECT_EQ(resource_url("http://h/v1/", Kind::Plot, "a b", "x/y", {"log"}).value(), "http://h/v1/users/a%20b/vis/plots/x%2Fy/log");
  // The percent sign is escaped as well, so "50%\" turns into "50%25%5C" and decodes back to the
  // same id.
  EXPECT_EQ(resource_url("http://h/v1", Kind::Doc, "o", "50%\\", {"files", "doc.ansi"}).value(),
            "http://h/v1/users/o/vis/docs/50%25%5C/files/doc.ansi");
  EXPECT_EQ(resource_url("nope", Kind::Plot, "o", "i", {}).error(), "Invalid API root `nope`: relative URL without a base");
  // A mailto URL is absolute and parses, but it has no hierarchical path to append segments to, so
  // it gets an error of its own.
  EXPECT_EQ(resource_url("mailto:x", Kind::Plot, "o", "i", {}).error(), "API root cannot contain visual-resource paths");
}

// The task run to its end on the test's runtime; what it sent, in order.
std::vector<PlotsEvent> run_backend(const std::string& root, const std::string& token, std::vector<PlotsRequest> requests,
                                    bool close_requests) {
  auto [request_tx, request_rx] = platform::runtime::unbounded_channel<PlotsRequest>();
  // Unbounded, because nothing reads the events until `run` has ended; with a limited channel
  // `run` could block on a full queue.
  auto [event_tx, event_rx] = platform::runtime::unbounded_channel<PlotsEvent>();
  for (PlotsRequest& r : requests) request_tx.send(std::move(r));
  // Replacing the only sender closes the channel. `run` still serves what is queued and then ends;
  // with the channel left open and no Stop among the requests, `run_task` would not return.
  if (close_requests) request_tx = {};
  platform::runtime::WakeHandle wake;
  run_task(run(Kind::Plot, kavro::services::client::Connection{root, token, {}}, std::move(request_rx),
               std::move(event_tx), wake));
  // `run` must signal the handle so that a window knows there is something to read. This shows at
  // least one signal, not one for each event.
  EXPECT_TRUE(wake.try_take());
  std::vector<PlotsEvent> out;
  while (auto e = event_rx.try_receive()) out.push_back(std::move(*e));
  return out;
}

// The events' names, in order.
constexpr const char* kEventNames[] = {"CatalogLoading", "CatalogLoaded", "CatalogFailed", "AnsiLoaded",
                                       "AnsiFailed",     "DetailLoaded",  "LogLoaded",     "LogFailed"};
// The table is indexed by the variant's index, so its order must follow the alternatives of
// `PlotsEvent`. The assertion checks only the count: after a reordering it would still hold while
// the names were wrong.
static_assert(std::size(kEventNames) == std::variant_size_v<PlotsEvent>);

std::string name_of(const PlotsEvent& event) { return kEventNames[event.index()]; }

std::vector<std::string> names(const std::vector<PlotsEvent>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.push_back(name_of(e));
  return out;
}

// The one event of type E for `id`.
template <class E>
const E& only(const std::vector<PlotsEvent>& events, const std::string& id) {
  // These point into `events`, and the returned reference does too, so callers keep the vector in
  // a named variable for as long as they use the result.
  std::vector<const E*> found;
  for (const auto& e : events) {
    if (const E* got = std::get_if<E>(&e); got && got->id == id) found.push_back(got);
  }
  // The function has to return a reference and has none to give here. gtest's fatal assertions
  // work only in functions returning void, so it throws, which gtest reports as a failure of the
  // test.
  if (found.size() != 1) throw std::runtime_error("not exactly one such event");
  return *found.front();
}

// The loads run beside each other, so their answers come in any order.
TEST_F(VisualsBackend, TaskLoadsTheCatalogThenAnswersEachLoad) {
  const auto events = run_backend(root(), double_->token,
                                  {request::LoadAnsi{"demo", "sales-q1", 0, 0},
                                   request::LoadDetail{"demo", "sales-q1", 80, 16},
                                   request::LoadLog{"demo", "sales-q1"}},
                                  true);
  // Two catalogue events and one answer for each of the three requests. A detail load fetches two
  // things but reports them in a single event.
  ASSERT_EQ(events.size(), 5u);
  EXPECT_EQ(name_of(events[0]), "CatalogLoading");
  ASSERT_EQ(name_of(events[1]), "CatalogLoaded");
  EXPECT_FALSE(std::get<event::CatalogLoaded>(events[1]).rows.empty());
  const auto& ansi = only<event::AnsiLoaded>(events, "sales-q1");
  // The preview request goes out with size 0 by 0 and comes back as 1x1, the same raise as in the
  // direct fetch. The detail below is drawn in full at the size asked for.
  EXPECT_NE(ansi.text.find("1x1 preview"), std::string::npos) << ansi.text;
  EXPECT_EQ(ansi.owner, "demo");
  const auto& detail = only<event::DetailLoaded>(events, "sales-q1");
  ASSERT_TRUE(detail.content) << detail.content.error();
  EXPECT_NE(detail.content->find("80x16 full"), std::string::npos) << *detail.content;
  ASSERT_TRUE(detail.conversations) << detail.conversations.error();
  EXPECT_EQ(detail.conversations->topics.size(), 1u);
  EXPECT_EQ(only<event::LogLoaded>(events, "sales-q1").text, "log of demo/sales-q1\nrendered\n");

  const auto failed = run_backend(root(), double_->token, {request::LoadLog{"demo", "nope"}}, true);
  const auto& log = only<event::LogFailed>(failed, "nope");
  EXPECT_NE(log.message.find("Could not load plot log for @demo/nope (HTTP 404"), std::string::npos) << log.message;
}

platform::runtime::Task<PlotsEvent> next_event(EventReceiver& events) {
  // There are two layers to the result: the outer one is empty when 20 seconds pass, the inner one
  // when the channel is closed. Both are treated as no event.
  auto got = co_await platform::runtime::timeout(std::chrono::seconds(20), platform::runtime::receive(events));
  if (!got || !*got) throw std::runtime_error("no event came");
  co_return std::move(**got);
}

// A held preview delays no reload; the next preview stops it, and so does Stop, which
// ends the task without waiting for the held transfer and serves nothing after it.
TEST_F(VisualsBackend, APreviewHoldsUpNothingAndTheNextStopsIt) {
  // Longer than next_event waits: an answer queued behind it would fail the test.
  double_->inject({{"method", "GET"}, {"regex", "/sales-q1/files/plot\\.ansi$"}, {"delayMs", 60000}});
  std::vector<std::string> seen;
  std::vector<PlotsEvent> after_stop;
  // The requests here depend on events already seen, so `run_backend`, which queues everything up
  // front, does not fit. The coroutine reaches its captures through the lambda object, so `body`
  // has to outlive the run.
  auto body = [&]() -> platform::runtime::Task<void> {
    auto [request_tx, request_rx] = platform::runtime::unbounded_channel<PlotsRequest>();
    auto [event_tx, event_rx] = platform::runtime::unbounded_channel<PlotsEvent>();
    auto task = run(Kind::Plot, kavro::services::client::Connection{root(), double_->token, {}}, std::move(request_rx),
                    std::move(event_tx), platform::runtime::WakeHandle());
    platform::runtime::JoinHandle<void> spawned = platform::runtime::spawn(std::move(task));
    // Skips the events of the first catalogue load, so that `seen` starts with what the requests
    // below cause.
    for (std::string name; name != "CatalogLoaded";) name = name_of(co_await next_event(event_rx));

    request_tx.send(request::LoadAnsi{"demo", "sales-q1", 4, 2});
    request_tx.send(request::Reload{});
    // The held preview sends nothing yet, so the next two events can only be the reload's loading
    // and loaded pair.
    for (int i = 0; i < 2; ++i) seen.push_back(name_of(co_await next_event(event_rx)));
    request_tx.send(request::LoadAnsi{"demo", "nope", 4, 2});
    PlotsEvent next = co_await next_event(event_rx);
    seen.push_back(name_of(next));
    // The id shows that the failure belongs to the new preview. The one it replaced ends without
    // any event, neither loaded nor failed.
    if (const auto* failed = std::get_if<event::AnsiFailed>(&next)) EXPECT_EQ(failed->id, "nope");
    request_tx.send(request::LoadAnsi{"demo", "sales-q1", 4, 2});
    // `request_tx` is still alive here, so it is Stop that ends the task and not a closed channel.
    // The Reload behind it is already queued and must go unserved.
    request_tx.send(request::Stop{});
    request_tx.send(request::Reload{});
    (void)co_await platform::runtime::join(spawned);
    while (auto more = event_rx.try_receive()) after_stop.push_back(std::move(*more));
  };
  run_task(body());
  EXPECT_EQ(seen, (std::vector<std::string>{"CatalogLoading", "CatalogLoaded", "AnsiFailed"}));
  EXPECT_TRUE(after_stop.empty()) << after_stop.size() << " events after Stop";
}

TEST_F(VisualsBackend, TaskEndsWhenTheWindowDropsItsSender) {
  const auto events = run_backend(root(), double_->token, {request::LoadLog{"demo", "sales-q1"}}, true);
  // What was queued before the window went is still served.
  EXPECT_EQ(names(events), (std::vector<std::string>{"CatalogLoading", "CatalogLoaded", "LogLoaded"}));
}

TEST_F(VisualsBackend, EachHalfOfTheDetailFailsOnItsOwn) {
  // Only the conversations are made to fail; the plot's content still comes from the double's
  // usual answer.
  double_->inject({{"operation", "GetTopics"}, {"status", 200}, {"body", {{"errors", {{{"message", "a"}}, {{"message", "b"}}}}}}});
  auto events = run_backend(root(), double_->token, {request::LoadDetail{"demo", "sales-q1", 80, 16}}, true);
  // Loading, loaded and one detail event. There is no separate failure event for details: each
  // half carries its own value or error.
  ASSERT_EQ(events.size(), 3u);
  const auto& half = only<event::DetailLoaded>(events, "sales-q1");
  EXPECT_TRUE(half.content) << half.content.error();
  ASSERT_FALSE(half.conversations);
  EXPECT_EQ(half.conversations.error(), "a, b");
  double_->reset();
  // The assignment destroys the first run's events, so `half` must not be used from here on.
  events = run_backend(root(), double_->token, {request::LoadDetail{"demo", "nope", 80, 16}}, true);
  ASSERT_EQ(events.size(), 3u);
  const auto& none = only<event::DetailLoaded>(events, "nope");
  ASSERT_FALSE(none.content);
  EXPECT_NE(none.content.error().find("(HTTP 404"), std::string::npos) << none.content.error();
  ASSERT_FALSE(none.conversations);
  EXPECT_EQ(none.conversations.error(), "Could not load conversations for @demo/nope: plot was not returned");
}

TEST_F(VisualsBackend, CatalogueFailureIsAnEventAndTheTaskGoesOn) {
  const auto events = run_backend("not a url", double_->token, {request::LoadAnsi{"demo", "x", 1, 1}}, true);
  // A fatal check, because the `std::get` calls below throw if an event is of another type. The
  // failed catalogue does not end the task: the queued preview is still tried and fails by itself.
  ASSERT_EQ(names(events), (std::vector<std::string>{"CatalogLoading", "CatalogFailed", "AnsiFailed"}));
  EXPECT_FALSE(std::get<event::CatalogFailed>(events[1]).message.empty());
  const std::string& failed = std::get<event::AnsiFailed>(events[2]).message;
  // The text is the one `resource_url` gives, with the root in backticks, passed on at the start
  // of the event's message.
  EXPECT_EQ(failed.rfind("Invalid API root `not a url`", 0), 0u) << failed;
}

}  // namespace
}  // namespace kavro::apps::plots::backend
