#pragma once
// The shell's pop-up list of the applications the user can open, filtered by
// the typed query and the account's feature flags.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "apps/search.hpp"
#include "features.hpp"
#include "platform/tui/event.hpp"

namespace kavro::shell::launcher {

inline constexpr std::uint8_t kQuitKind = 255;

struct LauncherEntry {
  std::string_view name;
  std::string_view description;
  std::uint8_t kind;  // a view kind, or kQuitKind
};

inline constexpr std::array<LauncherEntry, 13> kLauncherEntries = {{
    {"Explorer", "Browse the Kavro API", 10},
    {"Veltrin", "AI chat assistant", 0},
    {"Computers", "Live machines and shells", 1},
    {"Jobs", "Scheduled work and run history", 2},
    {"Plots", "Visualisations, activity and sharing", 3},
    {"Grids", "Data grids, activity and sharing", 4},
    {"Docs", "Documents, activity and sharing", 5},
    {"Mails", "Mail resources, activity and sharing", 6},
    {"Spaces", "Cloud files and shared storage", 7},
    {"Repos", "Git repositories and build outputs", 8},
    {"Users", "People, relationships and profiles", 9},
    {"Orgs", "Organisation profiles, groups and members", 11},
    {"Quit", "Close the application", kQuitKind},
}};

// 0..11 open a window of that view kind; 12 ends the shell; 13 the launcher
// closed; 255 nothing for the shell to do.
using LauncherOutcome = std::uint8_t;
inline constexpr LauncherOutcome kOutcomeQuit = 12;
inline constexpr LauncherOutcome kOutcomeClosed = 13;
inline constexpr LauncherOutcome kOutcomeNone = 255;

struct Launcher {
  std::optional<std::size_t> list_selection;
  std::size_t list_offset = 0;
  apps::search::SearchInput search;
  features::FeatureFlags flags;
  std::size_t selected = 0;
  bool open = false;

  // Empty, active query; first row selected.
  void open_launcher();
  // First row selected again (after the flag set changed).
  void reset_selection();
  // Indices into kLauncherEntries of the visible rows, ascending.
  std::vector<std::size_t> matches() const;
  // Key presses only.
  LauncherOutcome handle_key(const platform::tui::KeyEvent& key);
};

}  // namespace kavro::shell::launcher
