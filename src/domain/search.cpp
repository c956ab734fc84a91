/*
 * Turns key and paste events into edits of a one-line search query, and builds the title that
 * shows the query once it is committed. handle_key changes query and cursor through the line_edit
 * helpers and reports the kind of step in its outcome. The raw text keeps typed slashes and blanks
 * until submit reduces it with effective_query; ends_without_query and title_line apply the same
 * reduction, so they agree on what counts as empty. cursor is a byte offset into query, so code
 * that replaces the text has to set it as well.
 */
#include "domain/search.hpp"

#include <fmt/format.h>

#include "common/colours.hpp"
#include "common/ui/line_edit.hpp"
#include "platform/text.hpp"

namespace kavro::domain::search {

namespace tui = platform::tui;
namespace le = common::ui::line_edit;
using tui::Key;
namespace key_mod = tui::key_mod;

namespace {

bool has(tui::KeyModifiers mods, tui::KeyModifiers bit) { return (mods & bit) != 0; }

// The letter, in either case.
bool is_letter(const tui::KeyCode& code, char lower) {
  // The upper-case form comes from the ASCII gap: for 'd', 100 - 97 + 65 = 68, which is 'D'. This
  // holds only when lower is 'a' to 'z'.
  return code.key == Key::Char && (code.ch == static_cast<char32_t>(lower) ||
                                   code.ch == static_cast<char32_t>(lower - 'a' + 'A'));
}

}  // namespace

void SearchInput::backspace() { le::delete_before(query, cursor); }
void SearchInput::delete_forward() { le::delete_at(query, cursor); }
void SearchInput::move_left() { cursor = le::prev_boundary(query, cursor); }
void SearchInput::move_right() { cursor = le::next_boundary(query, cursor); }
void SearchInput::word_left() { cursor = le::word_start_before(query, cursor); }
void SearchInput::word_right() { cursor = le::word_end_after(query, cursor); }
void SearchInput::delete_to_start() { le::delete_to_start(query, cursor); }
void SearchInput::delete_word_before() { le::delete_word_before(query, cursor); }
bool SearchInput::insert_char(char32_t c) { return le::insert_char(query, cursor, c, kMaxQueryChars); }

void SearchInput::submit() {
  // effective_query returns a view into query itself, so the text is copied into a new string
  // before the assignment overwrites it.
  query = std::string(effective_query(query));
  // Set after the assignment, since the old offset may lie past the end of the shortened text.
  cursor = query.size();
  active = false;
}

void SearchInput::clear() {
  query.clear();
  cursor = 0;
}

SearchInputOutcome SearchInput::handle_key(const tui::Event& event) {
  if (const auto* paste = std::get_if<tui::Paste>(&event)) {
    // A paste goes in at the cursor under the same length cap as typed characters.
    le::insert_text(query, cursor, paste->text, kMaxQueryChars);
    return SearchInputOutcome::changed();
  }
  const auto* key = std::get_if<tui::KeyEvent>(&event);
  if (!key || key->kind == tui::KeyEventKind::Release) return SearchInputOutcome::unchanged();

  const bool ctrl = has(key->modifiers, key_mod::CONTROL);
  const bool alt = has(key->modifiers, key_mod::ALT) && !ctrl;
  const tui::KeyCode& code = key->code;

  // Named keys are settled here whatever modifiers are held, so Ctrl+Left moves one character just
  // as Left does. Only Char goes on to the letter shortcuts.
  switch (code.key) {
    case Key::Backspace: backspace(); return SearchInputOutcome::changed();
    case Key::Delete: delete_forward(); return SearchInputOutcome::changed();
    // Cursor moves report Unchanged because the query text stays as it was.
    case Key::Left: move_left(); return SearchInputOutcome::unchanged();
    case Key::Right: move_right(); return SearchInputOutcome::unchanged();
    case Key::Home: cursor = 0; return SearchInputOutcome::unchanged();
    case Key::End: cursor = query.size(); return SearchInputOutcome::unchanged();
    case Key::Up: return SearchInputOutcome::navigate(-1);
    case Key::Down: return SearchInputOutcome::navigate(1);
    case Key::Enter: submit(); return SearchInputOutcome::submitted();
    case Key::Esc:
      clear();
      active = false;
      return SearchInputOutcome::cancelled();
    case Key::Char: break;
    default: return SearchInputOutcome::unchanged();
  }

  // Each path in this block returns, so a Ctrl letter without a shortcut is swallowed and not
  // typed into the query.
  if (ctrl) {
    if (is_letter(code, 'd')) { delete_forward(); return SearchInputOutcome::changed(); }
    if (is_letter(code, 'w')) { delete_word_before(); return SearchInputOutcome::changed(); }
    if (code.ch == U'u') { delete_to_start(); return SearchInputOutcome::changed(); }
    if (is_letter(code, 'b') || is_letter(code, 'h')) { move_left(); return SearchInputOutcome::unchanged(); }
    if (is_letter(code, 'f') || is_letter(code, 'l')) { move_right(); return SearchInputOutcome::unchanged(); }
    if (is_letter(code, 'a')) { cursor = 0; return SearchInputOutcome::unchanged(); }
    if (is_letter(code, 'e')) { cursor = query.size(); return SearchInputOutcome::unchanged(); }
    if (is_letter(code, 'k')) return SearchInputOutcome::navigate(-1);
    if (is_letter(code, 'j')) return SearchInputOutcome::navigate(1);
    return SearchInputOutcome::unchanged();
  }
  if (alt) {
    if (is_letter(code, 'b')) { word_left(); return SearchInputOutcome::unchanged(); }
    if (is_letter(code, 'f')) { word_right(); return SearchInputOutcome::unchanged(); }
    return SearchInputOutcome::unchanged();
  }
  // The result is dropped: Changed is reported even when the character was refused.
  insert_char(code.ch);
  return SearchInputOutcome::changed();
}

// The result is a view into text, so it must not outlive it. For " //  foo " the steps give "//
// foo", then "  foo", then "foo"; a lone "/" ends up empty.
std::string_view effective_query(std::string_view text) {
  std::string_view q = platform::text::trim(text);
  while (q.starts_with('/')) q.remove_prefix(1);
  return platform::text::trim_start(q);
}

// Expects input as it stands after the key was handled. Deleting "/a" down to "/" already counts,
// as its effective form is empty; Submitted does not count, even with an empty query.
bool ends_without_query(const SearchInputOutcome& outcome, const SearchInput& input) {
  using Tag = SearchInputOutcome::Tag;
  return outcome.tag == Tag::Cancelled || (outcome.tag == Tag::Changed && effective_query(input.query).empty());
}

std::optional<tui::Line> title_line(const SearchInput& input, std::size_t shown, std::size_t total,
                                    tui::Color query_color) {
  const std::string_view query = effective_query(input.query);
  if (input.active || query.empty()) return std::nullopt;
  const tui::Style muted = tui::Style::of_fg(common::colours::kMuted);
  tui::Line line;
  line.spans.emplace_back("┤ ");
  line.spans.emplace_back("/", muted);
  line.spans.emplace_back(std::string(query), tui::Style::of_fg(query_color).bold());
  line.spans.emplace_back(fmt::format("  {}/{}  ", shown, total), muted);
  line.spans.emplace_back("├");
  return line;
}

std::optional<tui::Line> title_spans(const SearchInput& input, std::size_t shown, std::size_t total,
                                     tui::Color query_color) {
  auto line = title_line(input, shown, total, query_color);
  if (!line) return line;
  // The connectors are recognised by their exact text, so these literals have to match the ones
  // title_line adds.
  if (!line->spans.empty() && line->spans.front().content == "┤ ") line->spans.erase(line->spans.begin());
  if (!line->spans.empty() && line->spans.back().content == "├") line->spans.pop_back();
  return line;
}

}  // namespace kavro::domain::search
