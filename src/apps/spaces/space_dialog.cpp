/*
 * Holds the form that creates or edits a space and draws it. handle_key() edits the focused field,
 * moves the focus or, through activate(), returns an Outcome that asks the caller to create,
 * update, open the tags or close; an empty one asks for nothing. Failures come back through
 * submit_failed() and catalogue_failed(), whose message render() shows in place of the hint. busy
 * is read here and cleared by submit_failed(), but setting it is left to the caller.
 */
#include "apps/spaces/space_dialog.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "apps/spaces/dialog_frame.hpp"
#include "common/ui/tags.hpp"
#include "platform/text/utf8.hpp"
#include "platform/text/white_space.hpp"
#include "platform/tui/text.hpp"
#include "view_contract/layout.hpp"
#include "view_contract/palette.hpp"

namespace kavro::apps::spaces::space_dialog {
namespace {

using namespace dialog_frame;

constexpr std::uint16_t kWidest = 92;
constexpr std::uint16_t kFixedRows = 18;  // everything but the message rows, frame included

using Focus = SpaceDialogFocus;

using platform::text::trimmed;

// The input under the focus that keys may edit; the ID is fixed once the space exists.
TextField* editable(SpaceDialog& d) {
  // Null also stands for the tags and the buttons, so handle_key() and pasting share this one test
  // of whether there is text to change.
  switch (d.focus) {
    case Focus::Id: return d.editing ? nullptr : &d.id;
    case Focus::Name: return &d.name;
    case Focus::Description: return &d.description;
    default: return nullptr;
  }
}

// Plain ranges do not depend on the locale, and they refuse the bytes of non-ASCII characters.
bool id_start(char c) { return c >= 'a' && c <= 'z'; }
bool id_rest(char c) { return id_start(c) || (c >= '0' && c <= '9') || c == '-' || c == '_'; }

}  // namespace

// Offers the system tags alone until catalogue_loaded() replaces the choices.
SpaceDialog open_create(std::string owner) {
  SpaceDialog d;
  d.owner = std::move(owner);
  d.tag_choices = common::ui::system_tags();
  return d;
}

SpaceDialog open_edit(const SpaceRow& row) {
  SpaceDialog d;
  d.owner = row.owner;
  d.id = TextField::with(row.id, {.limit = 63});
  d.name = TextField::with(row.name, {.limit = 128});
  d.description = TextField::with(row.description, {.limit = 512});
  // The space's own tags are on offer at once, before the catalogue has arrived.
  d.tag_choices = common::ui::tag_choices_from_lists(row.tags, {});
  d.tags = std::set<std::string>(row.tags.begin(), row.tags.end());
  // activate() compares the form with this snapshot to find out whether anything changed, and
  // sends it along with an update.
  d.snapshot = SpaceForm{row.owner, row.id, row.name, row.description, common::ui::normalize_tags(row.tags)};
  d.editing = true;
  d.focus = Focus::Name;
  return d;
}

// Returns the message to show, or nothing for a valid ID: "my-space_2" passes, "2nd" and "My" do
// not. The empty case has to come first because front() needs a character. The limit of 63 matches
// the one open_edit() gives the field.
std::optional<std::string> check_id(std::string_view id) {
  if (id.empty()) return "Give the space an ID";
  if (id.size() > 63) return "Space IDs can be at most 63 characters";
  if (!id_start(id.front()) || !std::all_of(id.begin() + 1, id.end(), id_rest)) {
    return "IDs start with a lowercase letter and use a-z, 0-9, - or _";
  }
  return std::nullopt;
}

// Outer white space is dropped, so " demo " is submitted as "demo". The tags come out sorted, so
// the same set compares equal whatever order they were picked in.
SpaceForm form_of(const SpaceDialog& d) {
  return SpaceForm{d.owner, trimmed(d.id.text), trimmed(d.name.text), trimmed(d.description.text),
                   common::ui::sorted_tags_from_set(d.tags)};
}

// Relies on the numeric order of SpaceDialogFocus, with 5 as the last stop. From there the focus
// wraps to the ID, or to the name when the ID is fixed. A new or moved focus value means changing
// this 5 and the 0 and 1 in focus_back().
void focus_next(SpaceDialog& d) {
  const auto at = static_cast<std::uint8_t>(d.focus);
  d.focus = at == 5 ? (d.editing ? Focus::Name : Focus::Id) : static_cast<Focus>(at + 1);
}

void focus_back(SpaceDialog& d) {
  const auto at = static_cast<std::uint8_t>(d.focus);
  // Going back from the first stop wraps to Cancel; while editing that stop is the name, so the ID
  // is never reached. The test for 0 also keeps at - 1 from going below zero.
  if (at == 0 || (at == 1 && d.editing)) d.focus = Focus::Cancel;
  else d.focus = static_cast<Focus>(at - 1);
}

// Enter on a text field only moves on, and only Submit gets as far as the checks. A failed check
// leaves its message in d.error and returns an empty outcome, so the dialog stays open.
Outcome activate(SpaceDialog& d) {
  switch (d.focus) {
    case Focus::Id:
    case Focus::Name:
    case Focus::Description: focus_next(d); return {};
    case Focus::Tags: return OpenTags{};
    case Focus::Cancel: return Close{};
    case Focus::Submit: break;
  }
  SpaceForm form = form_of(d);
  if (auto failure = check_id(form.space)) {
    d.error = std::move(*failure);
    return {};
  }
  if (!d.editing) return Create{std::move(form)};
  if (!d.snapshot) return {};
  if (form == *d.snapshot) {
    d.error = "No changes to save";
    return {};
  }
  // The snapshot is copied, not moved, so the dialog can compare and submit again if this update
  // fails.
  return Update{*d.snapshot, std::move(form)};
}

Outcome handle_key(SpaceDialog& d, const tui::Event& event) {
  using tui::Key;
  // A paste during a submit is dropped whole, so the form does not change while its request is
  // under way.
  if (const auto* paste = std::get_if<tui::Paste>(&event)) {
    if (d.busy) return {};
    if (TextField* field = editable(d)) field->insert(paste->text);
    d.error.reset();
    return {};
  }
  const auto* key = std::get_if<tui::KeyEvent>(&event);
  // Terminals may report the release of a key as well; acting on it would do everything twice.
  if (!key || key->kind == tui::KeyEventKind::Release) return {};
  // Tested before busy, so the dialog can be closed even while a submit is running.
  if (key->code.key == Key::Esc) return Close{};
  if (d.busy) return {};
  if (key->code.key == Key::Enter) return activate(d);
  const bool ctrl = (key->modifiers & tui::key_mod::CONTROL) != 0;
  // Stays 0 for keys that are not characters, so they cannot match the Ctrl+J and Ctrl+K tests.
  // Without Ctrl, j and k fall through to the field as text.
  const char32_t c = key->code.key == Key::Char ? key->code.ch : 0;
  if (key->code.key == Key::Up || key->code.key == Key::BackTab || (ctrl && (c == U'k' || c == U'K'))) {
    focus_back(d);
  } else if (key->code.key == Key::Down || key->code.key == Key::Tab || (ctrl && (c == U'j' || c == U'J'))) {
    focus_next(d);
  } else if (TextField* field = editable(d)) {
    // A key given to the field clears the old error, which brings the hint back.
    field->edit(*key);
    d.error.reset();
  }
  return {};
}

// Builds the choices from the catalogue together with the tags chosen so far, so picks made while
// it was loading are taken into account.
void catalogue_loaded(SpaceDialog& d, const std::vector<std::string>& catalogue) {
  d.tag_choices = common::ui::tag_choices_from_tree(catalogue, d.tags);
  d.catalogue_loading = false;
}

// The earlier tag choices stay in place, so the form can still be used without the catalogue.
void catalogue_failed(SpaceDialog& d, std::string message) {
  d.catalogue_loading = false;
  d.error = std::move(message);
}

// Clearing busy lets keys through again; the fields keep their text for another try.
void submit_failed(SpaceDialog& d, std::string message) {
  d.busy = false;
  d.error = std::move(message);
}

// ---- Drawing -------------------------------------------------------------------------------

void render_field(tui::Buffer& buf, Rect row, std::string_view label, const TextField& field, bool focused,
                  bool locked) {
  if (row.width == 0 || row.height == 0) return;
  const Style bg = Style{}.with_bg(focused ? palette::kHighlight : palette::kField);
  buf.set_style(row, bg);
  // The leading space and the label padded to 15 take 16 columns, so the values of all fields line
  // up.
  Line line;
  line.spans.emplace_back(fmt::format(" {:<15}", label), bg.with_fg(focused ? palette::kAccent : palette::kMuted)
                                                            .with(tui::Modifier::BOLD));
  // Tested before the focus, so a locked field never shows a cursor.
  if (locked) {
    line.spans.emplace_back(field.text, bg.with_fg(palette::kMuted));
    line.spans.emplace_back("  LOCKED", bg.with_fg(palette::kMuted));
  } else if (focused) {
    for (Span& s : cursor_spans(field, bg.with_fg(kWhite),
                               Style{}.with_fg(palette::kField).with_bg(palette::kAccent).with(tui::Modifier::BOLD))) {
      line.spans.push_back(std::move(s));
    }
  } else {
    line.spans.emplace_back(field.text, bg.with_fg(palette::kText));
  }
  tui::set_line(buf, row.x, row.y, line, row.width);
}

void render(tui::Buffer& buf, Rect area, const SpaceDialog& d) {
  const std::string message = d.error ? fmt::format("! {}", *d.error) : std::string(kHint);
  const std::size_t room = sub0(area.width, 2);
  const auto w = static_cast<std::uint16_t>(std::min<std::size_t>(room, kWidest));
  // The message is wrapped first because it sets the height. In an area of 120 by 40, w is 92 and
  // the message wraps at 86; if it takes one row, h is the smaller of 38 and 19, so 19.
  const std::size_t rows = wrapped_line_count(message, sub0(w, 6));
  const auto h = static_cast<std::uint16_t>(std::min<std::size_t>(sub0(area.height, 2), rows + kFixedRows));
  // Too small an area draws nothing at all rather than a cut-off form.
  if (area.width < kMinimum.width || h + 2 < kMinimum.height) return;
  const Rect content = open_dialog(buf, centred(area, w, h), palette::kAccent, palette::kPanel,
                                   d.editing ? " EDIT SPACE " : " CREATE SPACE ");
  const Style bg = Style{}.with_bg(palette::kPanel);
  // The message is what shrinks in a low window: three rows ask for a height of 21, but if only 19
  // fit, one row is left for it.
  const std::uint16_t message_rows = static_cast<std::uint16_t>(std::max<std::size_t>(1, sub0(h, kFixedRows)));
  // Eight single rows above, the message rows and the buttons below; the tags take the rest.
  const auto tag_rows = static_cast<std::uint16_t>(std::max<std::size_t>(1, sub0(content.height, 8u + message_rows + 1u)));
  // Rows count from the top of the content; the cast is needed because the sum is an int.
  auto row_at = [&](std::uint16_t r, std::uint16_t height = 1) {
    return Rect{content.x, static_cast<std::uint16_t>(content.y + r), content.width, height};
  };

  Line owner;
  owner.spans.emplace_back("OWNER  ", bg.with_fg(palette::kMuted));
  owner.spans.emplace_back(fmt::format("@{}", d.owner), bg.with_fg(kWhite).with(tui::Modifier::BOLD));
  owner.spans.emplace_back(d.editing ? "   Identity is fixed; metadata and tags remain live."
                                     : "   Native cloud storage with live mounted updates.",
                           bg.with_fg(palette::kMuted));
  tui::set_line(buf, content.x, content.y, owner, content.width);

  // The fields sit on rows 2, 4 and 6 with a blank row between, which makes up the eight rows
  // counted above the tags. Moving one means changing that 8 as well.
  render_field(buf, row_at(2), "ID", d.id, d.focus == Focus::Id, d.editing);
  render_field(buf, row_at(4), "NAME", d.name, d.focus == Focus::Name, false);
  render_field(buf, row_at(6), "DESCRIPTION", d.description, d.focus == Focus::Description, false);

  const bool tags_focused = d.focus == Focus::Tags;
  const Rect tags_area = row_at(8, tag_rows);
  const Style tags_bg = Style{}.with_bg(tags_focused ? palette::kHighlight : palette::kPanel);
  buf.set_style(tags_area, tags_bg);
  Line tags;
  tags.spans.emplace_back(" TAGS  ", tags_bg.with_fg(tags_focused ? palette::kAccent : palette::kMuted)
                                         .with(tui::Modifier::BOLD));
  const std::vector<std::string> attached = common::ui::sorted_tags_from_set(d.tags);
  if (attached.empty()) tags.spans.emplace_back("none", tags_bg.with_fg(palette::kMuted));
  for (const std::string& tag : attached) {
    tags.spans.emplace_back(fmt::format(" {} {} ", common::ui::tag_glyph(tag), tag),
                            tags_bg.with_fg(common::ui::tag_color(tag)).with(tui::Modifier::BOLD));
  }
  tags.spans.emplace_back(d.catalogue_loading ? fmt::format("   {}", view_contract::spinner_text("loading catalog…"))
                                              : std::string("   Enter to manage"),
                          tags_bg.with_fg(palette::kMuted));
  tui::set_line(buf, tags_area.x, tags_area.y, tags, tags_area.width);

  const Rect message_area = row_at(static_cast<std::uint16_t>(8 + tag_rows), message_rows);
  // An error is wrapped over the message rows, while the hint is written on one line and cut at
  // the width.
  if (d.error) {
    wrapped(buf, message_area, {Span(message, bg.with_fg(palette::kDanger))}, true);
  } else {
    buf.set_stringn(message_area.x, message_area.y, message, message_area.width, bg.with_fg(palette::kMuted));
  }

  // The buttons take the last content row, whatever the height. The submit button is drawn muted
  // during a submit, when Enter has no effect.
  centred_line(buf, row_at(static_cast<std::uint16_t>(sub0(content.height, 1))),
               form_buttons(d.editing ? "SAVE" : "CREATE", d.focus == Focus::Submit,
                            d.busy ? palette::kMuted : palette::kSuccess, d.focus == Focus::Cancel, palette::kPanel));
}

}  // namespace kavro::apps::spaces::space_dialog
