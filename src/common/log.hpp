#pragma once
// The process-wide debug log. Nothing is recorded unless the full-screen
// application was started with --debug, which installs the file logger on
// "log.txt"; then records of every target at Debug and above are written, one
// line each:
//   "14:03:07 [DEBUG] (1) kavro_tui::responsiveness: ui: frames=60 ..."
//   "14:03:07 [WARN] message"
// Texts registered as secrets (the API token) never reach the file: they are
// written as "***".
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace kavro::common::log {

enum class Level : std::uint8_t { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

// The most detailed level recorded; 0 (below Error) when no logger is installed.
std::uint8_t max_level();
bool enabled(Level level, std::string_view target);

// Opens (creating, or emptying when it exists) an owner-only file and makes it
// the process logger at level Debug. A link, a non-regular file or a file of
// another account is refused. The calling thread becomes thread number 1.
std::expected<void, std::string> install_file_logger(const std::filesystem::path& path);

// For tests: stop logging and close the file.
void uninstall();

// Texts replaced by "***" in every record written from now on (empty texts
// and texts of fewer than 4 bytes are ignored, since masking them would
// garble ordinary words).
void add_secret(std::string_view secret);

// One record; cheap when the level is not recorded.
void write(Level level, std::string_view target, std::string_view message);

// The record's line without its line break, as the file gets it.
std::string format_record(Level level, std::uint64_t thread_number, std::string_view target,
                          std::string_view message, std::int64_t utc_seconds_of_day);

template <class... Args>
void debug(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  if (max_level() >= static_cast<std::uint8_t>(Level::Debug)) {
    write(Level::Debug, target, fmt::format(format, std::forward<Args>(args)...));
  }
}
template <class... Args>
void info(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  if (max_level() >= static_cast<std::uint8_t>(Level::Info)) {
    write(Level::Info, target, fmt::format(format, std::forward<Args>(args)...));
  }
}
template <class... Args>
void warn(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  if (max_level() >= static_cast<std::uint8_t>(Level::Warn)) {
    write(Level::Warn, target, fmt::format(format, std::forward<Args>(args)...));
  }
}
template <class... Args>
void error(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  if (max_level() >= static_cast<std::uint8_t>(Level::Error)) {
    write(Level::Error, target, fmt::format(format, std::forward<Args>(args)...));
  }
}

}  // namespace kavro::common::log
