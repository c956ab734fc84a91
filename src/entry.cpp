#include "entry.hpp"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>

#include <unistd.h>

#include <fmt/format.h>

#include "apps/explorer/worker/config.hpp"
#include "apps/explorer/ui/components/profile_selector.hpp"
#include "services/live/supervisor.hpp"
#include "cli/argv/help.hpp"
#include "cli/argv/os_text.hpp"
#include "services/client.hpp"
#include "cli/completion/complete_entry.hpp"
#include "cli/completion/installer.hpp"
#include "cli/completion/scripts.hpp"
#include "services/config/default_profile.hpp"
#include "cli/execute.hpp"
#include "platform/os.hpp"
#include "platform/runtime/async.hpp"
#include "platform/text/ascii.hpp"
#include "tui.hpp"

namespace kavro {
namespace {

constexpr std::chrono::seconds kLiveThreadsEndLimit{5};

using cli::argv::ArgError;

ArgError invalid(std::string message) {
  return cli::argv::arg_error(cli::argv::ArgErrorKind::InvalidValue, std::move(message));
}

EntryCommand classify_completion(const std::vector<std::string>& args) {
  // A request for help gets the list of shells, not the refusal of a shell named "--help".
  if (args.size() == 1 || !cli::argv::is_utf8(args[1]) || (args.size() == 2 && (args[1] == "--help" || args[1] == "-h"))) {
    return entry::Invalid{invalid("completion requires bash, zsh, fish, or powershell")};
  }
  if (args.size() > 2) return entry::Invalid{invalid("completion accepts exactly one shell name")};
  const std::string name = platform::text::to_ascii_lower(args[1]);
  if (name == "bash") return entry::Completion{CompletionShell::Bash};
  if (name == "zsh") return entry::Completion{CompletionShell::Zsh};
  if (name == "fish") return entry::Completion{CompletionShell::Fish};
  if (name == "pwsh" || name == "powershell" || name == "power-shell") {
    return entry::Completion{CompletionShell::PowerShell};
  }
  return entry::Invalid{cli::router::unsupported_shell_error(args[1])};
}

cli::completion::CompletionShell script_shell(CompletionShell shell) {
  using S = cli::completion::CompletionShell;
  switch (shell) {
    case CompletionShell::Bash: return S::Bash;
    case CompletionShell::Zsh: return S::Zsh;
    case CompletionShell::Fish: return S::Fish;
    case CompletionShell::PowerShell: return S::PowerShell;
    case CompletionShell::None: break;
  }
  return S::None;
}

// One profile option and at most one configuration option, in any order.
std::optional<entry::SwitchProfile> profile_switch_form(const std::vector<std::string>& list) {
  entry::SwitchProfile form;
  int profiles = 0, configs = 0;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const std::string& w = list[i];
    if (w == "--profile") {
      ++profiles;
      if (i + 1 < list.size() && cli::argv::is_utf8(list[i + 1]) && !list[i + 1].starts_with('-')) {
        form.profile = list[++i];
      }
    } else if (w.starts_with("--profile=")) {
      const std::string name = w.substr(10);
      if (name.empty() || !cli::argv::is_utf8(name)) return std::nullopt;
      ++profiles;
      form.profile = name;
    } else if (w == "--config" || w == "--config-path") {
      if (i + 1 >= list.size() || list[i + 1].empty() || list[i + 1].starts_with('-')) return std::nullopt;
      ++configs;
      form.config = std::filesystem::path(list[++i]);
    } else if (w.starts_with("--config=") || w.starts_with("--config-path=")) {
      const std::string path = w.substr(w.find('=') + 1);
      if (path.empty()) return std::nullopt;
      ++configs;
      form.config = std::filesystem::path(path);
    } else {
      return std::nullopt;
    }
    if (profiles > 1 || configs > 1) return std::nullopt;
  }
  if (profiles != 1) return std::nullopt;
  return form;
}

// The standard error exit of the entry's own failures.
int fail(std::string_view diagnostic) {
  std::fflush(stdout);
  const std::string line = fmt::format("Error: {}\n", diagnostic);
  std::fwrite(line.data(), 1, line.size(), stderr);
  return 1;
}

// Text that is the whole of a run's output: a failed write fails the run, but a reader
// that went away has had what it wanted.
int write_out(std::string_view text) {
  auto written = platform::os::write_stdout_after_stdio(text);
  if (!written && !written.error().broken_pipe) {
    return fail(fmt::format("Could not write to standard output: {}", platform::os::to_string(written.error())));
  }
  return 0;
}

// A failed full-screen run of a desktop start keeps its window open until Enter.
int fail_full_screen(std::string_view text, bool alone) {
  if (alone) {
    const std::string line = fmt::format("Error: {}\nPress Enter to close this window...", text);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    int c = 0;
    while ((c = std::fgetc(::stdin)) != EOF && c != '\n') {
    }
  }
  return fail(text);
}

// `kavro -P [NAME]`: its errors carry their own subject, so they take the
// program's name as prefix rather than "Error: ".
int switch_default_profile(const entry::SwitchProfile& command) {
  namespace picker = apps::explorer::ui::components::profile_selector;
  auto report_failure = [](std::string_view text) {
    std::fflush(stdout);
    const std::string line = fmt::format("kavro: {}\n", text);
    std::fwrite(line.data(), 1, line.size(), stderr);
    return 1;
  };
  auto choice = services::config::load_profile_choice(command.config, common::EnvSnapshot::capture());
  if (!choice) return report_failure(choice.error());

  std::string name;
  if (command.profile) {
    name = *command.profile;
  } else {
    if (::isatty(STDIN_FILENO) != 1 || ::isatty(STDOUT_FILENO) != 1) {
      return report_failure(
          "-P without a profile name opens an interactive switcher, which needs a terminal; pass -P PROFILE "
          "instead");
    }
    auto bindings = apps::explorer::worker::config::load_app_config(choice->file);
    if (!bindings) return report_failure(bindings.error());
    auto picked = picker::pick_inline(choice->entries, choice->current.value_or(""), bindings->bindings);
    if (std::holds_alternative<picker::Cancelled>(picked)) return 1;
    if (const auto* error = std::get_if<picker::TerminalError>(&picked)) return report_failure(error->message);
    name = std::get<picker::Chosen>(picked).name;
  }
  auto entry = services::config::find_profile(*choice, name);
  if (!entry) return report_failure(entry.error());
  if (auto written = services::config::write_default_profile(choice->path, entry->name); !written) {
    return report_failure(written.error());
  }
  return write_out(services::config::default_profile_report(*entry) + "\n");
}

int run_command_line(const cli::argv::RawCliArgs& args) {
  const bool token_needs_value = args.token.is_bare() && args.init != "token";
  if (args.version && !token_needs_value) {
    return write_out(services::client::version_text() + "\n");
  }
  return cli::execute::run(args);
}

int dispatch(EntryCommand command, bool alone) {
  return std::visit(
      [&](auto& c) -> int {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, entry::Invalid>) {
          std::fflush(stdout);
          return cli::argv::report(c.error);
        } else if constexpr (std::is_same_v<T, entry::Run>) {
          return run_command_line(c.args);
        } else if constexpr (std::is_same_v<T, entry::Tui>) {
          // The shell runs on this thread; the tasks it spawns on the workers.
          std::expected<void, std::string> result;
          try {
            auto runtime = platform::runtime::Runtime::multi_thread();
            result = platform::runtime::block_on(runtime, tui::run_tui_entry(std::move(c.launch), std::move(c.startup)));
          } catch (const std::exception& e) {
            result = std::unexpected(std::string(e.what()));
          }
          return result ? 0 : fail_full_screen(result.error(), alone);
        } else if constexpr (std::is_same_v<T, entry::SwitchProfile>) {
          return switch_default_profile(c);
        } else if constexpr (std::is_same_v<T, entry::AddAutoCompletion>) {
          return cli::completion::install::run_add_auto_completion();
        } else if constexpr (std::is_same_v<T, entry::Completion>) {
          return write_out(cli::completion::completion_script(script_shell(c.shell)));
        } else {
          return cli::completion::run_complete_entry(c.words);
        }
      },
      command);
}

}  // namespace

