#pragma once
// The local console as a remote session sees it: its size in rows and columns, and its
// standard input read in pieces that a stop request can interrupt.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <stop_token>

namespace kavro::platform::console {

struct Size {
  std::uint16_t rows = 0;
  std::uint16_t cols = 0;
};

// The size of the terminal on standard output, error or input (the first that is one);
// nothing when none is a terminal or it reports no size.
std::optional<Size> size();

// One read of standard input into `buffer`: the byte count, 0 at the end of input, or the
// errno value. A stop request ends a read that waits for input with ECANCELED, so a
// session that ends never waits on a reader that still holds the pipe. Meant for a
// blocking-pool thread.
std::expected<std::size_t, int> read_stdin(std::span<char> buffer, std::stop_token stop);

}  // namespace kavro::platform::console
