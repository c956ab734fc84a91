/*
 * Starts the application in a fixed order and undoes the terminal changes at the end.
 * Configuration yields a profile, the profile yields the connection and the sign-in question, and
 * all of it is gathered into one shell object that runs until the user leaves. Steps that can fail
 * before the terminal is entered return their error text at once, so it appears on the normal
 * screen. After the shell has run, nothing returns early: terminal, render pool, exit notes and
 * cursor are dealt with in turn, and only then is the result handed back.
 */
#include "tui.hpp"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "services/config.hpp"
#include "common/env_snapshot.hpp"
#include "common/log.hpp"
#include "platform/runtime/exit_hold.hpp"
#include "platform/text.hpp"
#include "platform/tui/console.hpp"
#include "platform/tui/event_stream.hpp"
#include "platform/tui/job_control.hpp"
#include "platform/tui/terminal.hpp"
#include "apps/assistant/cpu_worker.hpp"
#include "view_contract/bindings.hpp"
#include "shell/mod.hpp"
#include "shell/run.hpp"
#include "shell/views.hpp"
#include "shell/wiring.hpp"
#include "common/ui/sanitize.hpp"

namespace kavro::tui {

namespace fs = std::filesystem;
namespace ptui = platform::tui;

namespace {

constexpr std::string_view kTarget = "kavro_tui::entry";
// Without it the first failure would be the system's bare "No such device or address".
constexpr std::string_view kNeedsTerminal =
    "the full-screen application needs a terminal, and standard input or output is not one "
    "(over ssh, pass -t)";

// Tells whether a configuration file was there before start-up. An explicit path is the sole
// candidate, so a standard file elsewhere does not count when the given one is missing. A path
// whose status cannot be read counts as absent.
bool any_candidate_exists(const std::optional<fs::path>& explicit_path) {
  std::vector<fs::path> candidates;
  if (explicit_path) {
    candidates.push_back(*explicit_path);
  } else {
    auto standard = services::config::config_file_path(common::EnvSnapshot::capture());
    // With no standard location to be had from the environment, the candidate is a relative path,
    // looked up in the current directory.
    candidates.push_back(standard ? *standard : fs::path("kavro.conf"));
  }
  for (const auto& candidate : candidates) {
    std::error_code ec;
    (void)fs::status(candidate, ec);
    if (!ec) return true;
  }
  return false;
}

// What start-up needs from a profile. A missing token is held as an empty string, and
// needs_sign_in stays true until a profile has shown that it has both an API root and a token.
struct ResolvedProfile {
  std::string username;
  std::string api_root;
  std::string token;
  services::config::CaBundleSetting tls;
  bool needs_sign_in = true;
};

// Never fails: without a usable profile it returns the default API root and the TLS settings of no
// particular profile, so that a connection can still be built and the user can sign in from inside
// the application.
ResolvedProfile resolve_profile(const services::config::LoadedConfig& config, const std::optional<std::string>& name) {
  ResolvedProfile out;
  auto profile = services::config::resolve_app_profile(config, name);
  if (!profile) {
    common::log::info(kTarget, "no usable profile ({}); starting signed out", services::config::to_string(profile.error()));
    out.api_root = services::config::default_config_api_root();
    out.tls = services::config::tls_settings(config, std::nullopt);
    out.needs_sign_in = true;
    return out;
  }
  out.username = profile->username;
  out.api_root = profile->api_root;
  out.token = profile->token.value_or("");
  out.tls = profile->ca_bundle;
  // Blank values count as missing: a token of two spaces is present but trims to nothing, so the
  // user is asked to sign in.
  out.needs_sign_in = platform::text::trim(profile->api_root).empty() || !profile->token ||
                      platform::text::trim(*profile->token).empty();
  return out;
}

// Starts from the built-in table and lays the user's sections over it. Without a configuration
// path, or when parsing gives nothing, the built-in bindings stand alone.
view_contract::bindings::BindingTable build_bindings(const services::config::LoadedConfig& config) {
  view_contract::bindings::BindingTable table = view_contract::bindings::default_table();
  if (config.path) {
    if (auto user = services::config::parse_config_text(*config.path)) view_contract::bindings::load(table, *user);
  }
  return table;
}

}  // namespace

// One reason is enough. With an existing file, a usable profile and no path all three tests are
// false, and start-up leaves the choice of the first window to the shell.
bool explorer_first(bool config_existed, bool needs_sign_in, bool path_given) {
  return !config_existed || needs_sign_in || path_given;
}

// This and leave_terminal act on the process-wide console and are also the shell's host hooks, so
// start-up and shell switch the same terminal state.
std::expected<void, ptui::IoError> enter_terminal() { return ptui::Console::process().enter(); }

std::expected<void, ptui::IoError> leave_terminal() { return ptui::Console::process().leave(); }

// Both parameters are taken by value because a coroutine keeps its parameters in its own frame:
// they stay valid across the co_await below, when a caller's references might not.
platform::runtime::Task<std::expected<void, std::string>> run_tui_entry(std::optional<view_contract::LaunchRequest> launch,
                                                                        cli::router::StartupArgs startup) {
  using Result = std::expected<void, std::string>;

  // 1. Debug log.
  if (startup.debug) {
    // Installed before anything else, so that messages such as the one about starting signed out
    // have a file to go to.
    if (auto installed = common::log::install_file_logger("log.txt"); !installed) co_return std::unexpected(installed.error());
  }

  // 2., 3. Configuration, created when missing.
  const bool config_existed = any_candidate_exists(startup.config);
  // The existence check has to come before this call: once a missing file has been created here,
  // the check would find it and a first start would look like any other.
  auto loaded = services::config::bootstrap_config(startup.config);
  if (!loaded) co_return std::unexpected(services::config::to_string(loaded.error()));
  services::config::LoadedConfig config = services::config::with_config_path(std::move(*loaded), startup.ca_bundle);

  // 4., 5. Profile.
  ResolvedProfile profile = resolve_profile(config, startup.profile);
  // Done before the connection is built and the shell runs, so the log knows the token before they
  // use it. A profile without a token registers nothing.
  if (!profile.token.empty()) common::log::add_secret(profile.token);

  // 6. Terminal.
  ptui::Console& console = ptui::Console::process();
  if (!console.is_terminal()) co_return std::unexpected(std::string(kNeedsTerminal));
  auto terminal = ptui::Terminal::create(console.output());
  if (!terminal) co_return std::unexpected(ptui::to_string(terminal.error()));

  // 7. The terminal is given back on every way out, fatal ones included.
  ptui::install_restore_handlers();

  // 8. Key bindings.
  view_contract::bindings::BindingTable bindings = build_bindings(config);

  // 9. The session's connection.
  services::client::Connection connection =
      shell::connection_for_profile(profile.api_root, profile.token, profile.tls);

  shell::Shell sh = shell::make_shell(std::move(connection), profile.username, std::move(bindings));
  sh.config_path = config.path;
  sh.profile_name = startup.profile;
  sh.startup = startup;
  sh.factories = shell::builtin_view_factories();
  sh.hosted = shell::builtin_hosted_view_factory();
  shell::wire_services(sh);
  sh.host.start_events = [&console](std::function<void()> wake) {
    return ptui::EventStream::start(console, std::move(wake));
  };
  sh.host.enter = enter_terminal;
  sh.host.leave = leave_terminal;
  sh.host.suspend = ptui::suspend_process;
  // The shell owns the terminal from here on and the local one is moved from, which is why the
  // last step asks sh.terminal about the cursor.
  sh.terminal.emplace(std::move(*terminal));

  // 10. First window.
  if (launch) {
    // A window asked for by the caller wins over the explorer, even when the user still has to
    // sign in.
    sh.pending_launch = std::move(launch);
  } else if (explorer_first(config_existed, profile.needs_sign_in, startup.path.has_value())) {
    sh.pending_launch = view_contract::launch_request_for(view_contract::ViewKind::Explorer);
  }

  // 11. to 13.
  if (auto entered = enter_terminal(); !entered) {
    (void)leave_terminal();
    // Entering can fail halfway, so leaving is tried first to undo what was already switched. Its
    // own error is dropped, because the failed entry is what the user has to hear about.
    co_return std::unexpected(ptui::to_string(entered.error()));
  }
  // The result is kept rather than returned, since the clean-up below must run after a failed
  // session too.
  Result result = co_await shell::run(sh);
  // A failure to leave takes the place of whatever the shell returned.
  if (auto left = leave_terminal(); !left) result = std::unexpected(ptui::to_string(left.error()));
  // A render job still running would read the syntax set and the themes while the
  // process's exit destroys them.
  apps::assistant::cpu_worker::stop_pool();

  // Work that outlived its window (a transfer that failed after it closed) says what it
  // left undone, now that the screen is the shell's again.
  for (const std::string& note : platform::runtime::take_exit_notes()) {
    const std::string line = fmt::format("kavro: {}\n", common::ui::sanitize_line(note));
    std::fwrite(line.data(), 1, line.size(), stderr);
  }

  // 14.
  if (sh.terminal && sh.terminal->is_cursor_hidden()) {
    // A failure here is only printed: the session is over and its result stays as it was.
    if (auto shown = sh.terminal->show_cursor(); !shown) {
      const std::string line = fmt::format("Failed to show the cursor: {}\n", ptui::to_string(shown.error()));
      std::fwrite(line.data(), 1, line.size(), stderr);
    }
  }
  co_return result;
}

}  // namespace kavro::tui
