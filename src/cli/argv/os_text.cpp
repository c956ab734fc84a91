#include "cli/argv/os_text.hpp"

#include <fmt/format.h>

namespace kavro::cli::argv {
namespace {

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Length of the sequence starting at `at` when valid; otherwise fills `error`.
std::size_t sequence_length(std::string_view s, std::size_t at, Utf8Error& error) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char first = byte(at);
  std::size_t width = 0;
  if (first < 0x80) return 1;
  if (first >= 0xC2 && first <= 0xDF) width = 2;
  else if (first >= 0xE0 && first <= 0xEF) width = 3;
  else if (first >= 0xF0 && first <= 0xF4) width = 4;
  error.valid_up_to = at;
  if (width == 0) {
    error.error_len = 1;
    return 0;
  }
  const std::size_t left = s.size() - at;
  // The second byte's range depends on the first, which rules out overlong forms,
  // surrogates and code points above U+10FFFF.
  if (left < 2) {
    error.error_len.reset();
    return 0;
  }
  const unsigned char second = byte(at + 1);
  unsigned char lo = 0x80, hi = 0xBF;
  if (first == 0xE0) lo = 0xA0;
  else if (first == 0xED) hi = 0x9F;
  else if (first == 0xF0) lo = 0x90;
  else if (first == 0xF4) hi = 0x8F;
  if (second < lo || second > hi) {
    error.error_len = 1;
    return 0;
  }
  for (std::size_t k = 2; k < width; ++k) {
    if (left <= k) {
      error.error_len.reset();
      return 0;
    }
    if (!is_continuation(byte(at + k))) {
      error.error_len = k;
      return 0;
    }
  }
  return width;
}

}  // namespace

std::optional<Utf8Error> first_utf8_error(std::string_view bytes) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    if (static_cast<unsigned char>(bytes[at]) < 0x80) {
      ++at;
      continue;
    }
    Utf8Error error;
    const std::size_t n = sequence_length(bytes, at, error);
    if (n == 0) return error;
    at += n;
  }
  return std::nullopt;
}

bool is_utf8(std::string_view bytes) { return !first_utf8_error(bytes).has_value(); }

std::string describe(const Utf8Error& error) {
  if (error.error_len) {
    return fmt::format("invalid utf-8 sequence of {} bytes from index {}", *error.error_len,
                       error.valid_up_to);
  }
  return fmt::format("incomplete utf-8 byte sequence from index {}", error.valid_up_to);
}

std::string lossy_text(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    auto error = first_utf8_error(bytes);
    if (!error) {
      out.append(bytes);
      break;
    }
    out.append(bytes.substr(0, error->valid_up_to));
    out.append("\xEF\xBF\xBD");
    const std::size_t skip = error->error_len ? *error->error_len : bytes.size() - error->valid_up_to;
    bytes.remove_prefix(error->valid_up_to + skip);
  }
  return out;
}

}  // namespace kavro::cli::argv
