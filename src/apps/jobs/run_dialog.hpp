#pragma once
// The run dialog: input files added one path at a time, where the returned artifact
// goes (a local path, a space or nowhere), arguments, and the run's outcome line.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/jobs/records.hpp"
#include "platform/tui/buffer.hpp"
#include "platform/tui/event.hpp"
#include "view_contract/widgets/text_field.hpp"

namespace kavro::apps::jobs::run_dialog {

using view_contract::widgets::TextField;
// Ctrl+U takes what lies before the cursor, as on a command line.
inline constexpr view_contract::widgets::FieldOptions kFieldOptions{
    .limit = 2048, .ctrl_u = view_contract::widgets::ClearRule::BeforeCursor};

inline constexpr std::size_t kMaxInputs = 32;
enum Focus : std::uint8_t { Job = 0, Input, Output, Destination, Arguments, RunButton, CancelButton };

struct RunDialog {
  std::optional<domain::jobs::records::RunOutcome> outcome;
  std::string owner, id;
  TextField input{.options = kFieldOptions}, destination{.options = kFieldOptions}, arguments{.options = kFieldOptions};
  std::vector<std::string> inputs;
  std::optional<std::string> error;
  // The existing file a DISK output (a local path) or a SPACE output ("@owner/space/path")
  // was last said to replace: RUN again replaces it.
  std::optional<std::string> replacing;
  // A DISK output's `replacing` as it was when named: changed since, it is named again.
  std::optional<domain::jobs::FileSeen> replacing_seen;
  // The output of the run that asked, for DISK destination `held_for`: RUN again puts it
  // in place of the file without running the job again.
  std::shared_ptr<domain::jobs::SavedOutput> held;
  std::string held_for;
  // A held output the user did not put in place (Esc, or another destination): it is kept
  // beside the file it was not put over (`let_go_beside`), never dropped unsaid.
  std::shared_ptr<domain::jobs::SavedOutput> let_go;
  std::string let_go_beside;
  bool running = false;
  domain::jobs::records::OutputMode output = domain::jobs::records::OutputMode::Local;
  std::uint8_t focus = Input;
};

RunDialog open(std::string owner, std::string id);
void commit_input(RunDialog& d);
void move_focus(RunDialog& d, int step);
void cycle_output(RunDialog& d, int step);
// The run to send, or none with the error set and the focus on the field to fix.
std::optional<domain::jobs::records::RunSpec> submit(RunDialog& d);

struct KeyResult {
  bool close = false;
  std::optional<domain::jobs::records::RunSpec> run;
  // A held output to keep under a free name beside `keep_beside`.
  std::shared_ptr<domain::jobs::SavedOutput> keep;
  std::string keep_beside;
};
KeyResult handle_event(RunDialog& d, const platform::tui::Event& event);
bool typing(const RunDialog& d);

void draw(platform::tui::Buffer& buf, platform::tui::Rect area, const RunDialog& d);
// Whether every row of the dialog, its buttons too, can be drawn in `area`.
bool fits(platform::tui::Rect area, const RunDialog& d);
// One labelled field on the first row of `area`: the label padded to 12, the value on
// its field background.
void draw_field(platform::tui::Buffer& buf, platform::tui::Rect area, std::string_view label, std::string_view value,
                bool focused, bool muted);

}  // namespace kavro::apps::jobs::run_dialog
