// The explorer's worker driven by requests against the service double: the
// events each request answers with, what reaches the service, and kavro.conf.
#include "apps/explorer/worker/backend.hpp"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/runtime/async.hpp"
#include "services/feature_cache.hpp"
#include "support/double_suite.hpp"
#include "support/live_services.hpp"
#include "support/run_task.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace kavro::apps::explorer::worker::backend {
namespace {

namespace fs = std::filesystem;
namespace rt = platform::runtime;
using kavro::testing::run_task;

// A file that cannot be opened gives an empty string, not an error, so the text checks built on
// this fail by finding nothing.
std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The switch has no default, so a compiler that warns about unhandled enumerators can point out a
// new screen; the "?" after it serves only values outside the enum.
std::string screen_name(ExplorerScreen screen) {
  switch (screen) {
    case ExplorerScreen::Loading: return "Loading";
    case ExplorerScreen::SignIn: return "SignIn";
    case ExplorerScreen::Ready: return "Ready";
  }
  return "?";
}

// One word per event (request-log copies left out: their number follows the traffic).
std::string event_name(const ExplorerEvent& event) {
  // Payloads go into the words, so comparing one vector of strings checks the order of events and
  // their content together. An event type with no branch here comes out as "?", which makes an
  // exact comparison fail instead of passing unnoticed.
  return std::visit(
      [](const auto& e) -> std::string {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, event::StateChanged>) return "StateChanged(" + screen_name(e.snapshot->screen) + ")";
        if constexpr (std::is_same_v<T, event::Timestamps>) return "Timestamps";
        if constexpr (std::is_same_v<T, event::SessionReady>) {
          return fmt::format("SessionReady({}, {} flags)", e.profile.username, e.feature_flags.size());
        }
        if constexpr (std::is_same_v<T, event::SignInCleared>) return "SignInCleared";
        if constexpr (std::is_same_v<T, event::SignInError>) return "SignInError(" + e.message + ")";
        if constexpr (std::is_same_v<T, event::TreeLoaded>) return "TreeLoaded";
        if constexpr (std::is_same_v<T, event::Reveal>) return fmt::format("Reveal({})", fmt::join(e.path, " "));
        if constexpr (std::is_same_v<T, event::ConfirmationRequired>) return "ConfirmationRequired(" + e.message + ")";
        if constexpr (std::is_same_v<T, event::Profiles>) return fmt::format("Profiles({}, {})", e.entries.size(), e.current);
        if constexpr (std::is_same_v<T, event::EditText>) return "EditText(" + e.text + ")";
        if constexpr (std::is_same_v<T, event::EditFile>) return "EditFile";
        if constexpr (std::is_same_v<T, event::RequestLog>) return "RequestLog";
        return "?";
      },
      event);
}

// Needs a snapshot whose tree is set and whose root is a directory: std::get throws
// std::bad_variant_access for any other root. The children keep the order they have in the tree.
std::vector<std::string> top_names(const ExplorerSnapshot& snapshot) {
  std::vector<std::string> out;
  for (const auto& child : std::get<tree::Directory>(*snapshot.tree).children) out.push_back(child.info.uri);
  return out;
}

// Each test gets its own temporary folder, kavro.conf, event channel and backend. Tests act as the
// view does: they send a snapshot with an operation, take the new snapshot from the events and
// send that one with the next operation.
class ExplorerWorker : public kavro::testing::DoubleSuite {
  // Public: the coroutines of the editor test reach the backend and the events.
 public:
  void SetUp() override {
    // Comes first because write_conf below puts the double's address into the configuration.
    DoubleSuite::SetUp();
    // Pointing the XDG cache directory into the temporary folder keeps cache files found through
    // it from being shared with the user's own or with another test.
    env_.set("XDG_CACHE_HOME", (dir_ / "cache").string()).set("KAVRO_CA_BUNDLE", std::nullopt);
    // The in-memory cache lives outside the fixture, so it would outlast a test. Clearing it here
    // and in TearDown keeps what one test cached from answering for the next.
    services::feature_cache::clear_memory();
    write_conf("demo-token");
    // The backend takes the only sender made here and the fixture keeps the receiver, so whatever
    // the worker reports ends up in events_.
    auto [tx, rx] = rt::unbounded_channel<ExplorerEvent>();
    events_ = std::move(rx);
    LaunchSettings settings;
    settings.config_path = conf_;
    settings.editor = "true";
    settings.timeout_seconds = 10;
    backend_ = make_backend(settings, std::move(tx));
    // Must follow write_conf, as it reads the file written there. A fatal failure in SetUp makes
    // GoogleTest skip the test body, so no test runs on a backend without a configuration.
    ASSERT_TRUE(load_initial_config(backend_));
  }
  void TearDown() override { services::feature_cache::clear_memory(); }

  // Both profiles point at the same double and differ only in their token, so a switch shows up as
  // another user name. The [app:cli] section is there for the tests that rewrite the file: they
  // check that it survives. Calling this again replaces the whole file.
  void write_conf(const std::string& token) {
    std::ofstream(conf_) << "[general]\nprofile = main\n\n[app:cli]\nverbose = yes\n\n"
                         << "[profile:main]\napi_root = " << double_->url << "\ntoken = " << token << "\n\n"
                         << "[profile:other]\napi_root = " << double_->url << "\ntoken = ada-token\n";
    // The stream above was a temporary and is closed by now. fs::permissions replaces the mode by
    // default, so the file ends up as 0600 whatever the umask was; the profile switch test expects
    // to find that mode again.
    fs::permissions(conf_, fs::perms::owner_read | fs::perms::owner_write);
  }

