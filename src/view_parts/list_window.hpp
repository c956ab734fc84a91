#pragma once
// The window half of a list view, shared by the resource views: the MY/ALL scope and
// what a launch request does to it, the list actions every list takes (moves, marks,
// search, scope, cards), the header badges and the footer line, the one indicator of a
// refresh, and the order a tick drains its channels in. The view keeps its rows, their columns
// and what their cards show, its own actions and its dialogs' contents.
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "domain/bulk_actions/state.hpp"
#include "platform/tui/buffer.hpp"
#include "platform/tui/event.hpp"
#include "view_contract/action.hpp"
#include "view_contract/drain.hpp"
#include "view_contract/launch_request.hpp"
#include "view_contract/list.hpp"
#include "view_contract/live_badge.hpp"
#include "view_contract/palette.hpp"

namespace kavro::view_parts {

class ListWindow {
 public:
  using Clock = std::chrono::steady_clock;
  // How the header shows a refresh after the counts. Moment: "REFRESHING…" in place of the
  // view's badge for a moment after the user asked (a live window's rows come back at once
  // or by themselves, so only the asking is shown). WhileLoading: "  refreshing…" after the
  // badge for as long as the rows load, whoever asked.
  enum class RefreshShown { WhileLoading, Moment };
  struct Config {
    view_contract::ListModel* model = nullptr;
    // The scope as the view's list state keeps it (its visible rows read it).
    bool* show_all = nullptr;
    bool* scope_switchable = nullptr;
    // After the scope changed: cards, details and marks go, the cursor on the key's row.
    std::function<void(const std::optional<std::string>& key)> reset;
    std::string plural;          // "plots"
    std::string singular;        // "plot", for a count of one; empty: the plural whatever the count
    std::string title;           // the header's first word; empty: the plural in capitals
    // After the badge of marked rows: the keys every list offers for them.
    std::string selection_hint = "t tag  s share  Space toggle";
    std::string hints;           // the footer's key hints, after "a my"/"a all" where switchable
    // Optional: the view's badge after the counts (its live label, a count of its own),
    // none for nothing.
    std::function<std::optional<std::string>()> badge;
    RefreshShown refresh_shown = RefreshShown::WhileLoading;
    // The key of the clear-filter binding, named beside an active filter.
    std::string clear_filter_key = "X";
    // The view's action that switches between MY and ALL; none where the scope is fixed.
    // A list view sets it from its kind's row.
    std::optional<view_contract::ActionId> scope_action;
    // Whether every list key clears the notice (the line under the rows says what the
    // last action did). Otherwise only the keys that change what the notice was about
    // clear it: a mark, a scope switch, a new search.
    bool keys_clear_notice = false;
    // Optional: a card was opened on the row of the key (the view loads what it shows).
    std::function<void(const std::string& key)> card_opened;
    // Whether the focus keys, which move between a page's panes, act on the list alone
    // as the arrows do (Up and Down move, Left and Right close and open cards).
    bool focus_keys_move = false;
    // Optional: what Drill does on the list (the cursor's row opened as a page, say);
    // without it Drill is the view's.
    std::function<void()> drill;
    // The query's colour in the footer's search title.
    platform::tui::Color search_colour = view_contract::palette::kAccent;
    // Whether the header's count and the search title count every row ("10", "2 / 10")
    // rather than the rows the filters keep.
    bool counts_every_row = false;
    // Whether the header names an active filter with its key (a view whose filters come
    // only with its launch may leave them out).
    bool header_names_filter = true;

    // ---- What the list's keys mean on this list ----
    // A list without bulk actions has no marks.
    bool marks = true;
    // Optional: whether the rows open cards now (Right, Left, Select, and Back closing
    // one); without it they always do.
    std::function<bool()> cards;
    // Optional: Back with no card to close and no search to back out of (up a level,
    // the page closed). Without it Back is left to the view.
    std::function<void()> back;
    // Optional: FocusLeft and FocusRight, as a step (-1, +1) through the view's tabs.
    std::function<void(int step)> tabs;
    // Optional: ClearFilter in place of dropping the list's own filter (a filter kept
    // outside the list).
    std::function<void()> clear_filter;
  };
  // A window the view configures once its list exists.
  ListWindow() = default;
  explicit ListWindow(Config config) : config_(std::move(config)) {}

  view_contract::ListModel& model() const { return *config_.model; }
  // For a view that keeps a list per level it shows: the list the window acts on and
  // draws from now on.
  void show_model(view_contract::ListModel& model) { config_.model = &model; }
  bool show_all() const { return *config_.show_all; }
  bool scope_switchable() const { return *config_.scope_switchable; }

  // ---- Scope and launch ----
  // A hosted window shows everything it is given and offers no switch.
  void pin_scope();
  // The launch's owner pins the scope; a target of another owner, or "all", widens it
  // where it can be switched; the filter arguments apply; a target is kept for the rows.
  void apply_launch(const view_contract::LaunchRequest& request, std::string_view username);
  enum class Target { None, Selected, Open };
  // Once the rows arrived: the kept target's row selected (Open when the request named
  // it to be opened), else the notice "@{key} is not available". A target without an
  // owner is kept while the user name is still empty (the session check may come after
  // the rows): the view takes it again once the name is set.
  Target take_launch_target(std::string_view username);
  // A target is kept and the rows have arrived: what a view's set_username takes up.
  bool launch_target_waits() const { return launch_target_.has_value() && listed_count().has_value(); }

