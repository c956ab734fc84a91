#pragma once
// The job dialog: create a job or edit one of the user's own, its texts, runtime,
// repositories, schedule and switches, checked before the save is handed to the backend.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "apps/jobs/records.hpp"
#include "apps/jobs/text_edit.hpp"
#include "platform/tui/buffer.hpp"
#include "platform/tui/event.hpp"

namespace kavro::apps::jobs::job_dialog {

enum Focus : std::uint8_t {
  Id = 0, Name, Summary, Description, Type, Chains, Extract, Render, Schedule, Enabled, Visibility, Save, Cancel
};
inline constexpr std::array<std::string_view, 3> kRuntimes{"chains", "data", "pdf"};
enum class Mode : std::uint8_t { Form, RepoPicker };
inline constexpr std::size_t kMaxCandidates = 5;

struct JobDialog {
  std::string owner;
  TextField id{.limit = 63}, name{.limit = 128}, summary{.limit = 160}, description{.limit = 512},
      chains{.limit = 8192}, extract_repo{.limit = 256}, render_repo{.limit = 256}, schedule{.limit = 160};
  std::uint8_t runtime = 0;
  bool enabled = true;
  bool is_public = false;
  std::optional<records::JobDefinition> loaded;  // the values as loaded, when editing
  bool editing = false;
  bool config_loading = false;
  bool repos_loading = false;
  bool saving = false;
  std::optional<std::string> error;
  std::vector<records::RepoOption> repo_options;
  std::uint8_t focus = Id;
  Mode mode = Mode::Form;
  std::size_t pick = 0;  // highlighted candidate of the repository picker
};

JobDialog open_create(std::string owner);
JobDialog open_edit(const records::JobRow& row);
void apply_config(JobDialog& d, const records::JobConfig& config);
bool parse_enabled(std::string_view text);
records::JobDefinition build_settings(const JobDialog& d);
// The first validation failure, else none.
std::optional<std::string> validate(const JobDialog& d);
// With the focus on a repository field: up to five options whose reference contains the
// field's trimmed text (ASCII case ignored), in the options' order; else none.
std::vector<const records::RepoOption*> repo_candidates(const JobDialog& d);

struct SaveRequest {
  records::JobDefinition definition;
  std::optional<records::JobDefinition> before;  // set: an update
};
struct KeyResult {
  bool close = false;
  std::optional<SaveRequest> save;
};
KeyResult handle_event(JobDialog& d, const platform::tui::Event& event);
bool busy(const JobDialog& d);

void draw(platform::tui::Buffer& buf, platform::tui::Rect area, const JobDialog& d);

}  // namespace kavro::apps::jobs::job_dialog
