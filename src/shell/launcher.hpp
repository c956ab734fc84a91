#pragma once
// The shell's pop-up list of the applications the user can open, filtered by
// the typed query and the account's feature flags.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "domain/search.hpp"
#include "view_contract/view_descriptors.hpp"
#include "view_contract/view_kind.hpp"
#include "services/features.hpp"
#include "platform/tui/event.hpp"

namespace kavro::shell::launcher {

using view_contract::ViewKind;

struct LauncherEntry {
  std::string_view name;
  std::string_view description;
  std::optional<ViewKind> kind;  // the view it opens; none for the entry that quits
};

// The views' rows in the order of their descriptors, then the entry that quits.
constexpr std::array<LauncherEntry, view_contract::kViewDescriptors.size() + 1> launcher_entries() {
  std::array<LauncherEntry, view_contract::kViewDescriptors.size() + 1> entries{};
  std::size_t i = 0;
  for (const auto& view : view_contract::kViewDescriptors) {
    entries[i++] = {view.launcher_title, view.launcher_summary, view.kind};
  }
  entries[i] = {"Quit", "Close the application", std::nullopt};
  return entries;
}

inline constexpr auto kLauncherEntries = launcher_entries();

// What a key in the launcher asks of the shell: open a window of a view kind,
// end the shell, nothing (the launcher closed), or nothing at all.
struct OpenView {
  ViewKind kind;
  friend constexpr bool operator==(const OpenView&, const OpenView&) = default;
};
struct QuitShell {
  friend constexpr bool operator==(const QuitShell&, const QuitShell&) = default;
};
struct LauncherClosed {
  friend constexpr bool operator==(const LauncherClosed&, const LauncherClosed&) = default;
};
struct NoOutcome {
  friend constexpr bool operator==(const NoOutcome&, const NoOutcome&) = default;
};
using LauncherOutcome = std::variant<NoOutcome, OpenView, QuitShell, LauncherClosed>;
inline constexpr LauncherOutcome kOutcomeQuit = QuitShell{};
inline constexpr LauncherOutcome kOutcomeClosed = LauncherClosed{};
inline constexpr LauncherOutcome kOutcomeNone = NoOutcome{};

struct Launcher {
  std::optional<std::size_t> list_selection;
  std::size_t list_offset = 0;
  domain::search::SearchInput search;
  services::features::FeatureFlags flags;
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
