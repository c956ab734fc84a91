/*
 * Keeps the table of bindable actions and turns a configured "namespace::name" text into an
 * Action. The table is read in two directions: by position, when an id is already known, and by a
 * scan over namespace and name, when text is parsed. Two static assertions tie its length and
 * order to the ActionId enum, which the lookup by position relies on. Window switching carries a
 * number, so it bypasses the scan and goes through prefix stripping and a strict number parser.
 */
#include "view_contract/bindings/actions.hpp"

#include <fmt/format.h>

#include <limits>

namespace kavro::view_contract::bindings {

namespace {

using enum ActionId;

// A new row needs its enumerator at the same position, and the namespace and name together are
// what parse_action matches, so changing either stops existing bindings from parsing.
constexpr ActionInfo kActions[] = {
    {CloseWindow, "shell", "closeWindow", "Close window"},
    {NextWindow, "shell", "nextWindow", "Next window"},
    {PrevWindow, "shell", "prevWindow", "Previous window"},
    {SwitchWindow, "shell", "switchWindow", "Window {}"},
    {Help, "shell", "help", "Help"},
    {OpenLauncher, "shell", "openLauncher", "Open launcher"},
    {OpenCommand, "shell", "openCommand", "Open command line"},
    {RenameWindow, "shell", "renameWindow", "Rename window"},
    {ShiftWindowLeft, "shell", "shiftWindowLeft", "Shift window left"},
    {ShiftWindowRight, "shell", "shiftWindowRight", "Shift window right"},
    {NavUp, "nav", "up", "Up"},
    {NavDown, "nav", "down", "Down"},
    {NavLeft, "nav", "left", "Left"},
    {NavRight, "nav", "right", "Right"},
    {NavNextPane, "nav", "nextPane", "Next pane"},
    {NavPrevPane, "nav", "prevPane", "Previous pane"},
    {NavFocusLeft, "nav", "focusLeft", "Focus left"},
    {NavFocusDown, "nav", "focusDown", "Focus down"},
    {NavFocusUp, "nav", "focusUp", "Focus up"},
    {NavFocusRight, "nav", "focusRight", "Focus right"},
    {NavSelect, "nav", "select", "Select"},
    {NavBack, "nav", "back", "Back"},
    {NavHalfPageUp, "nav", "halfPageUp", "Half page up"},
    {NavHalfPageDown, "nav", "halfPageDown", "Half page down"},
    {NavFirst, "nav", "first", "Go to top"},
    {NavLast, "nav", "last", "Go to bottom"},
    {NavSearch, "nav", "search", "Search"},
    {NavDrill, "nav", "drill", "Shift context"},
    {NavToggleMark, "nav", "toggleMark", "Toggle row selection"},
    {NavToggleLog, "nav", "toggleLog", "Toggle log"},
    {Refresh, "shell", "refresh", "Refresh"},
    {ComputerOpen, "computer", "open", "Open computer dashboard"},
    {ComputerOpenShell, "computer", "openShell", "Open full-screen shell"},
    {ComputerTerminal, "computer", "terminal", "Terminal"},
    {ComputerNewTerminal, "computer", "newTerminal", "New terminal"},
    {ComputerNextTerminal, "computer", "nextTerminal", "Next terminal"},
    {ComputerCloseTerminal, "computer", "closeTerminal", "Close terminal"},
    {ComputerTerminalFullscreen, "computer", "terminalFullscreen", "Terminal fullscreen"},
    {ComputerCreate, "computer", "create", "Create computer"},
    {ComputerEdit, "computer", "edit", "Edit computer"},
    {ComputerDelete, "computer", "delete", "Delete computer"},
    {ResourceTag, "resource", "tag", "Tag resource"},
    {ResourceShare, "resource", "share", "Share resource"},
    {ResourceChat, "resource", "chat", "Chat with Veltrin"},
    {UserInvite, "user", "invite", "Invite users"},
    {ComputerLogs, "computer", "logs", "View computer log"},
    {ComputerManage, "computer", "manage", "Start, reboot, or shut down computer"},
    {SpaceCreate, "space", "create", "Create space or file"},
    {SpaceEdit, "space", "edit", "Edit space or file"},
    {SpaceDelete, "space", "delete", "Delete space"},
    {SpaceTransfer, "space", "transfer", "Transfer space files"},
    {SpaceToggleScope, "space", "toggleScope", "Toggle my/all spaces"},
    {RepoCreate, "repo", "create", "Create repository"},
    {RepoEdit, "repo", "edit", "Edit repository"},
    {RepoDelete, "repo", "delete", "Delete repository"},
    {RepoBrowse, "repo", "browse", "Browse repository Git content"},
    {RepoToggleScope, "repo", "toggleScope", "Toggle my/all repositories"},
    {JobCreate, "job", "create", "Create job"},
    {JobEdit, "job", "edit", "Edit job"},
    {JobOpen, "job", "open", "Open job runs"},
    {JobLogs, "job", "logs", "View job or run log"},
    {JobRun, "job", "run", "Run job"},
    {JobTogglePause, "job", "togglePause", "Pause or resume job"},
    {JobToggleScope, "job", "toggleScope", "Toggle my/all jobs"},
    {UserOpen, "user", "open", "Open user resources"},
    {PlotToggleScope, "plot", "toggleScope", "Toggle my/all visual resources"},
    {PlotPreviewAnsi, "plot", "previewAnsi", "Preview ANSI visual resource"},
    {PlotLogs, "plot", "logs", "View visual-resource log"},
    {NavClearFilter, "nav", "clearFilter", "Clear filter"},
};
// Catches a missing or surplus row; the order check below only looks at rows that exist.
static_assert(std::size(kActions) == kActionCount);

// action_info reads a row by its id: each id stands at its own position, so an action
// inserted anywhere but its place in the enum fails here rather than naming its neighbour.
constexpr bool rows_in_id_order() {
  for (std::size_t i = 0; i < std::size(kActions); ++i) {
    if (static_cast<std::size_t>(kActions[i].id) != i) return false;
  }
  return true;
}
static_assert(rows_in_id_order(), "kActions lists every action at its id");

// Includes the opening parenthesis, so a bare "switchWindow" does not match it.
constexpr std::string_view kSwitchWindowOpen = "switchWindow(";

// An unsigned pointer-width number: an optional "+", then digits only. The
// first fault met from the left decides the reason.
std::expected<std::size_t, std::string_view> parse_window_number(std::string_view text) {
  if (text.empty()) return std::unexpected("cannot parse integer from empty string");
  // Only one sign is dropped: "+4" gives 4, while "++4" stops at the second "+" as an invalid
  // digit.
  if (text.starts_with('+')) text.remove_prefix(1);
  // A lone "+" gets here and is reported as a bad digit, unlike text that was empty from the
  // start.
  if (text.empty()) return std::unexpected("invalid digit found in string");
  std::size_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::unexpected("invalid digit found in string");
    auto digit = static_cast<std::size_t>(c - '0');
    // Tests before multiplying, because unsigned arithmetic would wrap silently. With a 64-bit
    // maximum of 18446744073709551615, a value of 1844674407370955161 may still take the digit 5,
    // but 6 lowers the limit to 1844674407370955160 and is refused.
    if (value > (std::numeric_limits<std::size_t>::max() - digit) / 10) {
      return std::unexpected("number too large to fit in target type");
    }
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

std::span<const ActionInfo> action_table() { return kActions; }

// No bounds check: the id must be one of the table's enumerators.
const ActionInfo& action_info(ActionId id) { return kActions[static_cast<std::size_t>(id)]; }

std::string_view strip_switch_window(std::string_view name) {
  while (name.starts_with(kSwitchWindowOpen)) name.remove_prefix(kSwitchWindowOpen.size());
  // Still a view into the caller's text, so it lives no longer than that text.
  return name;
}

std::expected<Action, std::string> parse_action(std::string_view text) {
  // Splits at the first "::", so "a::b::c" has namespace "a" and name "b::c".
  std::size_t sep = text.find("::");
  if (sep == std::string_view::npos) return std::unexpected(fmt::format("Missing command after '{}'", text));
  std::string_view ns = text.substr(0, sep);
  std::string_view name = text.substr(sep + 2);

  for (const ActionInfo& info : kActions) {
    // Without this skip, "shell::switchWindow" would match its row and yield window 0 with no
    // number given; instead it ends as an unknown command.
    if (info.id == SwitchWindow) continue;
    if (info.ns == ns && info.name == name) return Action{info.id, 0};
  }
  // An alias with no row of its own: the result is the same ResourceTag that "resource::tag"
  // gives, so action_info reports it under "resource".
  if (ns == "computer" && name == "tag") return Action{ResourceTag, 0};

  // The prefix is 13 characters and ends in "(", so with the closing ")" the shortest match is
  // "switchWindow()", whose empty number is then refused by the parser.
  if (ns == "shell" && name.size() >= 13 && name.starts_with(kSwitchWindowOpen) && name.ends_with(')')) {
    // Repeated wrappers collapse: "switchWindow(switchWindow(2))" becomes "2))" here, and the loop
    // below trims it to "2".
    std::string_view number = strip_switch_window(name);
    while (number.ends_with(')')) number.remove_suffix(1);
    auto window = parse_window_number(number);
    if (!window) return std::unexpected(fmt::format("Invalid window number: {}", window.error()));
    // Any number that fits is passed on, 0 included; whether such a window exists is not checked
    // here.
    return Action{SwitchWindow, *window};
  }
  return std::unexpected(fmt::format("Unknown shell command: {}", text));
}

}  // namespace kavro::view_contract::bindings
