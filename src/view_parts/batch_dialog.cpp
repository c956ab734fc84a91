/*
 * Turns key presses into stage changes of a modal dialog that applies one action to many targets,
 * and paints that dialog into a terminal buffer. `open` fills a BatchDialog for the owner to keep;
 * `handle_key` moves it from Choose through Review to Applying and tells the owner by its return
 * value when to send requests or drop the dialog. The owner then records each answer with
 * `set_result`, while `draw` reads the same state without changing it. `results` runs parallel to
 * `targets` by index: `open` sizes it once and the loops here pair the two by position.
 */
#include "view_parts/batch_dialog.hpp"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "common/ui/text.hpp"
#include "view_contract/widgets/modal.hpp"
#include "view_contract/layout.hpp"
#include "platform/text.hpp"
#include "platform/tui/block.hpp"
#include "platform/tui/clear.hpp"
#include "platform/tui/layout.hpp"
#include "platform/tui/paragraph.hpp"

namespace kavro::view_parts::batch_dialog {

namespace {

namespace tui = platform::tui;
namespace text = platform::text;
using tui::Color;
using tui::Line;
using tui::Modifier;
using tui::Rect;
using tui::Span;
using tui::Style;
using namespace view_contract::palette;
using namespace view_contract::widgets;

// Only the sign of `pages` counts: the step is five rows either way.
void scroll_by(BatchDialog& dialog, int pages) {
  if (pages < 0) {
    // `scroll` is unsigned, so it is compared before subtracting: 3 goes to 0 instead of wrapping
    // round.
    dialog.scroll = dialog.scroll >= 5 ? dialog.scroll - 5 : 0;
  } else {
    // With 12 targets the offset goes 0, 5, 10, 11, the last stop leaving one row in view. The
    // empty list is tested first because size() - 1 would wrap.
    dialog.scroll = dialog.targets.empty() ? 0 : std::min(dialog.scroll + 5, dialog.targets.size() - 1);
  }
}

void render_lines(tui::Buffer& buf, Rect area, std::vector<Line> lines, bool wrap) {
  tui::Paragraph p;
  p.text = tui::Text(std::move(lines));
  if (wrap) p.wrap = tui::Wrap{true};
  tui::render(p, area, buf);
}

}  // namespace

BatchDialog open(std::string title, std::vector<BatchTarget> targets, std::vector<BatchAction> actions,
                 BatchStage first_stage) {
  BatchDialog dialog;
  dialog.title = std::move(title);
  // Sized before `targets` is moved away on the next line; afterwards the count could no longer be
  // relied on.
  dialog.results.assign(targets.size(), BatchPending{});
  dialog.targets = std::move(targets);
  dialog.actions = std::move(actions);
  dialog.stage = first_stage;
  return dialog;
}

// False for an empty list, so a dialog without targets can be closed as soon as it is Applying.
bool any_pending(const BatchDialog& dialog) {
  return std::any_of(dialog.results.begin(), dialog.results.end(),
                     [](const BatchResult& r) { return std::holds_alternative<BatchPending>(r); });
}

// The order of the tests is the key map: scrolling comes first and so works in every stage,
// Applying then swallows whatever does not close it, and quit, Enter and the cursor keys follow.
BatchDialogOutcome handle_key(BatchDialog& dialog, const tui::Event& event) {
  using tui::Key;
  const auto* key = std::get_if<tui::KeyEvent>(&event);
  // Acting on releases too would let one Enter in Choose go to Review on the way down and apply on
  // the way up.
  if (key == nullptr || key->kind == tui::KeyEventKind::Release) return Continue{};
  const bool ctrl = (key->modifiers & tui::key_mod::CONTROL) != 0;
  const Key code = key->code.key;
  // Zero for keys that are not characters, so none of the letter comparisons below can match them.
  const char32_t ch = code == Key::Char ? key->code.ch : 0;
  const char32_t lower = text::ascii_lower(ch);
  const bool quit = code == Key::Esc || (ch == U'q' && !ctrl);
  if (code == Key::PageUp || (ctrl && ch == U'u')) {
    scroll_by(dialog, -1);
    return Continue{};
  }
  if (code == Key::PageDown || (ctrl && ch == U'd')) {
    scroll_by(dialog, +1);
    return Continue{};
  }
  if (dialog.stage == BatchStage::Applying) {
    // Keys cannot close the dialog while a result is pending, so the owner has to report every
    // target, failures included.
    if ((quit || code == Key::Enter) && !any_pending(dialog)) return Close{};
    return Continue{};
  }
  if (quit) {
    // With fewer than two actions there is nothing to go back and choose, so quitting Review
    // closes the dialog.
    if (dialog.stage == BatchStage::Review && dialog.actions.size() >= 2) {
      dialog.stage = BatchStage::Choose;
      return Continue{};
    }
    return Close{};
  }
  if (code == Key::Enter) {
    if (dialog.stage == BatchStage::Choose) {
      dialog.stage = BatchStage::Review;
      return Continue{};
    }
    // `set_result` does not look at the stage, so anything recorded earlier is wiped here and the
    // wait in Applying starts with every target pending.
    for (BatchResult& r : dialog.results) r = BatchPending{};
    dialog.stage = BatchStage::Applying;
    if (dialog.actions.empty()) return Continue{};
    // The clamp makes a cursor beyond the end pick the last action; `draw` clamps the same way, so
    // the action reviewed is the one applied.
    return Apply{dialog.actions[std::min(dialog.cursor, dialog.actions.size() - 1)].key};
  }
  // The empty test also keeps the modulo below from dividing by zero.
  if (dialog.stage != BatchStage::Choose || dialog.actions.empty()) return Continue{};
  const std::size_t n = dialog.actions.size();
  if (code == Key::Up || code == Key::Left || (ctrl && (lower == U'k' || lower == U'h'))) {
    // Adding n before subtracting avoids unsigned wrap: with three actions, cursor 0 gives (0 + 3
    // - 1) % 3 = 2, the last one.
    dialog.cursor = (dialog.cursor % n + n - 1) % n;
  } else if (code == Key::Down || code == Key::Right || (ctrl && (lower == U'j' || lower == U'l'))) {
    dialog.cursor = (dialog.cursor % n + 1) % n;
  }
  return Continue{};
}

// An unknown key changes nothing. Since the search stops at the first match, target keys must be
// distinct for every row to leave the pending state.
void set_result(BatchDialog& dialog, std::string_view target_key, std::optional<std::string> error) {
  for (std::size_t i = 0; i < dialog.targets.size() && i < dialog.results.size(); ++i) {
    if (dialog.targets[i].key != target_key) continue;
    if (error) {
      dialog.results[i] = BatchFailed{std::move(*error)};
    } else {
      dialog.results[i] = BatchDone{};
    }
    return;
  }
}

namespace {

// The target rows shown at once.
std::size_t shown_targets(const BatchDialog& dialog) {
  const std::size_t T = dialog.targets.size();
  // An empty list still takes one row. `fits` and `draw` both size the target area from this
  // value, so they stay in step.
  return T == 0 ? 1 : std::min<std::size_t>(T, 7);
}

}  // namespace

bool fits(Rect area, const BatchDialog& dialog) {
  // The rows `draw` lays out (header 2, the targets and a gap, the body at least 3 and
  // every action while choosing, the footer) inside the frame and its padding (4 rows),
  // with the margin around the frame (2).
  const std::size_t body = dialog.stage == BatchStage::Choose ? std::max<std::size_t>(dialog.actions.size(), 3) : 3;
  // Three targets and two actions in Choose need 2 + 4 + 2 + 3 + 1 + 3 + 1 = 16 rows. The 32
  // columns are the 30 that `draw` insists on plus its margin of 2.
  return area.width >= 32 && area.height >= 2 + 4 + 2 + shown_targets(dialog) + 1 + body + 1;
}

void draw(Rect area, tui::Buffer& buf, const BatchDialog& dialog) {
  // Guards the 16-bit subtractions below: a width of 1 would become 65535.
  if (area.width < 2 || area.height < 2) return;
  const std::uint16_t W = area.width - 2;
  const std::uint16_t H = area.height - 2;
  if (W < 30) return;
  const std::size_t T = dialog.targets.size();
  const std::size_t R = shown_targets(dialog);
  const std::size_t E = dialog.stage == BatchStage::Choose ? std::max<std::size_t>(dialog.actions.size(), 1) + 2 : 3;
  const auto w = static_cast<std::uint16_t>(std::min<std::size_t>(78, W));
  // Seven targets in Review ask for 7 + 3 + 9 = 19 rows; a lower area caps that at H.
  const auto h = static_cast<std::uint16_t>(std::min<std::size_t>(H, R + E + 9));
  if (h < 8) return;
  const Rect inside = open_modal(buf, area, w, h, Line(Span(fmt::format(" {} ", dialog.title), bold(Color::White))));
  // Leaves at least one cell after the padding is subtracted, which would otherwise wrap.
  if (inside.width <= 4 || inside.height <= 2) return;
  const Rect content{static_cast<std::uint16_t>(inside.x + 2), static_cast<std::uint16_t>(inside.y + 1),
                     static_cast<std::uint16_t>(inside.width - 4), static_cast<std::uint16_t>(inside.height - 2)};
  const auto rows = tui::split(tui::Layout::vertical({tui::Constraint::length(2),
                                                      tui::Constraint::length(static_cast<std::uint16_t>(R + 1)),
                                                      tui::Constraint::min(3), tui::Constraint::length(1)}),
                               content);
  const bool pending = any_pending(dialog);
  std::string_view header = dialog.stage == BatchStage::Choose ? "Choose the lifecycle action to apply."
                            : dialog.stage == BatchStage::Review ? "Review the exact targets, then confirm."
                            : pending                            ? "Applying requests…"
                                                                 : "Requests complete.";
  render_lines(buf, rows[0],
               {Line(Span(std::string(header), fg(kText))),
                Line(std::vector<Span>{Span("OPERATING ON  ", fg(kMuted)),
                                       Span(fmt::format("{} resource{}", T, T == 1 ? "" : "s"), bold(Color::White))})},
               false);

  const BatchAction* chosen =
      dialog.actions.empty() ? nullptr : &dialog.actions[std::min(dialog.cursor, dialog.actions.size() - 1)];
  std::vector<Line> targets;
  for (std::size_t i = dialog.scroll; i < T && i < dialog.scroll + R; ++i) {
    // Mixing an element with a temporary makes the conditional yield a copy, which the reference
    // keeps alive for this iteration; `failed` below points into that copy.
    const BatchResult& result = i < dialog.results.size() ? dialog.results[i] : BatchResult{BatchPending{}};
    Span marker("· ", fg(kMuted));
    if (dialog.stage == BatchStage::Applying) {
      if (std::holds_alternative<BatchPending>(result)) marker = Span(spinner() + " ", fg(kAccent));
      if (std::holds_alternative<BatchDone>(result)) marker = Span("✓ ", fg(kSuccess));
      if (std::holds_alternative<BatchFailed>(result)) marker = Span("× ", fg(kDanger));
    }
    const auto* failed = std::get_if<BatchFailed>(&result);
    // A failure text wins; otherwise the row names the chosen action if there was a choice to
    // make, and the target's own detail if not.
    std::string note = failed                                      ? failed->error
                       : dialog.actions.size() >= 2 && chosen != nullptr ? chosen->key
                                                                          : dialog.targets[i].detail;
    targets.push_back(Line(std::vector<Span>{marker, Span(pad(dialog.targets[i].label, 30), fg(Color::White)),
                                             Span(fmt::format("  {}", note), fg(failed ? kDanger : kMuted))}));
  }
  render_lines(buf, rows[1], std::move(targets), false);

  std::vector<Line> body;
  if (dialog.stage == BatchStage::Choose) {
    for (std::size_t i = 0; i < dialog.actions.size(); ++i) {
      const BatchAction& a = dialog.actions[i];
      const bool at = i == dialog.cursor;
      Style label = fg(a.colour).with_bg(at ? kHighlight : kPanel);
      if (at) label = label.with(Modifier::BOLD);
      const std::string head = " " + pad(fmt::format("[{}]", a.label), 12) + " ";
      // Measured in cells, not bytes, since labels may hold multi-byte characters. A 14-cell head
      // in a 60-column body leaves 46 for the description.
      const std::size_t head_cells = platform::text::cells(head);
      body.push_back(Line(std::vector<Span>{
          Span(head, label),
          Span(common::ui::cut_at_word(a.description, rows[2].width > head_cells ? rows[2].width - head_cells : 0),
               fg(kMuted))}));
    }
    render_lines(buf, rows[2], std::move(body), false);
  } else if (dialog.stage == BatchStage::Review) {
    if (chosen != nullptr) {
      // [CANCEL] is only text: no cursor reaches it, and the quit keys do its work.
      body.push_back(Line(std::vector<Span>{Span(fmt::format("[{}]", chosen->label), bold(chosen->colour)),
                                            Span("   [CANCEL]", fg(kMuted))}));
    }
    render_lines(buf, rows[2], std::move(body), false);
  } else {
    std::size_t done = 0;
    std::size_t failed = 0;
    // Only the first failure in target order is quoted here; the others are counted and show in
    // their own rows.
    const BatchFailed* first = nullptr;
    std::size_t first_index = 0;
    for (std::size_t i = 0; i < dialog.results.size(); ++i) {
      if (std::holds_alternative<BatchDone>(dialog.results[i])) ++done;
      if (const auto* f = std::get_if<BatchFailed>(&dialog.results[i])) {
        ++failed;
        if (first == nullptr) {
          first = f;
          first_index = i;
        }
      }
    }
    body.push_back(Line(std::vector<Span>{Span(fmt::format("{} succeeded", done), fg(kSuccess)), Span(" · ", fg(kMuted)),
                                          Span(fmt::format("{} failed", failed), fg(failed > 0 ? kDanger : kMuted))}));
    if (first != nullptr && first_index < T) {
      body.push_back(Line(std::vector<Span>{Span(fmt::format("{}: ", dialog.targets[first_index].label), fg(kDanger)),
                                            Span(first->error, fg(kText))}));
    }
    // The one wrapped block, because a failure text can be longer than a row.
    render_lines(buf, rows[2], std::move(body), true);
  }
  std::string_view footer = dialog.stage == BatchStage::Choose ? "↑↓ choose · enter review · esc cancel"
                            : dialog.stage == BatchStage::Review ? "enter apply · esc back"
                            : pending                            ? "Requests continue in the background"
                                                                 : "enter/q close";
  render_lines(buf, rows[3], {Line(Span(std::string(footer), fg(kMuted)))}, false);
}

}  // namespace kavro::view_parts::batch_dialog
