#include "view_contract/widgets/type_to_confirm.hpp"

#include <algorithm>
#include <optional>
#include <variant>
#include <vector>

#include "common/ui/text.hpp"
#include "platform/text.hpp"
#include "platform/tui/block.hpp"
#include "platform/tui/clear.hpp"
#include "platform/tui/paragraph.hpp"
#include "platform/tui/text.hpp"
#include "view_contract/palette.hpp"

namespace kavro::view_contract::widgets {

namespace {

namespace tui = platform::tui;
namespace pal = palette;

constexpr std::uint16_t kWidest = 76;
constexpr std::uint16_t kHeight = 14;     // the frame and its padding around the ten rows below
constexpr std::uint16_t kNarrowest = 40;  // the buttons and the hint keep their room

// `words` with "{}" drawn as `target` in `target_style`.
std::vector<tui::Span> with_target(std::string_view words, const std::string& target, tui::Style text_style,
                                   tui::Style target_style) {
  std::vector<tui::Span> spans;
  const std::size_t at = words.find("{}");
  if (at == std::string_view::npos) {
    spans.emplace_back(std::string(words), text_style);
    return spans;
  }
  spans.emplace_back(std::string(words.substr(0, at)), text_style);
  spans.emplace_back(target, target_style);
  spans.emplace_back(std::string(words.substr(at + 2)), text_style);
  return spans;
}

void wrap_into(tui::Buffer& buf, tui::Rect area, std::vector<tui::Span> spans) {
  tui::Paragraph p;
  p.text = tui::Text(tui::Line(std::move(spans)));
  p.wrap = tui::Wrap{.trim = false};
  tui::render(p, area, buf);
}

void centre_into(tui::Buffer& buf, tui::Rect row, tui::Line line) {
  line.alignment = tui::Alignment::Center;
  tui::Paragraph p;
  p.text = tui::Text(std::move(line));
  tui::render(p, row, buf);
}

}  // namespace

TypeToConfirm::Outcome TypeToConfirm::handle(const tui::Event& event) {
  if (std::holds_alternative<tui::Paste>(event)) {
    typed.options.limit = std::max(typed.options.limit, platform::text::char_count(id));
    typed.handle(event);
    return Outcome::None;
  }
  const auto* key = std::get_if<tui::KeyEvent>(&event);
  if (!key || key->kind == tui::KeyEventKind::Release) return Outcome::None;
  if (key->code.key == tui::Key::Esc) return Outcome::Close;
  if (key->code.key == tui::Key::Enter) return matches() ? Outcome::Confirm : Outcome::None;
  // An ID longer than the usual limit must still be typeable whole, or it could never
  // be deleted here.
  typed.options.limit = std::max(typed.options.limit, platform::text::char_count(id));
  typed.edit(*key);
  return Outcome::None;
}

namespace {

// The warning as drawn, naming the target as `shown`: two rows, wrapped at the content width.
std::vector<tui::Span> warning_spans(const TypeToConfirm& d, const std::string& shown, tui::Style plain) {
  const tui::Style text = plain.with_fg(pal::kText);
  const tui::Style target = plain.with_fg(tui::Color::White).bold();
  std::vector<tui::Span> warning{tui::Span("WARNING: ", plain.with_fg(pal::kDanger).bold())};
  for (tui::Span& s : with_target(d.words.warning, shown, text, target)) warning.push_back(std::move(s));
  return warning;
}

std::size_t wrapped_rows(std::vector<tui::Span> spans, std::uint16_t width) {
  tui::Paragraph p;
  p.text = tui::Text(tui::Line(std::move(spans)));
  p.wrap = tui::Wrap{.trim = false};
  return tui::line_count(p, width);
}

// The frame's width in `area`, and the content's inside it (the border and two blanks
// at each side).
std::uint16_t box_width(tui::Rect area) { return std::min<std::uint16_t>(static_cast<std::uint16_t>(area.width - 2), kWidest); }

bool texts_fit(const TypeToConfirm& d, const std::string& shown, std::uint16_t content) {
  return wrapped_rows(warning_spans(d, shown, {}), content) <= 2 &&
         wrapped_rows(with_target(d.words.instruction, shown, {}, {}), content) <= 2;
}

// The target as the warning and the instruction name it in `content` columns: whole where
// both keep to their two rows, else cut in the middle (its owner and the end of its ID
// stay) to the widest that lets them; none when even "…" leaves no room for the words.
std::optional<std::string> shown_target(const TypeToConfirm& d, std::uint16_t content) {
  if (texts_fit(d, d.target, content)) return d.target;
  std::size_t lo = 1, hi = platform::text::cells(d.target);
  if (!texts_fit(d, common::ui::cut_middle(d.target, lo), content)) return std::nullopt;
  while (lo + 1 < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (texts_fit(d, common::ui::cut_middle(d.target, mid), content)) lo = mid;
    else hi = mid;
  }
  return common::ui::cut_middle(d.target, lo);
}

std::uint16_t content_width(tui::Rect area) { return static_cast<std::uint16_t>(box_width(area) - 2 - 4); }

// The typed line in `width` cells: where the text before the cursor would push the cursor
// out of the row, its start gives way behind "…", so the cursor and what was typed last
// stay in sight.
std::vector<tui::Span> typed_spans(const TextField& field, std::size_t width, tui::Style text_style,
                                   tui::Style cursor_style) {
  std::vector<tui::Span> spans = cursor_spans(field, text_style, cursor_style);
  if (width >= 2 && platform::text::cells(spans[0].content) + platform::text::cells(spans[1].content) > width) {
    spans[0].content = common::ui::cut_path_left(spans[0].content, width - platform::text::cells(spans[1].content));
  }
  return spans;
}

}  // namespace

bool type_to_confirm_fits(tui::Rect area, const TypeToConfirm& d) {
  if (area.width < kNarrowest + 2 || area.height < kHeight + 2) return false;
  // The words of the warning and the instruction are never cut: a long target gives way.
  return shown_target(d, content_width(area)).has_value();
}

void render(tui::Buffer& buf, tui::Rect area, const TypeToConfirm& d) {
  if (!type_to_confirm_fits(area, d)) return;
  const auto w = box_width(area);
  const tui::Rect box{static_cast<std::uint16_t>(area.x + (area.width - w) / 2),
                      static_cast<std::uint16_t>(area.y + (area.height - kHeight) / 2), w, kHeight};
  const tui::Color bg = pal::kPanelDark;
  const tui::Style plain = tui::Style{}.with_bg(bg);
  tui::render(tui::Clear{}, box, buf);
  tui::Block block = tui::Block::bordered();
  block.border_style = plain.with_fg(pal::kDanger);
  block.style = plain;
  block.title(tui::Line(tui::Span(d.words.title, plain.with_fg(pal::kDanger).bold())));
  tui::render(block, box, buf);
  const tui::Rect inside = tui::inner(block, box);
  const tui::Rect content{static_cast<std::uint16_t>(inside.x + 2), static_cast<std::uint16_t>(inside.y + 1),
                          static_cast<std::uint16_t>(inside.width - 4), static_cast<std::uint16_t>(inside.height - 2)};
  auto rows = [&](std::uint16_t top, std::uint16_t n) {
    return tui::Rect{content.x, static_cast<std::uint16_t>(content.y + top), content.width, n};
  };
  const tui::Style text = plain.with_fg(pal::kText);
  const tui::Style target = plain.with_fg(tui::Color::White).bold();
  const std::string shown = *shown_target(d, content.width);

  wrap_into(buf, rows(0, 2), warning_spans(d, shown, plain));
  wrap_into(buf, rows(3, 2), with_target(d.words.instruction, shown, text, target));

  const tui::Color accent = d.matches() ? pal::kDanger : pal::kBorder;
  const tui::Rect input = rows(5, 1);
  tui::set_line(buf, input.x, input.y,
                tui::Line(typed_spans(d.typed, input.width, plain.with_fg(tui::Color::White),
                                      tui::Style{}.with_fg(bg).with_bg(accent).bold())),
                input.width);
  std::string rule;
  for (std::uint16_t i = 0; i < content.width; ++i) rule += "─";
  buf.set_stringn(content.x, static_cast<std::uint16_t>(content.y + 6), rule, content.width, plain.with_fg(accent));

  centre_into(buf, rows(8, 1),
              tui::Line(std::vector<tui::Span>{
                  tui::Span("[DELETE]", d.matches() ? plain.with_fg(pal::kDanger).bold() : plain.with_fg(tui::Color::DarkGray)),
                  tui::Span("        ", plain), tui::Span("[CANCEL]", text)}));
  centre_into(buf, rows(9, 1), tui::Line(tui::Span("Enter delete  ·  Esc cancel", plain.with_fg(tui::Color::DarkGray))));
}

}  // namespace kavro::view_contract::widgets
