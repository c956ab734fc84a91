#pragma once
// The "open" control message, checked against the protocol's limits before anything is
// sent, so that a bad command costs no connection.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/json/error.hpp"
#include "services/compute/error.hpp"

namespace kavro::services::compute {

inline constexpr std::size_t kMaxCommandBytes = 32'768;
inline constexpr std::size_t kMaxArguments = 256;
inline constexpr std::size_t kMaxArgumentBytes = 32'768;
inline constexpr std::uint16_t kMaxPtySide = 1000;
inline constexpr std::int64_t kExecTimeoutSeconds = 600;
inline constexpr std::int64_t kPtyTimeoutSeconds = 28'800;

// What to open on the computer.
struct SessionSpec {
  struct PtyLocalSize {};
  struct Pty {
    std::uint16_t rows = 0;
    std::uint16_t cols = 0;
  };
  struct Exec {
    std::vector<std::string> argv;  // the command, then its arguments (valid UTF-8)
  };
  std::variant<PtyLocalSize, Pty, Exec> value;
};

using ComputeOpenRequest = platform::json::Value;

std::expected<ComputeOpenRequest, ComputeError> open_request(const SessionSpec& spec, std::string_view request_id,
                                                             std::string_view target);

// Rows and cols already clamped to 1..1000.
std::expected<ComputeOpenRequest, ComputeError> pty_open_request(std::string_view request_id, std::string_view target,
                                                                 std::uint16_t rows, std::uint16_t cols);

// 0 becomes 1, above 1000 becomes 1000.
std::uint16_t clamp_side(std::uint32_t value);

}  // namespace kavro::services::compute
