#pragma once
// Command-line words are the operating system's byte strings and need not be UTF-8.
// These helpers look at such a word as text without changing the word itself.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kavro::cli::argv {

struct Utf8Error {
  std::size_t valid_up_to = 0;
  // Length of the invalid sequence; absent when the input ends inside a sequence.
  std::optional<std::size_t> error_len;
};

// The first invalid sequence of the bytes, or none when they are valid UTF-8.
std::optional<Utf8Error> first_utf8_error(std::string_view bytes);

bool is_utf8(std::string_view bytes);

// "invalid utf-8 sequence of N bytes from index I" / "incomplete utf-8 byte sequence from index I"
std::string describe(const Utf8Error& error);

// The bytes as text, each invalid sequence replaced by U+FFFD.
std::string lossy_text(std::string_view bytes);

}  // namespace kavro::cli::argv
