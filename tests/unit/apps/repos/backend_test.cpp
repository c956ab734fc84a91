// The repositories backend against the service double: its flows with the requests they
// send, the catalogue passes, the Git browsing, and the task's loop on a clock of its own.
#include "apps/repos/backend.hpp"

#include <gtest/gtest.h>

#include "platform/runtime/latest_wait.hpp"
#include "services/client/backend.hpp"
#include "support/double_suite.hpp"
#include "support/live_services.hpp"
#include "support/manual_clock.hpp"
#include "support/run_task.hpp"

namespace kavro::apps::repos::backend {
namespace {

using kavro::testing::run_task;
using nlohmann::json;

// Looked up by variant index, so these names must stand in the order of the alternatives of
// ReposEvent::value. An alternative added in the middle shifts every later name, and one added at
// the end without a name here reads past the array.
constexpr const char* kEventNames[] = {
    "CatalogLoading", "CatalogLoaded", "AccessLoaded",  "TagCatalogLoaded", "TagCatalogFailed", "TagChanged",
    "TagChangeFailed", "RepoCreated", "CreateFailed",   "SettingsLoaded",   "RepoUpdated",      "UpdateFailed",
    "RepoDeleted",    "DeleteFailed", "RefsLoaded",     "RefsFailed",       "CommitLoaded",     "CommitFailed",
    "TreeLoaded",     "TreeFailed",   "PreviewLoaded",  "PreviewFailed",    "LiveStatus",       "LoadFailed"};

std::string name_of(const ReposEvent& event) { return kEventNames[event.value.index()]; }

std::vector<std::string> names_of(const std::vector<ReposEvent>& events) {
  std::vector<std::string> out;
  for (const ReposEvent& e : events) out.push_back(name_of(e));
  return out;
}

// Throws on the wrong alternative, so a test stops with the name of the event that really came.
// The reference points into the event: it dangles as soon as the vector holding the event is
// assigned the result of the next run_flow.
template <class T>
const T& as(const ReposEvent& event) {
  const T* got = std::get_if<T>(&event.value);
  if (got == nullptr) throw std::runtime_error("unexpected event " + name_of(event));
  return *got;
}

// The smallest form the tests use for a valid repository. Summary, description, tags and
// visibility keep their defaults, and "main" is the branch for which a create sends no write.
RepoForm form(std::string owner, std::string id) {
  RepoForm f;
  f.owner = std::move(owner);
  f.id = std::move(id);
  f.name = "New repository";
  f.type = "code";
  f.build_disk = "4g";
  f.default_branch = "main";
  return f;
}

// A repository as the catalogue query returns it. The owner sits under author.username, and each
// tag is an object with an id, not a plain string.
json repo_record(const std::string& owner, const std::string& id, json tags = json::array()) {
  return {{"id", id}, {"author", {{"username", owner}}}, {"tags", std::move(tags)}};
}

// One double for the file; each test starts from the fixtures, a clean log and no injections.
class ReposBackend : public kavro::testing::DoubleSuite {
 protected:
  // The base set-up comes first, because the client is built from what the suite provides. Each
  // test gets a channel of its own, so it sees no events but those of its own flows.
  void SetUp() override {
    DoubleSuite::SetUp();
    client_.emplace(client());
    auto [tx, rx] = runtime::unbounded_channel<ReposEvent>();
    events_tx_ = std::move(tx);
    events_rx_ = std::move(rx);
  }

  static void inject(json rule) { double_->inject(rule); }
  // Merges at the top level only: a key given here replaces the whole value under it, and the
  // other keys stay. To change something deep inside "git", a test must copy the whole "git"
  // value, edit the copy and put it back.
  static void put_repos(const json& repos) {
    json merged = state()["repos"];
    for (auto& [k, v] : repos.items()) merged[k] = v;
    put_state("repos", merged);
  }
  // "METHOD raw-path" of every request since the last reset, the GraphQL ones by operation.
  static std::vector<std::string> requests() {
    std::vector<std::string> out;
    for (const json& e : double_->log()) {
      std::string line = e["method"].get<std::string>() + " " + e["path"].get<std::string>();
      // A GraphQL line ends in its operation, for example "POST /gql AccessibleRepos", since the
      // path alone would not tell the repository pass from the image pass.
      if (e.contains("operation") && e["operation"].is_string()) line += " " + e["operation"].get<std::string>();
      out.push_back(std::move(line));
    }
    return out;
  }
  // A plain substring search, so "GET" picks by method, "/repos/new" picks the repository with
  // everything below it, and the order of sending is kept.
  static std::vector<std::string> requests_matching(const std::string& part) {
    std::vector<std::string> out;
    for (std::string& line : requests()) {
      if (line.find(part) != std::string::npos) out.push_back(std::move(line));
    }
    return out;
  }
  static json request_bodies(const std::string& operation) {
    json out = json::array();
    for (const json& e : double_->log()) {
      // Entries without an operation yield null here, which equals no string, so they are passed
      // over before their body is parsed.
      if (e.value("operation", json()) == operation) out.push_back(json::parse(e["body"].get<std::string>()));
    }
    return out;
  }

  // The last member is the reload that the write flows call. It is the real catalogue load on the
  // same channel, which is why the events of a reload show up among the events of a create, update
  // or delete.
  FlowContext context() {
    return FlowContext{*client_, root_, events_tx_, wake_,
                       [this] { return load_catalog(root_, *client_, events_tx_, wake_); }};
  }
  // Takes only what is already queued and never waits, so it must run after the flow has ended.
  std::vector<ReposEvent> drain() {
    std::vector<ReposEvent> out;
    while (auto got = events_rx_.try_receive()) out.push_back(std::move(*got));
    return out;
  }
  // Runs one flow (or a load) to its end and hands back the events it sent.
  std::vector<ReposEvent> run_flow(runtime::Task<void> flow) {
    // The channel is unbounded, so the flow can send all its events with nobody receiving, and
    // they are still there for the drain.
    run_task(std::move(flow));
    return drain();
  }

