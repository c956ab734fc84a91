#include "apps/computers/delete_dialog.hpp"

#include <algorithm>

#include "apps/view_contract/palette.hpp"
#include "platform/text/utf8.hpp"
#include "platform/tui/block.hpp"
#include "platform/tui/clear.hpp"
#include "platform/tui/text.hpp"

namespace kavro::apps::computers::delete_dialog {
namespace {

namespace tui = platform::tui;
namespace text = platform::text;
namespace pal = view_contract::palette;

bool is_control(char32_t c) { return c < 32 || (c >= 127 && c < 160); }

std::size_t char_start_before(const std::string& s, std::size_t at) {
  if (at == 0) return 0;
  std::size_t i = at - 1;
  while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  return i;
}

std::size_t char_end_after(const std::string& s, std::size_t at) {
  if (at >= s.size()) return s.size();
  std::size_t i = at + 1;
  while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
  return i;
}

void center_line(tui::Buffer& buf, tui::Rect row, const tui::Line& line) {
  std::size_t width = 0;
  for (const auto& span : line.spans) width += text::char_count(span.content);
  const std::uint16_t x = static_cast<std::uint16_t>(row.x + (row.width > width ? (row.width - width) / 2 : 0));
  tui::set_line(buf, x, row.y, line, row.width);
}

}  // namespace

void insert_char(DeleteDialog& dialog, char32_t c) {
  if (is_control(c) || text::char_count(dialog.input) >= kInputLimit) return;
  std::string bytes;
  text::append_utf8(bytes, c);
  dialog.input.insert(dialog.cursor, bytes);
  dialog.cursor += bytes.size();
}

void backspace(DeleteDialog& dialog) {
  if (dialog.cursor == 0) return;
  const std::size_t start = char_start_before(dialog.input, dialog.cursor);
  dialog.input.erase(start, dialog.cursor - start);
  dialog.cursor = start;
}

void delete_forward(DeleteDialog& dialog) {
  if (dialog.cursor >= dialog.input.size()) return;
  dialog.input.erase(dialog.cursor, char_end_after(dialog.input, dialog.cursor) - dialog.cursor);
}

void move_left(DeleteDialog& dialog) { dialog.cursor = char_start_before(dialog.input, dialog.cursor); }
void move_right(DeleteDialog& dialog) { dialog.cursor = char_end_after(dialog.input, dialog.cursor); }

Outcome handle_key(DeleteDialog& dialog, const tui::Event& event) {
  if (const auto* paste = std::get_if<tui::Paste>(&event)) {
    for (char32_t c : text::utf8_code_points(paste->text)) insert_char(dialog, c);
    return Outcome::Continue;
  }
  const auto* key = std::get_if<tui::KeyEvent>(&event);
  if (!key || key->kind == tui::KeyEventKind::Release) return Outcome::Continue;
  const bool ctrl = (key->modifiers & tui::key_mod::CONTROL) != 0;
  const bool alt = (key->modifiers & tui::key_mod::ALT) != 0;
  switch (key->code.key) {
    case tui::Key::Char: {
      const char32_t c = key->code.ch;
      if (ctrl && (c == U'h' || c == U'H')) {
        move_left(dialog);
      } else if (ctrl && (c == U'l' || c == U'L')) {
        move_right(dialog);
      } else if (ctrl && c == U'u') {
        dialog.input.clear();
        dialog.cursor = 0;
      } else if (!ctrl && !alt) {
        insert_char(dialog, c);
      }
      return Outcome::Continue;
    }
    case tui::Key::Backspace: backspace(dialog); return Outcome::Continue;
    case tui::Key::Delete: delete_forward(dialog); return Outcome::Continue;
    case tui::Key::Left: move_left(dialog); return Outcome::Continue;
    case tui::Key::Right: move_right(dialog); return Outcome::Continue;
    case tui::Key::Home: dialog.cursor = 0; return Outcome::Continue;
    case tui::Key::End: dialog.cursor = dialog.input.size(); return Outcome::Continue;
    case tui::Key::Enter: return dialog.ready() ? Outcome::Confirm : Outcome::Continue;
    case tui::Key::Esc: return Outcome::Close;
    default: return Outcome::Continue;
  }
}

void render(tui::Buffer& buf, tui::Rect area, const DeleteDialog& dialog) {
  if (area.width < 6 || area.height < 6) return;
  const std::uint16_t w = std::min<std::uint16_t>(area.width - 2, 72);
  const std::uint16_t h = std::min<std::uint16_t>(area.height - 2, 13);
  const tui::Rect box{static_cast<std::uint16_t>(area.x + (area.width - w) / 2),
                      static_cast<std::uint16_t>(area.y + (area.height - h) / 2), w, h};
  tui::render(tui::Clear{}, box, buf);
  tui::Block block = tui::Block::bordered();
  block.border_style = pal::on(pal::kDanger, pal::kPanelDark);
  block.style = tui::Style{}.with_bg(pal::kPanelDark);
  block.title(tui::Line(tui::Span(" DELETE COMPUTER ", pal::bold(pal::kDanger))));
  const tui::Rect inside = tui::inner(block, box);
  tui::render(block, box, buf);
  if (inside.width < 4 || inside.height < 2) return;
  const tui::Rect content{static_cast<std::uint16_t>(inside.x + 2), static_cast<std::uint16_t>(inside.y + 1),
                          static_cast<std::uint16_t>(inside.width - 4), static_cast<std::uint16_t>(inside.height - 2)};
  const auto row_at = [&](std::uint16_t offset) {
    return tui::Rect{content.x, static_cast<std::uint16_t>(content.y + offset), content.width, 1};
  };
  const auto put = [&](std::uint16_t offset, const tui::Line& line) {
    if (offset < content.height) tui::set_line(buf, content.x, static_cast<std::uint16_t>(content.y + offset), line, content.width);
  };
  const tui::Style light = pal::fg(pal::kText);
  const tui::Style id_style = pal::bold(tui::Color::White);
  const std::string quoted = "`" + dialog.id + "`";
  put(0, tui::Line(std::vector<tui::Span>{tui::Span("WARNING: ", pal::bold(pal::kDanger)),
                                          tui::Span("This will shut down and delete the computer ", light),
                                          tui::Span(quoted, id_style)}));
  put(2, tui::Line(std::vector<tui::Span>{tui::Span("To delete ", light), tui::Span(quoted, id_style),
                                          tui::Span(" type the name of the machine below:", light)}));
  const tui::Color accent = dialog.ready() ? pal::kDanger : pal::kBorder;
  const std::size_t next = char_end_after(dialog.input, dialog.cursor);
  const std::string at = dialog.cursor < dialog.input.size() ? dialog.input.substr(dialog.cursor, next - dialog.cursor) : " ";
  put(4, tui::Line(std::vector<tui::Span>{tui::Span(dialog.input.substr(0, dialog.cursor), pal::fg(tui::Color::White)),
                                          tui::Span(at, pal::on(pal::kPanelDark, accent).bold()),
                                          tui::Span(dialog.input.substr(std::min(next, dialog.input.size())),
                                                    pal::fg(tui::Color::White))}));
  std::string rule;
  for (std::uint16_t i = 0; i < content.width; ++i) rule += "─";
  put(5, tui::Line(tui::Span(rule, pal::fg(accent))));
  if (content.height > 7) {
    center_line(buf, row_at(7),
                tui::Line(std::vector<tui::Span>{
                    tui::Span("[DELETE]", dialog.ready() ? pal::bold(pal::kDanger) : pal::fg(tui::Color::DarkGray)),
                    tui::Span("        "), tui::Span("[CANCEL]", light)}));
  }
  if (content.height > 8) {
    center_line(buf, row_at(8), tui::Line(tui::Span("Enter delete  ·  Esc cancel", pal::fg(tui::Color::DarkGray))));
  }
}

}  // namespace kavro::apps::computers::delete_dialog
