/*
 * Keeps the ordered window list and the id of the focused window in step while windows are opened,
 * closed or dropped. Focus is held as an id, not a position, so inserting or erasing other windows
 * does not disturb it; positions are looked up when needed. Views learn of changes through
 * on_blur, on_focus and shutdown, and the order of those calls matters. A changed session can
 * remove windows twice over, first for a new connection and then for the new flags.
 */
#include "shell/mod.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "common/log.hpp"
#include "view_contract/view_descriptors.hpp"
#include "view_contract/view_gate.hpp"

namespace kavro::shell {
namespace {

std::optional<std::size_t> index_of(const Shell& shell, WindowId id) {
  for (std::size_t i = 0; i < shell.windows.size(); ++i) {
    if (shell.windows[i].id == id) return i;
  }
  return std::nullopt;
}

// Moves the focus to the window at `to` (on_blur on the old one first).
void change_focus(Shell& shell, std::size_t to) {
  // `to` must be a valid position; callers keep it in range by working from the window count.
  Window& target = shell.windows[to];
  if (target.id == shell.focused) return;
  if (auto from = focused_index(shell)) shell.windows[*from].view->on_blur();
  shell.focused = target.id;
  target.view->on_focus();
}

}  // namespace

Shell make_shell(services::client::Connection connection, std::string username,
                 view_contract::bindings::BindingTable bindings) {
  Shell shell;
  shell.connection = std::move(connection);
  // Read from shell.connection because the parameter has already been moved from.
  shell.launcher.flags = shell.connection.feature_flags;
  shell.username = std::move(username);
  shell.bindings = std::move(bindings);
  return shell;
}

std::string_view window_title(ViewKind kind) {
  const auto* view = view_contract::describe(kind);
  return view ? view->window_title : std::string_view{};
}

std::string_view kind_display_name(ViewKind kind) {
  const auto* view = view_contract::describe(kind);
  return view ? view->launcher_title : std::string_view{};
}

AppView* focused_view(Shell& shell) {
  auto i = focused_index(shell);
  return i ? shell.windows[*i].view.get() : nullptr;
}

const AppView* focused_view(const Shell& shell) {
  auto i = focused_index(shell);
  return i ? shell.windows[*i].view.get() : nullptr;
}

std::optional<std::size_t> focused_index(const Shell& shell) {
  // Zero stands for no focus; window ids start at 1, so it can't match a window.
  if (shell.focused == 0) return std::nullopt;
  return index_of(shell, shell.focused);
}

void focus_next(Shell& shell) {
  const std::size_t n = shell.windows.size();
  if (n == 0) return;
  const std::size_t i = focused_index(shell).value_or(0);
  // The remainder wraps the last window round to the first: with 3 windows, position 2 leads to 0.
  change_focus(shell, (i + 1) % n);
}

void focus_prev(Shell& shell) {
  const std::size_t n = shell.windows.size();
  if (n == 0) return;
  const std::size_t i = focused_index(shell).value_or(0);
  change_focus(shell, i == 0 ? n - 1 : i - 1);
}

void focus_window(Shell& shell, WindowId id) {
  if (id == shell.focused) return;
  if (shell.windows.empty()) {
    shell.focused = id;
    return;
  }
  if (auto from = focused_index(shell)) shell.windows[*from].view->on_blur();
  shell.focused = id;
  if (auto to = index_of(shell, id)) shell.windows[*to].view->on_focus();
}

bool close_focused(Shell& shell) {
  auto i = focused_index(shell);
  if (shell.windows.empty() || !i) return true;
  // Taken out of the list before the erase, so the view stays alive for shutdown and on_blur and
  // is destroyed only when this function returns.
  Window closed = std::move(shell.windows[*i]);
  shell.windows.erase(shell.windows.begin() + static_cast<std::ptrdiff_t>(*i));
  closed.view->shutdown();
  closed.view->on_blur();
  if (shell.windows.empty()) {
    shell.focused = 0;
    return true;
  }
  // The window that slid into the gap gets the focus, or the new last one: closing position 2 of 3
  // leaves two windows, and min(2, 1) picks position 1.
  Window& next = shell.windows[std::min(*i, shell.windows.size() - 1)];
  shell.focused = next.id;
  next.view->on_focus();
  return false;
}

void apply_session(Shell& shell, WindowId source, SessionUpdate update) {
  // A check still running would answer for the session being replaced, so it is cancelled before
  // the update is applied.
  if (shell.session_task) {
    shell.session_task->abort.abort();
    shell.session_task.reset();
  }
  // The new flags and both comparisons are taken first, because update.connection may be moved
  // from below and shell.connection overwritten.
  const services::features::FlagSet new_flags = update.connection.feature_flags.snapshot();
  const bool flags_changed = new_flags != shell.connection.feature_flags.snapshot();
  const bool connection_changed = !services::client::same_connection(shell.connection, update.connection);

  if (connection_changed) {
    std::vector<Window> kept;
    for (Window& w : shell.windows) {
      // On a new connection only the explorer that produced the update stays; other windows belong
      // to the old connection. A source of 0 matches no window, so then none is kept.
      if (w.id == source && w.view->kind() == ViewKind::Explorer) {
        kept.push_back(std::move(w));
        continue;
      }
      w.view->shutdown();
      if (w.id == shell.focused) w.view->on_blur();
    }
    shell.windows = std::move(kept);
    // The focused window may have been dropped; the first one left takes over, and its view is
    // told.
    if (!index_of(shell, shell.focused)) {
      if (!shell.windows.empty()) {
        shell.focused = shell.windows.front().id;
        shell.windows.front().view->on_focus();
      } else {
        shell.focused = 0;
      }
    }
    shell.connection = std::move(update.connection);
  }

  // Needed even when the connection is the same, since the flags can change alone. The launcher
  // and the window filter below both rely on the new set.
  shell.connection.feature_flags.replace(new_flags);
  shell.launcher.flags = shell.connection.feature_flags;

  // Second pass: a window that survived the connection change still goes if the new flags no
  // longer allow its kind.
  std::vector<Window> allowed;
  for (Window& w : shell.windows) {
    if (view_contract::allows_view(shell.connection.feature_flags, w.view->kind())) {
      allowed.push_back(std::move(w));
      continue;
    }
    w.view->on_blur();
    w.view->shutdown();
  }
  shell.windows = std::move(allowed);

  if (!shell.windows.empty()) {
    if (!index_of(shell, shell.focused)) {
      shell.focused = shell.windows.front().id;
      shell.windows.front().view->on_focus();
    }
    if (flags_changed) {
      // The flags decide which launcher rows are visible, so an old position could now point at a
      // different entry.
      shell.launcher.reset_selection();
      for (Window& w : shell.windows) w.view->on_feature_flags_changed();
    }
  } else {
    shell.focused = 0;
    if (flags_changed) shell.launcher.reset_selection();
  }

  // Must come before the move below, while both names can still be compared.
  if (update.username != shell.username) {
    for (Window& w : shell.windows) w.view->set_username(update.username);
  }
  shell.profile_name = std::move(update.profile_name);
  shell.username = std::move(update.username);
}

void launch(Shell& shell, LaunchRequest request) {
  if (!view_contract::allows_view(shell.connection.feature_flags, request.kind)) return;
  const std::size_t slot = view_contract::index_of(request.kind);
  // A kind may lie beyond the factory table or have an empty slot in it; both cases end in the
  // same notice.
  if (slot >= shell.factories.size() || !shell.factories[slot]) {
    shell.error_line = fmt::format("{} is not available yet", kind_display_name(request.kind));
    common::log::info(kShellLogTarget, "no view for kind {} yet", slot);
    return;
  }

  // Counted up before the factory runs, so a failed launch uses up an id and no id is given out
  // twice here.
  const WindowId id = shell.next_window_id++;
  std::string title(window_title(request.kind));
  const ViewContext context{request.kind,  shell.connection,   shell.username, shell.bindings,
                            shell.startup, shell.profile_name, request,        shell.hosted};
  std::unique_ptr<AppView> view = shell.factories[slot](context);
  if (!view) {
    // A constructor that could not build its view is a bug of that view;
    // the shell keeps going without the window.
    shell.error_line = fmt::format("{} could not be opened", kind_display_name(request.kind));
    return;
  }
  // The view takes in the request before it joins the list, so on_focus already finds it applied.
  view->apply_launch(request);

  // The new window goes directly right of the focused one: with focus at 0 of 3 it lands at 1.
  // Without a focused window it goes to the end.
  std::size_t position = shell.windows.size();
  if (auto i = focused_index(shell)) {
    shell.windows[*i].view->on_blur();
    position = *i + 1;
  }
  shell.windows.insert(shell.windows.begin() + static_cast<std::ptrdiff_t>(position),
                       Window{std::move(title), std::move(view), id});
  shell.focused = id;
  shell.error_line.reset();
  // Reached through the list because `view` was moved into the window above.
  shell.windows[position].view->on_focus();
}

}  // namespace kavro::shell
