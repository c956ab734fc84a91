// The computers backend against the service double: what it asks, in which order, how
// many requests at once, and which events reach the view.
#include "apps/computers/backend.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <set>
#include <stdexcept>

#include "platform/runtime/async.hpp"
#include "platform/runtime/channel.hpp"
#include "platform/runtime/latest.hpp"
#include "services/client/backend.hpp"
#include "support/double_suite.hpp"
#include "support/live_services.hpp"
#include "support/run_task.hpp"

namespace kavro::apps::computers::backend {
namespace {

namespace rt = platform::runtime;
using kavro::testing::run_task;
using nlohmann::json;
using Event = ComputersEvent;

// Runs the computers backend against an HTTP double and checks both sides of it: the requests in
// the double's log and the events in the channel. A test first shapes the double's state or
// injects failures, then drives one backend coroutine to its end with run_task, and last reads the
// log and drains the events. Changes to the double come after reset() where a test has several
// rounds, and the log is cleared between steps whose requests are compared exactly. The
// live-update tests use a LiveManager without a connection and route made-up events into it. The
// last tests run the whole task, fed through its request channel.
class ComputersBackend : public kavro::testing::DoubleSuite {
 protected:
  // The fixture keeps a sender of its own, so the channel stays open after a backend task has
  // ended. Reading until the channel closes would therefore hang; drain stops at the first empty
  // read instead.
  void SetUp() override {
    DoubleSuite::SetUp();
    auto [tx, rx] = rt::unbounded_channel<ComputersEvent>();
    events_tx = std::move(tx);
    events_rx = std::move(rx);
  }
  // With the time-out the backend's own client has.
  static Client client() {
    auto built = services::client::build_api_client(double_->token, kTimeoutSeconds, {});
    // ASSERT_TRUE cannot be used here: on failure it returns without a value, which a function
    // returning a Client does not allow.
    EXPECT_TRUE(built.has_value());
    return std::move(*built);
  }

  // Talks to the double's own endpoints, such as its log and its live history. A null body is sent
  // as no body at all. The answer is cut behind the blank line that ends the headers, hence the 4
  // for "\r\n\r\n", and an empty answer becomes a null value because parsing it would throw.
  static json control(const std::string& method, const std::string& path, const json& body = nullptr) {
    const std::string answer = test::loopback_http(double_->port, method, path, body.is_null() ? "" : body.dump());
    const std::string text = answer.substr(answer.find("\r\n\r\n") + 4);
    return text.empty() ? json() : json::parse(text);
  }
  static json computers_state() { return state()["computers"]; }
  static void set_computers(const json& computers) { put_state("computers", computers); }
  // The fixture's computers state with some keys replaced.
  static void with_computers(const json& changes) {
    json state = computers_state();
    // The merge is shallow: a key given in `changes` replaces its whole old value. A test that
    // alters one machine has to read the full "machines" object, change it and pass all of it
    // back, or the other machines are lost.
    state.update(changes);
    set_computers(state);
  }

  // "METHOD path" of every logged request but the double's own, in order.
  static std::vector<std::string> requests(const std::string& contains = "") {
    std::vector<std::string> out;
    for (const json& e : double_->log()) {
      std::string line = e["method"].get<std::string>() + " " + e["path"].get<std::string>();
      if (line.find(contains) != std::string::npos) out.push_back(std::move(line));
    }
    return out;
  }
  // The log stores each body as a string, so it is parsed here before a test looks at the query
  // and its variables.
  static std::vector<json> catalogue_requests() {
    std::vector<json> out;
    for (const json& e : double_->log()) {
      if (e["path"] == "/gql") out.push_back(json::parse(e["body"].get<std::string>()));
    }
    return out;
  }

  // Takes only what is already queued and never waits, so call it after run_task has returned.
  std::vector<ComputersEvent> drain() {
    std::vector<ComputersEvent> out;
    while (auto got = events_rx.try_receive()) out.push_back(std::move(*got));
    return out;
  }

  EventSender events_tx;
  EventReceiver events_rx;
  rt::WakeHandle wake;
};

// Rows differ only by owner, id and the running flag. Optional fields are null, and the computer
// is permanent and stopped unless asked otherwise.
json synthetic_computer(const std::string& owner, const std::string& id, bool running = false) {
  return {{"id", id},         {"shortname", nullptr}, {"name", nullptr},       {"summary", nullptr},
          {"updated", "t"},   {"public", false},      {"computer_type", "perm"}, {"status", "online"},
          {"running", running}, {"dirty", false},     {"image_ref", nullptr},  {"cpu", nullptr},
          {"memory", nullptr}, {"disk", nullptr},     {"network", nullptr},    {"booted_at", nullptr},
          {"shared", json::array()}, {"tags", json::array()}, {"author", {{"username", owner}}}};
}

TEST_F(ComputersBackend, PagingStopsAtAShortPageOrAPageWithNothingNew) {
  // With pages of 200, 399 computers give one full page and one of 199. The short page ends the
  // paging, so a third request at offset 400 would be an error.
  with_computers({{"catalogue", json::array()}, {"generate", 399}});
  auto rows = run_task(fetch_computer_list(client(), root()));
  ASSERT_TRUE(rows) << rows.error();
  EXPECT_EQ(rows->size(), 399u);
  auto asked = catalogue_requests();
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].dump().substr(0, 8), R"({"query")");  // "query" before "variables"
  EXPECT_EQ(asked[0]["variables"].dump(), R"({"limit":200,"offset":0})");
  EXPECT_EQ(asked[1]["variables"]["offset"], 200);
  // The length pins the full form of the query: 365 characters here against 339 for the reduced
  // form in the next test. A change to the query text that alters its length has to be carried
  // into both tests.
  EXPECT_EQ(asked[0]["query"].get<std::string>().size(), 365u);

