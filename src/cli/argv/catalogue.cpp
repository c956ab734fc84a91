#include "cli/argv/catalogue.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "platform/text/ascii.hpp"

namespace kavro::cli::argv {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Decimal literal: digits with an optional fraction, or a fraction alone, then an optional
// exponent. No hexadecimal forms and no surrounding blanks.
bool is_decimal_literal(std::string_view s) {
  std::size_t i = 0, int_digits = 0, frac_digits = 0;
  while (i < s.size() && is_digit(s[i])) ++i, ++int_digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_digit(s[i])) ++i, ++frac_digits;
  }
  if (int_digits + frac_digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < s.size() && is_digit(s[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  return i == s.size();
}

}  // namespace

std::expected<double, std::string> read_seconds(std::string_view value) {
  const std::string_view given = value;
  std::string_view text = strip_negative_marker(value);
  const auto fail = [&] { return std::unexpected(fmt::format("invalid float value: '{}'", given)); };
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  double magnitude = 0;
  if (platform::text::equals_ignoring_ascii_case(text, "inf") || platform::text::equals_ignoring_ascii_case(text, "infinity")) {
    magnitude = std::numeric_limits<double>::infinity();
  } else if (platform::text::equals_ignoring_ascii_case(text, "nan")) {
    magnitude = std::numeric_limits<double>::quiet_NaN();
  } else {
    if (!is_decimal_literal(text)) return fail();
    // from_chars needs a leading digit for a fraction alone.
    std::string buffer = text.starts_with('.') ? "0" + std::string(text) : std::string(text);
    auto [end, ec] = std::from_chars(buffer.data(), buffer.data() + buffer.size(), magnitude);
    if (ec == std::errc::result_out_of_range) {
      // Out of range rounds to infinity or zero, as the value's own reader would.
      const auto e = buffer.find_first_of("eE");
      const bool tiny = e != std::string::npos && buffer[e + 1] == '-';
      magnitude = tiny ? 0.0 : std::numeric_limits<double>::infinity();
    } else if (ec != std::errc() || end != buffer.data() + buffer.size()) {
      return fail();
    }
  }
  return negative ? -magnitude : magnitude;
}

}  // namespace kavro::cli::argv
