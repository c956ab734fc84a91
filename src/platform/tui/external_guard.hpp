#pragma once
// The program the terminal is handed to while the full screen is left (an editor, a
// viewer) must not outlive this process: a signal that ends kavro ends it too, and the
// temporary file it was given goes with it unless it holds the user's changes.
//
// Set and cleared by the one thread that runs the program; read by the ending-signal
// handler, which only kills, stats, unlinks and writes.
#include <string>

namespace kavro::platform::tui {

// Called before the program is started: until its target is known, a signal that would
// end kavro is held rather than acted on (the program may already run, and must not be
// left behind).
void begin_external_program() noexcept;

// kill()'s first argument for the program: -group when it runs in a process group of its
// own (so that whatever it started goes too), else its pid; 0 when none runs. Returns the
// ending signal held since `begin_external_program` (0 for none): the caller raises it
// again now that the program can be ended with it.
[[nodiscard]] int guard_external_program(int target) noexcept;

// The temporary file handed to the program, with its size and modification time as it
// was handed over; `kept` is written to standard error when the file changed (it is then
// left where it is). An empty path clears it.
void guard_external_file(const std::string& path, const std::string& kept);

// From the handler of a signal that ends the process: ends the program (with the same
// signal where it is one a terminal sends, else SIGTERM, then SIGCONT so that a stopped
// one acts on it) and removes or names its file. Async-signal-safe. Returns true when the
// signal was held instead (a program is being started): the handler must then return
// without ending the process.
[[nodiscard]] bool end_external_program(int sig) noexcept;

}  // namespace kavro::platform::tui