  double_->reset();
  // The double now returns the same 200 rows for any offset. Each page is full, so only the check
  // for new rows can stop the loop; without it the fetch would never end.
  with_computers({{"catalogue", json::array()}, {"generate", 200}, {"ignoreOffset", true}});
  rows = run_task(fetch_computer_list(client(), root()));
  ASSERT_TRUE(rows) << rows.error();
  EXPECT_EQ(rows->size(), 200u);
  EXPECT_EQ(catalogue_requests().size(), 2u);  // the repeated page ends it
}

TEST_F(ComputersBackend, AnUnknownBootTimeSwitchesToTheReducedQueryFromOffsetZero) {
  // The field is rejected only from offset 200 on, so the first page succeeds and the second
  // fails. That puts the switch in the middle of a fetch, when rows from the full query have
  // already been collected.
  with_computers({{"catalogue", json::array()}, {"generate", 250}, {"unknownFields", {"booted_at"}},
                  {"unknownFromOffset", 200}});
  auto rows = run_task(fetch_computer_list(client(), root()));
  ASSERT_TRUE(rows) << rows.error();
  // 250 and not 450: the 200 rows read with the full query are not counted again when the reduced
  // query starts over.
  EXPECT_EQ(rows->size(), 250u);
  for (const ComputerRow& row : *rows) {
    EXPECT_FALSE(row.booted_at);
    EXPECT_EQ(row.network, "");
  }
  std::vector<std::pair<std::size_t, int>> asked;  // query size, offset
  for (const json& r : catalogue_requests()) asked.emplace_back(r["query"].get<std::string>().size(), r["variables"]["offset"]);
  // The pairs show the restart: the full query at 0 and 200, then the reduced one from 0 again and
  // on to 200. Continuing at 200 would mix rows of two forms.
  EXPECT_EQ(asked, (std::vector<std::pair<std::size_t, int>>{{365, 0}, {365, 200}, {339, 0}, {339, 200}}));

  // On the reduced form any error fails the fetch.
  double_->reset();
  // Both fields are unknown from the first page on. The missing boot time causes the switch, the
  // missing author then fails the reduced query, and there is no third form to try, so two
  // requests are made.
  with_computers({{"unknownFields", {"booted_at", "author"}}});
  auto failed = run_task(fetch_computer_list(client(), root()));
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find("Cannot query field \"author\""), std::string::npos) << failed.error();
  EXPECT_EQ(catalogue_requests().size(), 2u);
}

TEST_F(ComputersBackend, ACatalogueLoadRetriesOnceAndNamesBothFailures) {
  // Two failures cover the first attempt and its only retry. The loading event is sent once for
  // both, so the view does not see the retry begin.
  double_->inject({{"operation", "AccessibleComputers"}, {"status", 500}, {"times", 2}});
  run_task(load_catalogue(client(), root(), nullptr, events_tx, wake));
  auto events = drain();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<Event::CatalogLoading>(events[0].value));
  const std::string one = "Computer list failed with HTTP 500 Internal Server Error";
  ASSERT_TRUE(std::holds_alternative<Event::CatalogFailed>(events[1].value));
  EXPECT_EQ(std::get<Event::CatalogFailed>(events[1].value).message,
            one + " (retry also failed; first error: " + one + ")");

  double_->reset();
  // With a single failure the retry finds the service working again.
  double_->inject({{"operation", "AccessibleComputers"}, {"status", 500}, {"times", 1}});
  run_task(load_catalogue(client(), root(), nullptr, events_tx, wake));
  events = drain();
  // More events may follow the loaded rows, because the details and access rights are fetched
  // afterwards; the lower bound only protects the index below.
  ASSERT_GE(events.size(), 2u);
  ASSERT_TRUE(std::holds_alternative<Event::CatalogLoaded>(events[1].value));  // the first failure leaves no trace
  EXPECT_EQ(std::get<Event::CatalogLoaded>(events[1].value).rows.size(), 2u);
}

TEST_F(ComputersBackend, ACatalogueLoadFollowsUpWithAccessDetailsAndMetrics) {
  control("POST", "/__live/history",
          {{"key", "lab/node1"},
           {"summary", json::array({{{"stream_id", "cs_aaaaaaaaaaaaaaaaaaaaaa"}, {"cores", 4}}})},
           {"perf", json::array({{{"stream_id", "cs_aaaaaaaaaaaaaaaaaaaaaa"}, {"bucket_end", "2026-01-02T03:00:00Z"},
                                  {"resolution_ms", 60000}, {"cpu_percent", 12}}})}});
  auto live = std::make_shared<services::live::LiveManager>();
  // The manager is set up by hand in place of a running connection: the slot is emptied, and the
  // address, token and client that the metrics need are filled in directly.
  live->start_slot_.reset();
  live->api_root = root();
  live->token = double_->token;
  live->metric_client = client();
  run_task(load_catalogue(client(), root(), live, events_tx, wake));
  auto events = drain();
  ASSERT_GE(events.size(), 2u);
  ASSERT_TRUE(std::holds_alternative<Event::CatalogLoaded>(events[1].value));
  // Follow-ups run side by side and may finish in any order, so details are collected by key and
  // not compared as a sequence.
  std::map<std::string, Event::DetailLoaded> details;
  std::vector<OwnerAccess> owners;
  std::vector<std::string> metric_order;
  for (auto& e : events) {
    if (auto* d = std::get_if<Event::DetailLoaded>(&e.value)) details[d->key] = *d;
    if (auto* a = std::get_if<Event::AccessLoaded>(&e.value)) owners = a->owners;
    if (auto* s = std::get_if<Event::MetricSamples>(&e.value)) {
      ASSERT_EQ(s->samples.size(), 1u);
      EXPECT_EQ(s->samples[0].key, "lab/node1");
      metric_order.push_back("samples");
    }
    if (auto* s = std::get_if<Event::MetricSummary>(&e.value)) {
      EXPECT_EQ(s->key, "lab/node1");
      // The summary event carries no samples. They travel in an event of their own that comes
      // first, as the order noted here is checked to show.
      EXPECT_TRUE(s->summary.samples.empty());
      metric_order.push_back("summary");
    }
  }
  EXPECT_EQ(metric_order, (std::vector<std::string>{"samples", "summary"}));
  ASSERT_EQ(owners.size(), 2u);
  // Flattened to one map so that the order of the owners does not matter. The keys have the same
  // "owner/name" form as those of the detail events.
  std::map<std::string, std::string> rights;
  for (const auto& o : owners) {
    for (const auto& c : o.computers) rights[c.key] = c.rights;
  }
  EXPECT_EQ(rights, (std::map<std::string, std::string>{{"lab/node1", "rwd"}, {"ann/scratch", "rwdx"}}));
  ASSERT_EQ(details.size(), 2u);
  // Running, no boot time in the catalogue: the info file's uptime line (its boot line
  // does not read); permanent: one mount; " Egress " is on.
  EXPECT_EQ(details["lab/node1"].uptime, 86400u + 2 * 3600 + 3 * 60 + 4);
  EXPECT_EQ(details["lab/node1"].space_count, 1u);
  EXPECT_EQ(details["lab/node1"].network, NetworkState::On);
  // Stopped and ephemeral: nothing read but the network.
  EXPECT_EQ(details["ann/scratch"].uptime, std::nullopt);
  EXPECT_EQ(details["ann/scratch"].space_count, 0u);
  EXPECT_EQ(details["ann/scratch"].network, NetworkState::Off);
  EXPECT_TRUE(requests("scratch/info").empty());
  EXPECT_TRUE(requests("scratch/config/spaces").empty());
}

