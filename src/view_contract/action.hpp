#pragma once
// What a key binding does: the shell's own window actions (0..9) and the
// actions handed to the focused view (10..68). The view contract carries them
// to the views; the binding table that maps keys to them is the shell's.
#include <cstddef>
#include <cstdint>

namespace kavro::view_contract {

enum class ActionId : std::uint8_t {
  CloseWindow = 0,
  NextWindow = 1,
  PrevWindow = 2,
  SwitchWindow = 3,
  Help = 4,
  OpenLauncher = 5,
  OpenCommand = 6,
  RenameWindow = 7,
  ShiftWindowLeft = 8,
  ShiftWindowRight = 9,
  NavUp = 10,
  NavDown = 11,
  NavLeft = 12,
  NavRight = 13,
  NavNextPane = 14,
  NavPrevPane = 15,
  NavFocusLeft = 16,
  NavFocusDown = 17,
  NavFocusUp = 18,
  NavFocusRight = 19,
  NavSelect = 20,
  NavBack = 21,
  NavHalfPageUp = 22,
  NavHalfPageDown = 23,
  NavFirst = 24,
  NavLast = 25,
  NavSearch = 26,
  NavDrill = 27,
  NavToggleMark = 28,
  NavToggleLog = 29,
  Refresh = 30,
  ComputerOpen = 31,
  ComputerOpenShell = 32,
  ComputerTerminal = 33,
  ComputerNewTerminal = 34,
  ComputerNextTerminal = 35,
  ComputerCloseTerminal = 36,
  ComputerTerminalFullscreen = 37,
  ComputerCreate = 38,
  ComputerEdit = 39,
  ComputerDelete = 40,
  ResourceTag = 41,
  ResourceShare = 42,
  ResourceChat = 43,
  UserInvite = 44,
  ComputerLogs = 45,
  ComputerManage = 46,
  SpaceCreate = 47,
  SpaceEdit = 48,
  SpaceDelete = 49,
  SpaceTransfer = 50,
  SpaceToggleScope = 51,
  RepoCreate = 52,
  RepoEdit = 53,
  RepoDelete = 54,
  RepoBrowse = 55,
  RepoToggleScope = 56,
  JobCreate = 57,
  JobEdit = 58,
  JobOpen = 59,
  JobLogs = 60,
  JobRun = 61,
  JobTogglePause = 62,
  JobToggleScope = 63,
  UserOpen = 64,
  PlotToggleScope = 65,
  PlotPreviewAnsi = 66,
  PlotLogs = 67,
  NavClearFilter = 68,
};

inline constexpr std::uint8_t kActionCount = 69;

struct Action {
  ActionId id = ActionId::CloseWindow;
  std::size_t window = 0;  // the N of switchWindow(N); 0 for every other action

  friend constexpr bool operator==(const Action&, const Action&) = default;

  // Actions 0..9 are carried out by the shell, the rest by the focused view.
  constexpr bool run_by_shell() const { return id <= ActionId::ShiftWindowRight; }
};

}  // namespace kavro::view_contract
