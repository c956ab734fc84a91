#pragma once
// Starting a program that outlives its starter: it runs in a session of its own, its
// standard streams are the null device, it inherits no other descriptor, and it is
// never this process's child (an intermediate process starts it and ends at once, and
// is reaped here), so that it leaves no zombie whatever the starter does next.
#include <expected>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace kavro::platform::detached {

// The descriptor number at which the program finds `private_input`, when one is given.
inline constexpr int kPrivateInputFd = 3;

struct DetachedSpawn {
  std::string program;                                   // an absolute path; not looked up on PATH
  std::vector<std::string> args;                         // argv[1...]
  std::vector<std::pair<std::string, std::string>> env;  // added to (or replacing in) this environment
  // Bytes handed over on descriptor kPrivateInputFd through a pipe, so that a secret
  // reaches the program without passing its command line or its environment, which
  // other processes may read. At most 64 KiB, so that writing it never waits.
  std::optional<std::string> private_input;
};

// Fails when the program cannot be started (the error of exec, fork or pipe).
std::expected<void, std::error_code> spawn(const DetachedSpawn& request);

// The bytes a program started with `private_input` finds there, read to the end (at most
// `limit` bytes), and the descriptor closed; nothing when there is none or it is too long.
std::optional<std::string> read_private_input(std::size_t limit);

}  // namespace kavro::platform::detached