TEST_F(ComputersBackend, FollowUpsKeepEightOwnersAndEightComputersInFlight) {
  json catalogue = json::array();
  json listings = json::object();
  json accounts = json::array();
  json machines = json::object();
  // Twelve owners with one computer each exceed the limit of eight for both kinds of follow-up, so
  // the limits have to take effect.
  for (int i = 0; i < 12; ++i) {
    const std::string owner = "o" + std::to_string(i);
    catalogue.push_back(synthetic_computer(owner, "c"));
    listings[owner] = json::array({{{"name", "c"}, {"permissions", {"read"}}}});
    accounts.push_back(owner);
    machines[owner + "/c"] = {{"files", {{"config/spaces", ""}, {"config/network", "on"}}}, {"tags", json::array()}};
  }
  // One owner's listing is refused: the others still arrive, in one event.
  listings.erase("o3");
  with_computers({{"catalogue", catalogue}, {"listings", listings}, {"accounts", accounts}, {"machines", machines},
                  {"gate", {{"listing", 8}, {"detail", 8}}}, {"delayMs", 20}});
  run_task(load_catalogue(client(), root(), nullptr, events_tx, wake));
  std::size_t details = 0;
  std::size_t access_events = 0;
  for (auto& e : drain()) {
    if (std::holds_alternative<Event::DetailLoaded>(e.value)) ++details;
    if (auto* a = std::get_if<Event::AccessLoaded>(&e.value)) {
      ++access_events;
      // Eleven of the twelve owners are left after the refusal. The details still number twelve,
      // because reading a computer does not depend on its owner's listing.
      EXPECT_EQ(a->owners.size(), 11u);
    }
  }
  EXPECT_EQ(details, 12u);
  EXPECT_EQ(access_events, 1u);
  const json flight = computers_state()["flight"];
  // Exactly 8 proves two things: the limit is never passed, and the requests really overlap. A
  // backend that asked one at a time would show 1.
  EXPECT_EQ(flight["listing"]["max"], 8);
  EXPECT_EQ(flight["detail"]["max"], 8);
}

// A full configuration for the create tests. The empty idle value is deliberate data, since its
// file is written all the same, and the final false of the mount makes it read-only, seen as ",ro"
// in the stored line.
MachineConfig new_config(ComputerType kind) {
  MachineConfig c;
  c.owner = "lab";
  c.name = "fresh";
  c.image = "lab/base:latest";
  c.cpu = "2";
  c.memory = "4g";
  c.disk = "10g";
  c.network = "on";
  c.idle = "";
  c.ttl = "2h";
  c.mounts = {{"lab", "datasets", "data", false}};
  c.tags = {"wip", "+mine"};
  c.kind = kind;
  return c;
}

TEST_F(ComputersBackend, CreateWritesFilesThenTagsThenStarts) {
  auto created = run_task(create_computer(client(), root(), new_config(ComputerType::Ephemeral)));
  ASSERT_TRUE(created) << created.error();
  EXPECT_EQ(*created, "lab/fresh");
  const std::string base = "/v1/users/lab/code/computers/fresh";
  // The order matters. The PUT makes the computer, the files configure it, the tags follow, and
  // the status post that starts it comes last, so it never starts with part of its configuration.
  EXPECT_EQ(requests("/fresh"),
            (std::vector<std::string>{"PUT " + base, "POST " + base + "/config/image", "POST " + base + "/config/cpu",
                                      "POST " + base + "/config/memory", "POST " + base + "/config/disk",
                                      "POST " + base + "/config/network", "POST " + base + "/config/idle",
                                      "POST " + base + "/config/ttl", "POST " + base + "/config/spaces",
                                      "POST " + base + "/config/type", "PUT " + base + "/tags/wip",
                                      "PUT " + base + "/tags/+mine", "POST " + base + "/status"}));
  const json machine = computers_state()["machines"]["lab/fresh"];
  EXPECT_EQ(machine["files"]["config/spaces"], "data => /u/lab/s/datasets,ro");
  EXPECT_EQ(machine["files"]["config/type"], "ephemeral");
  const json put = double_->log()[0];
  // "If-None-Match: *" asks the service to create only if nothing is there yet. Without it, a PUT
  // for a name in use could overwrite an existing computer.
  EXPECT_EQ(put["headers"]["if-none-match"], "*");
  EXPECT_EQ(double_->log()[1]["headers"]["content-type"], "text/plain; charset=utf-8");
}