std::vector<std::string> split_command_line(std::string_view line) {
  std::vector<std::string> args;
  if (line.empty()) return args;
  std::size_t i = 0;
  // The program's name: quotes toggle and vanish, backslashes are literal.
  {
    std::string name;
    bool quoted = false;
    for (; i < line.size(); ++i) {
      const char c = line[i];
      if (c == '"') {
        quoted = !quoted;
      } else if (!quoted && (c == ' ' || c == '\t')) {
        break;
      } else {
        name += c;
      }
    }
    args.push_back(std::move(name));
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  }
  std::string current;
  bool in_quotes = false;
  bool quoted = false;  // the current argument held a quoted part, so it exists even when empty
  bool after_closing_quote = false;
  while (i < line.size()) {
    const char c = line[i];
    after_closing_quote = false;
    if (!in_quotes && (c == ' ' || c == '\t')) {
      if (!current.empty() || quoted) args.push_back(std::move(current));
      current.clear();
      quoted = false;
      ++i;
    } else if (c == '\\') {
      std::size_t run = 0;
      while (i + run < line.size() && line[i + run] == '\\') ++run;
      if (i + run < line.size() && line[i + run] == '"') {
        current.append(run / 2, '\\');
        i += run;
        if (run % 2 == 1) {
          current += '"';
          ++i;
        }
      } else {
        current.append(run, '\\');
        i += run;
      }
    } else if (c == '"') {
      if (in_quotes && i + 1 < line.size() && line[i + 1] == '"') {
        current += '"';
        i += 2;
      } else {
        if (in_quotes) after_closing_quote = true;
        in_quotes = !in_quotes;
        quoted = true;
        ++i;
      }
    } else {
      current += c;
      ++i;
    }
  }
  if (!current.empty() || in_quotes || after_closing_quote) args.push_back(std::move(current));
  return args;
}

