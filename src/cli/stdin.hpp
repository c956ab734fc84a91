#pragma once
// Standard input as the value a command left out. It is read at most once into a slot the
// caller owns, so a command that needs it in several places gets the same text each time.
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace kavro::cli::stdin {

// Bytes read from standard input, or empty when nothing was read yet.
using InputSlot = std::optional<std::string>;

// Standard input is an interactive terminal: nothing was read.
struct NoInput {
  friend bool operator==(NoInput, NoInput) = default;
};

struct ReadError {
  std::string message;
  friend bool operator==(const ReadError&, const ReadError&) = default;
};

// The text borrows from the slot and lives as long as it.
using Outcome = std::variant<NoInput, std::string_view, ReadError>;

Outcome value_or_stdin(InputSlot& slot);

// The same for another descriptor (tests use pipes).
Outcome value_or_fd(InputSlot& slot, int fd);

}  // namespace kavro::cli::stdin