TEST_F(ComputersBackend, ACreateThatFailsAfterItsPutIsRolledBack) {
  // Memory is the third file written, after image and cpu, so the failure leaves a half-configured
  // computer that has to be removed.
  double_->inject({{"method", "POST"}, {"path", "/v1/users/lab/code/computers/fresh/config/memory"}, {"status", 500}});
  auto created = run_task(create_computer(client(), root(), new_config(ComputerType::Permanent)));
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error(),
            "Could not configure @lab/fresh at config/memory (HTTP 500 Internal Server Error): injected failure; the "
            "partial computer was removed");
  auto asked = requests("/fresh");
  // The DELETE must be the last request: after a failure no further files, no tags and no start
  // may be sent.
  EXPECT_EQ(asked.back(), "DELETE /v1/users/lab/code/computers/fresh");
  EXPECT_FALSE(computers_state()["machines"].contains("lab/fresh"));

  // A computer of that name exists already: refused at the PUT, nothing deleted.
  double_->reset();
  MachineConfig taken = new_config(ComputerType::Permanent);
  taken.name = "node1";
  created = run_task(create_computer(client(), root(), taken));
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error(), "Could not create @lab/node1 (HTTP 409 Conflict): Computer lab/node1 already exists");
  // The roll-back applies only after this call's own PUT has succeeded. A DELETE after the 409
  // would remove a computer that somebody else had made.
  EXPECT_EQ(requests("/node1"), std::vector<std::string>{"PUT /v1/users/lab/code/computers/node1"});
}

TEST_F(ComputersBackend, SavePlansAndCounts) {
  auto loaded = run_task(load_config(client(), root(), "lab", "node1"));
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(loaded->kind, ComputerType::Permanent);
  EXPECT_EQ(loaded->network, "egress");
  EXPECT_EQ(loaded->ttl, std::nullopt);  // "off"
  EXPECT_EQ(loaded->tags, (std::vector<std::string>{"gpu", "wip"}));
  ASSERT_EQ(loaded->mounts.size(), 1u);

  // Dropping the ttl is one DELETE and nothing else.
  ConfigEdit edit{*loaded, *loaded};
  edit.loaded.ttl = "2h";
  // The load above has left its requests in the log; clearing it lets the whole log be compared
  // with what the save sends.
  control("DELETE", "/__double/log");
  auto saved = run_task(save_config(client(), root(), edit, false));
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(*saved, "lab/node1");
  EXPECT_EQ(requests(), std::vector<std::string>{"DELETE /v1/users/lab/code/computers/node1/config/ttl"});

  // No change at all sends nothing.
  control("DELETE", "/__double/log");
  EXPECT_TRUE(run_task(save_config(client(), root(), ConfigEdit{*loaded, *loaded}, false)));
  EXPECT_TRUE(requests().empty());

  // The second write fails: one change was made; tag removals go before additions; the
  // reboot comes last.
  const std::string base = "/v1/users/lab/code/computers/node1";
  // The cpu write goes through and the memory write fails, which gives the one change counted in
  // the message. The rule works once, so the second save below succeeds.
  double_->inject({{"method", "POST"}, {"path", base + "/config/memory"}, {"status", 500}, {"times", 1}});
  edit = ConfigEdit{*loaded, *loaded};
  edit.edited.cpu = "8";
  edit.edited.memory = "16g";
  edit.edited.tags = {"a", "gpu"};
  control("DELETE", "/__double/log");
  saved = run_task(save_config(client(), root(), edit, true));
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(),
            "Could not update @lab/node1 at config/memory (HTTP 500 Internal Server Error): injected failure; 1 "
            "earlier change was already applied");
  control("DELETE", "/__double/log");
  // The same edit is sent again in full, cpu included, because the plan compares the two sides of
  // the edit and not what the service already holds. "gpu" is on both sides and causes no request.
  saved = run_task(save_config(client(), root(), edit, true));
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(requests(), (std::vector<std::string>{"POST " + base + "/config/cpu", "POST " + base + "/config/memory",
                                                  "DELETE " + base + "/tags/wip", "PUT " + base + "/tags/a",
                                                  "POST " + base + "/status"}));
  // The first status post on record belongs to the second save, so the failed one did not reboot a
  // computer that was only partly updated.
  EXPECT_EQ(computers_state()["statusPosts"][0]["word"], "reboot");

  // An ephemeral computer is never rebooted: refused before any request.
  auto scratch = run_task(load_config(client(), root(), "ann", "scratch"));
  ASSERT_TRUE(scratch) << scratch.error();
  EXPECT_EQ(scratch->ttl, "2h");
  control("DELETE", "/__double/log");
  // Both sides of the edit are equal, so the refusal comes from the reboot flag alone; a save
  // without changes and without a reboot succeeds, as shown above.
  saved = run_task(save_config(client(), root(), ConfigEdit{*scratch, *scratch}, true));
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "Ephemeral computers cannot be rebooted; create a new computer");
  EXPECT_TRUE(requests().empty());
}

