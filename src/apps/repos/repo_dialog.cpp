/*
 * Keeps the state of the repository form and turns keys and pastes into field edits, focus moves
 * or an outcome for the caller. The factories prepare a dialog, handle_event routes input to the
 * focused control, and Enter goes through activate, which on the submit control checks the fields
 * and builds the form. Nothing is sent from here: the caller acts on the returned outcome. An edit
 * is compared with the form stored in loaded, and error holds the last failed check until a later
 * change clears it.
 */
#include "apps/repos/repo_dialog.hpp"

#include "common/ui/tags.hpp"
#include "platform/text/ascii.hpp"
#include "platform/text/white_space.hpp"

namespace kavro::apps::repos {

namespace tui = platform::tui;
namespace text = platform::text;

RepoDialog RepoDialog::create(std::string owner) {
  RepoDialog d;
  d.owner = std::move(owner);
  // No row exists yet, so both lists are empty; loaded stays unset and the focus stays on the ID.
  d.tag_catalog = common::ui::tag_choices_from_lists({}, {});
  return d;
}

RepoDialog RepoDialog::edit(const domain::repos::RepoRow& row) {
  RepoDialog d;
  d.owner = row.owner;
  d.id = TextField::with(row.id, {.limit = 63});
  d.name = TextField::with(row.name, {.limit = 128});
  d.summary = TextField::with(row.summary, {.limit = 160});
  d.description = TextField::with(row.description, {.limit = 512});
  d.type = 0;
  // A type name outside kRepoTypes leaves index 0, "pod". The baseline below takes its name from
  // this index, not from the row, so the fallback alone does not count as a change.
  for (std::uint8_t i = 0; i < kRepoTypes.size(); ++i)
    if (row.type == kRepoTypes[i].name) d.type = i;
  d.is_public = row.is_public;
  d.tags = std::set<std::string>(row.tags.begin(), row.tags.end());
  d.tag_catalog = common::ui::tag_choices_from_lists({}, row.tags);
  // The row supplies no build disk or default branch here, so the baseline uses the same "4g" and
  // "main" the fields start with. Settings are marked as loading for that reason.
  d.loaded = domain::repos::RepoForm{.owner = row.owner,
                               .id = row.id,
                               .name = row.name,
                               .summary = row.summary,
                               .description = row.description,
                               .type = std::string(kRepoTypes[d.type].name),
                               .build_disk = "4g",
                               .default_branch = "main",
                               .tags = common::ui::normalize_tags(row.tags),
                               .is_public = row.is_public};
  d.edit_mode = true;
  d.settings_loading = true;
  // The ID cannot be edited, so the focus starts one control later.
  d.focus = kName;
  return d;
}

TextField* RepoDialog::field_at(std::uint8_t position) {
  switch (position) {
    case kId:
      return edit_mode ? nullptr : &id;
    case kName:
      return &name;
    case kSummary:
      return &summary;
    case kDescription:
      return &description;
    case kBuildDisk:
      return &build_disk;
    case kDefaultBranch:
      return &default_branch;
    default:
      return nullptr;
  }
}

void RepoDialog::focus_next() {
  // From kCancel, (10 + 1) % 11 wraps to kId, which edit mode skips in favour of kName.
  focus = static_cast<std::uint8_t>((focus + 1) % kFocusCount);
  if (edit_mode && focus == kId) focus = kName;
}

void RepoDialog::focus_prev() {
  // Adding kFocusCount first keeps the sum from going negative: from 0, (0 + 11 - 1) % 11 gives
  // 10, kCancel.
  focus = static_cast<std::uint8_t>((focus + kFocusCount - 1) % kFocusCount);
  if (edit_mode && focus == kId) focus = kCancel;
}

void RepoDialog::cycle_type(int step) {
  // The added size lets a step of -1 wrap: type 0 gives (0 + 4 - 1) % 4 = 3, "data", and a step of
  // 1 leads back to 0.
  type = static_cast<std::uint8_t>((type + kRepoTypes.size() + step) % kRepoTypes.size());
  error.reset();
}

std::optional<std::string> check_id(std::string_view raw) {
  const std::string_view id = text::trim(raw);
  if (id.empty()) return "Repository ID is required";
  auto allowed = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_'; };
  // front() needs the empty check above. "my-repo_2" passes, while "2repo" and "My-repo" fail.
  bool ok = id.size() <= 63 && id.front() >= 'a' && id.front() <= 'z';
  for (char c : id) ok = ok && allowed(c);
  if (!ok) return "ID must start with a lowercase letter and use a-z, 0-9, - or _";
  return std::nullopt;
}

std::optional<std::string> normalize_build_disk(std::string_view raw) {
  const std::string disk = text::to_ascii_lower(text::trim(raw));
  // Two characters are the least that can hold a digit and the unit, so "g" alone fails and number
  // below is not empty at front().
  if (disk.size() < 2 || disk.back() != 'g') return std::nullopt;
  std::string_view number(disk.data(), disk.size() - 1);
  if (number.front() == '+') number.remove_prefix(1);
  if (number.empty()) return std::nullopt;
  unsigned value = 0;
  for (char c : number) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
    // Testing after each digit keeps value small enough that a long run of digits cannot overflow
    // it.
    if (value > 255) return std::nullopt;  // beyond eight bits
  }
  if (value < 1 || value > 20) return std::nullopt;
  return disk;
}