  // Everything the worker sent since the last look.
  std::vector<ExplorerEvent> drain() {
    // Does not wait: it takes what is already queued and stops at the first empty answer. It gives
    // a complete picture only once the request under test has finished.
    std::vector<ExplorerEvent> out;
    while (auto event = events_.try_receive()) out.push_back(std::move(*event));
    return out;
  }
  std::vector<std::string> names(const std::vector<ExplorerEvent>& events) {
    std::vector<std::string> out;
    for (const auto& event : events) {
      if (!std::holds_alternative<event::RequestLog>(event)) out.push_back(event_name(event));
    }
    return out;
  }
  // The snapshot of the last StateChanged.
  static ExplorerSnapshot last_state(const std::vector<ExplorerEvent>& events) {
    // Walks backwards because one request can send several states, such as Loading and then Ready,
    // and only the newest counts. The snapshot is copied out, so a test may change its own copy
    // freely.
    for (auto it = events.rbegin(); it != events.rend(); ++it) {
      if (const auto* changed = std::get_if<event::StateChanged>(&*it)) return *changed->snapshot;
    }
    // Marks the test as failed without ending it; the default snapshot is only there because the
    // function has to return something.
    ADD_FAILURE() << "no StateChanged";
    return {};
  }

  // Runs the whole initialisation and empties the channel, so the events of a test's first request
  // are not mixed with those of the start. It uses EXPECT because ASSERT cannot be used in a
  // function that returns a value.
  ExplorerSnapshot start() {
    auto started = run_task(initialize(backend_, std::nullopt));
    EXPECT_TRUE(started) << started.error();
    return last_state(drain());
  }

  // The snapshot is taken by value, so the caller's state stays as it was; a test that wants to go
  // on from the result has to assign last_state of the returned events. This suits requests that
  // finish by themselves. An edit that waits for a reply needs the spawned form used in the editor
  // tests.
  std::vector<ExplorerEvent> send(ExplorerSnapshot snapshot, ExplorerOp op) {
    run_task(handle_request(ExplorerRequest{std::move(snapshot), std::move(op)}, backend_));
    return drain();
  }

  // Empties the log of the double itself. Exact traffic lists and indices such as log()[0] in the
  // tests count from the latest call, so it belongs right before the request being examined.
  static void clear_log() { test::loopback_http(double_->port, "DELETE", "/__double/log"); }

  // Opens every level of the selection in turn, as the view does going down.
  ExplorerSnapshot open_path(ExplorerSnapshot state, const std::vector<std::string>& selection) {
    // Grows the selection by one entry per round: for {a, b} it loads {a}, then {a, b}. Each
    // answer feeds the next round, so the tree keeps the levels opened before. An empty selection
    // returns the state unchanged and sends nothing.
    for (std::size_t depth = 1; depth <= selection.size(); ++depth) {
      state.selection.assign(selection.begin(), selection.begin() + static_cast<std::ptrdiff_t>(depth));
      state = last_state(send(state, op::Load{true}));
    }
    return state;
  }

  // The requests the double saw, as "METHOD path".
  std::vector<std::string> traffic(const std::string& method = "") {
    // An empty method lets every request through. The path comes without its query, which the
    // double logs separately as rawQuery.
    std::vector<std::string> out;
    for (const auto& entry : double_->log()) {
      if (!method.empty() && entry["method"] != method) continue;
      out.push_back(entry["method"].get<std::string>() + " " + entry["path"].get<std::string>());
    }
    return out;
  }

  // Has to stay above conf_, whose initialiser uses it: members are initialised in the order of
  // their declaration.
  kavro::testing::TempDir dir_{"explorer-worker"};
  fs::path conf_ = dir_ / "kavro.conf";
  kavro::testing::ScopedEnv env_;
  rt::UnboundedReceiver<ExplorerEvent> events_;
  ExplorerBackend backend_;
};

TEST_F(ExplorerWorker, InitialisationChecksTheSessionAndReadsTheTop) {
  auto started = run_task(initialize(backend_, std::nullopt));
  ASSERT_TRUE(started) << started.error();
  const auto events = drain();
  EXPECT_EQ(names(events), (std::vector<std::string>{"StateChanged(Loading)", "Timestamps", "SessionReady(demo, 5 flags)",
                                                     "StateChanged(Ready)"}));
  const ExplorerSnapshot ready = last_state(events);
  // The mode is still Loading although the screen is Ready, which is why many tests set a mode by
  // hand after start().
  EXPECT_EQ(ready.mode, ExplorerMode::Loading);  // the view picks the mode for the ready screen
  EXPECT_EQ(ready.profile.username, "demo");
  // The configuration written by SetUp has no bindings section, so this counts the bindings that
  // apply without one. Adding or removing a built-in binding changes the number.
  EXPECT_EQ(ready.bindings.bindings.size(), 93u);
  // As the listing came: the view puts it in display order.
  EXPECT_EQ(top_names(ready), (std::vector<std::string>{"/v1/users", "/v1/system", "/v1/readme", "/v1/broken"}));

  // The request log reached the view, every exchange completed, the token never in clear.
  const auto* log = std::get_if<event::RequestLog>(&events[events.size() - 2]);
  // The request log is expected as the last event but one, just before the closing StateChanged. A
  // null pointer here means that another event has taken that place.
  ASSERT_NE(log, nullptr);
  // Two exchanges are enough for a start: a POST first, then a request to the bare api_root.
  ASSERT_EQ(log->items.size(), 2u);
  EXPECT_EQ(log->items[0]->method, "POST");
  EXPECT_EQ(log->items[1]->url, double_->url);
  for (const auto& item : log->items) {
    EXPECT_TRUE(item->stop && item->response) << item->url;
    EXPECT_EQ(api::debug_string(*item).find("demo-token"), std::string::npos);
  }
}