  // ---- Keys ----
  // While the search field has the keyboard it takes every key; false otherwise.
  bool handle_search_key(const platform::tui::Event& event);
  // Moves, half pages, ends, search, mark, scope, clearing the launch's filter, and the
  // cards: Right opens the cursor's card, Left closes it, Select toggles it, Back closes
  // it or else backs out of an applied search; the focus keys and Drill where the config
  // says, and what the view configured for Back and the tabs. False for any other
  // action, for one the list has turned off, and for a Back with nothing to back out of
  // and no back configured (the view's own Back takes it then).
  bool run_list_action(view_contract::ActionId id);
  // Back out of an applied search; false when none applies.
  bool clear_search() { return model().clear_search(); }
  bool search_applies() const { return !domain::search::effective_query(model().search.query).empty(); }
  // Search while the field is active or a query applies, else Root.
  view_contract::InputLayer input_layer() const;

  // ---- Header and footer ----
  // The footer's key hints, where they follow the account (a feature it may lose or gain).
  void set_hints(std::string hints) { config_.hints = std::move(hints); }
  // "PLOTS  MY  4 plots  a:all", "… 2 / 4 plots …" under a search, then the view's badge
  // ("JOBS  MY  4 jobs  a:all  ● LIVE"), or without one "  refreshing…" while loading.
  // An active filter shows after the counts, with its key: "filter: status=running · X clears".
  std::string header_badges(Clock::time_point now = Clock::now()) const;
  // The count of header_badges' rows once the first rows have arrived (a refresh keeps it).
  std::optional<std::size_t> listed_count() const;
  // The badge of the marked rows, else the search's title, else the status (while rows
  // show), else the hints.
  void draw_footer(platform::tui::Buffer& buf, platform::tui::Rect area) const;

  // ---- Refresh: the one indicator ----
  // A refresh is shown for a moment even when the rows come back at once.
  static constexpr std::chrono::milliseconds kRefreshShownFor = view_contract::RefreshMark::kHeldFor;
  // The user asked for a refresh: the marks go and the refresh shows for its moment (in
  // the header as refresh_shown says, on a page through refresh_mark).
  void start_refresh(Clock::time_point now = Clock::now());
  bool refresh_shown(Clock::time_point now = Clock::now()) const { return refresh_mark_.shown(now); }
  // For a page's spinner, which turns with the time the refresh was asked.
  const view_contract::RefreshMark& refresh_mark() const { return refresh_mark_; }
  // A refresh whose rows have not been shown yet (show_rows_now or refresh_tick shows them).
  bool refreshing() const { return rows_awaited_; }
  // New rows: true to show them now; false while the refresh's moment still runs (the
  // view keeps them until refresh_tick says Over).
  bool show_rows_now(Clock::time_point now = Clock::now());
  enum class Flash { Off, Running, Over };
  // In a tick: Running while the moment lasts; Over once, when held rows are due.
  Flash refresh_tick(bool rows_held, Clock::time_point now = Clock::now());

 private:
  // The cursor's card opened, then the view told (card_opened).
  void open_card(bool clears_notice);

  Config config_;
  std::optional<view_contract::LaunchRequest> launch_target_;
  view_contract::RefreshMark refresh_mark_;
  bool rows_awaited_ = false;
};

// The order of a list window's tick: the bulk dialog's events on half the budget, then
// its finished batches one item each by the kit's drain rule (`apply_batch` answers whether
// the rows should be reloaded; `reload` is called once for them all), then the view's own
// events.
template <class Event, class ApplyBatch, class Reload, class ApplyEvent>
bool tick_in_order(common::responsiveness::TickBudget& budget, domain::bulk_actions::BulkActions& bulk, ApplyBatch&& apply_batch,
                   Reload&& reload, platform::runtime::Receiver<Event>& events,
                   const platform::runtime::WakeHandle& wake, ApplyEvent&& apply_event) {
  common::responsiveness::TickBudget half = budget.split(2);
  bool changed = domain::bulk_actions::drain_events(bulk, half);
  bool reload_wanted = false;
  changed = view_contract::drain_steps(budget, [&](common::responsiveness::TickBudget& b) {
              if (bulk.finished_batches.empty()) return view_contract::Took::Nothing;
              --b.max_items;
              reload_wanted = apply_batch(bulk.finished_batches.front()) || reload_wanted;
              bulk.finished_batches.pop_front();
              return view_contract::Took::Changed;
            }) ||
            changed;
  if (!bulk.finished_batches.empty()) wake.notify();
  if (reload_wanted) reload();
  return view_contract::drain_events(events, budget, wake, std::forward<ApplyEvent>(apply_event)) || changed;
}

}  // namespace kavro::view_parts