bool process_is_alone_on_console() { return false; }

std::vector<std::string> apply_desktop_start(std::vector<std::string> args, bool alone) {
  if (alone && args.empty()) args.emplace_back("--tui");
  return args;
}

EntryCommand classify(const std::vector<std::string>& args) {
  if (args.empty()) return entry::Invalid{cli::argv::help_display()};
  for (const std::string& w : args) {
    if (w == "--add-auto-completion") {
      if (args.size() > 1) return entry::Invalid{invalid("--add-auto-completion must be used on its own")};
      return entry::AddAutoCompletion{};
    }
  }
  if (args.front() == "completion") return classify_completion(args);
  if (args.front() == "__complete") return entry::Complete{{args.begin() + 1, args.end()}};
  if (auto form = profile_switch_form(cli::router::expand_profile_flag(args))) return std::move(*form);

  auto decision = cli::router::route(args);
  if (!decision) return entry::Invalid{std::move(decision.error())};
  if (auto* run = std::get_if<cli::router::CommandLineRun>(&*decision)) return entry::Run{std::move(run->args)};
  auto& start = std::get<cli::router::FullScreenStart>(*decision);
  return entry::Tui{std::move(start.startup), std::move(start.launch)};
}

int run_process(int argc, char** argv) {
  // Before anything opens a file or a socket, which could otherwise take the number of
  // a closed standard stream and receive what is printed.
  platform::os::open_missing_standard_streams();
  // A closed pipe then fails writes with EPIPE, which output code treats as a quiet end.
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args;
  args.reserve(argc > 1 ? static_cast<std::size_t>(argc - 1) : 0);
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  const bool alone = process_is_alone_on_console();
  const int code = dispatch(classify(apply_desktop_start(std::move(args), alone)), alone);
  // A live-events thread outlives the manager that started it by a moment (it may be
  // loading the trusted roots). Exiting under it would run libcrypto's exit handler
  // while that thread still uses libcrypto.
  // Bounded, so that a thread stuck past it costs a report at worst, never a hang on quit.
  services::live::wait_for_live_threads(kLiveThreadsEndLimit);
  std::fflush(stdout);
  return code;
}

}  // namespace kavro