TEST_F(ExplorerWorker, RejectedOrFailingSessionsOpenTheSignInForm) {
  // Rewriting the file changes nothing in the backend by itself; the new token counts only after
  // load_initial_config has read it again.
  write_conf("wrong-token");
  ASSERT_TRUE(load_initial_config(backend_));
  ASSERT_TRUE(run_task(initialize(backend_, std::nullopt)));
  auto events = drain();
  EXPECT_EQ(names(events), (std::vector<std::string>{"StateChanged(Loading)", "Timestamps", "SignInCleared",
                                                     "SessionReady(, 0 flags)", "StateChanged(SignIn)"}));
  // A rejected token is dropped from the profile. In the second half of the test the service
  // merely fails, and there the token is kept, so that a reload can try it again.
  EXPECT_FALSE(last_state(events).profile.token);

  // A 500 says nothing about whether the token is valid. The sign-in form still opens, but with an
  // error and without the SignInCleared and the empty SessionReady that a rejected token brings.
  double_->inject({{"path", "/gql"}, {"status", 500}});
  write_conf("demo-token");
  ASSERT_TRUE(load_initial_config(backend_));
  ASSERT_TRUE(run_task(initialize(backend_, std::nullopt)));
  events = drain();
  EXPECT_EQ(names(events),
            (std::vector<std::string>{"StateChanged(Loading)", "Timestamps",
                                      "SignInError(Could not verify session: HTTP error: 500 Internal Server Error. "
                                      "Reload Explorer to retry.)",
                                      "StateChanged(SignIn)"}));
  EXPECT_EQ(last_state(events).profile.token, "demo-token");
}

TEST_F(ExplorerWorker, LoadRevealAndRefresh) {
  ExplorerSnapshot state = start();
  state.mode = ExplorerMode::Tree;
  state.selection = {"/v1/users"};
  auto events = send(state, op::Load{true});
  EXPECT_EQ(names(events), (std::vector<std::string>{"StateChanged(Ready)", "TreeLoaded"}));
  state = last_state(events);
  // find_node takes the uris level by level, starting with a child of the root. Finding xann shows
  // that the load put the children of /v1/users into the tree.
  auto xann = tree::find_node(*state.tree, std::vector<std::string>{"/v1/users", "/v1/users/xann"});
  ASSERT_TRUE(xann);
  EXPECT_TRUE(xann->entry->info.permissions.write);

  // Going to a file shows it and reveals the selection.
  state.selection = {"/v1/readme"};
  events = send(state, op::Load{false});
  EXPECT_EQ(names(events), (std::vector<std::string>{"StateChanged(Ready)", "Reveal(/v1/readme)"}));
  state = last_state(events);
  ASSERT_TRUE(state.notice);
  EXPECT_EQ(state.notice->title, "/v1/readme");
  EXPECT_EQ(state.notice->message, "Welcome");
  EXPECT_EQ(state.mode, ExplorerMode::Content);

  // A listing the explorer cannot read: Load and Refresh both show why.
  state.selection = {"/v1/broken"};
  // The loop never assigns state, so Load and Refresh start from the same snapshot and the second
  // cannot profit from what the first left behind.
  for (ExplorerOp op : {ExplorerOp(op::Load{true}), ExplorerOp(op::Refresh{})}) {
    events = send(state, op);
    EXPECT_EQ(names(events), std::vector<std::string>{"StateChanged(Ready)"});
    EXPECT_EQ(last_state(events).notice->message,
              "Fetching /v1/broken failed: Malformed directory entry 'odd': field 'uri' should be a string, got 7");
  }
}

TEST_F(ExplorerWorker, WritesAskForConfirmationAndRetry) {
  ExplorerSnapshot state = start();
  state.mode = ExplorerMode::Tree;
  const std::vector<std::string> mails = {"/v1/users", "/v1/users/xann", "/v1/users/xann/vis",
                                          "/v1/users/xann/vis/mails"};
  // The mails folder has to be open in the tree before the create, so that the new entry can be
  // looked for below it afterwards.
  state = open_path(state, mails);
  clear_log();
  auto events = send(state, op::Create{"fresh"});
  EXPECT_EQ(names(events),
            std::vector<std::string>{"ConfirmationRequired(Creating a mail here notifies 3 subscribers)"});
  // The refused write waits in the backend, not in the snapshot. That is why op::Confirm carries
  // no data, and why the held operation must be gone once it has been answered.
  EXPECT_TRUE(backend_.held_operation);

  events = send(state, op::Confirm{});
  EXPECT_EQ(names(events), std::vector<std::string>{"StateChanged(Ready)"});
  EXPECT_FALSE(backend_.held_operation);
  const auto puts = double_->log();
  // Gathers the confirmation header of each PUT in order. The first attempt goes out without it,
  // and only the repeat after Confirm carries "true", so the service gets to ask before anything
  // is forced.
  std::vector<std::string> confirms;
  for (const auto& entry : puts) {
    if (entry["method"] == "PUT") confirms.push_back(entry["headers"].value("x-kvr-confirm", "(none)"));
  }
  EXPECT_EQ(confirms, (std::vector<std::string>{"(none)", "true"}));
  state = last_state(events);
  std::vector<std::string> fresh = mails;
  fresh.push_back("/v1/users/xann/vis/mails/fresh");
  // The entry is found without another Load from the test, so the confirmed create also brought
  // the tree up to date.
  EXPECT_TRUE(tree::find_node(*state.tree, fresh));

  // Nothing held: Confirm does nothing; a confirmed write refused again is an error.
  EXPECT_TRUE(send(state, op::Confirm{}).empty());
  EXPECT_TRUE(send(state, op::CancelConfirm{}).empty());
  // This answer has to serve both DELETEs, the plain one and the confirmed one. The first refusal
  // becomes a question; the second becomes a notice, so a service that keeps refusing cannot send
  // the user round in circles.
  double_->inject({{"method", "DELETE"}, {"status", 428},
                   {"body", R"({"error":"confirmation_required","message":"Really?"})"}});
  state.selection = fresh;
  EXPECT_EQ(names(send(state, op::Delete{})), std::vector<std::string>{"ConfirmationRequired(Really?)"});
  events = send(state, op::Confirm{});
  EXPECT_EQ(last_state(events).notice->message, "Confirmation required: Really?");
}

