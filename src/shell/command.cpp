/*
 * Edits a one-line command, completes its first word and turns the finished line into an outcome.
 * handle_event receives the key presses and pastes: it returns nothing while editing goes on, and
 * an outcome on Enter, Esc or Ctrl+C. Enter hands the text to parse, which depends on nothing but
 * the line given to it. The completion state lives only through a run of Tab presses; another key
 * press or a paste drops it. `cursor` is a byte offset into `text`, not a character count.
 */
#include "shell/command.hpp"

#include <fmt/format.h>

#include "common/ui/line_edit.hpp"
#include "platform/text.hpp"

namespace kavro::shell::command {

namespace tui = platform::tui;
namespace le = common::ui::line_edit;
namespace uc = platform::text;
using tui::Key;

namespace {

// Byte offset of the first white-space character at or after `from`.
std::size_t first_white(std::string_view text, std::size_t from) {
  // Steps by whole decoded characters, so white space outside ASCII is found and no character is
  // split.
  for (std::size_t i = from; i < text.size();) {
    const auto d = uc::decode_at(text, i);
    if (uc::is_white_space(d.ch)) return i;
    i += d.len;
  }
  return text.size();
}

}  // namespace

void CommandLine::open_line() {
  text.clear();
  cursor = 0;
  completion.reset();
  open = true;
}

void CommandLine::close() {
  text.clear();
  cursor = 0;
  completion.reset();
  open = false;
}

// Completes only the command word, and does nothing when the cursor is before or after it.
// Repeated calls step through the names that begin with what was typed, wrapping at both ends.
void CommandLine::complete(bool backward) {
  std::size_t start = 0;
  while (start < text.size() && (text[start] == ':' || text[start] == ' ')) ++start;
  const std::size_t end = first_white(text, start);
  if (cursor < start || cursor > end) return;

  // The first Tab saves the typed part up to the cursor; later ones reuse it, because by then the
  // word is a full name and would no longer match the other candidates.
  const std::string prefix = completion ? completion->prefix : platform::text::to_ascii_lower(std::string_view(text).substr(start, cursor - start));
  std::array<std::string_view, kCommandNames.size()> candidates{};
  std::size_t count = 0;
  for (std::string_view name : kCommandNames) {
    if (name.starts_with(prefix)) candidates[count++] = name;
  }
  if (count == 0) return;

  std::size_t index = 0;
  if (!completion) {
    index = backward ? count - 1 : 0;
  } else {
    // Adding `count` before taking 1 keeps the unsigned index from wrapping: with three
    // candidates, backward from 0 gives (0 + 3 - 1) % 3 = 2, and forward from 2 gives 0.
    index = backward ? (completion->index + count - 1) % count : (completion->index + 1) % count;
  }
  const std::string_view chosen = candidates[index];
  // Replaces the whole word, including letters after the cursor, and leaves any argument in place.
  text.replace(start, end - start, chosen);
  cursor = start + chosen.size();
  completion = CommandCompletion{prefix, index};
}

std::optional<CommandOutcome> CommandLine::handle_event(const tui::Event& event) {
  if (const auto* paste = std::get_if<tui::Paste>(&event)) {
    completion.reset();
    le::insert_text(text, cursor, paste->text, kMaxLineChars);
    return std::nullopt;
  }
  const auto* key = std::get_if<tui::KeyEvent>(&event);
  if (!key || key->kind == tui::KeyEventKind::Release) return std::nullopt;

  const tui::KeyCode& code = key->code;
  if (code.key == Key::Tab || code.key == Key::BackTab) {
    complete(code.key == Key::BackTab || (key->modifiers & tui::key_mod::SHIFT) != 0);
    return std::nullopt;
  }
  // Placed after the Tab branch, so that successive Tabs keep their state while other presses end
  // the run.
  completion.reset();

  const bool ctrl = (key->modifiers & tui::key_mod::CONTROL) != 0;
  const bool alt = (key->modifiers & tui::key_mod::ALT) != 0;
  auto ctrl_letter = [&](char32_t c) { return ctrl && code.key == Key::Char && code.ch == c; };

  if (code.key == Key::Enter) {
    CommandOutcome outcome = parse(text);
    // An error keeps the line open with its text, ready to be corrected. An empty line parses as
    // Dismissed and so closes.
    if (outcome.tag != CommandOutcome::Tag::Error) close();
    return outcome;
  }
  if (code.key == Key::Esc || ctrl_letter(U'c')) {
    close();
    return CommandOutcome::of(CommandOutcome::Tag::Dismissed);
  }
  if (code.key == Key::Backspace || ctrl_letter(U'h')) {
    le::delete_before(text, cursor);
  } else if (code.key == Key::Delete || ctrl_letter(U'd')) {
    le::delete_at(text, cursor);
  } else if (code.key == Key::Left || ctrl_letter(U'b')) {
    cursor = le::prev_boundary(text, cursor);
  } else if (code.key == Key::Right || ctrl_letter(U'f')) {
    cursor = le::next_boundary(text, cursor);
  } else if (code.key == Key::Home || ctrl_letter(U'a')) {
    cursor = 0;
  } else if (code.key == Key::End || ctrl_letter(U'e')) {
    cursor = text.size();
  } else if (ctrl_letter(U'k')) {
    le::delete_to_end(text, cursor);
  } else if (ctrl_letter(U'u')) {
    le::delete_to_start(text, cursor);
  } else if (ctrl_letter(U'w')) {
    le::delete_word_before(text, cursor);
  } else if (code.key == Key::Char && !ctrl && !alt) {
    le::insert_char(text, cursor, code.ch, kMaxLineChars);
  }
  return std::nullopt;
}

CommandOutcome parse(std::string_view line) {
  using Tag = CommandOutcome::Tag;
  // Leading colons and the blanks around them are dropped, so ": quit" equals "quit". Only the
  // command word is lower-cased: ":Rename 'Build Box'" gives Rename with "Build Box".
  std::string_view rest = platform::text::trim(line);
  while (rest.starts_with(':')) rest.remove_prefix(1);
  rest = platform::text::trim_start(rest);
  if (rest.empty()) return CommandOutcome::of(Tag::Dismissed);

  const std::size_t word_end = first_white(rest, 0);
  const std::string word = platform::text::to_ascii_lower(rest.substr(0, word_end));
  const std::string_view argument = platform::text::trim(rest.substr(word_end));

  if (word == "q" || word == "quit") return CommandOutcome::of(Tag::Quit);
  if (word == "help") return CommandOutcome::of(Tag::Help);
  if (word == "open" || word == "launcher") return CommandOutcome::of(Tag::Launcher);
  if (word == "close") return CommandOutcome::of(Tag::Close);
  if (word == "reload" || word == "refresh") return CommandOutcome::of(Tag::Reload);
  if (word == "rename") {
    std::string_view name = argument;
    // Needs two characters, or a lone quote would count as both the opening and the closing one.
    // Quotes that do not match stay part of the name.
    if (name.size() >= 2 && (name.front() == '\'' || name.front() == '"') && name.back() == name.front()) {
      name = name.substr(1, name.size() - 2);
    }
    // Trimmed again because quotes can enclose blanks; a name of blanks alone is then refused as
    // empty.
    name = platform::text::trim(name);
    if (name.empty()) return CommandOutcome::of(Tag::Error, "rename requires a window name");
    return CommandOutcome::of(Tag::Rename, std::string(name));
  }
  return CommandOutcome::of(Tag::Error, fmt::format("Unknown command: {}", word));
}

}  // namespace kavro::shell::command
