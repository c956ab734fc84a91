/*
 * Keeps a filtered list of profiles and turns input events into a choice, a cancel or a request to
 * go on. Edits go to the text field, and refilter then rebuilds the rows when the text differs
 * from the filter last applied. The selection lives both in selected_index and in the list state,
 * so changes to it go through select_index, which keeps the two equal and in range. Rendering
 * reads the same state and marks matched characters and the default profile.
 */
#include "apps/explorer/ui/components/profile_selector.hpp"

#include <algorithm>

#include "common/fuzzy.hpp"
#include "apps/explorer/worker/match_binding.hpp"
#include "platform/text/utf8.hpp"
#include "platform/tui/block.hpp"
#include "platform/tui/buffer.hpp"
#include "platform/tui/clear.hpp"
#include "platform/tui/layout.hpp"
#include "platform/tui/paragraph.hpp"
#include "platform/tui/style.hpp"

namespace kavro::apps::explorer::ui::components::profile_selector {

namespace {

namespace tui = platform::tui;
using worker::bindings::BindingContext;
using worker::bindings::InputAction;
using worker::bindings::InputOp;
using worker::bindings::NavigateAction;

constexpr std::string_view kHint =
    "Type to filter • ↑/↓ or Ctrl+k/j: Navigate • Ctrl+u/d: Page • Enter: Select • Esc: Cancel";
constexpr std::size_t kPage = 3;

// Clamps the index to the last row; with no rows the list selection is cleared while
// selected_index falls back to 0.
void select_index(ProfileSelector& selector, std::size_t index) {
  if (selector.rows.empty()) {
    selector.selected_index = 0;
    selector.list.select(std::nullopt);
    return;
  }
  selector.selected_index = std::min(index, selector.rows.size() - 1);
  selector.list.select(selector.selected_index);
}

// Falls back to the first row when no name equals the default; the result is also 0 for an empty
// list, which select_index copes with.
std::size_t default_row(const ProfileSelector& selector) {
  for (std::size_t i = 0; i < selector.rows.size(); ++i) {
    if (selector.rows[i].entry.name == selector.default_name) return i;
  }
  return 0;
}

SelectorOutcome select_current(const ProfileSelector& selector) {
  // With every row filtered out, Enter leaves the selector open instead of returning a name.
  if (selector.rows.empty() || selector.selected_index >= selector.rows.size()) return Continue{};
  return Selected{selector.rows[selector.selected_index].entry.name};
}

// Stops at 0 rather than wrapping the unsigned index: from 2, a step of 3 gives 0.
std::size_t step_up(std::size_t index, std::size_t by) { return index > by ? index - by : 0; }

// Cuts the label into runs of equal style, one span per run. For the label "prod" with positions 0
// and 1, "pr" is underlined and "od" is not. Positions count code points, not bytes, and must be
// ascending for the binary search.
tui::ListItem row_item(const ProfileMatch& row, bool is_default) {
  const std::u32string chars = platform::text::utf8_code_points(row.entry.label);
  std::vector<tui::Span> spans;
  const tui::Style base = is_default ? tui::Style{}.bold() : tui::Style{};
  std::string run;
  bool run_matched = false;
  auto flush = [&]() {
    if (run.empty()) return;
    // The moved-from string has no guaranteed content, so the clear that follows makes it ready
    // for the next run.
    spans.emplace_back(std::move(run), run_matched ? base.with(tui::Modifier::UNDERLINED) : base);
    run.clear();
  };
  for (std::size_t i = 0; i < chars.size(); ++i) {
    const bool matched = std::binary_search(row.positions.begin(), row.positions.end(), i);
    // The finished run must be flushed before run_matched changes, since flush picks the style
    // from that flag.
    if (matched != run_matched) {
      flush();
      run_matched = matched;
    }
    platform::text::append_utf8(run, chars[i]);
  }
  flush();
  return tui::ListItem(tui::Line(std::move(spans)));
}

}  // namespace

ProfileSelector create(std::vector<ProfileEntry> profiles, std::string default_name) {
  ProfileSelector selector;
  selector.profiles = std::move(profiles);
  selector.default_name = std::move(default_name);
  selector.filter = input::TextInput{"Filter profiles", "", 0, true, false};
  // The rows are built for an empty filter, which agrees with the still empty applied_filter, so a
  // refilter before any typing does nothing.
  selector.rows = filter_profiles(selector.profiles, "");
  select_index(selector, default_row(selector));
  return selector;
}

std::vector<ProfileMatch> filter_profiles(std::span<const ProfileEntry> profiles, std::string_view filter) {
  auto hits = common::fuzzy::ranked_matches(profiles, filter, [](const ProfileEntry& e) -> const std::string& { return e.label; });
  std::vector<ProfileMatch> rows;
  rows.reserve(hits.size());
  for (auto& hit : hits) {
    // Each row holds a copy of its entry and so does not depend on the profiles span staying
    // alive.
    ProfileMatch row{*hit.item, {}};
    if (!filter.empty()) row.positions = std::move(hit.positions);
    rows.push_back(std::move(row));
  }
  return rows;
}

void refilter(ProfileSelector& selector) {
  // Events that leave the text unchanged return here, which keeps the user's current selection.
  if (selector.filter.text == selector.applied_filter) return;
  selector.applied_filter = selector.filter.text;
  selector.rows = filter_profiles(selector.profiles, selector.applied_filter);
  // A new filter selects the top row, its best match; clearing the filter returns to the default
  // profile.
  select_index(selector, selector.applied_filter.empty() ? default_row(selector) : 0);
}

SelectorOutcome handle_event(ProfileSelector& selector, std::span<const worker::bindings::ExplorerBinding> bindings,
                             const platform::tui::Event& event) {
  // A paste goes straight to the text field, without a binding lookup.
  if (std::holds_alternative<tui::Paste>(event)) {
    selector.filter.handle_event(bindings, event);
    refilter(selector);
    return Continue{};
  }
  std::optional<worker::bindings::ExplorerAction> action;
  // The first binding that matches decides, so the order of the table matters.
  for (const auto& binding : bindings) {
    action = worker::bindings::match_binding(binding, event, BindingContext::Input);
    if (action) break;
  }
  if (!action) return Continue{};

  if (const auto* in = std::get_if<InputAction>(&*action)) {
    // Abort and Select are settled before the text field sees the event; other input actions go to
    // the field, whose own outcome is then translated the same way.
    if (in->op == InputOp::Abort) return Cancelled{};
    if (in->op == InputOp::Select) return select_current(selector);
    switch (selector.filter.handle_event(bindings, event)) {
      case input::InputOutcome::Abort: return Cancelled{};
      case input::InputOutcome::Select: return select_current(selector);
      case input::InputOutcome::Changed: refilter(selector); return Continue{};
      default: return Continue{};
    }
  }
  if (const auto* nav = std::get_if<NavigateAction>(&*action)) {
    const std::size_t i = selector.selected_index;
    // The guard avoids 0 - 1 on an empty list; select_index then clears the selection whatever
    // index it gets.
    const std::size_t last = selector.rows.empty() ? 0 : selector.rows.size() - 1;
    switch (*nav) {
      case NavigateAction::Up: select_index(selector, step_up(i, 1)); break;
      case NavigateAction::Down: select_index(selector, std::min(i + 1, last)); break;
      case NavigateAction::First: select_index(selector, 0); break;
      case NavigateAction::Last: select_index(selector, last); break;
      // Full and half pages both move by kPage rows.
      case NavigateAction::PageUp:
      case NavigateAction::HalfPageUp: select_index(selector, step_up(i, kPage)); break;
      case NavigateAction::PageDown:
      case NavigateAction::HalfPageDown: select_index(selector, std::min(i + kPage, last)); break;
      // These two are passed to the text field and leave the rows and the selection as they are.
      case NavigateAction::In:
      case NavigateAction::Out: selector.filter.handle_event(bindings, event); break;
    }
    return Continue{};
  }
  return Continue{};
}

void render(ProfileSelector& selector, platform::tui::Frame& frame, platform::tui::Rect area) {
  tui::Buffer& buf = frame.buffer();
  tui::render(tui::Clear{}, area, buf);
  tui::Block box = tui::Block::bordered();
  box.title(tui::Line("Select Default Profile"));
  tui::render(box, area, buf);
  // The filter gets three rows, the hint two, and the list between them takes at least three.
  const auto parts = tui::split(
      tui::Layout::vertical({tui::Constraint::length(3), tui::Constraint::min(3), tui::Constraint::length(2)}),
      tui::inner(box, area));

  selector.filter.focused = true;
  selector.filter.render(frame, parts[0]);

  if (selector.rows.empty()) {
    tui::Paragraph none;
    none.text = tui::Text(tui::Line("No profile matches this filter"));
    none.alignment = tui::Alignment::Center;
    none.style = tui::Style::of_fg(tui::Color::DarkGray);
    tui::render(none, parts[1], buf);
  } else {
    tui::List list;
    list.highlight_style = tui::Style{}.with(tui::Modifier::REVERSED);
    list.item_count = selector.rows.size();
    list.item_at = [&selector](std::size_t i) {
      // The default is recognised by name, not by the label shown, so it stays bold under any
      // filter that keeps it.
      return row_item(selector.rows[i], selector.rows[i].entry.name == selector.default_name);
    };
    tui::render(list, parts[1], buf, selector.list);
  }

  tui::Paragraph hint;
  hint.text = tui::Text(tui::Line(std::string(kHint)));
  hint.alignment = tui::Alignment::Center;
  hint.style = tui::Style::of_fg(tui::Color::DarkGray);
  tui::render(hint, parts[2], buf);
}

// Up to 3 profiles ask for 10 lines, 4 to 11 ask for their count plus 7 (5 give 12), and more ask
// for 19. One terminal row is kept free, so 12 profiles on 15 rows get 14 lines. The result is at
// least 1, even for 0 rows.
std::uint16_t inline_height(std::size_t profiles, std::uint16_t rows) {
  std::size_t height = 19;
  if (profiles <= 3) {
    height = 10;
  } else if (profiles <= 11) {
    height = profiles + 7;
  }
  const std::size_t room = rows > 1 ? rows - 1u : 0;
  return static_cast<std::uint16_t>(std::max<std::size_t>(std::min(height, room), 1));
}

}  // namespace kavro::apps::explorer::ui::components::profile_selector