  // Optional because it can be built only in SetUp, once the double is ready.
  std::optional<services::client::HttpClient> client_;
  // Read by context() and by its reload. A test that changes it redirects the flows made from the
  // context, but not the calls that are given root() directly.
  std::string root_ = root();
  runtime::WakeHandle wake_;
  EventSender events_tx_;
  EventReceiver events_rx_;
};

// ---- The catalogue --------------------------------------------------------------------------

TEST_F(ReposBackend, CatalogueFromTheFixturesWithImagesAndAccess) {
  auto events = run_flow(load_catalog(root(), *client_, events_tx_, wake_));
  ASSERT_EQ(names_of(events), (std::vector<std::string>{"CatalogLoading", "CatalogLoaded", "AccessLoaded"}));
  const auto& rows = as<ReposEvent::CatalogLoaded>(events[1]).rows;
  ASSERT_EQ(rows.size(), 3u);
  std::map<std::string, const RepoRow*> by_key;
  for (const RepoRow& row : rows) by_key[repo_key(row.owner, row.id)] = &row;
  // Checked before the lookups below, because operator[] on a missing key would insert a null row
  // that is then dereferenced.
  ASSERT_TRUE(by_key.count("demo/web") && by_key.count("ops/runner") && by_key.count("ada/scratch"));
  EXPECT_EQ(by_key["ops/runner"]->images.size(), 1u);
  EXPECT_EQ(by_key["ops/runner"]->images[0].status, "ready");
  ASSERT_EQ(by_key["demo/web"]->images.size(), 1u);  // "web" without an owner: the author's web
  EXPECT_EQ(by_key["demo/web"]->images[0].id, "web-img");
  EXPECT_TRUE(by_key["demo/web"]->access.empty());
  // ada's only repository is ignored: her access is never asked for.
  auto access = as<ReposEvent::AccessLoaded>(events[2]).access;
  // The test does not rely on the order in which the owners' answers are put together, so it sorts
  // before comparing.
  std::sort(access.begin(), access.end(), [](const auto& a, const auto& b) { return a.key < b.key; });
  EXPECT_EQ(access, (std::vector<RepoAccess>{{"demo/web", "rwdx"}, {"ops/runner", "r"}}));
  // One access request for each owner with a repository that is not ignored, here demo and ops.
  // The GraphQL passes are POSTs and do not count.
  EXPECT_EQ(requests_matching("GET").size(), 2u);
  EXPECT_TRUE(requests_matching("/users/ada/").empty());

  auto bodies = request_bodies("AccessibleRepos");
  ASSERT_EQ(bodies.size(), 1u);
  // Both sides are dumped from json objects, which keep their keys sorted, so this compares the
  // content but cannot see the order of the members on the wire. The raw checks below do that.
  EXPECT_EQ(bodies[0].dump(), json({{"query", accessible_repos_query()}, {"variables", {{"limit", 200}, {"offset", 0}}}}).dump());
  // The members in this order, the variables last.
  for (const json& e : double_->log()) {
    if (e.value("operation", json()) != "AccessibleRepos") continue;
    const std::string raw = e["body"];
    EXPECT_EQ(raw.rfind("{\"query\":\"query AccessibleRepos(", 0), 0u) << raw;
    // 38 is the length of the expected tail. When the tail is edited the number must change with
    // it, or the comparison fails on a shifted substring.
    EXPECT_EQ(raw.substr(raw.size() - 38), ",\"variables\":{\"limit\":200,\"offset\":0}}") << raw;
  }
}

TEST_F(ReposBackend, CataloguePaging) {
  json same = json::array();
  json images = json::array();
  // 200 is the limit each request asks for, so this makes exactly one full page. A full page
  // cannot show whether more follows, which forces a second request.
  for (int i = 0; i < 200; ++i) {
    same.push_back(repo_record("ops", "r" + std::to_string(i)));
    // Image iN names repository ops/rN, so each row must end up with exactly one image.
    images.push_back({{"id", "i" + std::to_string(i)}, {"repo", "ops/r" + std::to_string(i)}, {"author", {{"username", "ops"}}}});
  }
  // A service that ignores the offset: each pass stops after the second, identical page.
  put_repos({{"catalogue", same}, {"images", images}, {"ignoreOffset", true}, {"access", json::object()}});
  auto events = run_flow(load_catalog(root(), *client_, events_tx_, wake_));
  ASSERT_EQ(names_of(events), (std::vector<std::string>{"CatalogLoading", "CatalogLoaded", "AccessLoaded"}));
  const auto& rows = as<ReposEvent::CatalogLoaded>(events[1]).rows;
  EXPECT_EQ(rows.size(), 200u);
  // One image on each row also shows that the repeated image page was not attached a second time.
  for (const RepoRow& row : rows) EXPECT_EQ(row.images.size(), 1u) << row.id;
  // With the offset ignored, request two returns the same 200 records. The pass must notice the
  // repeat, or it would go on asking for ever.
  EXPECT_EQ(request_bodies("AccessibleRepos").size(), 2u);
  EXPECT_EQ(request_bodies("AccessibleImages").size(), 2u);

  // Exactly 200 repositories, offsets honoured: the second request finds nothing.
  double_->reset();
  put_repos({{"catalogue", same}, {"images", json::array()}, {"ignoreOffset", false}});
  events = run_flow(load_catalog(root(), *client_, events_tx_, wake_));
  EXPECT_EQ(as<ReposEvent::CatalogLoaded>(events[1]).rows.size(), 200u);
  auto bodies = request_bodies("AccessibleRepos");
  ASSERT_EQ(bodies.size(), 2u);
  // The second offset equals the number of records already taken: 0 + 200.
  EXPECT_EQ(bodies[1]["variables"]["offset"], 200);
  // An empty first page is shorter than the limit, so the image pass ends after one request.
  EXPECT_EQ(request_bodies("AccessibleImages").size(), 1u);
}

TEST_F(ReposBackend, CatalogueFailures) {
  // A failed image pass costs the images, nothing else.
  inject({{"operation", "AccessibleImages"}, {"status", 500}});
  auto events = run_flow(load_catalog(root(), *client_, events_tx_, wake_));
  ASSERT_EQ(names_of(events), (std::vector<std::string>{"CatalogLoading", "CatalogLoaded", "AccessLoaded"}));
  for (const RepoRow& row : as<ReposEvent::CatalogLoaded>(events[1]).rows) EXPECT_TRUE(row.images.empty());
  // Both owners' access still arrives, so the access pass does not depend on the images.
  EXPECT_EQ(as<ReposEvent::AccessLoaded>(events[2]).access.size(), 2u);

  // Only ignored repositories: access arrives at once, empty, with no request.
  double_->reset();
  // Each repository carries one tag with the id "ignore". That tag alone takes the repository out
  // of the access pass; its row stays in the catalogue.
  put_repos({{"catalogue", {repo_record("a", "x", {{{"id", "ignore"}}}), repo_record("b", "y", {{{"id", "ignore"}}})}}});
  events = run_flow(load_catalog(root(), *client_, events_tx_, wake_));
  ASSERT_EQ(names_of(events), (std::vector<std::string>{"CatalogLoading", "CatalogLoaded", "AccessLoaded"}));
  EXPECT_TRUE(as<ReposEvent::AccessLoaded>(events[2]).access.empty());
  EXPECT_TRUE(requests_matching("GET").empty());

  // One owner's access failing leaves the others'.
  double_->reset();
  // The rule names the listing path of ops only, so the request for demo is answered as usual and
  // its entry is the one left.
  inject({{"method", "GET"}, {"path", "/v1/users/ops/code/repos"}, {"status", 500}});
  events = run_flow(load_catalog(root(), *client_, events_tx_, wake_));
  EXPECT_EQ(as<ReposEvent::AccessLoaded>(events[2]).access, (std::vector<RepoAccess>{{"demo/web", "rwdx"}}));

  // The rule holds only the kind of failure. The loop adds the operation, so that the repository
  // pass is hit and the image pass is not.
  struct Case {
    json rule;
    std::string message;  // the start of it
  };
  // GraphQL errors come with HTTP 200 and win over the data beside them: messages "a" and "b"
  // become "a, b", with no prefix. Where a message ends in parser or transport wording, only the
  // part before it is listed.
  const Case cases[] = {
      {{{"status", 500}}, "Repository catalog failed (HTTP 500 Internal Server Error): injected failure"},
      {{{"status", 200}, {"body", {{"errors", {{{"message", "a"}}, {{"message", "b"}}}}, {"data", {{"repos", json::array()}}}}}},
       "a, b"},
      {{{"status", 200}, {"body", {{"data", nullptr}}}}, "Repository catalog response contained no data"},
      {{{"status", 200}, {"body", {{"data", {{"repos", {{{"id", "x"}}}}}}}}},
       "Repository catalog response was invalid: missing field `author`"},
      {{{"status", 200}, {"malformed", true}}, "Repository catalog response was invalid: "},
      {{{"drop", true}}, "Repository catalog request failed: "},
  };
  for (const Case& c : cases) {
    double_->reset();
    json rule = c.rule;
    rule["operation"] = "AccessibleRepos";
    inject(rule);
    events = run_flow(load_catalog(root(), *client_, events_tx_, wake_));
    // A failed repository pass ends the load: neither CatalogLoaded nor AccessLoaded follows, so a
    // caller waiting for AccessLoaded has to handle LoadFailed too.
    ASSERT_EQ(names_of(events), (std::vector<std::string>{"CatalogLoading", "LoadFailed"})) << c.message;
    const std::string& message = as<ReposEvent::LoadFailed>(events[1]).message;
    // rfind with position 0 can match only at the start, so this is a starts-with test.
    EXPECT_EQ(message.rfind(c.message, 0), 0u) << message;
    EXPECT_TRUE(requests_matching("GET").empty()) << c.message;
  }
}

// ---- Write flows ----------------------------------------------------------------------------

TEST_F(ReposBackend, CreateWritesOnlyWhatIsGiven) {
  RepoForm plain = form("ops", "new");
  auto events = run_flow(create_repo(context(), plain));
  // The reload runs inside the flow and ends before RepoCreated is sent, so the new row has been
  // delivered by the time the event arrives. That is why the label is read from index 3.
  ASSERT_EQ(names_of(events),
            (std::vector<std::string>{"CatalogLoading", "CatalogLoaded", "AccessLoaded", "RepoCreated"}));
  EXPECT_EQ(as<ReposEvent::RepoCreated>(events[3]).label, "ops/new");
  // The GET asks whether the ID is taken and must come before the PUT. After that each field is a
  // write of its own, in this fixed order. The empty summary, the private visibility and the
  // branch "main" cause no request.
  EXPECT_EQ(requests_matching("/repos/new"),
            (std::vector<std::string>{"GET /v1/users/ops/code/repos/new", "PUT /v1/users/ops/code/repos/new",
                                      "POST /v1/users/ops/code/repos/new/name",
                                      "POST /v1/users/ops/code/repos/new/config/type",
                                      "POST /v1/users/ops/code/repos/new/config/build_disk"}));

  double_->reset();
  RepoForm full = form("ops", "full");
  full.summary = "S";
  // Differs from "main" only in case and must still be written: the comparison with the default is
  // exact.
  full.default_branch = "Main";
  full.is_public = true;
  // The slash must reach the service as %2F. Left bare, it would split the tag into two path
  // segments.
  full.tags = {"a/b", "x"};
  events = run_flow(create_repo(context(), full));
  EXPECT_EQ(name_of(events.back()), "RepoCreated");
  // Same order as above with the optional writes in their places: summary between name and type,
  // the branch after the disk, then visibility, and the tags last in the order of the form.
  EXPECT_EQ(requests_matching("/repos/full"),
            (std::vector<std::string>{
                "GET /v1/users/ops/code/repos/full", "PUT /v1/users/ops/code/repos/full",
                "POST /v1/users/ops/code/repos/full/name",
                "POST /v1/users/ops/code/repos/full/summary", "POST /v1/users/ops/code/repos/full/config/type",
                "POST /v1/users/ops/code/repos/full/config/build_disk",
                "POST /v1/users/ops/code/repos/full/config/branch/default",
                "PUT /v1/users/ops/code/repos/full/shared/public", "PUT /v1/users/ops/code/repos/full/tags/a%2Fb",
                "PUT /v1/users/ops/code/repos/full/tags/x"}));
  auto stored = state()["resources"]["ops/repos/full"];
  EXPECT_EQ(stored["files"]["config/branch/default"], "Main");
  for (const json& e : double_->log()) {
    // The GraphQL requests of the reload are POSTs too but carry JSON, so they are left out of the
    // check on plain-text writes.
    if (e["method"] == "POST" && e["path"] != "/gql") {
      EXPECT_EQ(e["headers"]["content-type"], "text/plain; charset=utf-8");
      EXPECT_EQ(e["headers"]["accept"], "application/json");
    }
  }

  // An empty default branch is written too, as an empty file.
  double_->reset();
  RepoForm empty_branch = form("ops", "eb");
  // Only "main" is skipped. An empty string is a different value, so it counts as a choice and is
  // sent.
  empty_branch.default_branch = "";
  run_flow(create_repo(context(), empty_branch));
  EXPECT_EQ(state()["resources"]["ops/repos/eb"]["files"]["config/branch/default"], "");
}

TEST_F(ReposBackend, CreateRollsBackAfterAFailedStep) {
  RepoForm tagged = form("ops", "new");
  tagged.tags = {"t1", "t2", "t3"};
  // The middle tag fails, so t1 is already stored when the flow stops, t3 must never be asked for,
  // and the rollback has something real to remove.
  inject({{"method", "PUT"}, {"path", "/v1/users/ops/code/repos/new/tags/t2"}, {"status", 500}});
  auto events = run_flow(create_repo(context(), tagged));
  // A failed create sends its one event and does not reload.
  ASSERT_EQ(names_of(events), (std::vector<std::string>{"CreateFailed"}));
  EXPECT_EQ(as<ReposEvent::CreateFailed>(events[0]).message,
            "Could not update tag `t2` on @ops/new (HTTP 500 Internal Server Error): injected failure; the partial "
            "repository was removed");
  auto sent = requests_matching("/repos/new");
  // The rollback deletes the whole repository in one request, after the failed step and as the
  // last thing sent. The files and tags written so far go with it.
  EXPECT_EQ(sent.back(), "DELETE /v1/users/ops/code/repos/new");
  EXPECT_TRUE(requests_matching("tags/t3").empty());
  EXPECT_FALSE(state()["resources"].contains("ops/repos/new"));

  double_->reset();
  inject({{"method", "POST"}, {"path", "/v1/users/ops/code/repos/new/config/type"}, {"status", 403}, {"body", {{"message", "no"}}}});
  // With the rollback failing as well, the message must carry both causes, the failed step first
  // and the failed delete after it, because a partial repository is then left on the service.
  inject({{"method", "DELETE"}, {"path", "/v1/users/ops/code/repos/new"}, {"status", 500}});
  events = run_flow(create_repo(context(), tagged));
  EXPECT_EQ(as<ReposEvent::CreateFailed>(events.at(0)).message,
            "Could not configure @ops/new at config/type (HTTP 403 Forbidden): no; rollback also failed: Could not "
            "delete @ops/new (HTTP 500 Internal Server Error): injected failure");

  // A repository that is there already is never written or rolled back, also by a service
  // that would take the PUT over it and then refuse a later step.
  for (const bool overwriting : {false, true}) {
    double_->reset();
    put_state("resources", {{"ops/repos/taken", {{"files", {{"name", "Keep me"}}}}}});
    if (overwriting) inject({{"method", "PUT"}, {"path", "/v1/users/ops/code/repos/taken"}, {"status", 201}});
    // Were the flow to get past the existence check, this failure would start a rollback and
    // delete the repository that was there before.
    inject({{"method", "POST"}, {"path", "/v1/users/ops/code/repos/taken/name"}, {"status", 500}});
    RepoForm taken = form("ops", "taken");
    taken.name = "Other";
    events = run_flow(create_repo(context(), taken));
    EXPECT_EQ(as<ReposEvent::CreateFailed>(events.at(0)).message,
              "Could not create @ops/taken: a repository with that ID already exists");
    // The single GET is the whole conversation. It protects the existing repository: no PUT, no
    // field write and no DELETE may follow it.
    EXPECT_EQ(requests_matching("/repos/taken"), (std::vector<std::string>{"GET /v1/users/ops/code/repos/taken"}));
    EXPECT_EQ(state()["resources"]["ops/repos/taken"]["files"]["name"], "Keep me");
  }

  // In a URL path ".." means the parent, so such an ID would address something other than a
  // repository. It is refused with a message of its own, which has no HTTP status in it.
  events = run_flow(create_repo(context(), form("ops", "..")));
  EXPECT_EQ(as<ReposEvent::CreateFailed>(events.at(0)).message, "Invalid path segment `..`");
}

TEST_F(ReposBackend, UpdateAppliesTheDifferenceAndCountsWhatWasDone) {
  // The tags are stored as b, a, the same order as in the form, so the first update differs from
  // the stored state in its description alone.
  put_state("resources", {{"ops/repos/demo", {{"files", json::object()}, {"tags", {{{"name", "b"}}, {{"name", "a"}}}}}}});
  RepoForm before = form("ops", "demo");
  before.tags = {"b", "a"};
  RepoForm after = before;
  after.description = "Now described";
  auto events = run_flow(update_repo(context(), before, after));
  ASSERT_EQ(names_of(events), (std::vector<std::string>{"CatalogLoading", "CatalogLoaded", "AccessLoaded", "RepoUpdated"}));
  // The tags and the other fields are equal in both forms and cause no request. An update also
  // sends no GET first, unlike a create.
  EXPECT_EQ(requests_matching("/repos/demo"), (std::vector<std::string>{"POST /v1/users/ops/code/repos/demo/description"}));

  double_->reset();
  put_state("resources", {{"ops/repos/demo", {{"files", json::object()}, {"tags", {{{"name", "b"}}, {{"name", "a"}}}}}}});
  after = before;
  // From {b, a} to {c, a}: b is gone and is deleted, c is new and is put, a is in both and is left
  // alone. The deletion goes out before the addition.
  after.tags = {"c", "a"};
  run_flow(update_repo(context(), before, after));
  EXPECT_EQ(requests_matching("/repos/demo"),
            (std::vector<std::string>{"DELETE /v1/users/ops/code/repos/demo/tags/b", "PUT /v1/users/ops/code/repos/demo/tags/c"}));

  struct Case {
    const char* failing;  // the path of the write that fails
    std::string suffix;
  };
  // The writes go out as name, summary, visibility, so the position of the failing one gives the
  // count: the first leaves 0 done and no suffix, the second 1 with "change was", the third 2 with
  // "changes were". A new field written before these would change the numbers.
  const Case cases[] = {
      {"/v1/users/ops/code/repos/demo/name", ""},
      {"/v1/users/ops/code/repos/demo/summary", "; 1 earlier change was already applied"},
      {"/v1/users/ops/code/repos/demo/shared/public", "; 2 earlier changes were already applied"},
  };
  for (const Case& c : cases) {
    double_->reset();
    put_state("resources", {{"ops/repos/demo", {{"files", json::object()}}}});
    after = before;
    after.name = "Renamed";
    after.summary = "Summed up";
    after.is_public = true;
    // The rule has no method, so it catches whatever request goes to that path.
    inject({{"path", c.failing}, {"status", 500}});
    events = run_flow(update_repo(context(), before, after));
    // A failed update stops at the failing write, keeps the earlier ones and sends only
    // UpdateFailed, without a reload. Hence the count in the message: it is what tells the user
    // that part of the change is in place.
    ASSERT_EQ(names_of(events), (std::vector<std::string>{"UpdateFailed"})) << c.failing;
    const std::string& message = as<ReposEvent::UpdateFailed>(events[0]).message;
    // An ends-with test. For an empty suffix it compares two empty strings and proves nothing, so
    // the first case needs the extra check below.
    EXPECT_EQ(message.substr(message.size() - c.suffix.size()), c.suffix) << message;
    EXPECT_NE(message.find("(HTTP 500 Internal Server Error): injected failure"), std::string::npos) << message;
    if (c.suffix.empty()) {
      EXPECT_EQ(message.find("earlier"), std::string::npos) << message;
    }
  }
  // Nothing different: no write, still a reload and the event.
  double_->reset();
  // The flow compares the two forms it is given, so the same form twice yields an empty list of
  // writes.
  events = run_flow(update_repo(context(), before, before));
  EXPECT_EQ(name_of(events.back()), "RepoUpdated");
  EXPECT_TRUE(requests_matching("/repos/demo").empty());
}

TEST_F(ReposBackend, SettingsReadWithDefaults) {
  struct Case {
    json files;
    const char* disk;
    const char* branch;
  };
  // White space and surrounding quotes are stripped before the value is judged: a quoted 8g with a
  // newline gives 8g, and " dev " gives dev. A pair of quotes with nothing between them is empty
  // after that and falls back to 4g, just as a missing file does.
  const Case cases[] = {
      {{{"config/build_disk", "\"8g\"\n"}, {"config/branch/default", " dev "}}, "8g", "dev"},
      {{{"config/build_disk", " \"\" \n"}}, "4g", "main"},
      {json::object(), "4g", "main"},
  };
  for (const Case& c : cases) {
    double_->reset();
    put_state("resources", {{"ops/repos/demo", {{"files", c.files}}}});
    auto events = run_flow(load_settings(context(), ReposRequest::LoadSettings{"ops", "demo"}));
    ASSERT_EQ(events.size(), 1u);
    const auto& loaded = as<ReposEvent::SettingsLoaded>(events[0]);
    EXPECT_EQ(loaded.build_disk, c.disk) << c.files.dump();
    EXPECT_EQ(loaded.default_branch, c.branch) << c.files.dump();
  }
  // Each case resets the log, so these are the requests of the last case, where neither file
  // exists.
  for (const json& e : double_->log()) EXPECT_EQ(e["headers"]["accept"], "text/plain");
  // An unreachable service reads as the defaults too.
  kavro::test::ClosedPort closed;
  // context() takes its root from this member, so the change must come before the flow below is
  // made. The fixture is new for each test, so nothing has to be put back.
  root_ = fmt::format("http://127.0.0.1:{}/v1/", closed.port());
  auto events = run_flow(load_settings(context(), ReposRequest::LoadSettings{"ops", "demo"}));
  EXPECT_EQ(as<ReposEvent::SettingsLoaded>(events.at(0)).build_disk, "4g");
}

TEST_F(ReposBackend, DeleteSendsItsEventBeforeTheReload) {
  put_state("resources", {{"ops/repos/old", {{"files", json::object()}}}});
  auto events = run_flow(remove_repo(context(), ReposRequest::DeleteRepo{"ops", "old"}));
  // The other way round from create and update, where the reload comes first: here RepoDeleted is
  // event 0 and the three catalogue events follow.
  ASSERT_EQ(names_of(events), (std::vector<std::string>{"RepoDeleted", "CatalogLoading", "CatalogLoaded", "AccessLoaded"}));
  EXPECT_EQ(as<ReposEvent::RepoDeleted>(events[0]).label, "ops/old");

  double_->reset();
  // Without a path the rule catches any DELETE.
  inject({{"method", "DELETE"}, {"status", 500}, {"body", {{"message", "boom"}}}});
  events = run_flow(remove_repo(context(), ReposRequest::DeleteRepo{"ops", "old"}));
  // A refused delete leaves the catalogue as it was, and no reload is sent.
  ASSERT_EQ(names_of(events), (std::vector<std::string>{"DeleteFailed"}));
  EXPECT_EQ(as<ReposEvent::DeleteFailed>(events[0]).message, "Could not delete @ops/old (HTTP 500 Internal Server Error): boom");
}

TEST_F(ReposBackend, VisibilityAndTags) {
  put_state("resources", {{"ops/repos/demo", {{"files", json::object()}, {"tags", json::array()}}}});
  inject({{"method", "PUT"}, {"path", "/v1/users/ops/code/repos/demo/shared/public"}, {"status", 500}, {"body", {{"message", "boom"}}}});
  // The result is tested like an optional: false means failure, and error() holds the finished
  // message.
  auto visible = run_task(set_visibility(*client_, root(), "ops", "demo", true));
  ASSERT_FALSE(visible);
  EXPECT_EQ(visible.error(), "Could not update visibility for @ops/demo (HTTP 500 Internal Server Error): boom");

  // The context is passed as a parameter, which puts it into the coroutine's frame for as long as
  // the flow runs. Coroutine bodies use EXPECT and not ASSERT, because ASSERT contains a plain
  // return, which a coroutine may not have.
  auto events = run_flow([](FlowContext flows) -> runtime::Task<void> {
    ReposRequest::UpdateTag add{"ops", "demo", "a b", true};
    ReposRequest::UpdateTag remove{"ops", "demo", "a b", false};
    const bool added = co_await change_tag(flows, add);
    EXPECT_TRUE(added);
    const bool removed = co_await change_tag(flows, remove);
    EXPECT_TRUE(removed);
    // The tag is gone by now, so the double answers 404. Removing a missing tag counts as a
    // failure, not as already done.
    const bool again = co_await change_tag(flows, remove);
    EXPECT_FALSE(again);
  }(context()));
  // change_tag sends its own event and nothing more. Its bool tells the caller whether the change
  // went through, and the reload after it is scheduled elsewhere, by the task.
  ASSERT_EQ(names_of(events), (std::vector<std::string>{"TagChanged", "TagChanged", "TagChangeFailed"}));
  EXPECT_FALSE(as<ReposEvent::TagChanged>(events[1]).add);
  EXPECT_EQ(as<ReposEvent::TagChangeFailed>(events[2]).message,
            "Could not update tag `a b` on @ops/demo (HTTP 404 Not Found): a b is not there");
  // The space in the tag is sent as %20, in the PUT and the DELETE alike.
  EXPECT_EQ(requests_matching("tags/"),
            (std::vector<std::string>{"PUT /v1/users/ops/code/repos/demo/tags/a%20b",
                                      "DELETE /v1/users/ops/code/repos/demo/tags/a%20b",
                                      "DELETE /v1/users/ops/code/repos/demo/tags/a%20b"}));
}

TEST_F(ReposBackend, TagCatalogue) {
  // One entry for each rule of the merge: " fav " has to be trimmed to match the known tag, the
  // second "team" is a duplicate, and the empty name is dropped.
  put_state("bulk", {{"tags", {{{"name", " fav "}}, {{"name", "team"}}, {{"name", "team"}}, {{"name", ""}}}}});
  auto events = run_flow(load_tag_catalog(context()));
  const auto& tags = as<ReposEvent::TagCatalogLoaded>(events.at(0)).tags;
  for (const char* tag : {"fav", "like", "follow", "ignore", "wip", "archived", "team"}) {
    EXPECT_EQ(std::count(tags.begin(), tags.end(), tag), 1) << tag;
  }
  // Seven is fav and team from the service plus the five names it did not list, which the backend
  // adds itself.
  EXPECT_EQ(tags.size(), 7u);
  EXPECT_EQ(tags.front(), "fav");

  struct Case {
    json rule;
    const char* message;
  };
  const Case cases[] = {
      {{{"status", 500}}, "Could not load tags (HTTP 500 Internal Server Error): injected failure"},
      {{{"status", 200}, {"body", json::array({{{"permissions", json::array()}}})}},
       "Invalid tag catalog response: missing field `name`"},
  };
  for (const Case& c : cases) {
    double_->reset();
    json rule = c.rule;
    // The path limits the rule to the tag listing.
    rule["path"] = "/v1/tags";
    inject(rule);
    events = run_flow(load_tag_catalog(context()));
    const std::string& message = as<ReposEvent::TagCatalogFailed>(events.at(0)).message;
    EXPECT_EQ(message.rfind(c.message, 0), 0u) << message;
  }
}

// ---- Git browsing ---------------------------------------------------------------------------

TEST_F(ReposBackend, RefsWith502AsEmpty) {
  auto events = run_flow(load_refs(context(), ReposRequest::LoadRefs{"demo", "web"}));
  const auto& refs = as<ReposEvent::RefsLoaded>(events.at(0));
  EXPECT_EQ(refs.branches, (std::vector<BranchItem>{{"main", "c0ffee1234567890", "2026-03-01T10:00:00Z"},
                                                    {"feature/x", "beef0001", "2026-02-28T09:00:00Z"}}));
  EXPECT_EQ(refs.commits.size(), 2u);

  // With "times" at 1 the rule is used up by one load, so the next load gets a good answer on this
  // path again.
  inject({{"path", "/v1/users/demo/code/repos/web/commits"}, {"status", 502}, {"times", 1}});
  events = run_flow(load_refs(context(), ReposRequest::LoadRefs{"demo", "web"}));
  EXPECT_EQ(as<ReposEvent::RefsLoaded>(events.at(0)).branches.size(), 2u);
  // A 502 on a listing reads as an empty list and not as a failure, and the other listing keeps
  // its content.
  EXPECT_TRUE(as<ReposEvent::RefsLoaded>(events.at(0)).commits.empty());

  inject({{"path", "/v1/users/demo/code/repos/web/branches"}, {"status", 502}, {"times", 1}});
  events = run_flow(load_refs(context(), ReposRequest::LoadRefs{"demo", "web"}));
  EXPECT_TRUE(as<ReposEvent::RefsLoaded>(events.at(0)).branches.empty());

  // Both failing: the branch failure is the one told.
  inject({{"path", "/v1/users/demo/code/repos/web/branches"}, {"status", 500}, {"times", 1}});
  // The two statuses differ so that the message shows which failure was chosen: the 500 of the
  // branches is reported and the 503 of the commits is not mentioned.
  inject({{"path", "/v1/users/demo/code/repos/web/commits"}, {"status", 503}, {"times", 1}});
  events = run_flow(load_refs(context(), ReposRequest::LoadRefs{"demo", "web"}));
  const auto& failed = as<ReposEvent::RefsFailed>(events.at(0));
  EXPECT_EQ(failed.owner, "demo");
  EXPECT_EQ(failed.message, "Could not load branches for @demo/web (HTTP 500 Internal Server Error): injected failure");
}

TEST_F(ReposBackend, CommitAndFolders) {
  auto events = run_flow(load_commit(context(), ReposRequest::LoadCommit{"demo", "web", "c0ffee1234567890"}));
  const auto& commit = as<ReposEvent::CommitLoaded>(events.at(0));
  EXPECT_EQ(commit.message, "Make the front page load faster\n");
  // The members are name, mode, date and size, and a flag that is true for the file and false for
  // the folder. The folder's size is 0.
  EXPECT_EQ(commit.entries, (std::vector<TreeEntry>{{"README.md", "100644", "2026-03-01T10:00:00Z", 23, true},
                                                    {"src", "16384", "2026-03-01T10:00:00Z", 0, false}}));

  // A missing message is no failure.
  inject({{"path", "/v1/users/demo/code/repos/web/commits/c0ffee1234567890/message"}, {"status", 404}});
  events = run_flow(load_commit(context(), ReposRequest::LoadCommit{"demo", "web", "c0ffee1234567890"}));
  // Only the message is lost. The entries come from a request of their own, so the commit still
  // counts as loaded.
  EXPECT_EQ(as<ReposEvent::CommitLoaded>(events.at(0)).message, "");

  // The slashes around the path do not keep the folder from being found, and the event hands the
  // path back exactly as it was asked for, so a caller can match the answer to its request.
  events = run_flow(load_tree(context(), ReposRequest::LoadTree{"demo", "web", "c0ffee1234567890", "/src/"}));
  const auto& tree = as<ReposEvent::TreeLoaded>(events.at(0));
  EXPECT_EQ(tree.path, "/src/");
  EXPECT_EQ(tree.entries.size(), 2u);

  double_->reset();
  // A prefix rule covers the root listing and each folder below it, so the same rule fails both
  // the tree load and the commit load. A 502 is a real failure here, unlike in the listings of
  // refs.
  inject({{"prefix", "/v1/users/demo/code/repos/web/commits/c0ffee1234567890/files"}, {"status", 502}});
  events = run_flow(load_tree(context(), ReposRequest::LoadTree{"demo", "web", "c0ffee1234567890", "src"}));
  EXPECT_EQ(as<ReposEvent::TreeFailed>(events.at(0)).message,
            "Could not load src at c0ffee12 (HTTP 502 Bad Gateway): injected failure");
  events = run_flow(load_commit(context(), ReposRequest::LoadCommit{"demo", "web", "c0ffee1234567890"}));
  const auto& failed = as<ReposEvent::CommitFailed>(events.at(0));
  // The event keeps the full commit ID for matching, while the message shows only its first eight
  // characters, c0ffee12.
  EXPECT_EQ(failed.commit, "c0ffee1234567890");
  EXPECT_EQ(failed.message, "Could not load @demo/web at c0ffee12 (HTTP 502 Bad Gateway): injected failure");

  double_->reset();
  // "main" is shorter than eight characters, so the message shows it whole.
  inject({{"path", "/v1/users/demo/code/repos/web/commits/main/files/src"}, {"status", 404}, {"body", {{"message", "gone"}}}});
  events = run_flow(load_tree(context(), ReposRequest::LoadTree{"demo", "web", "main", "src"}));
  EXPECT_EQ(as<ReposEvent::TreeFailed>(events.at(0)).message, "Could not load src at main (HTTP 404 Not Found): gone");
}

TEST_F(ReposBackend, ListingShapes) {
  // A copy of the whole "git" value, because put_repos replaces it as one piece. The reference
  // below points into this copy, and nothing reaches the double before put_repos.
  json git = state()["repos"]["git"];
  json& files = git["demo/web"]["files"]["c0ffee1234567890"];
  // Rows in the array form, read by position: name, type, a place not used in the result, size,
  // mode, date. A short row gets defaults for what is missing, and the row with an empty name is
  // left out, so three rows give two entries.
  files["arrays"] = {{"a", "tree"}, {"b", "blob", "", 3, "100644", "t"}, json::array({""})};
  // Given as raw text, because a json object cannot hold the same key twice.
  files["twice"] = {{"raw", R"([{"name":"a","name":"b"}])"}};
  files["object"] = {{"path", "object"}, {"size", 1}};
  // A member that is absent takes its default, but one that is there with null is an error, and
  // the whole listing fails with it.
  files["nulls"] = {{{"name", "a"}, {"last_modified", nullptr}}};
  put_repos({{"git", git}});

  auto events = run_flow(load_tree(context(), ReposRequest::LoadTree{"demo", "web", "c0ffee1234567890", "arrays"}));
  EXPECT_EQ(as<ReposEvent::TreeLoaded>(events.at(0)).entries,
            (std::vector<TreeEntry>{{"a", "", "", 0, false}, {"b", "100644", "t", 3, true}}));

  struct Case {
    const char* path;
    const char* message;  // the start of it
  };
  // The first message stops before the column number, which depends on the exact text of the
  // reply.
  const Case cases[] = {
      {"twice", "Could not load twice at c0ffee12: invalid response: duplicate field `name` at line 1 column "},
      {"object", "Could not load object at c0ffee12: invalid response: invalid type: map, expected a sequence"},
      {"nulls", "Could not load nulls at c0ffee12: invalid response: invalid type: null, expected a string"},
  };
  for (const Case& c : cases) {
    events = run_flow(load_tree(context(), ReposRequest::LoadTree{"demo", "web", "c0ffee1234567890", c.path}));
    const std::string& message = as<ReposEvent::TreeFailed>(events.at(0)).message;
    EXPECT_EQ(message.rfind(c.message, 0), 0u) << message;
  }
}

TEST_F(ReposBackend, Previews) {
  json git = state()["repos"]["git"];
  json& files = git["demo/web"]["files"]["c0ffee1234567890"];
  // A text file with a size of 10 but no content member: this is how a file cut off by the service
  // looks. The path is missing too and has to come from the request.
  files["cut.txt"] = {{"binary", false}, {"size", 10}};
  // A binary file has null content as a matter of course, so it must not be marked as truncated.
  // Its mode is a bool, neither text nor number, and reads as empty.
  files["image.png"] = {{"path", "image.png"}, {"binary", true}, {"size", 5000}, {"content", nullptr}, {"mode", true}};
  // Two JSON values one after the other. The first is complete, so only a check for trailing
  // characters finds the second.
  files["two.json"] = {{"raw", R"({"path":"two.json"} {"path":"again"})"}};
  // The array form of a file, by position: path, size, mode, binary, content. The mode is a number
  // and must come out as its decimal text, "420".
  files["row.txt"] = {"elsewhere.txt", 5, 420, false, "12345"};
  put_repos({{"git", git}});

  auto events = run_flow(load_preview(context(), ReposRequest::LoadPreview{"demo", "web", "c0ffee1234567890", "README.md"}));
  const FilePreview& readme = as<ReposEvent::PreviewLoaded>(events.at(0)).preview;
  EXPECT_EQ(readme.content, "# Web\n\nThe public site\n");
  EXPECT_EQ(readme.mode, "100644");
  EXPECT_FALSE(readme.truncated);
  EXPECT_EQ(readme.commit, "c0ffee1234567890");

  events = run_flow(load_preview(context(), ReposRequest::LoadPreview{"demo", "web", "c0ffee1234567890", "cut.txt"}));
  const FilePreview& cut = as<ReposEvent::PreviewLoaded>(events.at(0)).preview;
  // Not binary, size above zero and no content, hence truncated with an empty text.
  EXPECT_TRUE(cut.truncated);
  EXPECT_EQ(cut.path, "cut.txt");
  EXPECT_EQ(cut.content, "");

  events = run_flow(load_preview(context(), ReposRequest::LoadPreview{"demo", "web", "c0ffee1234567890", "image.png"}));
  const FilePreview& image = as<ReposEvent::PreviewLoaded>(events.at(0)).preview;
  EXPECT_TRUE(image.binary);
  EXPECT_FALSE(image.truncated);
  EXPECT_EQ(image.mode, "");

  events = run_flow(load_preview(context(), ReposRequest::LoadPreview{"demo", "web", "c0ffee1234567890", "row.txt"}));
  const FilePreview& row = as<ReposEvent::PreviewLoaded>(events.at(0)).preview;
  // A path in the reply wins over the requested one. The request's path is used only when the
  // reply has none, as for cut.txt.
  EXPECT_EQ(row.path, "elsewhere.txt");
  EXPECT_EQ(row.mode, "420");

  events = run_flow(load_preview(context(), ReposRequest::LoadPreview{"demo", "web", "c0ffee1234567890", "two.json"}));
  const auto& two = as<ReposEvent::PreviewFailed>(events.at(0));
  // The event carries the requested path, since no reply could be read to take one from.
  EXPECT_EQ(two.path, "two.json");
  EXPECT_EQ(two.message.rfind("Invalid Git blob response for two.json: trailing characters", 0), 0u) << two.message;

  events = run_flow(load_preview(context(), ReposRequest::LoadPreview{"demo", "web", "c0ffee1234567890", "missing"}));
  EXPECT_EQ(as<ReposEvent::PreviewFailed>(events.at(0)).message,
            "Could not preview missing (HTTP 404 Not Found): No path missing at c0ffee1234567890");
}

// ---- The task -------------------------------------------------------------------------------

using TestClock = kavro::testing::HandClock;

// The task with a live loop of the test's own: the test sends the live changes itself.
struct TaskRun {
  // Holding this sender keeps the task alive. Dropping it ends the task in the same way as a
  // Shutdown request.
  RequestSender requests;
  EventReceiver events;
  // Empty until the task calls start_live, so it also shows whether a live loop was started at
  // all. Resetting it looks to the task like the end of the live loop.
  std::optional<LiveChangeSender> changes;
  bool live_stopped = false;
};

// The hooks keep references to the clock and the run, so both must outlive the task.
TaskHooks test_hooks(TestClock& clock, TaskRun& run) {
  TaskHooks hooks;
  hooks.timing = clock.task_clock();
  hooks.start_live = [&run](LiveLoopInputs inputs) {
    // Taking the sender out of the inputs is what lets the test play the live service.
    run.changes = std::move(inputs.changes);
    // The loop's state comes in as parameters, not captures. The coroutine goes on running after
    // this lambda object is gone, so captures would dangle, while parameters live in its frame.
    auto loop = [](runtime::LatestReader<bool> stop, bool& stopped) -> runtime::Task<void> {
      // Reading the flag also marks its value as seen, so the wait below wakes only for a newer
      // one. The loop ends when the flag is true or when the wait reports that no further change
      // can come.
      while (!stop.borrow_and_update()) {
        const bool moved = co_await runtime::changed(stop);
        if (!moved) break;
      }
      stopped = true;
    };
    return runtime::spawn(loop(std::move(inputs.stop), run.live_stopped));
  };
  return hooks;
}

services::client::Connection settings_for(const std::string& root, const std::string& token) {
  services::client::Connection settings;
  settings.api_root = root;
  settings.token = token;
  return settings;
}

// The next event, or a test failure after 20 s.
runtime::Task<ReposEvent> next_event(EventReceiver& events) {
  auto got = co_await runtime::timeout(std::chrono::seconds(20), runtime::receive(events));
  // Two things can be missing: the outer value when the time runs out, the inner one when the
  // channel is closed. Both throw, so a test fails instead of hanging.
  if (!got || !*got) throw std::runtime_error("no event came");
  co_return std::move(**got);
}

// Events up to and including the first one named `last`.
runtime::Task<std::vector<std::string>> events_until(EventReceiver& events, const char* last) {
  // Everything before the wanted event is returned too. Comparing the whole list therefore also
  // catches an event that should not have come, and later events stay in the channel.
  std::vector<std::string> names;
  for (;;) {
    ReposEvent event = co_await next_event(events);
    names.push_back(name_of(event));
    if (names.back() == last) co_return names;
  }
}

// The three events of one complete, successful catalogue load, in order.
const std::vector<std::string> kReload = {"CatalogLoading", "CatalogLoaded", "AccessLoaded"};

std::vector<std::string> then(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Used as a marker. The answer comes from defaults even though no such repository is set up, and
// it needs no clock, so a list holding nothing but SettingsLoaded proves that no reload was sent
// before it.
ReposRequest settings_request() { return ReposRequest{ReposRequest::LoadSettings{"ops", "none"}}; }

// The clock through the test, in ms: first load at 0, reload at 500 for five changes, at 1000 for
// three more, at 2100 at once, at 2600 for the tag, and at 30000 by the period. That makes six
// catalogue loads, the number checked at the end. Changing one step means adjusting the last
// advance as well.
TEST_F(ReposBackend, LiveChangesReloadAtMostOncePerHalfSecond) {
  TestClock clock;
  TaskRun task_run;
  // The coroutine reaches its variables through this lambda's captures, so the lambda needs a name
  // and must live until run_task returns.
  auto body = [&]() -> runtime::Task<void> {
    auto [requests_tx, requests_rx] = runtime::unbounded_channel<ReposRequest>();
    auto [events_tx, events_rx] = runtime::unbounded_channel<ReposEvent>();
    task_run.requests = std::move(requests_tx);
    task_run.events = std::move(events_rx);
    auto task = run(std::move(requests_rx), std::move(events_tx), settings_for(root(), double_->token),
                    runtime::WakeHandle(), test_hooks(clock, task_run));
    // Spawned, so that the task runs beside the test body, which moves the clock and sends
    // requests to it.
    runtime::JoinHandle<void> spawned = runtime::spawn(std::move(task));
    EventReceiver& events = task_run.events;
    {
      auto got = co_await events_until(events, "AccessLoaded");
      EXPECT_EQ(got, kReload);
    }

    // Five changes within the first slot: one reload, at its end.
    for (int i = 0; i < 5; ++i) task_run.changes->send(LiveChange{});
    // The answer arrives with the clock still at 0 and no reload before it: the changes are being
    // held until the slot ends.
    task_run.requests.send(settings_request());
    {
      auto got = co_await events_until(events, "SettingsLoaded");
      EXPECT_EQ(got, std::vector<std::string>{"SettingsLoaded"});
    }
    clock.advance(std::chrono::milliseconds(500));
    {
      auto got = co_await events_until(events, "AccessLoaded");
      EXPECT_EQ(got, kReload);
    }

    // Three more 200 ms later: nothing until the next slot begins, then one reload.
    for (int i = 0; i < 3; ++i) task_run.changes->send(LiveChange{});
    clock.advance(std::chrono::milliseconds(200));
    // At 700 ms the slot that began at 500 is still open, so the marker must again come alone.
    task_run.requests.send(settings_request());
    {
      auto got = co_await events_until(events, "SettingsLoaded");
      EXPECT_EQ(got, std::vector<std::string>{"SettingsLoaded"});
    }
    clock.advance(std::chrono::milliseconds(300));
    {
      auto got = co_await events_until(events, "AccessLoaded");
      EXPECT_EQ(got, kReload);
    }
    // With the reload done, a further marker shows that the three changes were folded into one and
    // left no second reload behind.
    task_run.requests.send(settings_request());
    {
      auto got = co_await events_until(events, "SettingsLoaded");
      EXPECT_EQ(got, std::vector<std::string>{"SettingsLoaded"});
    }

    // After a quiet second a single change reloads at once, without the clock moving.
    clock.advance(std::chrono::milliseconds(1100));
    // 1100 ms have passed since the last reload, more than a slot, so there is nothing to wait
    // for.
    task_run.changes->send(LiveChange{});
    {
      auto got = co_await events_until(events, "AccessLoaded");
      EXPECT_EQ(got, kReload);
    }

    // A tag change schedules a reload for the next slot.
    put_state("resources", {{"ops/repos/demo", {{"files", json::object()}, {"tags", json::array()}}}});
    // The last reload was at 2100 and the clock has not moved, so TagChanged comes alone and its
    // reload waits for 2600.
    task_run.requests.send(ReposRequest{ReposRequest::UpdateTag{"ops", "demo", "wip", true}});
    {
      auto got = co_await events_until(events, "TagChanged");
      EXPECT_EQ(got, std::vector<std::string>{"TagChanged"});
    }
    clock.advance(std::chrono::milliseconds(500));
    {
      auto got = co_await events_until(events, "AccessLoaded");
      EXPECT_EQ(got, kReload);
    }

    // Thirty seconds after the first load, the periodic reload.
    clock.advance(std::chrono::seconds(30) - std::chrono::milliseconds(2600));
    {
      // The steps so far add up to 500 + 200 + 300 + 1100 + 500 = 2600 ms, so the advance above
      // lands exactly on 30 s. The period counts from the first load; the reloads in between did
      // not push it back.
      auto got = co_await events_until(events, "AccessLoaded");
      EXPECT_EQ(got, kReload);
    }

    task_run.requests.send(ReposRequest{ReposRequest::Shutdown{}});
    // A joined task without a value would mean that it ended with an error and not by the
    // Shutdown.
    auto ended = co_await runtime::join(spawned);
    EXPECT_TRUE(ended.has_value());
  };
  run_task(body());
  EXPECT_TRUE(task_run.live_stopped);
  EXPECT_EQ(request_bodies("AccessibleRepos").size(), 6u);
}

TEST_F(ReposBackend, RequestsQueueBehindTheFirstLoadAndStopAtShutdown) {
  // The two ways for a task to end: the request channel closing, and a Shutdown in the queue.
  for (bool drop_sender : {false, true}) {
    double_->reset();
    TestClock clock;
    TaskRun task_run;
    std::vector<std::string> names;
    auto body = [&]() -> runtime::Task<void> {
      auto [requests_tx, requests_rx] = runtime::unbounded_channel<ReposRequest>();
      auto [events_tx, events_rx] = runtime::unbounded_channel<ReposEvent>();
      // Queued before the task starts: served after the first load, in order.
      requests_tx.send(settings_request());
      requests_tx.send(ReposRequest{ReposRequest::LoadRefs{"demo", "web"}});
      if (!drop_sender) {
        requests_tx.send(ReposRequest{ReposRequest::Shutdown{}});
        requests_tx.send(settings_request());  // never served
      }
      task_run.events = std::move(events_rx);
      auto task = run(std::move(requests_rx), std::move(events_tx), settings_for(root(), double_->token),
                      runtime::WakeHandle(), test_hooks(clock, task_run));
      if (drop_sender) {
        // Moved into a local that dies at the end of this block, which closes the channel. The two
        // requests already in it must still be served before the task ends.
        auto gone = std::move(requests_tx);
      } else {
        // Kept alive on purpose: with the channel still open, only the Shutdown can end the task.
        task_run.requests = std::move(requests_tx);
      }
      // Awaited here and not spawned, so that every event is already in the channel when it is
      // drained below.
      co_await std::move(task);
      while (auto got = task_run.events.try_receive()) names.push_back(name_of(*got));
    };
    run_task(body());
    // The same list for both endings. In the Shutdown run a second SettingsLoaded would show that
    // a request behind the Shutdown had been served.
    EXPECT_EQ(names, then(kReload, {"SettingsLoaded", "RefsLoaded"})) << drop_sender;
    EXPECT_TRUE(task_run.live_stopped) << drop_sender;
  }
}

// A preview is fetched beside the other requests: a slow one holds up no listing, and
// the next preview (the cursor moved on) stops it, so that its answer never arrives.
TEST_F(ReposBackend, APreviewHoldsUpNothingAndTheNextStopsIt) {
  // Longer than next_event waits: an answer queued behind it would fail the test.
  inject({{"method", "GET"}, {"regex", "/files/README\\.md$"}, {"delayMs", 60000}});
  TestClock clock;
  TaskRun task_run;
  std::vector<std::string> names;
  std::vector<std::string> previews;
  auto body = [&]() -> runtime::Task<void> {
    auto [requests_tx, requests_rx] = runtime::unbounded_channel<ReposRequest>();
    auto [events_tx, events_rx] = runtime::unbounded_channel<ReposEvent>();
    task_run.requests = std::move(requests_tx);
    task_run.events = std::move(events_rx);
    auto task = run(std::move(requests_rx), std::move(events_tx), settings_for(root(), double_->token),
                    runtime::WakeHandle(), test_hooks(clock, task_run));
    runtime::JoinHandle<void> spawned = runtime::spawn(std::move(task));
    (void)co_await events_until(task_run.events, "AccessLoaded");

    // The slow request goes first. Were the task to wait for it, the two behind it would get no
    // answer within the 20 s of next_event.
    task_run.requests.send(ReposRequest{ReposRequest::LoadPreview{"demo", "web", "c0ffee1234567890", "README.md"}});
    task_run.requests.send(ReposRequest{ReposRequest::LoadRefs{"demo", "web"}});
    task_run.requests.send(settings_request());
    auto got = co_await events_until(task_run.events, "SettingsLoaded");
    names.insert(names.end(), got.begin(), got.end());
    // This path does not match the delayed one, so it is answered at once, and the PreviewLoaded
    // that follows can only be its own.
    task_run.requests.send(ReposRequest{ReposRequest::LoadPreview{"demo", "web", "c0ffee1234567890", "src/main.js"}});
    got = co_await events_until(task_run.events, "PreviewLoaded");
    names.insert(names.end(), got.begin(), got.end());
    task_run.requests.send(ReposRequest{ReposRequest::Shutdown{}});
    (void)co_await runtime::join(spawned);
    while (auto more = task_run.events.try_receive()) names.push_back(name_of(*more));
  };
  run_task(body());
  // Exactly one PreviewLoaded, also after the drain that follows the join: the stopped preview
  // sent neither a result nor a failure.
  EXPECT_EQ(names, (std::vector<std::string>{"RefsLoaded", "SettingsLoaded", "PreviewLoaded"}));
  const auto sent = requests();
  // Without this check the test would also pass if the first preview had never been requested.
  EXPECT_TRUE(std::ranges::any_of(sent, [](const std::string& r) { return r.ends_with("/files/README.md"); }))
      << "the first preview was asked for";
}

TEST_F(ReposBackend, AnInvalidTokenGivesOnlyLoadFailed) {
  auto [requests_tx, requests_rx] = runtime::unbounded_channel<ReposRequest>();
  auto [events_tx, events_rx] = runtime::unbounded_channel<ReposEvent>();
  TestClock clock;
  TaskRun task_run;
  // Run to its end with no Shutdown sent and the request sender still alive, so the task must give
  // up by itself. The control character in the token cannot stand in a header value.
  run_task(run(std::move(requests_rx), std::move(events_tx), settings_for(root(), "bad\x01token"), runtime::WakeHandle(),
               test_hooks(clock, task_run)));
  auto first = events_rx.try_receive();
  ASSERT_TRUE(first);
  EXPECT_EQ(as<ReposEvent::LoadFailed>(*first).message, "Invalid API token: failed to parse header value");
  auto next = events_rx.try_receive();
  ASSERT_FALSE(next);
  // Closed, not merely empty: the task has let go of its sender, so a receiver waiting for events
  // is told that none will come.
  EXPECT_EQ(next.error(), runtime::TryReceiveFailure::closed);
  EXPECT_FALSE(task_run.changes);  // no live loop was started
  // The token is checked before the first request, so nothing reaches the service.
  EXPECT_TRUE(double_->log().empty());
}

TEST_F(ReposBackend, AnEndedLiveLoopLeavesTheTaskServing) {
  TestClock clock;
  TaskRun task_run;
  auto body = [&]() -> runtime::Task<void> {
    auto [requests_tx, requests_rx] = runtime::unbounded_channel<ReposRequest>();
    auto [events_tx, events_rx] = runtime::unbounded_channel<ReposEvent>();
    task_run.requests = std::move(requests_tx);
    task_run.events = std::move(events_rx);
    auto task = run(std::move(requests_rx), std::move(events_tx), settings_for(root(), double_->token),
                    runtime::WakeHandle(), test_hooks(clock, task_run));
    runtime::JoinHandle<void> spawned = runtime::spawn(std::move(task));
    {
      auto got = co_await events_until(task_run.events, "AccessLoaded");
      EXPECT_EQ(got, kReload);
    }
    // Closes the channel of live changes from the sending side while the task is running. A closed
    // channel is always ready to report its end, so the task must stop listening to it or it would
    // spin.
    task_run.changes.reset();  // the live loop's end
    task_run.requests.send(settings_request());
    {
      auto got = co_await events_until(task_run.events, "SettingsLoaded");
      EXPECT_EQ(got, std::vector<std::string>{"SettingsLoaded"});
    }
    // The periodic reload does not depend on the live loop and still comes 30 s after the first
    // load.
    clock.advance(std::chrono::seconds(30));
    {
      auto got = co_await events_until(task_run.events, "AccessLoaded");
      EXPECT_EQ(got, kReload);
    }
    // The clock stands where the last reload happened, and the answer comes without moving it: an
    // explicit refresh does not wait for the half-second slot.
    task_run.requests.send(ReposRequest{ReposRequest::Refresh{}});
    {
      auto got = co_await events_until(task_run.events, "AccessLoaded");
      EXPECT_EQ(got, kReload);
    }
    { auto gone = std::move(task_run.requests); }  // the view goes without a Shutdown
    // Dropping the sender above is enough to end the task, so this join returns without a
    // Shutdown.
    auto ended = co_await runtime::join(spawned);
    EXPECT_TRUE(ended.has_value());
  };
  run_task(body());
}

}  // namespace
}  // namespace kavro::apps::repos::backend
