#pragma once
// Window changes and job control (SIGWINCH, SIGTSTP, SIGCONT) as the event
// reader sees them.
//
// A signal handler may neither allocate nor lock, and it may land in the
// middle of a frame being written; so the handlers only note the signal on
// a pipe, and the reader thread hands it to the event loop, which acts
// between two frames. A stop request asks the loop to leave the full
// screen, stop the process (suspend_process) and, once continued, take the
// terminal back and draw everything again. A continuation the loop did not
// bring about itself (after SIGSTOP, or a stop for background terminal
// access) means the shell may have changed the terminal meanwhile: the
// loop sets it up again and draws everything.
#include <cstdint>
#include <expected>

#include "platform/tui/io_error.hpp"

namespace kavro::platform::tui {

enum class JobControl : std::uint8_t { None, Stop, Continued };

// The bytes the handlers write on the pipe.
inline constexpr char kNoteResized = 'W';
inline constexpr char kNoteStop = 'T';
inline constexpr char kNoteContinued = 'C';

// The read end (non-blocking) of the pipe the handlers write to. The first
// call installs the handlers; SIGTSTP is left alone when it is ignored.
std::expected<int, IoError> signal_pipe();

// While a reader listens, SIGTSTP is only noted; otherwise the process
// stops at once, as it would without a handler, and the continuation is
// noted for the next reader.
void listen_for_stop(bool on);

// Stops the process as SIGTSTP's default action does, and returns once it
// is continued; that continuation is not noted (the caller takes the
// terminal back itself). Async-signal-safe.
void suspend_process() noexcept;

}  // namespace kavro::platform::tui