TEST_F(ExplorerWorker, TypedNamesStayOneSegment) {
  ExplorerSnapshot state = start();
  state.selection = {"/v1/users"};
  clear_log();
  // Each name would change the address if it were pasted into a path: below /v1/users, "../x"
  // would resolve to /v1/x, "a/b" would add a level, and "q?x=1" would turn into q with a query.
  for (const std::string name : {"../x", "a/b", "q?x=1", ".."}) {
    auto events = send(state, op::Create{name});
    // Exactly one event, the state with the notice: no confirmation is asked for and no tree is
    // reloaded.
    ASSERT_EQ(names(events).size(), 1u) << name;
    EXPECT_TRUE(last_state(events).notice->message.starts_with("Invalid name: ")) << name;
  }
  // The names are turned down before any write leaves the worker, so the check does not depend on
  // how the service would treat them.
  EXPECT_TRUE(traffic("PUT").empty());
}

TEST_F(ExplorerWorker, RenameSelectsTheNewPathAndReloadsTheParent) {
  ExplorerSnapshot state = start();
  state.mode = ExplorerMode::Tree;
  const std::vector<std::string> plot = {"/v1/users", "/v1/users/xann", "/v1/users/xann/vis",
                                         "/v1/users/xann/vis/plots", "/v1/users/xann/vis/plots/xplot"};
  state = open_path(state, plot);
  clear_log();
  auto events = send(state, op::Rename{"yplot"});
  state = last_state(events);
  EXPECT_EQ(state.selection.back(), "/v1/users/xann/vis/plots/yplot");
  // The whole exchange: one PATCH on the old path, then one listing of the parent. The listing is
  // what lets find_node reach the new selection below.
  EXPECT_EQ(traffic(), (std::vector<std::string>{"PATCH /v1/users/xann/vis/plots/xplot", "GET /v1/users/xann/vis/plots"}));
  EXPECT_EQ(double_->log()[0]["body"], "yplot");
  EXPECT_TRUE(tree::find_node(*state.tree, state.selection));

  clear_log();
  state = last_state(send(state, op::Duplicate{"copy"}));
  // A rename sends the bare new name as its body. A duplicate sends a JSON object with a copy
  // flag, so the content type matters here.
  const auto log = double_->log();
  EXPECT_EQ(log[0]["headers"]["content-type"], "application/json");
  EXPECT_EQ(log[0]["body"], R"({"name":"copy","copy":true})");
}

TEST_F(ExplorerWorker, OptionsHistoryAndLogs) {
  ExplorerSnapshot state = start();
  state.mode = ExplorerMode::Tree;
  state.selection = {};
  // An empty selection is answered with a notice, not with silence.
  EXPECT_EQ(last_state(send(state, op::Options{})).notice->message, "No selection");

  state.selection = {"/v1/readme"};
  auto notice = last_state(send(state, op::Options{})).notice;
  EXPECT_EQ(notice->title, "/v1/readme");
  // Response headers are shown one per line as name: "value". The two npos checks also matter for
  // the comparison after them, since the positions mean something only if both headers were found.
  EXPECT_NE(notice->message.find("allow: \"GET, POST, PUT, PATCH, DELETE, OPTIONS\"\n"), std::string::npos);
  EXPECT_NE(notice->message.find("x-kvr-type: \"file\"\n"), std::string::npos);
  EXPECT_LT(notice->message.find("allow:"), notice->message.find("x-kvr-type:"));

  const std::string config = "/v1/users/xann/vis/plots/xplot/config";
  // The history request names its file itself: the selection is still /v1/readme here and plays no
  // part.
  state = last_state(send(state, op::ShowHistory{config}));
  ASSERT_TRUE(state.history);
  EXPECT_EQ(state.mode, ExplorerMode::History);
  EXPECT_EQ(state.history->revisions.size(), 2u);
  EXPECT_EQ(state.history->content, R"({"kind":"line"})");
  // Picking a revision replaces the shown content, here line with the older bar. The revision id
  // goes along with the file because ids such as rev-1 are given per request and not taken from
  // the selection.
  state = last_state(send(state, op::SelectRevision{config, "rev-1"}));
  EXPECT_EQ(state.history->content, R"({"kind":"bar"})");
  EXPECT_EQ(last_state(send(state, op::ShowHistory{"/v1/readme"})).notice->message,
            "Failed to fetch history: HTTP error: 404 Not Found");

  state.selection = {"/v1/users", "/v1/users/xann", "/v1/users/xann/vis", "/v1/users/xann/vis/plots",
                     "/v1/users/xann/vis/plots/xplot"};
  // The log address is the selected resource with /log added, and the text goes into a popup, not
  // into the notice used for failures.
  state = last_state(send(state, op::ShowLog{}));
  ASSERT_TRUE(state.popup);
  EXPECT_EQ(state.popup->title, "/v1/users/xann/vis/plots/xplot/log");
  EXPECT_EQ(state.popup->body, "plot built\n");
  EXPECT_EQ(state.mode, ExplorerMode::ResourceLog);

  state.selection = {"/v1/users", "/v1/users/xann", "/v1/users/xann/code", "/v1/users/xann/code/jobs",
                     "/v1/users/xann/code/jobs/xjob"};
  // An empty log is reported as such, so the user does not face a blank popup.
  EXPECT_EQ(last_state(send(state, op::ShowLog{})).notice->message, "Log endpoint returned no content");
  state.selection = {"/v1/readme"};
  // For a file that is no such resource the worker answers by itself; the empty traffic list below
  // proves that it did not ask the service.
  clear_log();
  EXPECT_EQ(last_state(send(state, op::ShowLog{})).notice->message, "No log available for this resource");
  EXPECT_TRUE(traffic().empty());
}