TEST_F(ComputersBackend, ConfigLoadFailsOnAnyFileAndOnAnUnknownType) {
  // A missing file is not replaced by a default. Loading it as empty would let a later save
  // compare against a value the computer never had.
  double_->inject({{"method", "GET"}, {"path", "/v1/users/lab/code/computers/node1/config/idle"}, {"status", 404}});
  auto loaded = run_task(load_config(client(), root(), "lab", "node1"));
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error(), "Could not load @lab/node1 at config/idle (HTTP 404 Not Found): injected failure");

  double_->reset();
  json machines = computers_state()["machines"];
  machines["lab/node1"]["files"]["config/type"] = "Perma\n";
  with_computers({{"machines", machines}});
  loaded = run_task(load_config(client(), root(), "lab", "node1"));
  ASSERT_FALSE(loaded);
  // The type is quoted in the message exactly as it was read, line break included.
  EXPECT_EQ(loaded.error(), "Could not edit @lab/node1: Dravik returned unsupported computer type `Perma\n`");
}

TEST_F(ComputersBackend, ALifecycleBatchKeepsEightInFlightAndCounts409AsDone) {
  json machines = json::object();
  std::vector<LifecycleTarget> targets;
  for (int i = 0; i < 10; ++i) {
    const std::string name = "m" + std::to_string(i);
    machines["lab/" + name] = {{"files", json::object()}, {"tags", json::array()}};
    // The key is given by the caller and is independent of owner and name. Results carry it back,
    // so they can be matched however the batch finishes.
    targets.push_back({"key-" + std::to_string(i), "lab", name});
  }
  // This computer is unknown to the double. Its failure has to arrive as a result of its own and
  // must not stop the other ten.
  targets.push_back({"ghost-key", "lab", "ghost"});
  with_computers({{"machines", machines}, {"conflict", {"lab/m4"}}, {"gate", {{"status", 8}}}, {"delayMs", 20}});
  run_task(run_lifecycle_batch(client(), root(), targets, "reboot", events_tx, wake));
  // Eleven targets with eight in flight finish in no fixed order, hence a map by key.
  std::map<std::string, std::expected<void, std::string>> results;
  for (auto& e : drain()) {
    auto* r = std::get_if<Event::TargetResult>(&e.value);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->action, "reboot");
    results.emplace(r->key, r->outcome);
  }
  ASSERT_EQ(results.size(), 11u);
  EXPECT_TRUE(results["key-4"].has_value());  // 409: in that state already
  ASSERT_FALSE(results["ghost-key"].has_value());
  EXPECT_EQ(results["ghost-key"].error(),
            "Could not set @lab/ghost reboot (HTTP 404 Not Found): Computer lab/ghost not found");
  const json state = computers_state();
  EXPECT_EQ(state["flight"]["status"]["max"], 8);
  // Refused and conflicting posts count too: each target is asked once and none is tried again.
  EXPECT_EQ(state["statusPosts"].size(), 11u);

  // Nothing to do: no request, no event.
  control("DELETE", "/__double/log");
  run_task(run_lifecycle_batch(client(), root(), {}, "online", events_tx, wake));
  EXPECT_TRUE(drain().empty());
  EXPECT_TRUE(requests().empty());
}

TEST_F(ComputersBackend, TagsDeleteAndLog) {
  auto tags = run_task(load_tag_catalog(client(), root()));
  ASSERT_TRUE(tags) << tags.error();
  // bulk.json's catalogue names "Team", "=public-data" and a blank.
  EXPECT_EQ(*tags, (std::vector<std::string>{"fav", "like", "follow", "ignore", "wip", "archived", "Team", "=public-data"}));
  // An object where a list is expected fails the load although the status is 200; it is not taken
  // for an empty catalogue.
  double_->inject({{"method", "GET"}, {"path", "/v1/tags"}, {"status", 200}, {"body", {{"name", "x"}}}});
  tags = run_task(load_tag_catalog(client(), root()));
  ASSERT_FALSE(tags);
  EXPECT_EQ(tags.error(), "Invalid tag catalog response: error decoding response body");

  auto tagged = run_task(update_tag(client(), root(), "lab", "node1", "a/b", true));
  ASSERT_TRUE(tagged) << tagged.error();
  // The "/" inside the tag is encoded, since it would otherwise split the tag into two segments of
  // the path.
  EXPECT_EQ(requests("tags/").back(), "PUT /v1/users/lab/code/computers/node1/tags/a%2Fb");

  auto deleted = run_task(delete_computer(client(), root(), "lab", "ghost"));
  ASSERT_FALSE(deleted);
  // Unlike the other failures, this message has only the status number, without its reason phrase
  // and without the service's text.
  EXPECT_EQ(deleted.error(), "Could not delete @lab/ghost (HTTP 404)");

  auto log = run_task(fetch_text(client(), root(), "lab", "node1", "log"));
  ASSERT_TRUE(log) << log.error();
  EXPECT_EQ(*log, "started\n");
}

TEST_F(ComputersBackend, CreateOptionsFromTheDouble) {
  auto options = run_task(load_create_options(client(), root()));
  ASSERT_TRUE(options) << options.error();
  std::vector<std::string> references;
  for (const auto& i : options->images) references.push_back(i.reference);
  // The references are compared as a list, so their order is part of what is checked.
  EXPECT_EQ(references, (std::vector<std::string>{"lab/base:latest", "ann/tools", "lab/base:gpu"}));
  ASSERT_EQ(options->spaces.size(), 2u);
  EXPECT_EQ(options->spaces[0].name, "notes");  // ann's, blank name
  EXPECT_EQ(catalogue_requests().size(), 1u);
  EXPECT_EQ(catalogue_requests()[0]["query"].get<std::string>().size(), 268u);

  // A full page of images goes on at offset 200; GraphQL errors fail even beside data.
  json images = json::array();
  // Exactly 200 images fill the first page, and a full page cannot show that it is the last. A
  // second request at offset 200 is needed, finds nothing and ends the paging.
  for (int i = 0; i < 200; ++i) {
    images.push_back({{"id", "i" + std::to_string(i)}, {"repo", ""}, {"status", "ready"}, {"labels", json::array()},
                      {"author", {{"username", "lab"}}}});
  }
  double_->reset();
  with_computers({{"images", images}});
  options = run_task(load_create_options(client(), root()));
  ASSERT_TRUE(options) << options.error();
  EXPECT_EQ(options->images.size(), 200u);
  ASSERT_EQ(catalogue_requests().size(), 2u);
  EXPECT_EQ(catalogue_requests()[1]["variables"]["offset"], 200);
  // GraphQL may answer 200 with both errors and data. The data here is usable by itself, so the
  // test fails if the errors are looked at only when data is missing.
  double_->inject({{"operation", "ComputerCreateOptions"}, {"status", 200},
                   {"body", {{"errors", {{{"message", "nope"}}}}, {"data", {{"images", json::array()}}}}}});
  options = run_task(load_create_options(client(), root()));
  ASSERT_FALSE(options);
  EXPECT_EQ(options.error(), "nope");
}

