// A small list view built only from the shared view machinery: the base with
// its move-out queues, the draining of a backend channel under the tick
// budget, and the list component configured with callbacks.
#include "view_contract/list.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <variant>

#include <fmt/format.h>

#include "platform/runtime/channel.hpp"
#include "platform/tui/buffer.hpp"
#include "platform/tui/terminal.hpp"
#include "support/keys.hpp"
#include "view_contract/drain.hpp"
#include "view_contract/view_base.hpp"

namespace kavro::view_contract {
namespace {

using kavro::test::key;

namespace rt = platform::runtime;
namespace tui = platform::tui;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

struct Job {
  std::string owner;
  std::string id;
  std::string summary;
  bool expanded = false;
};

struct Catalogue {
  std::vector<Job> jobs;
};
struct Notice {
  std::string text;
};
using JobEvent = std::variant<Catalogue, Notice>;

std::string row_key(const Job& job) { return job.owner + "/" + job.id; }

class SmallJobsView final : public ViewBase {
 public:
  explicit SmallJobsView(rt::Receiver<JobEvent> events)
      : ViewBase(ViewKind::Jobs), events_(std::move(events)), list_(config()) {}

  void set_username(std::string_view username) override {
    user_ = std::string(username);
    list_.model().clamp_selection();
  }
  void apply_launch(const LaunchRequest& request) override {
    scope_all_ = request.all;
    list_.model().apply_filter_args(request.filter_args);
  }
  void handle_key(const tui::Event& event) override {
    if (list_.model().search.active) list_.model().handle_search_key(event);
  }
  void handle_action(const Action& action) override {
    ListModel& m = list_.model();
    switch (action.id) {
      case ActionId::NavDown: m.move_by(1); break;
      case ActionId::NavUp: m.move_by(-1); break;
      case ActionId::NavHalfPageDown: m.half_page(1); break;
      case ActionId::NavFirst: m.first(); break;
      case ActionId::NavLast: m.last(); break;
      case ActionId::NavSearch: m.start_search(); break;
      case ActionId::NavToggleMark: m.toggle_mark(); break;
      case ActionId::JobToggleScope:
        scope_all_ = !scope_all_;
        m.select_key(m.selected_key());
        break;
      case ActionId::JobOpen:
        if (const Job* job = list_.selected()) {
          LaunchRequest request = launch_request_for(ViewKind::Jobs);
          request.target = row_key(*job);
          request_launch(std::move(request));
        }
        break;
      case ActionId::JobEdit:
        if (const Job* job = list_.selected()) request_external(EditText{"vi", job->summary, {}});
        break;
      case ActionId::NavBack:
        if (!m.clear_search()) request_close();
        break;
      default: break;
    }
  }
  InputLayer input_layer() const override { return list_.model().input_layer(); }
  void render(tui::Frame& frame, tui::Rect area) override {
    std::uint16_t y = area.y;
    for (const Job* job : list_.visible()) {
      if (y >= area.y + area.height) break;
      const bool marked = list_.model().marked.contains(row_key(*job));
      frame.buffer().set_string(area.x, y++, (marked ? "*" : " ") + row_key(*job), tui::Style{});
    }
    if (auto line = list_.model().status_line()) frame.buffer().set_string(area.x, y, *line, tui::Style{});
  }
  bool tick(TickBudget& budget) override {
    return drain_events(events_, budget, wake(), [this](JobEvent event) {
      if (auto* catalogue = std::get_if<Catalogue>(&event)) {
        list_.replace_rows(std::move(catalogue->jobs));
        return true;
      }
      list_.model().notice = std::get<Notice>(event).text;
      return true;
    });
  }
  bool is_text_input_active() const override { return list_.model().search.active; }
  FrameCadence frame_cadence() const override {
    return list_.model().loading ? FrameCadence::Every50ms : FrameCadence::None;
  }
  std::optional<SearchPrompt> search_prompt() const override { return list_.model().search_prompt(); }