TEST_F(ExplorerWorker, RenderingsAndMails) {
  ExplorerSnapshot state = start();
  state.mode = ExplorerMode::Tree;
  // The size asked for follows from this area: four is taken off each side, so 100 by 30 becomes
  // cols=96 and rows=26 in the query checked below.
  state.layout.main = platform::tui::Rect{0, 0, 100, 30};
  state.selection = {"/v1/users", "/v1/users/xann", "/v1/users/xann/vis", "/v1/users/xann/vis/plots",
                     "/v1/users/xann/vis/plots/xplot"};
  clear_log();
  auto shown = last_state(send(state, op::View{ViewKind::Text}));
  EXPECT_EQ(shown.notice->title, "/v1/users/xann/vis/plots/xplot");
  EXPECT_EQ(shown.notice->message, "plain plot");
  const auto log = double_->log();
  // The rendering is fetched directly by its known path, with no listing of the files folder
  // before it.
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["path"], "/v1/users/xann/vis/plots/xplot/files/plot.txt");
  EXPECT_EQ(log[0]["rawQuery"], "cols=96&rows=26");

  EXPECT_EQ(last_state(send(state, op::Mail{false})).notice->message, "Not a mail node");

  state.selection = {"/v1/users", "/v1/users/xann", "/v1/users/xann/vis", "/v1/users/xann/vis/mails",
                     "/v1/users/xann/vis/mails/xmail"};
  clear_log();
  auto events = send(state, op::Mail{true});
  // Here Reveal comes before the state, the other way round from loading a file. The revealed path
  // has one entry more than the selection, the log of the mail, and the notice holds the text of
  // that log.
  EXPECT_EQ(names(events), (std::vector<std::string>{"Reveal(/v1/users /v1/users/xann /v1/users/xann/vis "
                                                     "/v1/users/xann/vis/mails /v1/users/xann/vis/mails/xmail "
                                                     "/v1/users/xann/vis/mails/xmail/log)",
                                                     "StateChanged(Ready)"}));
  EXPECT_EQ(last_state(events).notice->message, "test\n");
  // Mail{true} also sends a single POST to the status of the mail.
  EXPECT_EQ(traffic("POST"), std::vector<std::string>{"POST /v1/users/xann/vis/mails/xmail/status"});
}

TEST(ExplorerViews, RecognisedResourcesAndRenderingPaths) {
  const std::vector<std::string> plot = {"/v1/users", "/v1/users/ann", "/v1/users/ann/vis", "/v1/users/ann/vis/plots",
                                         "/v1/users/ann/vis/plots/p"};
  EXPECT_EQ(find_visual_resource(plot), (VisualRef{services::resource_catalog::Kind::Plot, "/v1/users/ann/vis/plots/p"}));
  // Anything below a resource is cut back to the resource itself: /v1/vis/docs/d/files gives
  // /v1/vis/docs/d. An unknown folder such as sheets, or a path without its leading slash, gives
  // the empty reference.
  EXPECT_EQ(find_visual_resource({"/v1/vis/docs/d/files"}), (VisualRef{services::resource_catalog::Kind::Doc, "/v1/vis/docs/d"}));
  EXPECT_EQ(find_visual_resource({"/v1/vis/sheets/s"}), VisualRef{});
  EXPECT_EQ(find_visual_resource({"v1/vis/plots/p"}), VisualRef{});
  EXPECT_EQ(find_code_resource({"/v1/users/ann/code/jobs/j/runs"}), (CodeRef{services::resource_catalog::Kind::Job, "/v1/users/ann/code/jobs/j"}));
  // A width of 3 is smaller than the four columns taken off, so it stops at 0 and does not go
  // negative or wrap round; 30 rows still become 26.
  EXPECT_EQ(with_size_query("/x", platform::tui::Rect{0, 0, 3, 30}), "/x?cols=0&rows=26");
  EXPECT_EQ(rendered_file_path(VisualRef{services::resource_catalog::Kind::Mail, "/v1/vis/mails/m"}, "txt"), "/v1/vis/mails/m/files/mail.txt");

  struct Case {
    std::string path;
    std::vector<std::string> ancestors;
  };
  // The expected lists hold these rules: the bare root and the empty path have no ancestors,
  // doubled slashes count as one, a path without /v1 gets it in front, and a repeated leading v1
  // is dropped, so /v1/v1/a gives only /v1/a. The path itself comes last in its list.
  const std::vector<Case> cases = {
      {"/v1", {}}, {"", {}}, {"/v1//a//b", {"/v1/a", "/v1/a/b"}}, {"/x/y", {"/v1/x", "/v1/x/y"}}, {"/v1/v1/a", {"/v1/a"}}};
  for (const auto& c : cases) EXPECT_EQ(ancestor_paths(c.path), c.ancestors) << c.path;
}

TEST(ExplorerViews, AnsiViewGivesUpOnALinkCycle) {
  ExplorerSnapshot snapshot;
  // The link points at its own uri, the shortest possible cycle. Without a limit on the steps,
  // following it would never end.
  tree::NodeInfo info{tree::NodeKind::Link, "loop", "/v1/loop", {}, std::nullopt};
  snapshot.tree = std::make_shared<const tree::TreeNode>(tree::Directory{{tree::TreeEntry{info, tree::Link{"/v1/loop"}}}});
  snapshot.selection = {"/v1/loop"};
  auto client = api::empty_client();
  auto outcome = run_task(open_view(client, snapshot, ViewKind::Ansi));
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "Too many links to follow from /v1/loop");
  // The links were followed inside the snapshot's tree alone, so giving up costs no request.
  EXPECT_TRUE(client.request_log.empty());
}

TEST(ExplorerViews, OnlyWebAddressesReachTheBrowser) {
  ExplorerSnapshot snapshot;
  tree::NodeInfo url_info{tree::NodeKind::File, "url", "/v1/vis/plots/p/url", {}, std::nullopt};
  tree::NodeInfo plot_info{tree::NodeKind::Directory, "p", "/v1/vis/plots/p", {}, std::nullopt};
  // The address is already loaded as the content of the url file below the plot, with a space in
  // front and a newline behind. The expected error shows it trimmed, so the check works on the
  // cleaned text.
  tree::Directory plot{{tree::TreeEntry{url_info, tree::File{" file:///etc/passwd\n"}}}};
  snapshot.tree = std::make_shared<const tree::TreeNode>(tree::Directory{{tree::TreeEntry{plot_info, plot}}});
  snapshot.selection = {"/v1/vis/plots/p"};
  auto client = api::empty_client();
  auto outcome = run_task(open_view(client, snapshot, ViewKind::Browser));
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "Error: not a web address: file:///etc/passwd");
}