// ---- The live-update loop, on a manager whose connection the test plays --------------

services::live::SharedLiveEvent live_event(nlohmann::ordered_json payload, std::string name = "event") {
  return std::make_shared<const services::live::LiveEvent>(services::live::LiveEvent{std::move(name), std::move(payload)});
}

// Builds a payload that matches the computers subscription, so a test varies only the kind of
// change and the path of the target.
nlohmann::ordered_json change(const std::string& type, const std::string& target) {
  return {{"subscription", std::string(kLivePattern)}, {"event_class", "computer"}, {"event_type", type},
          {"target_fqnp", target}};
}

TEST(ComputersLiveUpdates, StatusTriggersAndMetricsInOrder) {
  auto manager = std::make_shared<services::live::LiveManager>();
  manager->start_slot_.reset();
  auto [events_tx, events_rx] = rt::unbounded_channel<ComputersEvent>();
  auto [trigger_tx, trigger_rx] = rt::unbounded_channel<RefreshTrigger>();
  auto [stop_writer, stop_reader] = rt::latest_cell(false);
  rt::WakeHandle wake;

  // The lambda is a named variable because its coroutine reaches the captures through the lambda
  // object. It has to live until run_task returns; the same holds for the helper lambdas inside.
  auto body = [&]() -> rt::Task<void> {
    auto loop = run_live_updates(manager, std::move(events_tx), wake, std::move(stop_reader), std::move(trigger_tx));
    auto handle = rt::spawn(std::move(loop));
    // Gives no value both on a time-out and on a closed channel, so a silent loop fails a check
    // instead of hanging the test.
    auto next_event = [&]() -> rt::Task<std::optional<ComputersEvent>> {
      auto got = co_await rt::timeout(std::chrono::seconds(10), rt::receive(events_rx));
      if (!got) co_return std::nullopt;
      co_return std::move(*got);
    };
    // Connecting, then the subscription's current state although it never changed.
    for (int i = 0; i < 2; ++i) {
      auto e = co_await next_event();
      EXPECT_TRUE(e && std::holds_alternative<Event::LiveStatus>(e->value));
      if (e) {
        EXPECT_EQ(std::get<Event::LiveStatus>(e->value).state, LiveState::Connecting);
      }
    }
    // Only the five change kinds with a computer's path ask for a reload.
    for (const auto& payload : {change("created", "u/lab/c/node1/"), change("updated", "/u/lab/c/node1"),
                                change("deleted", "/u/lab/c"), change("status_change", "/u/lab/x/node1"),
                                change("shared", "/users/lab/c/node1")}) {
      services::live::route_live_event(*manager, live_event(payload));
    }
    nlohmann::ordered_json not_a_string = change("config_update", "/u/a/c/b");
    // A number in place of the kind must be passed over, without an exception that would end the
    // loop.
    not_a_string["event_type"] = 5;
    services::live::route_live_event(*manager, live_event(not_a_string));
    services::live::route_live_event(*manager, live_event(change("config_update", "/u/a/c/b"), "other"));
    services::live::route_live_event(*manager, live_event(change("config_update", "//u/a/c/b//")));
    int triggers = 0;
    while (triggers < 2) {
      auto got = co_await rt::timeout(std::chrono::seconds(10), rt::receive(trigger_rx));
      if (!got || !*got) break;
      ++triggers;
    }
    EXPECT_EQ(triggers, 2);
    // The last event routed was a valid one. Once its trigger is here, the loop has dealt with
    // those before it, so an empty channel means they were ignored and not merely late.
    EXPECT_FALSE(trigger_rx.try_receive().has_value());

    // A change list: summaries first, then one list of every new sample.
    auto sample = [](std::uint64_t n) {
      services::live::ComputerPerfSample s;
      s.stream_id = "cs_aaaaaaaaaaaaaaaaaaaaaa";
      s.sequence = n;
      s.sampled_at = "2026-01-02T03:04:05Z";
      s.interval_ms = 1000;
      s.cpu_percent = static_cast<double>(n);
      return s;
    };
    {
      // The store is filled under the manager's metric mutex. The block ends before the
      // notifications, so the lock is free again when the loop wakes up to read.
      std::lock_guard lock(manager->metric_mutex_);
      auto now = std::chrono::steady_clock::now();
      manager->metric_store_.record_live_sample("lab/a", sample(1), 1, now);
      manager->metric_store_.record_live_sample("lab/a", sample(2), 2, now);
      manager->metric_store_.record_live_sample("lab/b", sample(7), 3, now);
      // Only lab/a is given a capacity, so only lab/a has a summary to send; lab/b brings samples
      // alone.
      manager->metric_store_.entry("lab/a").capacity = services::live::CapacitySummary{4.0, {}, {}, true};
    }
    manager->notify_metric_change("lab/a");
    manager->notify_metric_change("lab/b");
    // The manager may hand the two keys out in one list or in two: either way a's
    // summary comes before a's samples, and every new sample comes exactly once.
    auto summary = co_await next_event();
    EXPECT_TRUE(summary && std::holds_alternative<Event::MetricSummary>(summary->value));
    if (summary && std::holds_alternative<Event::MetricSummary>(summary->value)) {
      const auto& s = std::get<Event::MetricSummary>(summary->value);
      EXPECT_EQ(s.key, "lab/a");
      EXPECT_EQ(s.summary.capacity->cores, 4.0);
    }
    // A multiset, because lab/a has two samples and both must be counted. The loop ends at three
    // keys, however many events they came in.
    std::multiset<std::string> keys;
    while (keys.size() < 3) {
      auto samples = co_await next_event();
      if (!samples || !std::holds_alternative<Event::MetricSamples>(samples->value)) {
        ADD_FAILURE() << "expected the samples";
        break;
      }
      for (const auto& k : std::get<Event::MetricSamples>(samples->value).samples) keys.insert(k.key);
    }
    EXPECT_EQ(keys, (std::multiset<std::string>{"lab/a", "lab/a", "lab/b"}));
    // A second change list with nothing new sends nothing for b.
    manager->notify_metric_change("lab/b");
    // Stop: false goes on, true ends the loop.
    stop_writer.send(false);
    stop_writer.send(true);
    // Joining the loop first makes the final check reliable, since nothing can be sent after it
    // has ended.
    auto ended = co_await rt::timeout(std::chrono::seconds(10), rt::join(handle));
    EXPECT_TRUE(ended.has_value());
    EXPECT_FALSE(events_rx.try_receive().has_value());
  };
  run_task(body());
}

