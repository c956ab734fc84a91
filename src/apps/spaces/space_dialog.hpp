#pragma once
// The space dialog: the form that creates a space or edits an existing one's name,
// description and tags. It checks the ID and answers a complete form (or the form as it
// was and as edited); the view sends it and applies the backend's answer. Tags are chosen
// in the shared tag chooser, staged: they reach the service with the submit.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "apps/spaces/dialog_frame.hpp"
#include "domain/spaces/records.hpp"
#include "platform/tui/buffer.hpp"
#include "platform/tui/event.hpp"
#include "platform/tui/geometry.hpp"
#include "view_contract/widgets/text_field.hpp"

namespace kavro::apps::spaces {

using namespace domain::spaces;

using view_contract::widgets::TextField;

enum class SpaceDialogFocus : std::uint8_t { Id = 0, Name, Description, Tags, Submit, Cancel };

struct SpaceDialog {
  std::string owner;
  TextField id{.options = {.limit = 63}};
  TextField name{.options = {.limit = 128}};
  TextField description{.options = {.limit = 512}};
  std::vector<std::string> tag_choices;
  std::optional<SpaceForm> snapshot;  // the space as the edit began
  std::optional<std::string> error;
  std::set<std::string> tags;
  bool editing = false;
  bool catalogue_loading = true;
  bool busy = false;
  SpaceDialogFocus focus = SpaceDialogFocus::Id;
};

namespace space_dialog {

inline constexpr std::string_view kHint = "Tab / Ctrl+j/k moves between fields · Enter activates";

SpaceDialog open_create(std::string owner);
SpaceDialog open_edit(const SpaceRow& row);

struct Close {};
struct OpenTags {};
struct Create {
  SpaceForm form;
};
struct Update {
  SpaceForm before, after;
};
using Outcome = std::variant<std::monostate, Close, OpenTags, Create, Update>;

// The first failed check of a trimmed ID, none when it is good.
std::optional<std::string> check_id(std::string_view id);
// The dialog's values as the backend receives them: texts trimmed, tags normalised.
SpaceForm form_of(const SpaceDialog& dialog);

// Enter on the focused element. A form or pair is only answered, not sent: the view
// marks the dialog busy when the send succeeds.
Outcome activate(SpaceDialog& dialog);
// One key or paste while no tag chooser is open over the dialog.
Outcome handle_key(SpaceDialog& dialog, const platform::tui::Event& event);
void focus_next(SpaceDialog& dialog);
void focus_back(SpaceDialog& dialog);

// The backend's answers.
void catalogue_loaded(SpaceDialog& dialog, const std::vector<std::string>& catalogue);
void catalogue_failed(SpaceDialog& dialog, std::string message);
void submit_failed(SpaceDialog& dialog, std::string message);

// Centred in `area`; nothing when the area is under 54 columns or 17 rows.
void render(platform::tui::Buffer& buf, platform::tui::Rect area, const SpaceDialog& dialog);
// The smallest the dialog is drawn in: its 52 x 15 frame and the margin around it.
inline constexpr platform::tui::Size kMinimum{52 + 2, 15 + 2};
// One labelled input row.
void render_field(platform::tui::Buffer& buf, platform::tui::Rect row, std::string_view label, const TextField& field,
                  bool focused, bool locked);

}  // namespace space_dialog
}  // namespace kavro::apps::spaces
