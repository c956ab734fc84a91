/*
 * Turns what is typed into the file dialog into either a checked path to create or a message to
 * show, draws that dialog, and fills in the values of the delete confirmation. Key and paste
 * events go through handle, which changes the path, focus or error held in the dialog and answers
 * with an outcome; on Enter it runs validate_path over the text. draw_file_dialog reads the same
 * fields and changes none of them, so an error set by one event shows at the next drawing. The
 * busy flag is read here but not set: whoever acts on a Create answer has to raise and lower it.
 */
#include "apps/spaces/entry_dialogs.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "apps/spaces/dialog_frame.hpp"
#include "common/ui/text.hpp"
#include "platform/text/utf8.hpp"
#include "platform/text/white_space.hpp"
#include "view_contract/palette.hpp"

namespace kavro::apps::spaces {
namespace {

using namespace dialog_frame;

constexpr Color kDarkGrey = Color::named(tui::ColorKind::DarkGray);

}  // namespace

std::expected<std::string, std::string> validate_path(std::string_view typed) {
  // Trimming and dropping leading slashes come before the checks, so "  /docs/a.md " passes as
  // "docs/a.md" and a lone "/" counts as empty. The size limit is in bytes, measured after this
  // step and with a trailing "/" still counted.
  std::string_view path = platform::text::trim(typed);
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  if (path.empty()) return std::unexpected(std::string("Give the new file or folder a full path"));
  if (path.size() >= 1025) return std::unexpected(std::string("Paths can be at most 1024 bytes"));
  if (path.find('\\') != std::string_view::npos) return std::unexpected(std::string("Use / between folders"));
  // Just one trailing "/" is taken off as the folder mark. "docs/new/" is checked as "docs/new"
  // and gets its slash back at the end, while "docs//" leaves "docs/" and is refused for its empty
  // last segment.
  const bool folder = path.back() == '/';
  if (folder) path.remove_suffix(1);
  // Walks the segments from left to right; the last one has no slash after it, so it is tested
  // before the loop ends. For "a//b" the second segment starts and ends at the same slash, comes
  // out empty and is refused.
  for (std::size_t start = 0;;) {
    const std::size_t slash = path.find('/', start);
    const std::string_view segment = path.substr(start, slash == std::string_view::npos ? path.npos : slash - start);
    if (segment.empty() || segment == "." || segment == "..") {
      return std::unexpected(std::string("Paths cannot contain empty, . or .. segments"));
    }
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return folder ? fmt::format("{}/", path) : std::string(path);
}

FileDialog::Outcome FileDialog::handle(const tui::Event& event) {
  using tui::Key;
  // A paste arrives as its own event, not as keys, so it needs the busy and focus tests made for
  // itself. It is dropped unless the path field has the focus.
  if (const auto* paste = std::get_if<tui::Paste>(&event)) {
    if (busy || focus != 0) return {};
    path.insert(paste->text);
    error.reset();
    return {};
  }
  const auto* key = std::get_if<tui::KeyEvent>(&event);
  if (!key || key->kind == tui::KeyEventKind::Release) return {};
  // Esc is tested ahead of busy so the dialog can still be closed while a request runs; every
  // other key is swallowed until then.
  if (key->code.key == Key::Esc) return Close{};
  if (busy) return {};
  const bool ctrl = (key->modifiers & tui::key_mod::CONTROL) != 0;
  const char32_t c = key->code.key == Key::Char ? key->code.ch : 0;
  if (key->code.key == Key::Enter) {
    // Enter submits from the path field as well as from CREATE; CANCEL alone closes. The typed
    // text is left as it was, so after a refusal the user goes on editing it, and the checked form
    // travels in the answer.
    if (focus == 2) return Close{};
    auto checked = validate_path(path.text);
    if (!checked) {
      error = std::move(checked.error());
      return {};
    }
    return Create{std::move(*checked)};
  }
  // These moves are handled before the field sees the key, so Ctrl+k and Ctrl+j never reach the
  // text. Adding 2 modulo 3 steps back without going below zero: from the path (0) it wraps to
  // CANCEL (2).
  if (key->code.key == Key::Up || key->code.key == Key::BackTab || (ctrl && (c == U'k' || c == U'K'))) {
    focus = static_cast<std::uint8_t>((focus + 2) % 3);
    return {};
  }
  if (key->code.key == Key::Down || key->code.key == Key::Tab || (ctrl && (c == U'j' || c == U'J'))) {
    focus = static_cast<std::uint8_t>((focus + 1) % 3);
    return {};
  }
  if (focus == 0) {
    // The error goes with whatever key reaches the field, even one that just moves the cursor.
    path.edit(*key);
    error.reset();
  }
  return {};
}

void draw_file_dialog(tui::Buffer& buf, Rect area, const FileDialog& d) {
  const std::string message = d.error ? fmt::format("! {}", *d.error)
                                      : std::string("Enter creates an empty file, or a folder when the path ends in /");
  // The size follows the message: a frame of at most 88 columns, with 6 of them set aside when
  // counting wrapped rows. A message of up to 3 rows asks for 13 rows of height and one of 5 rows
  // for 15, unless the area is shorter.
  const std::size_t w = std::min<std::size_t>(sub0(area.width, 2), 88);
  const std::size_t rows = wrapped_line_count(message, sub0(w, 6));
  const std::size_t h = std::min<std::size_t>(sub0(area.height, 2), std::max<std::size_t>(rows, 3) + 10);
  // Nothing is drawn below the minimum. An area 13 rows high gives h = 11 and passes; one of 12
  // gives h = 10 and returns here.
  if (area.width < kFileDialogMinimum.width || h + 2 < kFileDialogMinimum.height) return;
  const Rect content = open_dialog(buf, centred(area, static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h)),
                                   palette::kAccent, palette::kPanel, fmt::format(" CREATE ENTRY · {} ", d.title));
  const Style bg = Style{}.with_bg(palette::kPanel);
  auto row_at = [&](std::size_t r, std::uint16_t height = 1) {
    return Rect{content.x, static_cast<std::uint16_t>(content.y + r), content.width, height};
  };
  buf.set_stringn(content.x, content.y,
                  common::ui::cut_at_word("A root-relative path; end with / for a folder. Missing parents are created.",
                                          content.width),
                  content.width, bg.with_fg(palette::kMuted));
  const Rect path_row = row_at(2);
  buf.set_style(path_row, Style{}.with_bg(palette::kField));
  Line path_line;
  const Style field_bg = Style{}.with_bg(palette::kField);
  path_line.spans.emplace_back(" FULL PATH  ", field_bg.with_fg(d.focus == 0 ? palette::kAccent : palette::kMuted)
                                                   .with(Modifier::BOLD));
  // The cursor is drawn just while the path has the focus; otherwise the text goes in as one plain
  // span.
  if (d.focus == 0) {
    for (Span& s : cursor_spans(d.path, field_bg.with_fg(kWhite),
                               Style{}.with_fg(palette::kField).with_bg(palette::kAccent).with(Modifier::BOLD))) {
      path_line.spans.push_back(std::move(s));
    }
  } else {
    path_line.spans.emplace_back(d.path.text, field_bg.with_fg(kWhite));
  }
  tui::set_line(buf, path_row.x, path_row.y, path_line, path_row.width);
  // Six rows of the content are not the message's: the four above it (hint, blank, path, blank), a
  // blank one below it and the buttons on the last row.
  const std::size_t message_rows = sub0(content.height, 6);
  wrapped(buf, row_at(4, static_cast<std::uint16_t>(message_rows)),
          {Span(message, bg.with_fg(d.error ? palette::kDanger : palette::kMuted))}, true);
  // Without this test a content height of 0 would make the subtraction wrap round to a huge row.
  if (content.height >= 1) {
    centred_line(buf, row_at(content.height - 1u), form_buttons("CREATE", d.focus == 1, palette::kSuccess, d.focus == 2, palette::kPanel));
  }
}

TypeToConfirm open_delete_dialog(std::string owner, std::string space_id) {
  // Built before space_id is moved from below. The {} in the warning and instruction is not filled
  // here; those texts are handed over as they stand, next to the target.
  std::string target = fmt::format("`{}`", space_id);
  return TypeToConfirm{.owner = std::move(owner),
                       .id = std::move(space_id),
                       .target = std::move(target),
                       .words = {.title = " DELETE SPACE ",
                                 .warning = "This will permanently delete the space {} and all of its contents.",
                                 .instruction = "To delete {} type the space ID below:"}};
}

}  // namespace kavro::apps::spaces
