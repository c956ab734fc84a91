/*
 * Keeps the state of the form that creates or edits a job and turns input events into changes of
 * that state. handle_event sends each key to the form, the repository picker or the grammar editor
 * according to the mode, and its result tells the caller to close, open an external editor or
 * save. In an edit, the dialog opens from the list row and apply_config later fills in the full
 * configuration; until then the fields that depend on it are locked. Saving passes through
 * validate and build_settings, and an edit is compared with the snapshot taken at loading.
 */
#include "apps/jobs/job_dialog.hpp"

#include <algorithm>

#include "domain/jobs/schedule.hpp"
#include "domain/jobs/state.hpp"
#include "platform/text/ascii.hpp"
#include "platform/text/utf8.hpp"
#include "platform/text/white_space.hpp"

namespace kavro::apps::jobs::job_dialog {
namespace tui = platform::tui;

namespace {

using platform::text::trimmed;

constexpr std::string_view kWaitForConfig = "Wait for the job configuration to finish loading";

// Decides which stops don't apply: runtime 0 uses the grammar, 1 an extract repository, 2 both
// extract and render. The ID can't be changed on an existing job.
bool skipped(const JobDialog& d, std::uint8_t focus) {
  switch (focus) {
    case Id: return d.editing;
    case Chains: return d.runtime != 0;
    case Extract: return d.runtime == 0;
    case Render: return d.runtime != 2;
    default: return false;
  }
}

// Allows up to 63 characters, a letter first and no hyphen last: "a1-b" passes, while "1a", "a-"
// and "A" do not.
bool valid_id(std::string_view id) {
  if (id.empty() || id.size() > 63 || id.front() < 'a' || id.front() > 'z' || id.back() == '-') return false;
  return std::ranges::all_of(id, [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

// Covers the low control range, DEL and the range from 0x80 to 0x9F, so it has to be given code
// points, not UTF-8 bytes, whose continuation bytes overlap that last range.
bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

}  // namespace

// The repository list counts as loading from the start, so busy() is true until that flag is
// cleared.
JobDialog open_create(std::string owner) {
  JobDialog d;
  d.owner = std::move(owner);
  d.repos_loading = true;
  return d;
}

// Fills the form with what the list row knows, so it can be shown before the configuration
// arrives. Focus starts on the name because the ID is skipped when editing.
JobDialog open_edit(const domain::jobs::records::JobRow& row) {
  JobDialog d;
  d.owner = row.owner;
  d.id.replace(row.id);
  d.name.replace(row.name);
  d.summary.replace(row.summary);
  d.description.replace(row.description);
  d.schedule.replace(row.schedule);
  d.runtime = row.job_type == "pdf" ? 2 : row.job_type == "data" ? 1 : 0;
  d.enabled = domain::jobs::state::is_enabled(row.enabled);
  d.is_public = row.is_public;
  d.editing = true;
  d.repos_loading = true;
  d.config_loading = true;
  d.focus = Name;
  // Has to come after the fields are filled, since it copies them as the state to compare with.
  // apply_config replaces it later.
  d.loaded = build_settings(d);
  return d;
}

bool parse_enabled(std::string_view text) { return domain::jobs::state::is_enabled(text); }

// Values missing from the configuration leave the field as it was. Visibility isn't touched here
// and keeps the row's value.
void apply_config(JobDialog& d, const domain::jobs::records::JobConfig& c) {
  if (c.display_name) d.name.replace(*c.display_name);
  if (c.summary) d.summary.replace(*c.summary);
  if (c.description) d.description.replace(*c.description);
  if (c.job_type) {
    const std::string t = platform::text::to_ascii_lower(trimmed(*c.job_type));
    // A job type that matches no entry leaves the runtime unchanged.
    for (std::uint8_t i = 0; i < kRuntimes.size(); ++i) {
      if (t == kRuntimes[i]) d.runtime = i;
    }
  }
  if (c.chains) d.chains.replace(*c.chains);
  if (c.extract) d.extract_repo.replace(trimmed(*c.extract));
  if (c.render) d.render_repo.replace(trimmed(*c.render));
  if (c.schedule) d.schedule.replace(trimmed(*c.schedule));
  if (c.enabled) d.enabled = parse_enabled(*c.enabled);
  // The snapshot is taken again from the filled form; otherwise submit would see the loaded values
  // as edits by the user.
  d.loaded = build_settings(d);
  d.config_loading = false;
}

// Both the snapshot and the definition to save come from here, so trimming applies to both sides
// and stray blanks around a value don't count as a change. d.runtime must be a valid index into
// kRuntimes.
domain::jobs::records::JobDefinition build_settings(const JobDialog& d) {
  domain::jobs::records::JobDefinition def;
  def.owner = d.owner;
  def.name = trimmed(d.id.text);
  def.display_name = trimmed(d.name.text);
  def.summary = trimmed(d.summary.text);
  def.description = trimmed(d.description.text);
  def.job_type = std::string(kRuntimes[d.runtime]);
  // Only the fields of the current runtime are handed over. Text of the others stays in the
  // dialog, so switching the type back and forth loses nothing. The grammar is passed on
  // untrimmed.
  if (d.runtime == 0) def.chains = d.chains.text;
  if (d.runtime != 0) def.extract = trimmed(d.extract_repo.text);
  if (d.runtime == 2) def.render = trimmed(d.render_repo.text);
  def.schedule = trimmed(d.schedule.text);
  def.enabled = d.enabled;
  def.is_public = d.is_public;
  return def;
}

// Returns the first problem found, or nothing when the form can be saved. Values are trimmed
// before the checks, just as build_settings trims them, except that the grammar is trimmed only to
// see whether it is empty.
std::optional<std::string> validate(const JobDialog& d) {
  const std::string id = trimmed(d.id.text);
  if (id.empty()) return "Job ID is required";
  if (!valid_id(id)) return "ID must start with a-z and use only lowercase letters, numbers and hyphens";
  if (d.runtime == 0 && trimmed(d.chains.text).empty()) return "Chains grammar is required";
  if (d.runtime == 1 && trimmed(d.extract_repo.text).empty()) return "An extract repository is required";
  if (d.runtime == 2 && (trimmed(d.extract_repo.text).empty() || trimmed(d.render_repo.text).empty())) {
    return "PDF jobs require extract and render repositories";
  }
  // An empty schedule is accepted; only text that is present has to parse.
  if (const std::string schedule = trimmed(d.schedule.text); !schedule.empty() && !domain::jobs::schedule::parse(schedule)) {
    return "Schedule must be a valid five-field cron expression, optionally prefixed by TZ=<zone>";
  }
  return std::nullopt;
}

std::vector<const domain::jobs::records::RepoOption*> repo_candidates(const JobDialog& d) {
  std::vector<const domain::jobs::records::RepoOption*> out;
  if (d.focus != Extract && d.focus != Render) return out;
  const std::string typed =
      platform::text::to_ascii_lower(trimmed(d.focus == Extract ? d.extract_repo.text : d.render_repo.text));
  for (const auto& option : d.repo_options) {
    if (out.size() >= kMaxCandidates) break;
    if (typed.empty() || platform::text::to_ascii_lower(option.reference).find(typed) != std::string::npos ||
        platform::text::to_ascii_lower(option.display).find(typed) != std::string::npos) {
      out.push_back(&option);
    }
  }
  return out;
}


void move_focus(JobDialog& d, int step) {
  int f = d.focus;
  // Thirteen tries cover the whole ring once, so the loop ends even if every stop were skipped.
  for (int i = 0; i < 13; ++i) {
    // The second modulo corrects the negative remainder of C++: from 0 with step -1, -1 % 13 is
    // -1, plus 13 is 12, the last stop.
    f = ((f + step) % 13 + 13) % 13;
    if (!skipped(d, static_cast<std::uint8_t>(f))) break;
  }
  d.focus = static_cast<std::uint8_t>(f);
  d.mode = Mode::Form;
  d.pick = 0;
}

void cycle_runtime(JobDialog& d, int step) {
  // Wraps both ways within 0..2: from 0 with step -1 the result is 2.
  d.runtime = static_cast<std::uint8_t>(((d.runtime + step) % 3 + 3) % 3);
  d.mode = Mode::Form;
  d.pick = 0;
  d.error.reset();
}

// A null result means that the focus takes no typed text at the moment. The grammar is among
// these, since it is edited only in its own mode.
TextField* focused_field(JobDialog& d) {
  // The range test depends on the order of the focus constants: whatever lies from Chains to
  // Schedule waits for the configuration, which would overwrite it.
  if (d.config_loading && d.focus >= Chains && d.focus <= Schedule) return nullptr;
  switch (d.focus) {
    case Id: return d.editing ? nullptr : &d.id;
    case Name: return &d.name;
    case Summary: return &d.summary;
    case Description: return &d.description;
    case Extract: return &d.extract_repo;
    case Render: return &d.render_repo;
    case Schedule: return &d.schedule;
    default: return nullptr;
  }
}

// Stops without an external editor return nothing. The grammar and the schedule also return
// nothing while the configuration loads, but leave a message in the dialog.
std::optional<EditorRequest> editor_request(JobDialog& d) {
  const auto request = [](const TextField& f, EditorTarget target) { return EditorRequest{f.text, target}; };
  switch (d.focus) {
    case Name: return request(d.name, EditorTarget::Name);
    case Summary: return request(d.summary, EditorTarget::Summary);
    case Description: return request(d.description, EditorTarget::Description);
    case Chains:
    case Schedule:
      if (d.config_loading) {
        d.error = std::string(kWaitForConfig);
        return std::nullopt;
      }
      return d.focus == Chains ? request(d.chains, EditorTarget::Chains) : request(d.schedule, EditorTarget::Schedule);
    default: return std::nullopt;
  }
}

// Takes text back from the external editor. Line breaks are unified first: "a\r\nb\rc" becomes
// "a\nb\nc". This must precede the control filter, which would drop a lone carriage return and
// join its two lines.
void apply_edited_text(JobDialog& d, EditorTarget target, std::string_view text) {
  std::string breaks;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
      breaks += '\n';
    } else {
      breaks += text[i];
    }
  }
  // Control characters never reach a field, whichever way it is written.
  std::string kept;
  for (char32_t c : platform::text::utf8_code_points(breaks)) {
    if (!is_control(c) || c == U'\n' || c == U'\t') platform::text::append_utf8(kept, c);
  }
  TextField* field = nullptr;
  switch (target) {
    case EditorTarget::Name: field = &d.name; break;
    case EditorTarget::Summary: field = &d.summary; break;
    case EditorTarget::Description: field = &d.description; break;
    case EditorTarget::Chains: field = &d.chains; break;
    case EditorTarget::Schedule: field = &d.schedule; break;
  }
  // These two hold a single line, so the lines are trimmed, empty ones dropped and the rest joined
  // by blanks: "Nightly\n\n  sync" becomes "Nightly sync".
  if (target == EditorTarget::Name || target == EditorTarget::Summary) {
    std::string joined;
    std::size_t start = 0;
    // The last line has no break after it, so end is set to the size and start moves one past it,
    // which ends the loop. Empty text passes through once and stays empty.
    while (start <= kept.size()) {
      std::size_t end = kept.find('\n', start);
      if (end == std::string::npos) end = kept.size();
      const std::string_view line = platform::text::trim(std::string_view(kept).substr(start, end - start));
      if (!line.empty()) {
        if (!joined.empty()) joined += ' ';
        joined += line;
      }
      start = end + 1;
    }
    kept = std::move(joined);
  }
  field->replace(kept);
  d.error.reset();
}

bool busy(const JobDialog& d) { return d.config_loading || d.repos_loading || d.saving; }

namespace {

// Also accepts the capital, which is 32 below the small letter in ASCII, so `lower` must be a
// small ASCII letter.
bool ctrl_char(const tui::KeyEvent& key, char32_t lower) {
  return (key.modifiers & tui::key_mod::CONTROL) != 0 && key.code.key == tui::Key::Char &&
         (key.code.ch == lower || key.code.ch == lower - 32);
}
bool up_key(const tui::KeyEvent& key) { return key.code.key == tui::Key::Up || ctrl_char(key, U'k'); }
bool down_key(const tui::KeyEvent& key) { return key.code.key == tui::Key::Down || ctrl_char(key, U'j'); }

// Keys while the repository picker has the keyboard.
void picker_key(JobDialog& d, const tui::KeyEvent& key) {
  TextField& field = d.focus == Render ? d.render_repo : d.extract_repo;
  const auto candidates = repo_candidates(d);
  if (key.code.key == tui::Key::Enter) {
    // With no candidate at the index, Enter keeps the text as typed and just closes the picker, so
    // a repository outside the list can be entered.
    if (d.pick < candidates.size()) {
      field.replace(candidates[d.pick]->reference);
      d.pick = 0;
      d.error.reset();
    }
    d.mode = Mode::Form;
    return;
  }
  if (up_key(key) || down_key(key)) {
    // Going up adds size - 1 because the index is unsigned: with five candidates, 0 becomes (0 +
    // 4) % 5 = 4. An empty list would mean a modulo by zero, hence the test.
    if (!candidates.empty()) d.pick = (d.pick + (up_key(key) ? candidates.size() - 1 : 1)) % candidates.size();
    return;
  }
  field.edit(key);
  // The edited text gives a different candidate list, in which the old index would point at
  // something else.
  d.pick = 0;
  d.error.reset();
}

// Keys while the grammar pane is the editor: Enter breaks the line, Tab indents, the
// arrows and Ctrl+J/K move between lines; plain j and k are letters here.
void chains_key(JobDialog& d, const tui::KeyEvent& key) {
  // Enter and Tab are text here, so the way back to the form is Esc, which handle_event takes
  // before this is called.
  if (key.code.key == tui::Key::Enter) {
    d.chains.insert("\n");
  } else if (up_key(key)) {
    d.chains.move_line(-1);
  } else if (down_key(key)) {
    d.chains.move_line(1);
  } else if (key.code.key == tui::Key::Tab) {
    d.chains.insert("  ");
  } else {
    d.chains.edit(key);
  }
}

// An empty result means that nothing is to be sent. The configuration check comes first, because
// until it has loaded the form holds only the row's values and saving could overwrite the rest.
std::optional<KeyResult> submit(JobDialog& d) {
  if (d.config_loading) {
    d.error = std::string(kWaitForConfig);
    return std::nullopt;
  }
  if (auto problem = validate(d)) {
    d.error = std::move(problem);
    return std::nullopt;
  }
  domain::jobs::records::JobDefinition def = build_settings(d);
  KeyResult result;
  if (!d.editing) {
    result.save = SaveRequest{std::move(def), std::nullopt};
    return result;
  }
  if (!d.loaded) return std::nullopt;
  // Compares whole definitions, so a value changed and then changed back counts as no edit.
  if (def == *d.loaded) {
    d.error = "No changes to save";
    return std::nullopt;
  }
  // An edit carries the loaded state along with the new one; a new job has none to send.
  result.save = SaveRequest{std::move(def), d.loaded};
  return result;
}

// Enter in the form.
KeyResult activate(JobDialog& d) {
  KeyResult result;
  switch (d.focus) {
    case Type: cycle_runtime(d, 1); break;
    case Chains:
      if (d.config_loading) {
        d.error = std::string(kWaitForConfig);
      } else {
        d.mode = Mode::ChainsEditor;
        d.error.reset();
      }
      break;
    case Extract:
    case Render:
      if (d.config_loading) {
        d.error = std::string(kWaitForConfig);
      } else {
        d.mode = Mode::RepoPicker;
        d.pick = 0;
      }
      break;
    case Enabled:
    case Visibility:
      (d.focus == Enabled ? d.enabled : d.is_public) ^= true;
      d.error.reset();
      break;
    case Save:
      // When submit refuses, the result stays empty and the dialog remains open with its message.
      if (auto outcome = submit(d)) result = std::move(*outcome);
      break;
    case Cancel: result.close = true; break;
    // On a text field Enter moves on to the next stop.
    default: move_focus(d, 1); break;
  }
  if (result.save) {
    // From here on handle_event ignores pastes and all keys but Esc until the flag is cleared, so
    // a second Enter can't send the job twice.
    d.saving = true;
    d.error.reset();
  }
  return result;
}

// Goes to the field that the mode is editing; a stop that takes no text ignores the paste.
void paste(JobDialog& d, std::string_view text) {
  if (d.config_loading && d.focus >= Chains && d.focus <= Schedule) {
    d.error = std::string(kWaitForConfig);
    return;
  }
  // Each field's own line-break rule decides what of the paste it keeps.
  if (d.mode == Mode::RepoPicker) {
    (d.focus == Render ? d.render_repo : d.extract_repo).insert(text);
  } else if (d.mode == Mode::ChainsEditor) {
    d.chains.insert(text);
  } else if (TextField* f = focused_field(d)) {
    f->insert(text);
  }
  d.pick = 0;
  d.error.reset();
}

}  // namespace

// The order of the checks matters: paste, then Esc, then the saving lock, then the editor key, and
// only then the modes. An empty result means that the event was handled or ignored and the caller
// has nothing to do.
KeyResult handle_event(JobDialog& d, const tui::Event& event) {
  KeyResult result;
  if (const auto* pasted = std::get_if<tui::Paste>(&event)) {
    if (!d.saving) paste(d, pasted->text);
    return result;
  }
  const auto* key = std::get_if<tui::KeyEvent>(&event);
  // Releases are dropped so that one keystroke doesn't act twice on terminals that report them;
  // repeats go through.
  if (!key || key->kind == tui::KeyEventKind::Release) return result;
  if (key->code.key == tui::Key::Esc) {
    // Esc leaves the picker or the grammar editor first and closes the dialog only from the form.
    // It stands before the saving check, so the dialog can be left while a save is running.
    if (d.mode == Mode::Form) {
      result.close = true;
    } else {
      d.mode = Mode::Form;
    }
    return result;
  }
  if (d.saving) return result;
  // Stands before the modes, so it also works inside the grammar editor. Without the SHIFT
  // modifier the letter goes on as ordinary text.
  if (key->code.key == tui::Key::Char && (key->code.ch == U'E' || key->code.ch == U'e') &&
      (key->modifiers & tui::key_mod::SHIFT) != 0) {
    result.editor = editor_request(d);
    return result;
  }
  if (d.mode == Mode::RepoPicker) {
    picker_key(d, *key);
    return result;
  }
  if (d.mode == Mode::ChainsEditor) {
    chains_key(d, *key);
    return result;
  }
  const tui::Key k = key->code.key;
  if (k == tui::Key::Enter) return activate(d);
  if (k == tui::Key::Tab || down_key(*key)) {
    move_focus(d, 1);
    return result;
  }
  if (k == tui::Key::BackTab || up_key(*key)) {
    move_focus(d, -1);
    return result;
  }
  const bool left = k == tui::Key::Left || ctrl_char(*key, U'h');
  const bool right = k == tui::Key::Right || ctrl_char(*key, U'l');
  // On the other stops these keys fall through to the focused field.
  if (d.focus == Type && (left || right)) {
    cycle_runtime(d, left ? -1 : 1);
    return result;
  }
  // Space flips the two switches just as Enter does in activate; in a text field it goes on as a
  // character.
  const bool space = k == tui::Key::Char && key->code.ch == U' ' && (key->modifiers & tui::key_mod::CONTROL) == 0;
  if (space && (d.focus == Enabled || d.focus == Visibility)) {
    (d.focus == Enabled ? d.enabled : d.is_public) ^= true;
    d.error.reset();
    return result;
  }
  if (TextField* field = focused_field(d)) {
    field->edit(*key);
    d.pick = 0;
    d.error.reset();
  }
  return result;
}

}  // namespace kavro::apps::jobs::job_dialog
