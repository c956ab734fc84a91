#pragma once
// The create/edit computer dialog: a form that describes the machine a computer should
// be, validated into a desired configuration, and the requests it hands to the
// computers backend. The record is plain data owned by the view; the functions below
// change it (keys, answers of the backend) or read it (build, drawing). The view only
// carries out what `handle_event` returns.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "domain/computers/catalogue.hpp"
#include "domain/computers/create_options.hpp"
#include "domain/computers/machine_config.hpp"
#include "domain/computers/messages.hpp"
#include "domain/records/tag_dialog.hpp"
#include "view_contract/widgets/text_field.hpp"
#include "platform/tui/buffer.hpp"
#include "platform/tui/event.hpp"

namespace kavro::apps::computers::create_dialog {

namespace tag_dialog = domain::records::tag_dialog;

// What the form builds and what Create and SaveConfig carry: the backend's machine
// configuration, whose equality is field by field in order.
using DesiredConfig = domain::computers::MachineConfig;
using domain::computers::ImageOption;
using domain::computers::SpaceMount;
using domain::computers::SpaceOption;

inline constexpr std::size_t kMaxAttached = 16;
inline constexpr std::size_t kAliasLimit = 63;   // bytes
inline constexpr std::uint64_t kEphemeralLimitSeconds = 8 * 3600;
// Shown when the dialog is asked to act before its machine config arrived.
inline constexpr std::string_view kStillLoading = "Computer config is still loading";

using view_contract::widgets::TextField;

// Tab order.
enum class CreateDialogFocus : std::uint8_t {
  Id = 0,
  Type,
  Image,
  Cpu,
  Memory,
  Disk,
  Network,
  Idle,
  Ttl,
  Tags,
  Spaces,
  Attached,
  Submit,
  Reboot,
  Cancel,
};
inline constexpr std::size_t kFocusCount = 15;

struct ComputerCreateDialog {
  std::string owner;
  TextField id;
  TextField image;
  TextField cpu;
  TextField memory;
  TextField disk;
  TextField idle;
  std::optional<std::string> saved_idle;  // idle text put aside while ephemeral
  TextField ttl;
  TextField space_search;
  std::vector<ImageOption> image_options;
  std::vector<SpaceOption> space_options;
  std::vector<std::string> tag_choices;
  std::set<std::string> tags;
  std::map<std::string, bool> attached;         // space key to read-write
  std::map<std::string, std::string> aliases;   // space key to mount alias; outlives a detach
  std::optional<DesiredConfig> current_config;  // edit mode, once loaded
  std::optional<std::string> options_error;
  std::optional<std::string> error;

  std::size_t image_selection = 0;
  std::size_t space_selection = 0;
  std::size_t attached_selection = 0;
  bool edit_mode = false;
  bool ephemeral = false;
  bool network_egress = true;
  bool preserve_mounts = false;  // a space mounted twice: the mounts are carried over as they are
  bool options_loading = false;
  bool config_loading = false;
  bool submitting = false;
  bool rebooting = false;
  CreateDialogFocus focus = CreateDialogFocus::Id;
};

// ---- Opening and the backend's answers ----

// A new computer of `owner`; the view then asks for the create options.
ComputerCreateDialog open_create(std::string owner);
// An existing permanent computer, from its row until its configuration arrives.
ComputerCreateDialog open_edit(const domain::computers::ComputerRow& row);
// "2" for two, "0.5" for a half.
std::string plain_cpu(double cpu);

void install_options(ComputerCreateDialog& dialog, domain::computers::CreateOptions options, const std::vector<std::string>& tags);
void install_config(ComputerCreateDialog& dialog, DesiredConfig config, domain::computers::CreateOptions options,
                    const std::vector<std::string>& tags);
// A failed load: the options in create mode, the configuration in edit mode.
void fail_load(ComputerCreateDialog& dialog, std::string error);
// A failed create or save: the form stays for another try.
void fail_submit(ComputerCreateDialog& dialog, std::string error);
// Whether a configuration answer is for this dialog.
bool awaits_config(const ComputerCreateDialog& dialog, std::string_view owner, std::string_view id);

// ---- The model ----

std::expected<std::uint64_t, std::string> parse_duration(std::string_view text);  // seconds
std::expected<void, std::string> validate_size(std::string_view name, std::string_view text);
std::expected<void, std::string> validate_idle(std::string_view text, bool ephemeral);
// A mount alias from a space ID, not yet in `taken`, which it joins.
std::string generate_mount_alias(std::string_view space_id, std::set<std::string>& taken);

std::expected<DesiredConfig, std::string> build_desired_config(const ComputerCreateDialog& dialog);
bool can_reboot(const ComputerCreateDialog& dialog);
// Edit mode: the form builds and differs from the loaded configuration.
bool has_unsaved_changes(const ComputerCreateDialog& dialog);
// The primary button is live.
bool can_submit(const ComputerCreateDialog& dialog);

std::vector<std::string> attached_keys(const ComputerCreateDialog& dialog);
std::vector<std::size_t> filtered_image_indices(const ComputerCreateDialog& dialog);
std::vector<std::size_t> filtered_space_indices(const ComputerCreateDialog& dialog);
std::string space_key(const SpaceOption& option);

void set_ephemeral(ComputerCreateDialog& dialog, bool ephemeral);
void attach_space(ComputerCreateDialog& dialog, const SpaceOption& option);
void set_selected_mount_mode(ComputerCreateDialog& dialog, bool read_write);
void detach_selected_space(ComputerCreateDialog& dialog);
// A tag the staged chooser attached or removed.
void apply_staged_tag(ComputerCreateDialog& dialog, const std::string& tag, bool attach);

// ---- Keys ----

enum class Activation : std::uint8_t { Nothing, Create, Save, SaveAndReboot, OpenTags, Close };

bool focus_available(const ComputerCreateDialog& dialog, CreateDialogFocus focus);
void move_focus(ComputerCreateDialog& dialog, int step);
void move_selection(ComputerCreateDialog& dialog, int step);
bool edit_focused_field(ComputerCreateDialog& dialog, const platform::tui::KeyEvent& key);
Activation activate(ComputerCreateDialog& dialog);
// One key or paste; what the view must carry out.
Activation handle_event(ComputerCreateDialog& dialog, const platform::tui::Event& event);

// For Create, Save and SaveAndReboot: the flags set and the request to send, or none
// (the form then shows why). When the request cannot be handed over, `submission_dropped`.
std::optional<domain::computers::ComputersRequest> submission(ComputerCreateDialog& dialog, Activation activation);
void submission_dropped(ComputerCreateDialog& dialog);
// The shared tag chooser bound to this form, in its staged mode.
tag_dialog::TagDialog staged_tag_chooser(const ComputerCreateDialog& dialog);

// ---- Drawing ----

void render_create_dialog(platform::tui::Buffer& buf, platform::tui::Rect area, const ComputerCreateDialog& dialog);
// Room for the form down to its buttons.
inline constexpr platform::tui::Size kCreateDialogMinimum{50, 22};

}  // namespace kavro::apps::computers::create_dialog