RepoDialog::Outcome RepoDialog::activate() {
  switch (focus) {
    case kType:
      cycle_type(1);
      return Stay{};
    case kVisibility:
      is_public = !is_public;
      error.reset();
      return Stay{};
    case kTags:
      return OpenTags{};
    case kCancel:
      return Close{};
    case kSubmit:
      break;
    default:
      // Enter in a text field only moves on; submitting takes Enter on kSubmit.
      focus_next();
      return Stay{};
  }
  // The checks stop at the first failure, and the dialog stays open with that message.
  if (auto message = check_id(id.text)) {
    error = *message;
    return Stay{};
  }
  const auto disk = normalize_build_disk(build_disk.text);
  if (!disk) {
    error = "Build disk must use 1g–20g";
    return Stay{};
  }
  const std::string_view branch = text::trim(default_branch.text);
  if (branch.empty()) {
    error = "Default branch cannot be empty";
    return Stay{};
  }
  domain::repos::RepoForm form{.owner = owner,
                         .id = std::string(text::trim(id.text)),
                         .name = std::string(text::trim(name.text)),
                         .summary = std::string(text::trim(summary.text)),
                         .description = std::string(text::trim(description.text)),
                         .type = std::string(kRepoTypes[type].name),
                         .build_disk = *disk,
                         .default_branch = std::string(branch),
                         .tags = common::ui::sorted_tags_from_set(tags),
                         .is_public = is_public};
  if (!edit_mode) return Create{std::move(form)};
  // Guards the dereference below: without a baseline an edit yields nothing.
  if (!loaded) return Stay{};
  const domain::repos::RepoForm& l = *loaded;
  // The comparison uses the cleaned values, so typing " 4G " over a loaded "4g" is no change.
  if (form.owner == l.owner && form.id == l.id && form.name == l.name && form.summary == l.summary &&
      form.description == l.description && form.type == l.type && form.build_disk == l.build_disk &&
      form.default_branch == l.default_branch && form.tags == l.tags && form.is_public == l.is_public) {
    error = "No changes to save";
    return Stay{};
  }
  // The baseline is copied, not moved, so the dialog still has it if it stays open.
  return Update{l, std::move(form)};
}

RepoDialog::Outcome RepoDialog::handle_event(const tui::Event& event) {
  if (const auto* p = std::get_if<tui::Paste>(&event)) {
    // A control without a text field ignores the paste.
    if (TextField* f = field_at(focus)) f->insert(p->text);
    error.reset();
    return Stay{};
  }
  const auto* key = std::get_if<tui::KeyEvent>(&event);
  // Releases are dropped so that one key stroke does not act twice.
  if (!key || key->kind == tui::KeyEventKind::Release) return Stay{};
  const tui::KeyCode code = key->code;
  const bool ctrl = key->modifiers & tui::key_mod::CONTROL;
  // Subtracting 32 gives the ASCII capital, so Ctrl+K matches as k or K. Callers test for
  // Key::Char first.
  auto ctrl_char = [&](char32_t lower) { return ctrl && (code.ch == lower || code.ch == lower - 32); };
  if (code.key == tui::Key::Esc) return Close{};
  if (code.key == tui::Key::Enter) return activate();
  // Movement comes before the focused control, so these keys never reach a text field as edits.
  if (code.key == tui::Key::Up || code.key == tui::Key::BackTab || (code.key == tui::Key::Char && ctrl_char(U'k'))) {
    focus_prev();
    return Stay{};
  }
  if (code.key == tui::Key::Down || code.key == tui::Key::Tab || (code.key == tui::Key::Char && ctrl_char(U'j'))) {
    focus_next();
    return Stay{};
  }
  if (focus == kType) {
    if (code.key == tui::Key::Left || (code.key == tui::Key::Char && ctrl_char(U'h'))) cycle_type(-1);
    if (code.key == tui::Key::Right || (code.key == tui::Key::Char && ctrl_char(U'l'))) cycle_type(1);
    // The type control swallows its remaining keys, as it has no text to edit.
    return Stay{};
  }
  if (focus == kVisibility && code.is_char(U' ') && !ctrl) {
    is_public = !is_public;
    error.reset();
    return Stay{};
  }
  if (TextField* f = field_at(focus)) {
    f->edit(*key);
    error.reset();
  }
  return Stay{};
}

}  // namespace kavro::apps::repos
