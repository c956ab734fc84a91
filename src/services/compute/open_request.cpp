/*
 * Turns a SessionSpec into the JSON "open" message for a compute channel, or into the error that
 * refuses it. open_request is the entry and branches on the spec: an Exec goes through check_exec
 * and becomes a command with its arguments, while the other two forms settle on a terminal size
 * and go on to pty_open_request. Both routes finish in checked_size, so a message that cannot be
 * encoded is refused here and not at sending time. No state is kept between calls.
 */
#include "services/compute/open_request.hpp"

#include <algorithm>
#include <limits>
#include <optional>

#include <fmt/format.h>

#include "platform/console.hpp"
#include "services/compute/wire.hpp"

namespace kavro::services::compute {
namespace {

// Returns the first broken rule, or nothing when argv may be sent. The order matters: front() is
// only read once argv is known to hold an element.
std::optional<ComputeError> check_exec(const std::vector<std::string>& argv) {
  if (argv.empty()) return invalid_request("a computer command cannot be empty");
  const std::string& command = argv.front();
  if (command.empty()) return invalid_request("the compute command cannot be empty");
  if (command.size() > kMaxCommandBytes) {
    return invalid_request(
        fmt::format("the compute command is {} bytes; the maximum is {} bytes", command.size(), kMaxCommandBytes));
  }
  if (command.find('\0') != std::string::npos) return invalid_request("the compute command contains a NUL byte");
  // "ls" and "/bin/ls" pass, while "bin/ls" and "./run" are refused because they hold a slash but
  // do not start with one.
  if (command.find('/') != std::string::npos && command.front() != '/') {
    return invalid_request("an executable path must be absolute (or use a command name without '/')");
  }
  const std::size_t arguments = argv.size() - 1;
  if (arguments > kMaxArguments) {
    return invalid_request(
        fmt::format("the compute command has {} arguments; the maximum is {}", arguments, kMaxArguments));
  }
  std::size_t total = 0;
  for (std::size_t i = 1; i < argv.size(); ++i) {
    const std::string& argument = argv[i];
    if (argument.size() > kMaxArgumentBytes) {
      return invalid_request(fmt::format("compute argument {} is {} bytes; the maximum per argument is {} bytes", i,
                                         argument.size(), kMaxArgumentBytes));
    }
    if (argument.find('\0') != std::string::npos) {
      return invalid_request(fmt::format("compute argument {} contains a NUL byte", i));
    }
    // The sum sticks at the largest size_t instead of wrapping, since a wrapped total would look
    // small and pass the check below.
    total = total > std::numeric_limits<std::size_t>::max() - argument.size() ? std::numeric_limits<std::size_t>::max()
                                                                                : total + argument.size();
  }
  // The same limit applies to one argument and to all of them together: two arguments of 20,000
  // bytes each pass the loop but fail here with 40,000.
  if (total > kMaxArgumentBytes) {
    return invalid_request(
        fmt::format("the compute arguments total {} bytes; the maximum is {} bytes", total, kMaxArgumentBytes));
  }
  return std::nullopt;
}

// The encoded text is dropped: the sender encodes the object again when it sends it.
std::expected<ComputeOpenRequest, ComputeError> checked_size(ComputeOpenRequest request) {
  // Encoding covers the message as a whole, so a request whose parts each passed check_exec can
  // still be refused at this point.
  if (auto encoded = encode_control(request); !encoded) return std::unexpected(std::move(encoded.error()));
  return request;
}

}  // namespace

// The clamp runs on the wide value before the cast: 70,000 gives 1000, whereas narrowing first
// would wrap it to 4464.
std::uint16_t clamp_side(std::uint32_t value) {
  return static_cast<std::uint16_t>(std::clamp<std::uint32_t>(value, 1, kMaxPtySide));
}

std::expected<ComputeOpenRequest, ComputeError> pty_open_request(std::string_view request_id, std::string_view target,
                                                                 std::uint16_t rows, std::uint16_t cols) {
  ComputeOpenRequest request = ComputeOpenRequest::object();
  request["type"] = "open";
  request["request_id"] = std::string(request_id);
  request["target"] = std::string(target);
  request["kind"] = "pty";
  request["rows"] = rows;
  request["cols"] = cols;
  request["timeout_seconds"] = kPtyTimeoutSeconds;
  return checked_size(std::move(request));
}

std::expected<ComputeOpenRequest, ComputeError> open_request(const SessionSpec& spec, std::string_view request_id,
                                                             std::string_view target) {
  if (const auto* exec = std::get_if<SessionSpec::Exec>(&spec.value)) {
    if (auto refused = check_exec(exec->argv)) return std::unexpected(std::move(*refused));
    ComputeOpenRequest request = ComputeOpenRequest::object();
    request["type"] = "open";
    request["request_id"] = std::string(request_id);
    request["target"] = std::string(target);
    request["kind"] = "exec";
    request["mode"] = "argv";
    request["command"] = exec->argv.front();
    auto args = ComputeOpenRequest::array();
    // Starts at 1 because argv[0] already went into "command". A command without arguments sends
    // an empty array, not a missing field.
    for (std::size_t i = 1; i < exec->argv.size(); ++i) args.push_back(exec->argv[i]);
    request["args"] = std::move(args);
    request["cwd"] = "";
    request["timeout_seconds"] = kExecTimeoutSeconds;
    return checked_size(std::move(request));
  }
  // These defaults survive only for PtyLocalSize when no console size can be read. An explicit Pty
  // size is taken as it is, so a zero there becomes 1 through clamp_side and does not fall back to
  // 24 by 80.
  std::uint32_t rows = 24;
  std::uint32_t cols = 80;
  if (const auto* pty = std::get_if<SessionSpec::Pty>(&spec.value)) {
    rows = pty->rows;
    cols = pty->cols;
  } else if (auto local = platform::console::size()) {
    rows = local->rows;
    cols = local->cols;
  }
  return pty_open_request(request_id, target, clamp_side(rows), clamp_side(cols));
}

}  // namespace kavro::services::compute