TEST_F(ExplorerWorker, EditRoundTripThroughTheView) {
  ExplorerSnapshot state = start();
  state.mode = ExplorerMode::Tree;
  const std::vector<std::string> plot = {"/v1/users", "/v1/users/xann", "/v1/users/xann/vis",
                                         "/v1/users/xann/vis/plots", "/v1/users/xann/vis/plots/xplot"};
  state = open_path(state, plot);
  // The selection ends at the plot, which is a folder, so there is nothing to hand to an editor
  // yet.
  EXPECT_EQ(last_state(send(state, op::Edit{})).notice->message, "No file selected");

  // The view answers the editor request on its reply channel.
  state.selection.push_back("/v1/users/xann/vis/plots/xplot/config");
  // The lambda captures nothing: the snapshot is copied into the coroutine's frame, and the
  // fixture comes as a reference that stays valid because run_task finishes the coroutine first.
  auto edit = [](ExplorerWorker& self, ExplorerSnapshot snapshot) -> rt::Task<std::vector<ExplorerEvent>> {
    ExplorerRequest request{std::move(snapshot), op::Edit{}};
    // Spawned and not awaited, because the handler stops halfway until the view replies. Awaiting
    // it here, as send does for other requests, would leave nobody to give that reply.
    auto handled = rt::spawn(handle_request(std::move(request), self.backend_));
    std::vector<ExplorerEvent> out;
    while (std::optional<ExplorerEvent> asked = co_await rt::receive(self.events_)) {
      out.push_back(*asked);
      if (auto* text = std::get_if<event::EditText>(&*asked)) {
        text->reply->send(text->text + " edited");
        break;
      }
    }
    // Only after the join is it certain that the handler has sent everything, so the loop below
    // can collect the rest without waiting.
    co_await rt::join(handled);
    while (auto more = self.events_.try_receive()) out.push_back(std::move(*more));
    co_return out;
  };
  clear_log();
  auto events = run_task(edit(*this, state));
  auto seen = names(events);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front(), R"(EditText({"kind":"line"}))");
  EXPECT_EQ(seen.back(), "StateChanged(Ready)");
  EXPECT_EQ(last_state(events).notice->message, R"({"kind":"line"} edited)");
  // Index 1 counts from the clear_log above: the write is the second request of the edit, so one
  // request more or less before it would break this line.
  EXPECT_EQ(double_->log()[1]["body"], R"({"kind":"line"} edited)");

  // The view gone before it answers: "channel closed".
  auto dropped = [](ExplorerWorker& self, ExplorerSnapshot snapshot) -> rt::Task<std::vector<ExplorerEvent>> {
    ExplorerRequest request{std::move(snapshot), op::Edit{}};
    auto handled = rt::spawn(handle_request(std::move(request), self.backend_));
    // Every event dropped unread as it comes, the editor request's reply sender with it.
    while (std::optional<ExplorerEvent> asked = co_await rt::receive(self.events_)) {
      if (std::holds_alternative<event::EditText>(*asked)) break;
    }
    // The received event lives only inside the loop, so its reply sender is gone by now. A join
    // inside the loop would wait for a handler that is itself waiting on a sender still alive.
    co_await rt::join(handled);
    std::vector<ExplorerEvent> out;
    while (auto more = self.events_.try_receive()) out.push_back(std::move(*more));
    co_return out;
  };
  EXPECT_EQ(last_state(run_task(dropped(*this, state))).notice->message,
            "Nothing was written to /v1/users/xann/vis/plots/xplot/config: the editor did not finish successfully");
}

// The worker writes only text that an editor which ran and ended well
// changed: the shell gives no answer for a failed editor, and the text it
// handed out (empty for a file it may not read) is never written back as is.
TEST_F(ExplorerWorker, EditWritesOnlyChangedTextOfAFinishedEditor) {
  ExplorerSnapshot state = start();
  state.mode = ExplorerMode::Tree;
  const std::vector<std::string> plot = {"/v1/users", "/v1/users/xann", "/v1/users/xann/vis",
                                         "/v1/users/xann/vis/plots", "/v1/users/xann/vis/plots/xplot"};
  state = open_path(state, plot);
  // How the view ends the edit: it sends back the text it was given, drops the reply sender
  // without sending, or sends different text.
  enum class Answer { Unchanged, NoAnswer, Changed };
  auto edit = [](ExplorerWorker& self, ExplorerSnapshot snapshot, Answer answer) -> rt::Task<std::vector<ExplorerEvent>> {
    ExplorerRequest request{std::move(snapshot), op::Edit{}};
    auto handled = rt::spawn(handle_request(std::move(request), self.backend_));
    std::vector<ExplorerEvent> out;
    while (std::optional<ExplorerEvent> asked = co_await rt::receive(self.events_)) {
      if (auto* text = std::get_if<event::EditText>(&*asked)) {
        if (answer == Answer::Unchanged) text->reply->send(text->text);
        if (answer == Answer::Changed) text->reply->send("new text");
        // The sender goes before the event is copied into out. In the other order the copy would
        // keep a sender alive, and the worker would go on waiting for an answer.
        if (answer == Answer::NoAnswer) text->reply.reset();
        out.push_back(*asked);
        break;
      }
      out.push_back(*asked);
    }
    co_await rt::join(handled);
    while (auto more = self.events_.try_receive()) out.push_back(std::move(*more));
    co_return out;
  };
  struct Case {
    const char* file;
    Answer answer;
    bool written;
    // Compared only for the cases where nothing is written.
    std::string notice;
  };
  const std::string base = "/v1/users/xann/vis/plots/xplot/";
  const Case cases[] = {
      {"config", Answer::Unchanged, false, "No changes; nothing was written."},
      {"config", Answer::NoAnswer, false,
       "Nothing was written to " + base + "config: the editor did not finish successfully"},
      {"secret", Answer::Unchanged, false, "No changes; nothing was written."},
      {"secret", Answer::NoAnswer, false,
       "Nothing was written to " + base + "secret: the editor did not finish successfully"},
      {"secret", Answer::Changed, true, ""},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case, so the selection always ends at the plot plus one file and no
    // case sees the outcome of another.
    ExplorerSnapshot snapshot = state;
    snapshot.selection.push_back(base + c.file);
    clear_log();
    auto events = run_task(edit(*this, snapshot, c.answer));
    const auto posts = traffic("POST");
    // A write must be exactly one POST to the file. Otherwise no POST at all may go out, and the
    // notice has to give the reason.
    if (c.written) {
      EXPECT_EQ(posts, std::vector<std::string>{"POST " + base + c.file}) << c.file;
    } else {
      EXPECT_TRUE(posts.empty()) << c.file;
      EXPECT_EQ(last_state(events).notice->message, c.notice) << c.file;
    }
  }
}

