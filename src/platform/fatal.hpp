#pragma once
// The one way out for a broken invariant of the program itself (a built-in table or
// pattern that does not hold): there is nothing sensible to go on with, and a user
// left in raw mode on the alternate screen would not even see why it stopped.
#include <string_view>

namespace kavro::platform::fatal {

// Gives the terminal back (when a full-screen console is active), then writes `text`
// and a line feed to standard error and aborts. The text comes after the restore so
// that it stays on the normal screen.
[[noreturn]] void stop(std::string_view text) noexcept;

}  // namespace kavro::platform::fatal
