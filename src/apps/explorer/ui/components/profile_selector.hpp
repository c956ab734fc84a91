#pragma once
// Picking one profile of kavro.conf from a list that narrows as a filter is
// typed: an overlay of the explorer, and an inline picker on the normal
// screen for `kavro -P` without a name. Keys go through the explorer's
// binding table in the input context in both places.
#include <cstddef>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "apps/explorer/ui/components/text_input.hpp"
#include "apps/explorer/ui/components/widgets.hpp"
#include "apps/explorer/worker/bindings.hpp"
#include "platform/tui/event.hpp"
#include "platform/tui/geometry.hpp"
#include "platform/tui/list.hpp"
#include "platform/tui/terminal.hpp"
#include "services/config/app_profile.hpp"

namespace kavro::apps::explorer::ui::components::profile_selector {

using services::config::ProfileEntry;

struct ProfileMatch {
  ProfileEntry entry;
  std::vector<std::size_t> positions;  // matched character indexes of the label
};

struct ProfileSelector {
  std::vector<ProfileEntry> profiles;  // the configuration's order
  std::string default_name;            // drawn bold
  input::TextInput filter;
  std::string applied_filter;  // the filter the rows were computed for
  std::vector<ProfileMatch> rows;
  platform::tui::ListState list;
  std::size_t selected_index = 0;  // the list's selection, 0 without rows
};

struct Continue {};
struct Selected {
  std::string name;
};
struct Cancelled {};
using SelectorOutcome = std::variant<Continue, Selected, Cancelled>;

// All profiles, the default one selected (else the first).
ProfileSelector create(std::vector<ProfileEntry> profiles, std::string default_name);

// The profiles whose label matches the filter fuzzily, best first (shorter
// label first on a tie); every profile in order for an empty filter.
std::vector<ProfileMatch> filter_profiles(std::span<const ProfileEntry> profiles, std::string_view filter);

// Recomputes the rows when the filter text changed since the last time.
void refilter(ProfileSelector& selector);

SelectorOutcome handle_event(ProfileSelector& selector, std::span<const worker::bindings::ExplorerBinding> bindings,
                             const platform::tui::Event& event);

void render(ProfileSelector& selector, platform::tui::Frame& frame, platform::tui::Rect area);

// Lines of the inline picker for n profiles on a terminal of `rows` rows.
std::uint16_t inline_height(std::size_t profiles, std::uint16_t rows);

struct Chosen {
  std::string name;
};
struct TerminalError {
  std::string message;
};
using ProfilePickOutcome = std::variant<Chosen, Cancelled, TerminalError>;

// The whole inline run on the process's terminal: raw mode and bracketed
// paste on, an area reserved below the cursor, events until a choice or a
// cancel (Ctrl+C and Ctrl+G too), then the area cleared and the terminal
// put back, whatever ended the run.
ProfilePickOutcome pick_inline(std::vector<ProfileEntry> profiles, std::string default_name,
                               std::span<const worker::bindings::ExplorerBinding> bindings);

}  // namespace kavro::apps::explorer::ui::components::profile_selector