TEST_F(ExplorerWorker, SwitchProfileRewritesOnlyTheDefault) {
  ExplorerSnapshot state = start();
  auto events = send(state, op::SwitchProfile{"other"});
  EXPECT_EQ(names(events), (std::vector<std::string>{"StateChanged(Loading)", "Timestamps", "SessionReady(ada, 0 flags)",
                                                     "StateChanged(Ready)"}));
  const std::string text = read_file(conf_);
  EXPECT_NE(text.find("[general]\nprofile = other\n"), std::string::npos) << text;
  EXPECT_NE(text.find("[app:cli]\nverbose = yes\n"), std::string::npos) << text;
  EXPECT_NE(text.find("token = demo-token\n"), std::string::npos) << text;
  // The keyword struct is needed because stat is also the name of the function called below.
  struct stat info {};
  ASSERT_EQ(stat(conf_.c_str(), &info), 0);
  // The mask leaves out the file type bits. The file holds tokens, so rewriting it must not open
  // it to other users.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // A file that no longer parses is left as it is.
  std::ofstream(conf_) << "[general\nbroken";
  events = send(last_state(events), op::SwitchProfile{"main"});
  EXPECT_TRUE(last_state(events).notice->message.starts_with("Failed to switch profile: Failed to load config from "));
  EXPECT_EQ(read_file(conf_), "[general\nbroken");

  // The file on disk is still the broken one, yet two profiles are counted, so the list does not
  // come from reading it again. The snapshot sent is the one from before the first switch.
  EXPECT_EQ(names(send(state, op::ListProfiles{})), std::vector<std::string>{"Profiles(2, main)"});
}

TEST_F(ExplorerWorker, SignInStoresTheNewProfile) {
  ExplorerSnapshot state = start();
  state.screen = ExplorerScreen::SignIn;
  op::SignIn bad{"demo", "wrong", "work", double_->url};
  auto events = send(state, bad);
  EXPECT_EQ(names(events), (std::vector<std::string>{"SignInCleared", "SignInError(Invalid username or password)"}));
  const std::string before = read_file(conf_);
  // A refused sign-in leaves no trace in the file: the profile is stored only once the service has
  // accepted the password.
  EXPECT_EQ(before.find("profile:work"), std::string::npos);

  op::SignIn good{"demo", "demo-password", "work", double_->url};
  events = send(state, good);
  // A successful sign-in runs through the same events as a start, so the view needs no separate
  // way to become ready.
  EXPECT_EQ(names(events), (std::vector<std::string>{"SignInCleared", "StateChanged(Loading)", "Timestamps",
                                                     "SessionReady(demo, 5 flags)", "StateChanged(Ready)"}));
  const std::string text = read_file(conf_);
  EXPECT_NE(text.find("[general]\nprofile = work\n"), std::string::npos) << text;
  // The check stops after "token = " because the value of the new token is not fixed by the test.
  EXPECT_NE(text.find("[profile:work]\nusername = demo\ntoken = "), std::string::npos) << text;
  EXPECT_NE(text.find("api_root = " + double_->url + "\n"), std::string::npos) << text;
  EXPECT_NE(text.find("[app:cli]\nverbose = yes\n"), std::string::npos) << text;

  // The token request: no bearer, a token name for this machine, no password in the log.
  nlohmann::json token_request;
  // Both sign-ins are in the log, as it was not cleared between them. The last match wins, so the
  // checks look at the latest token request.
  for (const auto& entry : double_->log()) {
    if (entry["method"] == "POST" && entry["path"] == "/v1/token") token_request = entry;
  }
  ASSERT_FALSE(token_request.is_null());
  // The snapshot that sent the sign-in still belongs to a session with a token, but that token
  // must not go along with the request for a new one.
  EXPECT_FALSE(token_request["headers"].contains("authorization"));
  const auto body = nlohmann::json::parse(token_request["body"].get<std::string>());
  EXPECT_TRUE(body["token_name"].get<std::string>().starts_with("kt-"));
  EXPECT_TRUE(body["token_description"].get<std::string>().starts_with("tui token created for \""));
  // The password travels in a request body, so the log kept for the view must hold no body for any
  // of its entries.
  for (const auto& item : backend_.client.request_log) EXPECT_FALSE(item->request_body);
}

