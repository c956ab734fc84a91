/*
 * Turns keys into an outcome for the shell to carry out; nothing is opened from here. The visible
 * rows are not stored: matches() works them out anew from the query and the flags whenever a key
 * needs them. The selection is therefore a position among those rows, not an entry index, and goes
 * back to 0 when the query changes.
 */
#include "shell/launcher.hpp"

#include <algorithm>
#include <string>

#include "platform/text.hpp"
#include "view_contract/view_gate.hpp"

namespace kavro::shell::launcher {

namespace tui = platform::tui;

namespace {

bool ctrl_alone(const tui::KeyEvent& key, char32_t c) {
  return key.modifiers == tui::key_mod::CONTROL && key.code.key == tui::Key::Char && key.code.ch == c;
}

}  // namespace

void Launcher::open_launcher() {
  open = true;
  search.clear();
  search.active = true;
  selected = 0;
  list_selection = 0;
}

void Launcher::reset_selection() {
  selected = 0;
  list_selection = 0;
}

std::vector<std::size_t> Launcher::matches() const {
  const std::string query = platform::text::to_ascii_lower(domain::search::effective_query(search.query));
  std::vector<std::size_t> rows;
  for (std::size_t i = 0; i < kLauncherEntries.size(); ++i) {
    const LauncherEntry& entry = kLauncherEntries[i];
    // The entry that quits has no kind and so passes the flag check, but it must still match the
    // query.
    if (entry.kind && !view_contract::allows_view(flags, *entry.kind)) continue;
    if (platform::text::to_lower(entry.name).find(query) != std::string::npos ||
        platform::text::to_lower(entry.description).find(query) != std::string::npos) {
      rows.push_back(i);
    }
  }
  return rows;
}

LauncherOutcome Launcher::handle_key(const tui::KeyEvent& key) {
  if (!open) return kOutcomeNone;
  const tui::Key k = key.code.key;
  if (k == tui::Key::Enter) {
    const auto rows = matches();
    if (selected >= rows.size()) return kOutcomeNone;
    // Goes from visible row to entry: with rows {2, 5} and selected 1, entry 5 is chosen.
    const LauncherEntry& entry = kLauncherEntries[rows[selected]];
    open = false;
    if (!entry.kind) return kOutcomeQuit;
    return OpenView{*entry.kind};
  }
  if (k == tui::Key::Up || k == tui::Key::BackTab || ctrl_alone(key, U'k')) {
    if (selected > 0) --selected;
    list_selection = selected;
    return kOutcomeNone;
  }
  if (k == tui::Key::Down || k == tui::Key::Tab || ctrl_alone(key, U'j')) {
    // Adding 1 to the left side avoids size() - 1, which would wrap when no row matches.
    if (selected + 1 < matches().size()) ++selected;
    list_selection = selected;
    return kOutcomeNone;
  }
  if (k == tui::Key::Esc || ctrl_alone(key, U'o')) {
    open = false;
    return kOutcomeClosed;
  }
  const auto outcome = search.handle_key(tui::Event{key});
  using Tag = domain::search::SearchInputOutcome::Tag;
  if (outcome.tag == Tag::Changed) {
    selected = 0;
    list_selection = 0;
  } else if (outcome.tag == Tag::Navigate) {
    const std::size_t count = matches().size();
    const std::int64_t last = count == 0 ? 0 : static_cast<std::int64_t>(count) - 1;
    // Signed arithmetic lets a step go below zero before the clamp: with 3 rows, row 1 and delta
    // -5 give 0, delta 10 gives 2. With no rows the result is 0.
    selected = static_cast<std::size_t>(std::clamp<std::int64_t>(static_cast<std::int64_t>(selected) + outcome.delta, 0, last));
    list_selection = selected;
  }
  return kOutcomeNone;
}

}  // namespace kavro::shell::launcher