// ---- The task ----------------------------------------------------------------------------

TEST_F(ComputersBackend, ATokenTheClientRefusesGivesOneErrorAndEndsTheTask) {
  // A control character cannot stand in a header value, so building the client fails before there
  // is anything to send with.
  kavro::services::client::Connection settings{root(), std::string("bad\x01token"), {}, {}, nullptr};
  auto [requests_tx, requests_rx] = rt::unbounded_channel<ComputersRequest>();
  // Queued before the task starts, to show that a waiting request is not served once the client
  // has been refused.
  requests_tx.send(ComputersRequest{ComputersRequest::Refresh{}});
  run_task(run(settings, std::move(requests_rx), events_tx, wake));
  auto events = drain();
  ASSERT_EQ(events.size(), 1u);
  ASSERT_TRUE(std::holds_alternative<Event::Error>(events[0].value));
  EXPECT_EQ(std::get<Event::Error>(events[0].value).message, "Invalid API token: failed to parse header value");
  EXPECT_TRUE(requests().empty());
}

TEST_F(ComputersBackend, TheTaskServesRequestsInOrderAndStops) {
  // The tag catalogue fails for the whole test, and two requests treat that differently: the
  // create options load with the six built-in tags, while loading a configuration fails as a
  // whole.
  double_->inject({{"method", "GET"}, {"path", "/v1/tags"}, {"status", 500}});
  kavro::services::client::Connection settings{root(), double_->token, {}, {}, nullptr};
  auto [requests_tx, requests_rx] = rt::unbounded_channel<ComputersRequest>();
  // Everything is queued before the task runs, so the order of the events depends on the task
  // alone and not on timing.
  requests_tx.send(ComputersRequest{ComputersRequest::LoadCreateOptions{}});
  requests_tx.send(ComputersRequest{ComputersRequest::LoadConfig{"lab", "node1"}});
  requests_tx.send(ComputersRequest{ComputersRequest::UpdateTag{"lab", "node1", "new", true}});
  requests_tx.send(ComputersRequest{ComputersRequest::Delete{"lab", "ghost"}});
  requests_tx.send(ComputersRequest{ComputersRequest::Shutdown{}});
  requests_tx.send(ComputersRequest{ComputersRequest::Refresh{}});  // never served
  run_task(run(settings, std::move(requests_rx), events_tx, wake));
  std::vector<std::size_t> kinds;
  for (auto& e : drain()) {
    // The index is the position of the alternative inside the event variant. Adding or moving an
    // alternative there shifts the numbers used in this test and in the ones below.
    const std::size_t kind = e.value.index();
    // Follow-ups of the catalogue loads are left out of the sequence.
    if (kind == 2 || kind == 3 || kind == 4 || kind == 5 || kind == 22) continue;
    kinds.push_back(kind);
    if (auto* loaded = std::get_if<Event::CreateOptionsLoaded>(&e.value)) {
      EXPECT_EQ(loaded->tags, (std::vector<std::string>{"fav", "like", "follow", "ignore", "wip", "archived"}));
    }
    if (auto* failed = std::get_if<Event::ConfigFailed>(&e.value)) {
      EXPECT_EQ(failed->error, "Could not load tags (HTTP 500 Internal Server Error): injected failure");
    }
  }
  // Loading, loaded (start-up); options loaded; config failed; tag changed, then the
  // reload; error (delete).
  EXPECT_EQ(kinds, (std::vector<std::size_t>{0, 1, 6, 9, 19, 0, 1, 24}));
}