TEST_F(ExplorerWorker, TreeOpsAndTheRememberedName) {
  ExplorerSnapshot state = start();
  state.mode = ExplorerMode::Tree;
  // With the log visible, hiding the tree leaves somewhere for the focus to go: Toggle moves the
  // mode to Log, and Focus brings back both the tree and its mode.
  state.log_visible = true;
  state = last_state(send(state, op::Tree{TreeOp::Toggle}));
  EXPECT_EQ(state.mode, ExplorerMode::Log);
  EXPECT_FALSE(state.tree_visible);
  state = last_state(send(state, op::Tree{TreeOp::Focus}));
  EXPECT_TRUE(state.tree_visible);
  EXPECT_EQ(state.mode, ExplorerMode::Tree);
  EXPECT_TRUE(last_state(send(state, op::Tree{TreeOp::ToggleSystem})).show_system);

  // A snapshot taken before the rename, as the view may still hold one. The worker remembers the
  // new name and puts it over the old one in its answer.
  ExplorerSnapshot old = state;
  send(state, op::SetUsername{"renamed"});
  EXPECT_EQ(last_state(send(old, op::Tree{TreeOp::Focus})).profile.username, "renamed");
  // The remembered name belongs to the token it was set for. With another token in the profile it
  // is not applied, and the snapshot's own demo stays.
  old.profile.token = "another";
  EXPECT_EQ(last_state(send(old, op::Tree{TreeOp::Focus})).profile.username, "demo");

  // While the screen is still loading, a tree operation is ignored without any event.
  state.screen = ExplorerScreen::Loading;
  EXPECT_TRUE(send(state, op::Tree{TreeOp::Focus}).empty());
}

}  // namespace
}  // namespace kavro::apps::explorer::worker::backend

namespace kavro::apps::explorer::worker::backend {
namespace {

// A folder delete is asked about before anything is sent; the answer acts on
// the folder that was asked about. A file keeps its one-key delete.
TEST_F(ExplorerWorker, FolderDeleteAsksFirst) {
  ExplorerSnapshot state = start();
  state.mode = ExplorerMode::Tree;
  const std::vector<std::string> xplot = {"/v1/users", "/v1/users/xann", "/v1/users/xann/vis",
                                          "/v1/users/xann/vis/plots", "/v1/users/xann/vis/plots/xplot"};
  state = open_path(state, xplot);
  clear_log();
  state.selection = xplot;
  const auto asked = send(state, op::Delete{});
  EXPECT_EQ(names(asked),
            std::vector<std::string>{
                "ConfirmationRequired(Delete the folder /v1/users/xann/vis/plots/xplot and everything in it?)"});
  for (const auto& e : asked) {
    if (const auto* question = std::get_if<event::ConfirmationRequired>(&e)) {
      EXPECT_TRUE(question->cancel_first) << "no folder goes on an Enter pressed at once";
    }
  }
  EXPECT_TRUE(traffic("DELETE").empty());
  EXPECT_TRUE(send(state, op::CancelConfirm{}).empty());
  EXPECT_TRUE(traffic("DELETE").empty());

  (void)send(state, op::Delete{});
  // The selection moves elsewhere between the question and the answer. Had Confirm used the
  // current selection, it would have deleted /v1/users.
  ExplorerSnapshot moved = state;
  moved.selection = {"/v1/users"};
  (void)send(moved, op::Confirm{});
  EXPECT_EQ(traffic("DELETE"), std::vector<std::string>{"DELETE /v1/users/xann/vis/plots/xplot"});
  for (const auto& entry : double_->log()) {
    // The question came from the worker, not from the service, so the answer to it is not passed
    // on as a confirmation. The service can still ask its own.
    if (entry["method"] == "DELETE") EXPECT_EQ(entry["headers"].value("x-kvr-confirm", "(none)"), "(none)");
  }

  // A file goes at once.
  ExplorerSnapshot mails = open_path(state, {"/v1/users", "/v1/users/xann", "/v1/users/xann/vis",
                                             "/v1/users/xann/vis/mails"});
  // Removes the folder's DELETE from the log, so the list below holds only that of the file.
  clear_log();
  mails.selection = {"/v1/users", "/v1/users/xann", "/v1/users/xann/vis", "/v1/users/xann/vis/mails",
                     "/v1/users/xann/vis/mails/guarded"};
  (void)send(mails, op::Delete{});
  EXPECT_EQ(traffic("DELETE"), std::vector<std::string>{"DELETE /v1/users/xann/vis/mails/guarded"});
}

}  // namespace
}  // namespace kavro::apps::explorer::worker::backend

namespace kavro::apps::explorer::worker::backend {
namespace {

// Bindings that cannot be read leave the built-in ones working and say why
// in the window; the configured date view of the request log is applied.
TEST_F(ExplorerWorker, BadBindingsKeepTheBuiltInOnesAndTimestampsApply) {
  {
    // Appends to the file written by SetUp. The block closes the stream, and so writes out the
    // text, before the file is read again.
    std::ofstream out(conf_, std::ios::app);
    out << "\n[app:tui.general]\ntimestamps = time\n\n[app:tui.bindings.browse]\n<C-x> = nosuch::thing\n";
  }
  ASSERT_TRUE(load_initial_config(backend_));  // read again, with the additions
  auto started = run_task(initialize(backend_, std::nullopt));
  ASSERT_TRUE(started) << started.error();
  auto events = drain();
  // Stays empty if no Timestamps event arrives, so the comparison below fails in that case as
  // well.
  std::optional<services::config::TimestampMode> mode;
  for (const auto& e : events) {
    if (const auto* t = std::get_if<event::Timestamps>(&e)) mode = t->mode;
  }
  EXPECT_EQ(mode, services::config::TimestampMode::Time);
  ExplorerSnapshot state = last_state(events);
  EXPECT_EQ(state.screen, ExplorerScreen::Ready);
  EXPECT_FALSE(state.bindings.bindings.empty());
  ASSERT_TRUE(state.notice);
  // Only the beginning and the end of the message are fixed; the reason between them may be
  // reworded without touching this test.
  EXPECT_TRUE(state.notice->message.starts_with("Key bindings not loaded: ")) << state.notice->message;
  EXPECT_TRUE(state.notice->message.ends_with(". The built-in bindings apply.")) << state.notice->message;
}

}  // namespace
}  // namespace kavro::apps::explorer::worker::backend
