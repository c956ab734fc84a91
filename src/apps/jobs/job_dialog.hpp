#pragma once
// The job dialog: create a job or edit one of the user's own, its texts, runtime,
// repositories, chains grammar, schedule and switches, checked before the save is handed
// to the backend. Three modes share the keyboard: the form, the repository picker under
// a repository field, and the grammar pane as a small multi-line editor.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "domain/jobs/records.hpp"
#include "platform/tui/buffer.hpp"
#include "platform/tui/event.hpp"
#include "platform/tui/style.hpp"
#include "platform/tui/text.hpp"
#include "view_contract/widgets/text_field.hpp"

namespace kavro::apps::jobs::job_dialog {

using view_contract::widgets::TextField;

enum Focus : std::uint8_t {
  Id = 0, Name, Summary, Description, Type, Chains, Extract, Render, Schedule, Enabled, Visibility, Save, Cancel
};
inline constexpr std::array<std::string_view, 3> kRuntimes{"chains", "data", "pdf"};
inline constexpr std::array<std::string_view, 3> kRuntimeBlurbs{"Compose jobs with the Chains grammar",
                                                                "Legacy data runtime · requires f_jobs",
                                                                "Legacy PDF runtime · requires f_jobs"};
enum class Mode : std::uint8_t { Form, RepoPicker, ChainsEditor };
inline constexpr std::size_t kMaxCandidates = 5;

// The field an external edit writes back to.
enum class EditorTarget : std::uint8_t { Name = 0, Summary, Description, Chains, Schedule };

struct JobDialog {
  std::string owner;
  TextField id{.options = {.limit = 63}}, name{.options = {.limit = 128}}, summary{.options = {.limit = 160}},
      description{.options = {.limit = 512}},
      chains{.options = {.limit = 8192, .breaks = view_contract::widgets::LineBreaks::Keep}},
      extract_repo{.options = {.limit = 256}}, render_repo{.options = {.limit = 256}},
      schedule{.options = {.limit = 160, .breaks = view_contract::widgets::LineBreaks::Keep}};
  std::uint8_t runtime = 0;
  bool enabled = true;
  bool is_public = false;
  std::optional<domain::jobs::records::JobDefinition> loaded;  // the values as loaded, when editing
  bool editing = false;
  bool config_loading = false;
  bool repos_loading = false;
  bool saving = false;
  std::optional<std::string> error;
  std::vector<domain::jobs::records::RepoOption> repo_options;
  std::uint8_t focus = Id;
  Mode mode = Mode::Form;
  std::size_t pick = 0;  // highlighted candidate of the repository picker
};

JobDialog open_create(std::string owner);
JobDialog open_edit(const domain::jobs::records::JobRow& row);
void apply_config(JobDialog& d, const domain::jobs::records::JobConfig& config);
bool parse_enabled(std::string_view text);
domain::jobs::records::JobDefinition build_settings(const JobDialog& d);
// The first failure of the submit checks after the configuration wait, else none.
std::optional<std::string> validate(const JobDialog& d);
// With the focus on a repository field: up to five options whose reference, or else
// whose description, contains the field's trimmed text (ASCII case ignored), in the
// options' order; else none. The picker draws exactly these rows.
std::vector<const domain::jobs::records::RepoOption*> repo_candidates(const JobDialog& d);

// Focus to the next shown position, skipping the locked ID and the fields the runtime
// does not use; back to the form, the picker's highlight reset.
void move_focus(JobDialog& d, int step);
void cycle_runtime(JobDialog& d, int step);
// The field typing goes to in the form, if any.
TextField* focused_field(JobDialog& d);

struct EditorRequest {
  std::string text;
  EditorTarget target;
};
// The focused long field for the external editor (Name, Summary, Description, the
// grammar or Schedule), or none; the grammar and the schedule wait for the configuration.
std::optional<EditorRequest> editor_request(JobDialog& d);
// An external edit's text into its field: line breaks made "\n"; the one-line fields
// keep their non-blank lines trimmed and joined by a blank, the others their breaks and
// tabs; control characters dropped. The dialog's error line is cleared.
void apply_edited_text(JobDialog& d, EditorTarget target, std::string_view text);

struct SaveRequest {
  domain::jobs::records::JobDefinition definition;
  std::optional<domain::jobs::records::JobDefinition> before;  // set: an update
};
struct KeyResult {
  bool close = false;
  std::optional<SaveRequest> save;
  std::optional<EditorRequest> editor;
};
KeyResult handle_event(JobDialog& d, const platform::tui::Event& event);
bool busy(const JobDialog& d);

// ---- Drawing ----
// "\n" shown as " ↵ ", a tab as a blank: every field value is one line.
std::string display_text(std::string_view text);
void draw(platform::tui::Buffer& buf, platform::tui::Rect area, const JobDialog& d);
// Whether the compact form, its buttons too, can be drawn in `area`.
bool fits(platform::tui::Rect area, const JobDialog& d);
void draw_text_field(platform::tui::Buffer& buf, platform::tui::Rect area, std::string_view label,
                     const TextField& field, bool focused, bool read_only);
void draw_choice_field(platform::tui::Buffer& buf, platform::tui::Rect area, std::string_view label,
                       const TextField& field, bool focused, bool open);
void draw_toggle(platform::tui::Buffer& buf, platform::tui::Rect area, std::string_view label, bool value,
                 bool focused);
// The grammar pane: framed, titled, its hint on the bottom border; while editing, the
// text with its cursor, scrolled to keep the cursor inside.
void draw_chains_pane(platform::tui::Buffer& buf, platform::tui::Rect area, const TextField& field, bool focused,
                      bool editing);
std::vector<platform::tui::Line> editor_lines(std::string_view text, platform::tui::Style style);
// Line and column (in characters) of the cursor.
std::pair<std::size_t, std::size_t> cursor_position(const TextField& field);
std::vector<platform::tui::Line> editor_cursor_lines(std::string_view text, std::size_t cursor,
                                                     platform::tui::Style style);

}  // namespace kavro::apps::jobs::job_dialog