// A log loads beside the other requests: a held one delays no reload, the next log stops
// it, and Shutdown ends the task without waiting for a held transfer.
TEST_F(ComputersBackend, ALogHoldsUpNothingAndTheNextStopsIt) {
  // Longer than the waits below: an answer queued behind it would fail the test.
  const json held = {{"method", "GET"}, {"regex", "/node1/log$"}, {"delayMs", 60000}, {"times", 1}};
  // The rule holds one matching request for 60 seconds, while the waits below give up after 20. It
  // is used up by the first log, so the later one is answered at once.
  double_->inject(held);
  kavro::services::client::Connection settings{root(), double_->token, {}, {}, nullptr};
  auto [requests_tx, requests_rx] = rt::unbounded_channel<ComputersRequest>();
  std::vector<std::string> logs;  // "loaded name text" or "failed name"
  std::size_t after_shutdown = 0;
  auto body = [&]() -> rt::Task<void> {
    auto handle = rt::spawn(run(settings, std::move(requests_rx), events_tx, wake));
    // The next event that `wanted` takes; logs are noted on the way.
    auto until = [&](auto wanted) -> rt::Task<void> {
      for (;;) {
        auto got = co_await rt::timeout(std::chrono::seconds(20), rt::receive(events_rx));
        // An exception is needed here: ASSERT_* expands to a plain return, which a coroutine may
        // not contain.
        if (!got || !*got) throw std::runtime_error("no event came");
        const ComputersEvent& e = **got;
        if (auto* loaded = std::get_if<Event::LogLoaded>(&e.value)) logs.push_back("loaded " + loaded->name + " " + loaded->text);
        if (auto* failed = std::get_if<Event::LogFailed>(&e.value)) logs.push_back("failed " + failed->name);
        if (wanted(e)) co_return;
      }
    };
    auto catalogue_loaded = [](const ComputersEvent& e) { return e.value.index() == 1; };
    auto a_log = [](const ComputersEvent& e) {
      return std::holds_alternative<Event::LogLoaded>(e.value) || std::holds_alternative<Event::LogFailed>(e.value);
    };
    co_await until(catalogue_loaded);
    requests_tx.send(ComputersRequest{ComputersRequest::LoadLog{"lab", "node1"}});
    // The log is still held when this is sent. The catalogue has to arrive within the wait, which
    // it could not do if requests queued behind the log.
    requests_tx.send(ComputersRequest{ComputersRequest::Refresh{}});
    co_await until(catalogue_loaded);
    // The new log replaces the held one. The failure for "ghost" is the next log event, and the
    // stopped transfer sends none of its own.
    requests_tx.send(ComputersRequest{ComputersRequest::LoadLog{"lab", "ghost"}});
    co_await until(a_log);
    requests_tx.send(ComputersRequest{ComputersRequest::LoadLog{"lab", "node1"}});  // no longer held
    co_await until(a_log);
    // The rule is spent and has to be set again, so that a transfer is once more in progress when
    // Shutdown arrives.
    double_->inject(held);
    requests_tx.send(ComputersRequest{ComputersRequest::LoadLog{"lab", "node1"}});
    requests_tx.send(ComputersRequest{ComputersRequest::Shutdown{}});
    (void)co_await rt::join(handle);
    // Events still queued when the task ended are counted here, as a log stopped by Shutdown must
    // not report a result.
    for (auto& e : drain()) after_shutdown += (std::holds_alternative<Event::LogLoaded>(e.value) ||
                                               std::holds_alternative<Event::LogFailed>(e.value));
  };
  run_task(body());
  // Three logs were asked for before the final one and only two reported: the first was stopped by
  // the second.
  ASSERT_EQ(logs.size(), 2u);
  EXPECT_EQ(logs[0], "failed ghost");
  EXPECT_TRUE(logs[1].starts_with("loaded node1 ")) << logs[1];
  EXPECT_EQ(after_shutdown, 0u);
}

TEST_F(ComputersBackend, ABurstOfLiveChangesGivesOneReloadASecondAfterTheLastOne) {
  auto manager = std::make_shared<services::live::LiveManager>();
  manager->start_slot_.reset();
  // Storing an error text in place of a client leaves the metrics unavailable, so the reloads are
  // not accompanied by metric requests.
  manager->metric_client = std::string("no metrics in this test");
  kavro::services::client::Connection settings{root(), double_->token, {}, {}, manager};
  auto [requests_tx, requests_rx] = rt::unbounded_channel<ComputersRequest>();
  using Clock = std::chrono::steady_clock;
  // Each event is kept with the time it was received. The clock is a steady one, so a change of
  // the system time cannot distort the distance measured below.
  std::vector<std::pair<std::size_t, Clock::time_point>> seen;
  auto body = [&]() -> rt::Task<void> {
    auto task = run(settings, std::move(requests_rx), events_tx, wake);
    auto handle = rt::spawn(std::move(task));
    int loaded = 0;
    bool burst_sent = false;
    while (loaded < 2) {
      auto got = co_await rt::timeout(std::chrono::seconds(10), rt::receive(events_rx));
      if (!got || !*got) break;
      const std::size_t kind = (*got)->value.index();
      seen.emplace_back(kind, Clock::now());
      if (kind == 1) ++loaded;
      // Once the loop is live (its first status came), ten changes at once.
      if (kind == 22 && !burst_sent) {
        burst_sent = true;
        // Ten changes to the same computer would give up to ten reloads if each were acted on by
        // itself.
        for (int i = 0; i < 10; ++i) {
          services::live::route_live_event(*manager, live_event(change("status_change", "/u/lab/c/node1")));
        }
      }
    }
    requests_tx.send(ComputersRequest{ComputersRequest::Shutdown{}});
    (void)co_await rt::timeout(std::chrono::seconds(10), rt::join(handle));
  };
  run_task(body());
  while (auto got = events_rx.try_receive()) seen.emplace_back(got->value.index(), Clock::now());
  // Loads are counted by their start, index 0. The events left after the shutdown are included, so
  // a surplus reload that began late would still show up.
  std::vector<Clock::time_point> loads;
  std::optional<Clock::time_point> first_loaded;
  for (const auto& [kind, at] : seen) {
    if (kind == 0) loads.push_back(at);
    if (kind == 1 && !first_loaded) first_loaded = at;
  }
  ASSERT_EQ(loads.size(), 2u);  // start-up, then one for the whole burst
  ASSERT_TRUE(first_loaded);
  // The distance is taken from the arrival of the first loaded catalogue to the start of the
  // second load, not from the burst itself.
  EXPECT_GE(loads[1] - *first_loaded, std::chrono::seconds(1));
}

}  // namespace
}  // namespace kavro::apps::computers::backend
