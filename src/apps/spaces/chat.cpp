/*
 * Builds the offer to open an assistant chat on chosen spaces or files, and runs the dialog that
 * confirms it. Both builders check the limits first, then fill a ChatDialog with the lines to show
 * and a finished launch request, so nothing has to be looked up again on confirmation. Key
 * handling only moves the button choice and returns an outcome; acting on Open or Close, and
 * taking the launch request, is left to the caller. Drawing reads the same button and items
 * without changing them.
 */
#include "apps/spaces/chat.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "apps/spaces/dialog_frame.hpp"
#include "common/ui/text.hpp"
#include "platform/text/utf8.hpp"
#include "platform/tui/block.hpp"
#include "platform/tui/clear.hpp"
#include "platform/tui/paragraph.hpp"
#include "view_contract/palette.hpp"

namespace kavro::apps::spaces {
namespace {

using namespace dialog_frame;


constexpr Color kVeltrin = view_contract::palette::kHeading;

// Built from owner and id, not from the display name, so renaming a space leaves its path as it
// was.
std::string resource_path(const SpaceRow& row) { return fmt::format("/v1/users/{}/code/spaces/{}", row.owner, row.id); }

view_contract::LaunchRequest assistant_launch(std::vector<view_contract::LaunchContextResource> context) {
  view_contract::LaunchRequest launch = view_contract::launch_request_for(view_contract::ViewKind::Assistant);
  launch.context = std::move(context);
  return launch;
}

}  // namespace

// White space in the name is collapsed to keep the label on one line, and a name that collapses to
// nothing leaves just the key.
std::string chat_label(const SpaceRow& row) {
  const std::string name = common::ui::collapse_whitespace(row.name);
  const std::string key = space_key(row);
  return name.empty() ? fmt::format("@{}", key) : fmt::format("{} (@{})", name, key);
}

// The pointers must not be null. Exactly 15 spaces pass and 16 are refused. Each space adds one
// item and one context resource, in the same order, and `files` stays false so that the question
// speaks of spaces.
std::expected<ChatDialog, std::string> chat_for_spaces(const std::vector<const SpaceRow*>& spaces) {
  if (spaces.empty()) return std::unexpected(std::string("Select a Space before opening Veltrin"));
  if (spaces.size() > kChatSpaces) {
    return std::unexpected(fmt::format("Select at most {} Spaces for one Veltrin chat", kChatSpaces));
  }
  ChatDialog dialog;
  std::vector<view_contract::LaunchContextResource> context;
  for (const SpaceRow* row : spaces) {
    dialog.items.push_back(chat_label(*row));
    context.push_back({resource_path(*row), {}});
  }
  dialog.launch = assistant_launch(std::move(context));
  return dialog;
}

// However many entries are chosen, the launch holds a single resource, the space, with the entries
// as its selected paths. The limit of 64 counts entries, and a folder counts as one.
std::expected<ChatDialog, std::string> chat_for_entries(const SpaceRow& space, const std::vector<TreeLine>& entries) {
  if (entries.size() > kChatFiles) {
    return std::unexpected(fmt::format("Select at most {} Space files for one Veltrin chat", kChatFiles));
  }
  ChatDialog dialog;
  const std::string label = chat_label(space);
  if (entries.empty()) {
    dialog.items.push_back(label);
    dialog.launch = assistant_launch({{resource_path(space), {}}});
    return dialog;
  }
  view_contract::LaunchContextResource resource{resource_path(space), {}};
  for (const TreeLine& line : entries) {
    // Trailing slashes are stripped first so that a folder ends in exactly one: "docs//" is
    // selected as "docs/" and shown as "/docs". The selected path keeps its exact text; only the
    // shown one has its white space collapsed.
    std::string path = line.path;
    while (!path.empty() && path.back() == '/') path.pop_back();
    resource.selected_paths.push_back(line.entry.is_file ? path : fmt::format("{}/", path));
    dialog.items.push_back(fmt::format("{} · /{}", label, common::ui::collapse_whitespace(path)));
  }
  dialog.files = true;
  dialog.launch = assistant_launch({std::move(resource)});
  return dialog;
}

// Releases are ignored so that one key press does not act twice. Enter on CANCEL gives the same
// outcome as Esc.
ChatDialog::Outcome ChatDialog::handle(const tui::Event& event) {
  using tui::Key;
  const auto* key = std::get_if<tui::KeyEvent>(&event);
  if (!key || key->kind == tui::KeyEventKind::Release) return Outcome::None;
  // Zero for keys that are not characters, so the h and l tests at the end cannot match them.
  const char32_t c = key->code.key == Key::Char ? key->code.ch : 0;
  switch (key->code.key) {
    case Key::Left: button = 0; return Outcome::None;
    case Key::Right: button = 1; return Outcome::None;
    case Key::Tab:
    case Key::BackTab: button = button == 0 ? 1 : 0; return Outcome::None;
    case Key::Esc: return Outcome::Close;
    case Key::Enter: return button == 0 ? Outcome::Open : Outcome::Close;
    default: break;
  }
  if (c == U'h') button = 0;
  else if (c == U'l') button = 1;
  return Outcome::None;
}

void draw_chat(tui::Buffer& buf, Rect area, const ChatDialog& d) {
  std::vector<std::string> lines;
  // At most six lines result: 6 items are all shown, while 7 become the first five and "… and 2
  // more".
  if (d.items.size() <= 6) {
    lines = d.items;
  } else {
    lines.assign(d.items.begin(), d.items.begin() + 5);
    lines.push_back(fmt::format("… and {} more", d.items.size() - 5));
  }
  const std::size_t aw = sub0(area.width, 2), ah = sub0(area.height, 2);
  // Below 26 x 9 the buffer is left untouched.
  if (area.width < kChatMinimum.width || area.height < kChatMinimum.height) return;
  const auto w = static_cast<std::uint16_t>(std::min<std::size_t>(aw, 76));
  const auto h = static_cast<std::uint16_t>(std::min<std::size_t>(ah, lines.size() + 10));
  const Rect inner = open_frame(buf, centred(area, w, h), kVeltrin, palette::kPanel, " VELTRIN CHAT ");
  if (inner.width == 0 || inner.height == 0) return;
  const Style bg = Style{}.with_bg(palette::kPanel);
  const bool one = d.items.size() == 1;
  const std::string question = fmt::format("Do you want to open a Veltrin conversation on {}?",
                                           d.files ? (one ? "this file" : "these files") : (one ? "this space" : "these spaces"));
  tui::Paragraph p;
  p.text = tui::Text(Line(Span(question, bg.with_fg(palette::kText))).aligned(tui::Alignment::Center));
  p.wrap = tui::Wrap{.trim = true};
  tui::render(p, Rect{inner.x, inner.y, inner.width, std::min<std::uint16_t>(2, inner.height)}, buf);
  // Items start on the third inner row even if the question needs only one, and stop at the
  // frame's last row.
  for (std::size_t i = 0; i < lines.size() && 2 + i < inner.height; ++i) {
    std::string text;
    // Tabs and line breaks are replaced so that an item stays on its row. Going byte by byte is
    // sound in UTF-8, where these values do not occur inside a longer character.
    for (char ch : lines[i]) {
      if (ch == '\t') text += "    ";
      else if (ch == '\n' || ch == '\r') text += ' ';
      else text += ch;
    }
    buf.set_stringn(inner.x, static_cast<std::uint16_t>(inner.y + 2 + i), text, inner.width,
                    bg.with_fg(Color::named(tui::ColorKind::White)).with(Modifier::BOLD));
  }
  // From here on this name hides the box-placing function used above; it takes an absolute buffer
  // row.
  auto centred = [&](std::uint16_t row, const Line& line) { centred_line(buf, Rect{inner.x, row, inner.width, 1}, line); };
  // With fewer than two rows the subtraction below would go negative and wrap in the cast. The
  // hint line needs one row, which the early return has assured.
  if (inner.height >= 2) {
    Line buttons;
    const Style chat = d.button == 0 ? Style{}.with_fg(Color::Black).with_bg(kVeltrin) : bg.with_fg(kVeltrin);
    const Style cancel = d.button == 1 ? Style{}.with_fg(Color::Black).with_bg(palette::kText) : bg.with_fg(palette::kText);
    buttons.spans.emplace_back("[CHAT]", chat.with(Modifier::BOLD));
    buttons.spans.emplace_back("        ", bg);
    buttons.spans.emplace_back("[CANCEL]", cancel.with(Modifier::BOLD));
    centred(static_cast<std::uint16_t>(inner.y + inner.height - 2), buttons);
  }
  centred(static_cast<std::uint16_t>(inner.y + inner.height - 1),
          Line(Span(common::ui::fit_hints({"←/→/Tab switch", "Enter select", "Esc cancel"}, "  ·  ", inner.width, true),
                    bg.with_fg(Color::DarkGray))));
}

}  // namespace kavro::apps::spaces
