/*
 * Turns launch requests, action ids and refresh timing into changes on the view's list model, and
 * composes the header text and footer line from that same model. The model and the scope flags
 * belong to the view and are reached through pointers in config_, so these must be set before the
 * methods run. A launch takes two steps: apply_launch settles scope and filters and keeps the
 * target, and take_launch_target selects its row once there are rows. Key events go to
 * handle_search_key first, because run_list_action does not check whether the search field is
 * active. Refresh methods share rows_awaited_ and refresh_mark_.
 */
#include "view_parts/list_window.hpp"

#include <fmt/format.h>

#include "common/ui/text.hpp"
#include "platform/text/ascii.hpp"
#include "view_contract/launch.hpp"
#include "view_contract/layout.hpp"
#include "view_contract/palette.hpp"

namespace kavro::view_parts {

namespace palette = view_contract::palette;
using view_contract::ActionId;

// The flags are written before reset because the view's visible rows read them. With
// scope_switchable false, the scope action in run_list_action changes nothing more, and header and
// footer drop their MY/ALL parts.
void ListWindow::pin_scope() {
  *config_.show_all = true;
  *config_.scope_switchable = false;
  config_.reset(model().selected_key());
}

void ListWindow::apply_launch(const view_contract::LaunchRequest& request, std::string_view username) {
  bool foreign = false;
  // The part of the key before the slash is compared with the account. For "ann/fit" and the
  // account "bob" the target is foreign; for the account "Ann" it is not. An empty owner beside an
  // empty username compares equal, so it widens nothing.
  if (auto key = view_contract::resource_key(request, username)) {
    if (auto slash = key->find('/'); slash != std::string::npos) {
      foreign = !platform::text::equals_ignoring_ascii_case(std::string_view(*key).substr(0, slash), username);
    }
  }
  if (request.owner) {
    pin_scope();
  } else if ((foreign || request.all) && scope_switchable() && !show_all()) {
    *config_.show_all = true;
    config_.reset(model().selected_key());
  }
  model().apply_filter_args(request.filter_args);
  // Clamped after the filters, which can leave fewer rows than the cursor's place.
  model().clamp_selection();
  if (request.target) {
    launch_target_ = view_contract::launch_context(request);
  } else {
    // A launch without a target drops one still waiting from an earlier launch, so late rows do
    // not move the cursor to it.
    launch_target_.reset();
  }
}

ListWindow::Target ListWindow::take_launch_target(std::string_view username) {
  if (!launch_target_) return Target::None;
  const auto key = view_contract::resource_key(*launch_target_, username);
  // A target named without its owner is the account's own: until the account's name has
  // come, no row can be told to be it (or not), so the target waits for the name.
  if (key && username.empty() && key->starts_with('/')) return Target::None;
  const view_contract::LaunchRequest request = std::move(*launch_target_);
  // Given up before the row is looked for: a missing row is reported once, and later rows do not
  // bring the notice back.
  launch_target_.reset();
  if (!key) return Target::None;
  if (!model().select_visible_key(*key)) {
    model().notice = fmt::format("@{} is not available", *key);
    return Target::None;
  }
  return request.target_given ? Target::Open : Target::Selected;
}

bool ListWindow::handle_search_key(const platform::tui::Event& event) {
  if (!model().search.active) return false;
  model().handle_search_key(event);
  return true;
}

namespace {

// On a list without panes to move between, a focus key is its arrow.
ActionId arrow_of_focus(ActionId id) {
  switch (id) {
    case ActionId::NavFocusUp: return ActionId::NavUp;
    case ActionId::NavFocusDown: return ActionId::NavDown;
    case ActionId::NavFocusLeft: return ActionId::NavLeft;
    case ActionId::NavFocusRight: return ActionId::NavRight;
    default: return id;
  }
}

}  // namespace

bool ListWindow::run_list_action(ActionId id) {
  view_contract::ListModel& m = model();
  bool clears = config_.keys_clear_notice;
  // Matched before the focus keys are translated, and taken even where the scope is fixed; the
  // notice goes either way.
  if (config_.scope_action && id == *config_.scope_action) {
    if (scope_switchable()) {
      const auto key = m.selected_key();
      *config_.show_all = !show_all();
      config_.reset(key);
    }
    m.notice.reset();
    return true;
  }
  // With focus_keys_move set, no focus id gets past this line, so the tabs case below is not
  // reached.
  if (config_.focus_keys_move) id = arrow_of_focus(id);
  const bool cards = !config_.cards || config_.cards();
  switch (id) {
    case ActionId::NavUp: m.move_by(-1); break;
    case ActionId::NavDown: m.move_by(1); break;
    case ActionId::NavHalfPageUp: m.half_page(-1); break;
    case ActionId::NavHalfPageDown: m.half_page(1); break;
    case ActionId::NavFirst: m.first(); break;
    case ActionId::NavLast: m.last(); break;
    case ActionId::NavSearch:
      m.start_search();
      clears = true;
      break;
    case ActionId::NavToggleMark:
      if (!config_.marks) return false;
      m.toggle_mark();
      clears = true;
      break;
    case ActionId::NavClearFilter:
      if (config_.clear_filter) {
        config_.clear_filter();
        return true;
      }
      if (m.filters.active()) {
        // The rows that come back shift the positions, so the cursor is put back by key.
        const auto key = m.selected_key();
        m.apply_filter_args({});
        if (key) m.select_visible_key(*key);
      }
      break;
    case ActionId::NavLeft:
      if (!cards) return true;
      m.collapse_selected();
      break;
    case ActionId::NavRight:
      if (cards) open_card(clears);
      return true;
    case ActionId::NavSelect:
      if (!cards) return true;
      if (!m.collapse_selected()) {
        open_card(clears);
        return true;
      }
      break;
    case ActionId::NavBack:
      // Back undoes one thing a press. With a card open under an applied search, the first press
      // closes the card, the second drops the search, and the third reaches config_.back.
      if (!(cards && m.collapse_selected()) && !clear_search()) {
        if (!config_.back) return false;
        config_.back();
        return true;
      }
      break;
    case ActionId::NavDrill:
      if (!config_.drill) return false;
      config_.drill();
      return true;
    case ActionId::NavFocusLeft:
    case ActionId::NavFocusRight:
      if (!config_.tabs) return false;
      config_.tabs(id == ActionId::NavFocusLeft ? -1 : 1);
      return true;
    default:
      return false;
  }
  // Only the cases that break arrive here; open_card has already seen to the notice for the keys
  // that open a card.
  if (clears) m.notice.reset();
  return true;
}

void ListWindow::open_card(bool clears_notice) {
  view_contract::ListModel& m = model();
  auto key = m.expand_selected();
  // Before the view's loading, whose failure is the notice to show.
  if (clears_notice) m.notice.reset();
  if (key && config_.card_opened) config_.card_opened(*key);
}

view_contract::InputLayer ListWindow::input_layer() const {
  if (model().search.active || search_applies()) return view_contract::InputLayer::Search;
  return view_contract::InputLayer::Root;
}

std::string ListWindow::header_badges(Clock::time_point now) const {
  const std::string_view plural = config_.plural;
  const std::size_t scoped = config_.counts_every_row ? model().row_count() : model().filtered_count();
  // The noun follows the total, not the matches: one match among four reads "1 / 4 plots", and a
  // sole row reads "1 plot".
  const std::string_view noun = scoped == 1 && !config_.singular.empty() ? std::string_view(config_.singular) : plural;
  std::string count = fmt::format("{} {}", scoped, noun);
  if (search_applies()) count = fmt::format("{} / {} {}", model().visible_count(), scoped, noun);
  const std::string upper = config_.title.empty() ? platform::text::to_ascii_upper(plural) : config_.title;
  std::string text = scope_switchable() ? fmt::format("{}  {}  {}  a:{}", upper, show_all() ? "ALL" : "MY", count,
                                                      show_all() ? "my" : "all")
                                        : fmt::format("{}  {}", upper, count);
  if (const auto& filters = model().filters; config_.header_names_filter && filters.active()) {
    text += fmt::format("  filter: {} · {} clears", fmt::join(filters.args, " "), config_.clear_filter_key);
  }
  std::optional<std::string> badge = config_.badge ? config_.badge() : std::nullopt;
  const bool moment = config_.refresh_shown == RefreshShown::Moment;
  if (moment && refresh_shown(now)) badge = "REFRESHING…";
  if (badge) text += "  " + *badge;
  if (!moment && model().loading) text += "  refreshing…";
  return text;
}

std::optional<std::size_t> ListWindow::listed_count() const {
  // Zero rows while loading means not known yet; zero after loading is a real count.
  if (model().loading && model().filtered_count() == 0) return std::nullopt;
  return model().filtered_count();
}

void ListWindow::draw_footer(platform::tui::Buffer& buf, platform::tui::Rect area) const {
  if (area.is_empty()) return;
  const view_contract::ListModel& m = model();
  // A message about what was just done is read beside the marks, in place of their hint:
  // the marks are often what it is about (a failed target marked again).
  const bool noticed = m.notice && m.visible_count() != 0;
  // The badge's last span is its hint, which the notice replaces, so the count of marks before it
  // stays. The notice loses its line breaks because the footer is a single row.
  if (auto badge = view_contract::selection_badge(m.marked.size(), config_.selection_hint)) {
    if (noticed) {
      std::string text = *m.notice;
      std::erase_if(text, [](char c) { return c == '\r' || c == '\n'; });
      badge->spans.back() = platform::tui::Span("  " + text, palette::fg(palette::kWarning));
    }
    platform::tui::set_line(buf, area.x, area.y, *badge, area.width);
    return;
  }
  // An applied search takes the line ahead of the notice, which stays in the model undrawn.
  if (search_applies()) {
    platform::tui::Line line;
    line.spans.emplace_back(" ");
    const std::size_t total = config_.counts_every_row ? m.row_count() : m.filtered_count();
    if (auto spans = domain::search::title_spans(m.search, m.visible_count(), total, config_.search_colour)) {
      for (auto& s : spans->spans) line.spans.push_back(std::move(s));
    }
    platform::tui::set_line(buf, area.x, area.y, line, area.width);
    return;
  }
  std::string text;
  platform::tui::Color colour = palette::kMuted;
  if (noticed) {
    text = *m.notice;
    std::erase_if(text, [](char c) { return c == '\r' || c == '\n'; });
    colour = palette::kWarning;
  } else if (scope_switchable()) {
    text = fmt::format("a {}  {}", show_all() ? "my" : "all", config_.hints);
  } else {
    text = config_.hints;
  }
  buf.set_string(area.x, area.y, common::ui::cut_to_cells(" " + text, area.width), palette::fg(colour));
}

void ListWindow::start_refresh(Clock::time_point now) {
  model().marked.clear();
  refresh_mark_.set(now);
  rows_awaited_ = true;
}

// True also when no refresh was asked for, so rows that come by themselves show at once. On false
// the caller must hold the rows and report them to refresh_tick as rows_held.
bool ListWindow::show_rows_now(Clock::time_point now) {
  if (rows_awaited_ && refresh_mark_.shown(now)) return false;
  rows_awaited_ = false;
  return true;
}

ListWindow::Flash ListWindow::refresh_tick(bool rows_held, Clock::time_point now) {
  if (!rows_awaited_) return Flash::Off;
  if (refresh_mark_.shown(now)) return Flash::Running;
  // The moment has passed but no rows came. rows_awaited_ stays set, so refreshing() still answers
  // true until show_rows_now accepts the late rows.
  if (!rows_held) return Flash::Off;
  // Cleared before answering, so the next tick says Off and the held rows are handed over once.
  rows_awaited_ = false;
  return Flash::Over;
}

}  // namespace kavro::view_parts
