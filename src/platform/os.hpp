#pragma once
// Small services of the operating system.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace kavro::platform::os {

// The operating system and the processor this program was built for, in the words the
// user agent and the system report use ("linux", "macos", "windows"; "x86_64",
// "aarch64", "x86", "arm", "riscv64"; "unknown" for any other).
inline constexpr std::string_view kOsName =
#if defined(__linux__)
    "linux";
#elif defined(__APPLE__)
    "macos";
#elif defined(_WIN32)
    "windows";
#else
    "unknown";
#endif

inline constexpr std::string_view kArchName =
#if defined(__x86_64__)
    "x86_64";
#elif defined(__aarch64__)
    "aarch64";
#elif defined(__i386__)
    "x86";
#elif defined(__arm__)
    "arm";
#elif defined(__riscv)
    "riscv64";
#else
    "unknown";
#endif

// The machine's host name; empty when it cannot be read.
std::string hostname();

// The login user's home directory from the password database (not $HOME).
std::optional<std::filesystem::path> home_directory();

// The first executable regular file named `name` in the directories of
// `path_list` (the value of PATH; the process's PATH when absent). A name
// containing '/' is checked as it stands. An empty PATH entry is the working
// directory.
std::optional<std::filesystem::path> find_program(std::string_view name,
                                                  std::optional<std::string_view> path_list = std::nullopt);

enum class Stream { in, out, err };
bool is_terminal(Stream stream);
bool is_terminal_fd(int fd);

// True when a write to `fd` can never wait for a reader: a regular file or one of the
// kernel's memory devices (/dev/null and its kin). Pipes, sockets and terminals can.
bool writes_without_waiting(int fd);

struct WriteError {
  bool broken_pipe = false;  // the reader went away: callers stop quietly
  std::string message;       // the system's text otherwise
  int code = 0;              // the errno value
};

// "No space left on device (os error 28)".
std::string to_string(const WriteError& error);

// Writes every byte, retrying short writes and EINTR. SIGPIPE must be ignored
// for EPIPE to come back here rather than end the process.
std::expected<void, WriteError> write_all(int fd, std::string_view data);
std::expected<void, WriteError> write_stdout(std::string_view data);

// Writes what stdio holds for standard output, then `data`, so that the text keeps its
// place after earlier output and a failure comes back with its reason.
std::expected<void, WriteError> write_stdout_after_stdio(std::string_view data);

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed. A process started
// with one of them closed would otherwise hand that number to the first file or socket
// it opens, and then write its output into it (or read its input from it). A closed
// standard output is remembered: its writes fail with EBADF, as they would have, rather
// than vanish into /dev/null with success.
void open_missing_standard_streams();

// Whether standard output was closed when the process started.
bool standard_output_closed();

// The first failed write to standard output of this process (through write_all on
// descriptor 1 and the functions below), kept so that a command that goes on after it
// still ends with the failure; a reader that went away is kept too (`broken_pipe`).
std::optional<WriteError> standard_output_failure();

struct ReadError {
  int code = 0;         // the errno value, for callers that tell causes apart
  std::string message;  // the system's text
};

inline constexpr std::size_t kNoReadLimit = std::numeric_limits<std::size_t>::max();

// Reads to the end, retrying EINTR. More than `max_bytes` fails with EFBIG, so that a
// caller with a small record in mind never holds a large file.
std::expected<std::string, ReadError> read_all(int fd, std::size_t max_bytes = kNoReadLimit);

// The whole file at `path`, opened for reading only.
std::expected<std::string, ReadError> read_file(const std::filesystem::path& path,
                                                std::size_t max_bytes = kNoReadLimit);

}  // namespace kavro::platform::os
