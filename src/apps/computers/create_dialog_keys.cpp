// The create/edit dialog's keys: focus order, field editing, the pickers, the attached
// list, Enter at each position, and the requests a submit hands to the view.
#include <algorithm>
#include <memory>

#include "apps/computers/create_dialog.hpp"

namespace kavro::apps::computers::create_dialog {

namespace tui = platform::tui;
using Focus = CreateDialogFocus;

namespace {

// The field a key or a paste edits at the focus; none where nothing is typed.
TextField* focused_field(ComputerCreateDialog& d) {
  switch (d.focus) {
    case Focus::Id: return d.edit_mode ? nullptr : &d.id;
    case Focus::Image: return d.edit_mode ? nullptr : &d.image;
    // The CPU row is drawn locked while mounts are carried over; its keys agree.
    case Focus::Cpu: return d.preserve_mounts ? nullptr : &d.cpu;
    case Focus::Memory: return &d.memory;
    case Focus::Disk: return &d.disk;
    case Focus::Idle: return &d.idle;
    case Focus::Ttl: return &d.ttl;
    case Focus::Spaces: return &d.space_search;
    default: return nullptr;
  }
}

// Called after a key or paste has changed the focused text. The picker selections return to the
// first row, since an old index may no longer name the same entry in the refiltered list.
void after_edit(ComputerCreateDialog& d) {
  switch (d.focus) {
    case Focus::Image: d.image_selection = 0; break;
    case Focus::Idle: d.saved_idle.reset(); break;
    case Focus::Spaces: d.space_selection = 0; break;
    default: break;
  }
  d.error.reset();
}

// Other modifiers held with Ctrl are not checked. Subtracting 32 gives the capital of an ASCII
// letter, 104 for h becoming 72 for H, so lower must be a lower-case ASCII letter.
bool ctrl_with(const tui::KeyEvent& key, char32_t lower) {
  if ((key.modifiers & tui::key_mod::CONTROL) == 0 || key.code.key != tui::Key::Char) return false;
  return key.code.ch == lower || key.code.ch == lower - 32;
}

bool is_list(Focus focus) { return focus == Focus::Image || focus == Focus::Spaces || focus == Focus::Attached; }

// Moves one row with wrap-around; only the sign of step counts. An index past the end is clamped
// first: at 7 with n 3 starts from 2, so down gives 0 and up gives 1. The check for zero also
// avoids a modulo by zero.
std::size_t wrapped(std::size_t at, int step, std::size_t n) {
  if (n == 0) return 0;
  const std::size_t from = std::min(at, n - 1);
  return step < 0 ? (from + n - 1) % n : (from + 1) % n;
}

}  // namespace

// Tells move_focus what to skip. The CPU row stays reachable while mounts are preserved, although
// focused_field gives no field for it.
bool focus_available(const ComputerCreateDialog& d, Focus focus) {
  switch (focus) {
    case Focus::Id:
    case Focus::Type:
    case Focus::Image: return !d.edit_mode;
    case Focus::Spaces: return !d.preserve_mounts;
    case Focus::Attached: return !d.preserve_mounts && !d.attached.empty();
    case Focus::Reboot: return d.edit_mode && !d.ephemeral;
    default: return true;
  }
}

// Steps through the positions in enum order, wrapping at both ends. The casts need the Focus
// values to run from 0 to kFocusCount - 1 without gaps.
void move_focus(ComputerCreateDialog& d, int step) {
  auto at = static_cast<std::size_t>(d.focus);
  // At most one full round, ending on the starting position, so the loop stops and the focus stays
  // put when nothing is available.
  for (std::size_t i = 0; i < kFocusCount; ++i) {
    at = step < 0 ? (at + kFocusCount - 1) % kFocusCount : (at + 1) % kFocusCount;
    if (focus_available(d, static_cast<Focus>(at))) {
      d.focus = static_cast<Focus>(at);
      return;
    }
  }
}

// The space and image selections index the filtered lists, not the full option lists, so the
// length comes from the filter each time.
void move_selection(ComputerCreateDialog& d, int step) {
  switch (d.focus) {
    case Focus::Attached: d.attached_selection = wrapped(d.attached_selection, step, d.attached.size()); break;
    case Focus::Spaces:
      d.space_selection = wrapped(d.space_selection, step, filtered_space_indices(d).size());
      break;
    case Focus::Image:
      d.image_selection = wrapped(d.image_selection, step, filtered_image_indices(d).size());
      break;
    default: break;
  }
}

bool edit_focused_field(ComputerCreateDialog& d, const tui::KeyEvent& key) {
  TextField* field = focused_field(d);
  if (!field || field->edit(key) != view_contract::widgets::Edit::Changed) return false;
  after_edit(d);
  return true;
}

// Carries out Enter at the focus. Changes to the dialog are made here, while work for the caller
// is reported as an Activation, which submission can turn into a request.
Activation activate(ComputerCreateDialog& d) {
  switch (d.focus) {
    case Focus::Id:
    case Focus::Cpu:
    case Focus::Memory:
    case Focus::Disk:
    case Focus::Idle:
    case Focus::Ttl: move_focus(d, +1); return Activation::Nothing;
    case Focus::Type:
      if (!d.edit_mode) set_ephemeral(d, !d.ephemeral);
      return Activation::Nothing;
    case Focus::Image: {
      if (d.edit_mode) return Activation::Nothing;
      const auto shown = filtered_image_indices(d);
      // The selection is a position in shown, which holds indices into image_options. With no
      // match the typed text stays as it is.
      if (d.image_selection < shown.size()) {
        d.image = TextField::with(d.image_options[shown[d.image_selection]].reference);
        d.error.reset();
      }
      return Activation::Nothing;
    }
    case Focus::Network:
      d.network_egress = !d.network_egress;
      d.error.reset();
      return Activation::Nothing;
    case Focus::Tags: return Activation::OpenTags;
    case Focus::Spaces: {
      const auto shown = filtered_space_indices(d);
      if (d.attached.size() >= kMaxAttached || d.space_selection >= shown.size()) return Activation::Nothing;
      // Copied, because attach_space is handed d and the option is needed again for the key
      // lookup.
      const SpaceOption option = d.space_options[shown[d.space_selection]];
      attach_space(d, option);
      d.focus = Focus::Attached;
      // The new entry need not be last in the attached list, so its row is found by key.
      const auto keys = attached_keys(d);
      d.attached_selection =
          static_cast<std::size_t>(std::find(keys.begin(), keys.end(), space_key(option)) - keys.begin());
      d.space_search = TextField{};
      // Counted after the search text is cleared, as the list may then differ in length. With 4
      // spaces left, a selection of 4 becomes 3.
      const std::size_t left = filtered_space_indices(d).size();
      d.space_selection = left == 0 ? 0 : std::min(d.space_selection, left - 1);
      d.error.reset();
      return Activation::Nothing;
    }
    case Focus::Attached:
      if (d.attached_selection < d.attached.size()) {
        auto entry = std::next(d.attached.begin(), static_cast<std::ptrdiff_t>(d.attached_selection));
        entry->second = !entry->second;
        d.error.reset();
      }
      return Activation::Nothing;
    // Decides whether a submit may go ahead; the config built here is dropped and submission
    // builds it again. Input errors are reported before the loading check, and an edit that
    // matches the loaded config is refused.
    case Focus::Submit: {
      auto built = build_desired_config(d);
      if (!built) {
        d.error = std::move(built.error());
        return Activation::Nothing;
      }
      if (!d.edit_mode) return Activation::Create;
      if (!d.current_config) {
        d.error = std::string(kStillLoading);
        return Activation::Nothing;
      }
      if (*built == *d.current_config) {
        d.error = std::string("No changes to save");
        return Activation::Nothing;
      }
      return Activation::Save;
    }
    case Focus::Reboot: {
      auto built = build_desired_config(d);
      if (!built) {
        d.error = std::move(built.error());
        return Activation::Nothing;
      }
      if (!can_reboot(d)) return Activation::Nothing;
      if (!d.current_config) {
        d.error = std::string(kStillLoading);
        return Activation::Nothing;
      }
      return Activation::SaveAndReboot;
    }
    case Focus::Cancel: return Activation::Close;
  }
  return Activation::Nothing;
}

Activation handle_event(ComputerCreateDialog& d, const tui::Event& event) {
  // While a request is out every event is swallowed, Esc included, until submitting is cleared.
  if (d.submitting) return Activation::Nothing;
  const auto* key = std::get_if<tui::KeyEvent>(&event);
  if (d.config_loading) {
    const bool esc = key && key->code.key == tui::Key::Esc && key->kind != tui::KeyEventKind::Release;
    return esc ? Activation::Close : Activation::Nothing;
  }
  if (const auto* paste = std::get_if<tui::Paste>(&event)) {
    TextField* field = focused_field(d);
    if (field && field->insert(paste->text)) after_edit(d);
    return Activation::Nothing;
  }
  if (!key || key->kind == tui::KeyEventKind::Release) return Activation::Nothing;
  const tui::Key code = key->code.key;
  // A held Enter must not submit twice.
  if (key->kind == tui::KeyEventKind::Repeat && code == tui::Key::Enter) return Activation::Nothing;

  // These keys set a fixed value rather than toggle it, so holding one cannot flip the choice
  // back. At other positions the key passes on to the last call below, where a text field gets it.
  if (code == tui::Key::Left || ctrl_with(*key, U'h')) {
    switch (d.focus) {
      case Focus::Type: set_ephemeral(d, false); return Activation::Nothing;
      case Focus::Network:
        d.network_egress = false;
        d.error.reset();
        return Activation::Nothing;
      case Focus::Attached: set_selected_mount_mode(d, false); return Activation::Nothing;
      default: break;
    }
  } else if (code == tui::Key::Right || ctrl_with(*key, U'l')) {
    switch (d.focus) {
      case Focus::Type: set_ephemeral(d, true); return Activation::Nothing;
      case Focus::Network:
        d.network_egress = true;
        d.error.reset();
        return Activation::Nothing;
      case Focus::Attached: set_selected_mount_mode(d, true); return Activation::Nothing;
      default: break;
    }
  }

  switch (code) {
    case tui::Key::Backspace:
    case tui::Key::Delete:
      if (d.focus == Focus::Attached) {
        detach_selected_space(d);
      } else {
        edit_focused_field(d, *key);
      }
      return Activation::Nothing;
    case tui::Key::Enter: return activate(d);
    case tui::Key::Up:
    case tui::Key::Down:
      if (is_list(d.focus)) {
        move_selection(d, code == tui::Key::Up ? -1 : +1);
      } else {
        edit_focused_field(d, *key);
      }
      return Activation::Nothing;
    case tui::Key::Tab: move_focus(d, +1); return Activation::Nothing;
    case tui::Key::BackTab: move_focus(d, -1); return Activation::Nothing;
    case tui::Key::Esc: return Activation::Close;
    default: break;
  }
  // Inside a list these keys move the selection, not the focus; Tab and BackTab still leave the
  // list.
  if (ctrl_with(*key, U'j') || ctrl_with(*key, U'k')) {
    const int step = ctrl_with(*key, U'j') ? +1 : -1;
    if (is_list(d.focus)) {
      move_selection(d, step);
    } else {
      move_focus(d, step);
    }
    return Activation::Nothing;
  }
  edit_focused_field(d, *key);
  return Activation::Nothing;
}

// Builds the request for the view to send. Save and SaveAndReboot need current_config to be set,
// as it is dereferenced below; activate returns them only when it is. Input that fails to build
// puts its error in the dialog and gives no request.
std::optional<domain::computers::ComputersRequest> submission(ComputerCreateDialog& d, Activation activation) {
  if (activation != Activation::Create && activation != Activation::Save && activation != Activation::SaveAndReboot) {
    return std::nullopt;
  }
  auto built = build_desired_config(d);
  if (!built) {
    d.error = std::move(built.error());
    return std::nullopt;
  }
  // Set only once the build has succeeded, so a failed one leaves the dialog open to keys.
  d.submitting = true;
  d.rebooting = activation == Activation::SaveAndReboot;
  d.error.reset();
  if (activation == Activation::Create) {
    return domain::computers::ComputersRequest{
        domain::computers::ComputersRequest::Create{std::make_unique<DesiredConfig>(std::move(*built))}};
  }
  auto edit = std::make_unique<domain::computers::ConfigEdit>(domain::computers::ConfigEdit{*d.current_config, std::move(*built)});
  return domain::computers::ComputersRequest{domain::computers::ComputersRequest::SaveConfig{std::move(edit), d.rebooting}};
}

// Takes back the flags submission set, so handle_event accepts keys again. The fields are kept and
// the user can retry.
void submission_dropped(ComputerCreateDialog& d) {
  d.submitting = false;
  d.rebooting = false;
  d.error = std::string("Computer service is unavailable");
}

}  // namespace kavro::apps::computers::create_dialog