  List<Job>& list() { return list_; }

 private:
  List<Job>::Config config() {
    List<Job>::Config c;
    c.key = row_key;
    c.search_text = [](const Job& job) { return job.owner + " " + job.id + " " + job.summary; };
    c.filter_record = [](const Job& job) {
      return nlohmann::ordered_json{{"id", job.id}, {"summary", job.summary}};
    };
    c.in_scope = [this](const Job& job) { return scope_all_ || job.owner == user_; };
    c.height = [](const Job& job) -> std::uint64_t { return job.expanded ? 13 : 1; };
    return c;
  }

  rt::Receiver<JobEvent> events_;
  std::string user_ = "ann";
  bool scope_all_ = false;
  List<Job> list_;
};

struct Fixture {
  std::pair<rt::UnboundedSender<JobEvent>, rt::Receiver<JobEvent>> channel = rt::unbounded_channel<JobEvent>();
  SmallJobsView view{std::move(channel.second)};

  bool tick(std::uint64_t items = 64) {
    TickBudget budget = TickBudget::make(items, std::chrono::seconds(10));
    return view.tick(budget);
  }
  void load(std::vector<Job> jobs) {
    channel.first.send(Catalogue{std::move(jobs)});
    tick();
  }
  std::vector<std::string> visible() {
    std::vector<std::string> out;
    for (const Job* job : view.list().visible()) out.push_back(row_key(*job));
    return out;
  }
  void act(ActionId id) { view.handle_action(Action{id}); }
};

std::vector<Job> three_jobs() {
  return {{"ann", "build", "Nightly build"}, {"bob", "deploy", "DEPLOY to prod"}, {"ann", "report", "Weekly report"}};
}

TEST(ViewBase, KindTableAndMoveOutQueues) {
  Fixture f;
  EXPECT_EQ(f.view.kind(), ViewKind::Jobs);
  EXPECT_EQ(f.view.short_code(), "jb");
  EXPECT_EQ(f.view.binding_scope(), "jobs");
  EXPECT_EQ(f.view.take_launch_request(), std::nullopt);
  EXPECT_FALSE(f.view.take_external_request());
  EXPECT_FALSE(f.view.take_session_update());
  EXPECT_FALSE(f.view.take_close_request());

  f.load(three_jobs());
  f.act(ActionId::JobOpen);
  const auto launch = f.view.take_launch_request();
  ASSERT_TRUE(launch);
  EXPECT_EQ(launch->target, "ann/build");
  EXPECT_EQ(f.view.take_launch_request(), std::nullopt);  // moved out once

  // External requests go oldest first.
  f.act(ActionId::JobEdit);
  f.act(ActionId::NavDown);
  f.act(ActionId::JobEdit);
  auto first = f.view.take_external_request();
  auto second = f.view.take_external_request();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(std::get<EditText>(*first).text, "Nightly build");
  EXPECT_EQ(std::get<EditText>(*second).text, "Weekly report");
  EXPECT_FALSE(f.view.take_external_request());

  f.act(ActionId::NavBack);
  EXPECT_TRUE(f.view.take_close_request());
  EXPECT_FALSE(f.view.take_close_request());
}

TEST(DrainEvents, StopsAtTheBudgetAndWakesForWhatIsLeft) {
  Fixture f;
  const auto wake = f.view.wake_handle();
  ASSERT_TRUE(wake);
  EXPECT_FALSE(f.tick());  // nothing waiting
  EXPECT_FALSE(wake->try_take());

  f.channel.first.send(Notice{"one"});
  f.channel.first.send(Notice{"two"});
  f.channel.first.send(Notice{"three"});
  EXPECT_TRUE(f.tick(2));
  EXPECT_EQ(f.view.list().model().notice, "two");
  EXPECT_TRUE(wake->try_take());  // one event left behind

  EXPECT_TRUE(f.tick(2));
  EXPECT_EQ(f.view.list().model().notice, "three");
  EXPECT_FALSE(wake->try_take());

  // A spent deadline still takes one waiting event (a view hosted in a hosted view is
  // often handed a slice that has already ended) and asks to be ticked again for the rest.
  f.channel.first.send(Notice{"four"});
  f.channel.first.send(Notice{"five"});
  TickBudget spent{5, common::responsiveness::Clock::now() - std::chrono::seconds(1)};
  EXPECT_TRUE(f.view.tick(spent));
  EXPECT_EQ(f.view.list().model().notice, "four");
  EXPECT_EQ(spent.max_items, 4u);
  EXPECT_TRUE(wake->try_take());
}

TEST(ListComponent, ScopeFiltersAndSearch) {
  Fixture f;
  EXPECT_EQ(f.view.list().model().status_line(), "Loading…");
  EXPECT_EQ(f.view.frame_cadence(), FrameCadence::Every50ms);
  f.load(three_jobs());
  EXPECT_EQ(f.view.list().model().status_line(), std::nullopt);
  EXPECT_EQ(f.view.frame_cadence(), FrameCadence::None);
  EXPECT_THAT(f.visible(), ElementsAre("ann/build", "ann/report"));  // scope MY

  f.act(ActionId::JobToggleScope);
  EXPECT_THAT(f.visible(), ElementsAre("ann/build", "bob/deploy", "ann/report"));

  // The effective query: slashes and blanks dropped, ASCII case ignored,
  // matched across the fields of the search text.
  f.act(ActionId::NavSearch);
  EXPECT_EQ(f.view.input_layer(), InputLayer::Search);
  EXPECT_TRUE(f.view.is_text_input_active());
  f.view.handle_key(tui::Paste{"//deploy  "});
  EXPECT_THAT(f.visible(), ElementsAre("bob/deploy"));
  ASSERT_TRUE(f.view.search_prompt());
  EXPECT_EQ(f.view.search_prompt()->label, "search:");
  f.view.handle_key(tui::Paste{"x"});
  EXPECT_THAT(f.visible(), IsEmpty());
  EXPECT_EQ(f.view.list().selected(), nullptr);

  f.act(ActionId::NavBack);  // drops the search, does not close
  EXPECT_FALSE(f.view.take_close_request());
  EXPECT_EQ(f.view.input_layer(), InputLayer::Root);
  EXPECT_THAT(f.visible(), ElementsAre("ann/build", "bob/deploy", "ann/report"));
  f.view.handle_key(tui::Paste{"ann build"});  // the search is no longer active: ignored
  EXPECT_EQ(f.visible().size(), 3u);
}

TEST(ListComponent, LaunchFiltersAllOrNothing) {
  Fixture f;
  LaunchRequest request = launch_request_for(ViewKind::Jobs);
  request.all = true;
  request.filter_args = {"summary~report"};
  f.view.apply_launch(request);
  f.load(three_jobs());
  EXPECT_THAT(f.visible(), ElementsAre("ann/report"));

  request.filter_args = {"summary~report", "nosuchcolumn=b"};
  f.view.apply_launch(request);
  EXPECT_THAT(f.visible(), IsEmpty());  // a failed filter hides every row
  const auto status = f.view.list().model().status_line();
  ASSERT_TRUE(status);
  EXPECT_EQ(status, f.view.list().model().filters.error);
  // The empty list says why, not that there are no rows.
  EXPECT_EQ(f.view.list().model().empty_text("No jobs yet"), *status);
  EXPECT_EQ(f.view.list().model().empty_notice(), std::nullopt);  // said once

  request.filter_args = {"id=build"};
  f.view.apply_launch(request);
  EXPECT_THAT(f.visible(), ElementsAre("ann/build"));
  EXPECT_EQ(f.view.list().model().status_line(), std::nullopt);
  EXPECT_EQ(f.view.list().model().empty_text("No jobs yet"), "No jobs yet");
}

TEST(ListComponent, ScrollFollowsTheCursorOverTallRows) {
  Fixture f;
  std::vector<Job> jobs = three_jobs();
  jobs[1].owner = "ann";
  jobs[1].expanded = true;  // heights 1, 13, 1
  f.load(jobs);
  ListModel& m = f.view.list().model();
  m.viewport = 10;
  f.act(ActionId::NavLast);
  EXPECT_EQ(m.selected, 2u);
  EXPECT_EQ(m.scroll, 5u);  // top 14, so 14 + 1 - 10; the limit is 15 - 10
  f.act(ActionId::NavUp);
  EXPECT_EQ(m.scroll, 1u);  // the tall row starts on the first line shown
  f.act(ActionId::NavFirst);
  EXPECT_EQ(m.scroll, 0u);

  // Half a page of 4 lines over heights 1, 13, 1 goes one row at least.
  m.viewport = 4;
  f.act(ActionId::NavHalfPageDown);
  EXPECT_EQ(m.selected, 1u);
}

TEST(ListComponent, MarksBulkTargetsAndReloads) {
  Fixture f;
  f.act(ActionId::JobToggleScope);
  f.load(three_jobs());
  ListModel& m = f.view.list().model();
  EXPECT_THAT(m.bulk_targets(), ElementsAre("ann/build"));  // no marks: the row under the cursor

  f.act(ActionId::NavLast);
  f.act(ActionId::NavToggleMark);
  f.act(ActionId::NavFirst);
  f.act(ActionId::NavToggleMark);
  EXPECT_THAT(m.bulk_targets(), ElementsAre("ann/build", "ann/report"));
  f.act(ActionId::NavToggleMark);
  EXPECT_THAT(m.bulk_targets(), ElementsAre("ann/report"));

  // A new catalogue: the cursor stays on its row, marks of rows that left go.
  f.act(ActionId::NavDown);
  EXPECT_EQ(m.selected_key(), "bob/deploy");
  f.load({{"bob", "deploy", "DEPLOY to prod"}, {"cy", "new", "fresh"}});
  EXPECT_EQ(m.selected_key(), "bob/deploy");
  EXPECT_EQ(m.selected, 0u);
  EXPECT_THAT(m.marked, IsEmpty());

  // The scope switch puts the cursor back on its row (or the first) and drops marks.
  f.act(ActionId::NavToggleMark);
  f.act(ActionId::JobToggleScope);
  EXPECT_THAT(m.marked, IsEmpty());
  EXPECT_THAT(f.visible(), IsEmpty());  // neither job is ann's
  EXPECT_EQ(m.selected, 0u);
  EXPECT_THAT(m.bulk_targets(), IsEmpty());
}

// Open cards belong to rows by key, as marks do: a reload keeps a card on its row
// wherever the row moves and drops it when the row leaves, so that no other row that
// comes to the same place opens; a switch of scope closes them all.
TEST(ListComponent, CardsFollowTheirRowsByKeyThroughAReload) {
  std::vector<std::string> keys = {"a", "b", "c"};
  ListModel m(ListCallbacks{.count = [&] { return keys.size(); },
                            .key = [&](std::size_t i) { return keys[i]; },
                            .expanded_height = 4});
  struct Case {
    const char* what;
    std::vector<std::string> rows;
    std::vector<std::uint64_t> heights;
    std::set<std::string, std::less<>> cards;
    std::set<std::string> marks;
  };
  const Case cases[] = {
      {"the same rows in another order", {"c", "a", "b"}, {4, 1, 4}, {"b", "c"}, {"b"}},
      {"a row left and another took its place", {"a", "x", "c"}, {1, 1, 4}, {"c"}, {}},
      {"every row left", {}, {}, {}, {}},
  };
  for (const Case& c : cases) {
    keys = {"a", "b", "c"};
    m.rows_replaced();
    m.expanded = {"b", "c"};
    m.marked = {"b"};
    keys = c.rows;
    m.rows_replaced();
    EXPECT_EQ(m.expanded, c.cards) << c.what;
    EXPECT_EQ(m.marked, c.marks) << c.what;
    EXPECT_EQ(m.row_heights(m.visible_rows()), c.heights) << c.what;
  }

  keys = {"a", "b", "c"};
  m.rows_replaced();
  m.selected = 1;
  EXPECT_EQ(m.expand_selected(), "b");
  EXPECT_TRUE(m.selected_expanded());
  EXPECT_TRUE(m.collapse_selected());
  EXPECT_FALSE(m.collapse_selected()) << "no card was open";
  m.expand_selected();
  m.select_key("b");  // what a scope switch does
  EXPECT_TRUE(m.expanded.empty());
  EXPECT_EQ(m.selected_key(), "b");
}

// Cards read one after another close latest first: the order they opened in holds
// through a card closed under the cursor, a reload that drops one, and a card written
// into the open set by hand (which has no place in the order and is passed over).
TEST(ListComponent, TheLatestCardClosesFirst) {
  std::vector<std::string> keys = {"a", "b", "c", "d"};
  struct Case {
    const char* what;
    std::function<void(ListModel&)> after_opening;  // a, c, b opened in that order
    std::vector<std::string> closed;                 // by collapse_latest, one per call
  };
  const Case cases[] = {
      {"in the reverse of their opening", [](ListModel&) {}, {"b", "c", "a"}},
      {"a card closed under the cursor leaves the order",
       [](ListModel& m) {
         m.selected = 2;
         m.collapse_selected();
       },
       {"b", "a"}},
      {"a card opened again goes last",
       [](ListModel& m) {
         m.selected = 0;
         m.collapse_selected();
         m.expand_selected();
       },
       {"a", "b", "c"}},
      {"a reload drops the card of a row that left",
       [&](ListModel& m) {
         keys = {"a", "c", "d"};
         m.rows_replaced();
       },
       {"c", "a"}},
      {"a card set by hand is not in the order",
       [](ListModel& m) { m.expanded.insert("d"); },
       {"b", "c", "a"}},
      {"a switch of scope closes them all", [](ListModel& m) { m.select_key(std::nullopt); }, {}},
  };
  for (const Case& c : cases) {
    keys = {"a", "b", "c", "d"};
    ListModel m(ListCallbacks{.count = [&] { return keys.size(); }, .key = [&](std::size_t i) { return keys[i]; }});
    for (std::size_t at : {0u, 2u, 1u}) {
      m.selected = at;
      m.expand_selected();
    }
    c.after_opening(m);
    std::vector<std::string> closed;
    for (;;) {
      const auto open = m.expanded;
      if (!m.collapse_latest()) break;
      for (const std::string& key : open) {
        if (!m.expanded.contains(key)) closed.push_back(key);
      }
    }
    EXPECT_EQ(closed, c.closed) << c.what;
  }
}

TEST(ListComponent, DrawsTheVisibleRowsAndTheNotice) {
  Fixture f;
  f.act(ActionId::JobToggleScope);
  f.load(three_jobs());
  f.act(ActionId::NavToggleMark);
  f.channel.first.send(Notice{"3 jobs"});
  f.tick();
  tui::Buffer buffer(tui::Rect{0, 0, 14, 5});
  tui::Frame frame(buffer, buffer.area());
  f.view.render(frame, buffer.area());
  EXPECT_THAT(tui::to_lines(buffer), ElementsAre("*ann/build    ", " bob/deploy   ", " ann/report   ",
                                                 "3 jobs        ", "              "));
}


// A list with revisions keeps its lower-cased search texts until the rows change (a
// scope switch alone keeps them), and a longer query looks among the shorter one's rows.
TEST(ListComponent, SearchTextsAreKeptUntilTheRowsChange) {
  std::vector<std::string> texts = {"Alpha one", "beta", "alpine"};
  std::uint64_t rows_revision = 0;
  bool first_two_only = false;
  int built = 0;
  ListCallbacks c;
  c.count = [&] { return texts.size(); };
  c.key = [&](std::size_t i) { return texts[i]; };
  c.search_text = [&](std::size_t i) {
    ++built;
    return texts[i];
  };
  c.in_scope = [&](std::size_t i) { return !first_two_only || i < 2; };
  c.revision = [&] { return rows_revision * 2 + (first_two_only ? 1 : 0); };
  c.rows_revision = [&] { return rows_revision; };
  ListModel m(c);
  using Rows = std::vector<std::size_t>;

  EXPECT_EQ(m.visible_rows(), (Rows{0, 1, 2}));
  EXPECT_EQ(built, 0);  // no query, no texts
  m.search.query = "AL";
  EXPECT_EQ(m.visible_rows(), (Rows{0, 2}));
  EXPECT_EQ(built, 3);
  m.search.query = "alp";
  EXPECT_EQ(m.visible_rows(), (Rows{0, 2}));
  m.search.query = "alpi";
  EXPECT_EQ(m.visible_rows(), (Rows{2}));
  m.search.query = "al";
  EXPECT_EQ(m.visible_rows(), (Rows{0, 2}));
  EXPECT_EQ(built, 3);

  first_two_only = true;
  EXPECT_EQ(m.visible_rows(), (Rows{0}));
  EXPECT_EQ(m.visible_count(), 1u);
  EXPECT_EQ(m.filtered_count(), 2u);
  EXPECT_EQ(built, 3);  // the same rows: the same texts

  texts[1] = "Alpaca";
  ++rows_revision;
  EXPECT_EQ(m.visible_rows(), (Rows{0, 1}));
  EXPECT_EQ(built, 6);

  first_two_only = false;
  texts.push_back("alp");
  ++rows_revision;
  m.search.query = "alp";
  EXPECT_EQ(m.visible_rows(), (Rows{0, 1, 2, 3}));
  EXPECT_EQ(built, 10);

  // The filters' own change, between two keystrokes.
  const std::vector<std::string> filter = {"=oops"};
  m.apply_filter_args(filter);
  EXPECT_EQ(m.visible_rows(), (Rows{}));
  m.apply_filter_args({});
  m.search.query = "alpa";
  EXPECT_EQ(m.visible_rows(), (Rows{1}));
}

// However a search ends, the row it found stays under the cursor once the other rows
// come back: by key, so the cursor does not land on whatever row now has its index.
TEST(ListComponent, EndingASearchKeepsTheCursorOnTheRowFound) {
  enum class End { Esc, ClearApplied, DeleteQuery, ClearWhileTyping };
  struct Case {
    const char* name;
    std::string query;
    int moves;  // down the rows found, before the search ends
    End end;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"cancelled", "report", 0, End::Esc, "row/report-2"},
      {"cancelled after moving", "report", 1, End::Esc, "row/report-7"},
      {"applied, then cleared", "report", 1, End::ClearApplied, "row/report-7"},
      {"query deleted to nothing", "7", 0, End::DeleteQuery, "row/report-7"},
      {"cleared while typing", "build", 6, End::ClearWhileTyping, "row/build-8"},
      {"nothing found: the cursor stays where it was", "zzz", 0, End::Esc, "row/build-0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> keys;
    for (int i = 0; i < 10; ++i) keys.push_back(fmt::format("row/{}-{}", i == 2 || i == 7 ? "report" : "build", i));
    ListCallbacks callbacks;
    callbacks.count = [&] { return keys.size(); };
    callbacks.key = [&](std::size_t i) { return keys[i]; };
    callbacks.search_text = [&](std::size_t i) { return keys[i]; };
    ListModel m(callbacks);
    m.loading = false;
    m.viewport = 3;
    m.start_search();
    m.handle_search_key(tui::Paste{c.query});
    for (int i = 0; i < c.moves; ++i) m.move_by(1);
    switch (c.end) {
      case End::Esc:
        m.handle_search_key(key(tui::Key::Esc));
        break;
      case End::ClearApplied:
        m.handle_search_key(key(tui::Key::Enter));
        EXPECT_FALSE(m.search.active);
        EXPECT_TRUE(m.clear_search());
        break;
      case End::DeleteQuery:
        for (std::size_t i = 0; i < c.query.size(); ++i) {
          m.handle_search_key(key(tui::Key::Backspace));
        }
        break;
      case End::ClearWhileTyping:
        EXPECT_TRUE(m.clear_search());
        break;
    }
    EXPECT_EQ(m.visible_count(), keys.size());
    EXPECT_EQ(m.selected_key(), c.expected);
    // The row found is shown: the scroll follows the cursor to it.
    EXPECT_LE(m.scroll, m.selected);
    EXPECT_LT(m.selected, m.scroll + m.viewport);
  }
}

// One rule for the cursor whatever key changes the query: the row under it stays while it
// matches, else the first match; a query cleared keeps the row, or, when it matched
// nothing, returns to the row the search started on. Keys before the search starts: "/"
// opens it, Esc clears an applied one, Up and Down move.
TEST(ListComponent, TheCursorFollowsTheQueryByKey) {
  struct Case {
    const char* name;
    int start;  // rows down before the first key
    std::u32string_view keys;
    std::string expected;
  };
  const Case cases[] = {
      {"narrowed: the row still matches", 5, U"/build", "row/build-5"},
      {"narrowed past the row: the first match", 5, U"/report", "row/report-2"},
      {"widened: the row found stays", 0, U"/report-7<bs><bs>", "row/report-7"},
      {"deleted letter by letter: the row found stays", 0, U"/d-5<bs><bs><bs>", "row/build-5"},
      {"deleted at once: the row found stays", 0, U"/d-5<c-u>", "row/build-5"},
      {"Esc: the row found stays", 0, U"/report<down><esc>", "row/report-7"},
      {"applied, then Esc over the list: the row found stays", 0, U"/report<down><enter><esc>", "row/report-7"},
      {"nothing matched, Esc: the row before the search", 5, U"/zzz<esc>", "row/build-5"},
      {"nothing matched, deleted: the row before the search", 5, U"/zz<bs><bs>", "row/build-5"},
      {"nothing matched, applied, Esc over the list: the row before", 5, U"/zzz<enter><esc>", "row/build-5"},
      {"nothing matched, the field reopened, Esc: the row before", 5, U"/zzz<enter>/<esc>", "row/build-5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> keys;
    for (int i = 0; i < 10; ++i) keys.push_back(fmt::format("row/{}-{}", i == 2 || i == 7 ? "report" : "build", i));
    ListCallbacks callbacks;
    callbacks.count = [&] { return keys.size(); };
    callbacks.key = [&](std::size_t i) { return keys[i]; };
    callbacks.search_text = [&](std::size_t i) { return keys[i]; };
    ListModel m(callbacks);
    m.loading = false;
    m.viewport = 3;
    m.move_by(c.start);
    for (const tui::KeyEvent& k : kavro::test::keys_of(c.keys)) {
      if (m.search.active) {
        m.handle_search_key(k);
      } else if (k.code.key == tui::Key::Esc) {
        m.clear_search();
      } else if (k.code.key == tui::Key::Down) {
        m.move_by(1);
      } else {
        ASSERT_EQ(k.code.ch, U'/');
        m.start_search();
      }
      // The cursor's row is always in sight.
      EXPECT_LE(m.scroll, m.selected);
      EXPECT_LT(m.selected, m.scroll + m.viewport);
    }
    EXPECT_EQ(m.selected_key(), c.expected);
  }
}

}  // namespace
}  // namespace kavro::view_contract
