#pragma once
// The program's entry: reads the command line, sorts it into one of the entry commands
// before any full option parsing, and runs the chosen road.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cli/argv.hpp"
#include "cli/router.hpp"
#include "view_contract/launch_request.hpp"

namespace kavro {

enum class CompletionShell { None, Bash, Zsh, Fish, PowerShell };

namespace entry {

struct Run {
  cli::argv::RawCliArgs args;
};
struct SwitchProfile {
  std::optional<std::string> profile;
  std::optional<std::filesystem::path> config;
};
struct AddAutoCompletion {};
struct Completion {
  CompletionShell shell;
};
struct Complete {
  std::vector<std::string> words;
};
struct Tui {
  cli::router::StartupArgs startup;
  std::optional<view_contract::LaunchRequest> launch;
};
struct Invalid {
  cli::argv::ArgError error;
};

}  // namespace entry

using EntryCommand = std::variant<entry::Run, entry::SwitchProfile, entry::AddAutoCompletion, entry::Completion,
                                  entry::Complete, entry::Tui, entry::Invalid>;

// Splits a Windows command line by the C run-time's rules. The first element is the
// program's own name (read by its own simpler rule); an empty line gives an empty list.
std::vector<std::string> split_command_line(std::string_view line);

// Whether this process is the only one attached to its console (a start from the desktop).
// Consoles are not shared that way on Linux: a terminal always has its shell.
bool process_is_alone_on_console();

// A desktop start without arguments opens the application; arguments are never extended.
std::vector<std::string> apply_desktop_start(std::vector<std::string> args, bool alone);

// Sorts the argument list (without the program's name) into an entry command.
EntryCommand classify(const std::vector<std::string>& args);

// Runs the program for the process's arguments and returns its exit code.
int run_process(int argc, char** argv);

}  // namespace kavro
