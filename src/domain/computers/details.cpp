/*
 * Reads short texts about a computer into values, answering with nothing, or Unknown for the
 * network word, when a text does not fit. Uptime takes the longest path: parse_uptime splits the
 * text into keyword and value lines, then uses seconds_since for a boot time or uptime_value for a
 * written duration. The number helpers pass an empty optional along, so one bad or overflowing
 * part makes the whole duration empty.
 */
#include "domain/computers/details.hpp"

#include <limits>

#include <fmt/format.h>

#include "platform/text/ascii.hpp"
#include "platform/text/utf8.hpp"
#include "platform/text/white_space.hpp"

namespace kavro::domain::computers {

using platform::text::trim;

NetworkState parse_network_state(std::string_view text) {
  const std::string word = platform::text::to_ascii_lower(trim(text));
  if (word == "on" || word == "yes" || word == "true" || word == "egress") return NetworkState::On;
  if (word == "no" || word == "off" || word == "false") return NetworkState::Off;
  return NetworkState::Unknown;
}

std::optional<std::uint64_t> seconds_since(std::string_view rfc3339, platform::timefmt::Instant now) {
  auto stamp = platform::timefmt::parse_rfc3339(rfc3339);
  if (!stamp) return std::nullopt;
  const std::int64_t seconds = platform::timefmt::seconds_between(*stamp, now);
  // A negative difference must be caught before the cast, which would turn it into a huge unsigned
  // number.
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// Digits only, with one optional leading "+".
std::optional<std::uint64_t> unsigned_number(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests for overflow before multiplying. At 1844674407370955161 a further digit 5 still fits
    // and gives the maximum, while a 6 is refused.
    if (value > (kMax - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::optional<std::uint64_t> add(std::optional<std::uint64_t> a, std::optional<std::uint64_t> b) {
  if (!a || !b || *a > kMax - *b) return std::nullopt;
  return *a + *b;
}

std::optional<std::uint64_t> times(std::optional<std::uint64_t> a, std::uint64_t factor) {
  // The check for a zero factor keeps the division from dividing by zero.
  if (!a || (factor != 0 && *a > kMax / factor)) return std::nullopt;
  return *a * factor;
}

std::optional<std::uint64_t> clock_seconds(std::string_view clock) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const auto colon = clock.find(':', start);
    parts.push_back(clock.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start));
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  if (parts.size() != 3) return std::nullopt;
  auto hours = unsigned_number(parts[0]);
  auto minutes = unsigned_number(parts[1]);
  // The fraction is cut off unread; without a dot, find answers npos and substr keeps the whole
  // part.
  auto seconds = unsigned_number(parts[2].substr(0, parts[2].find('.')));
  // Hours have no upper bound besides overflow, so "30:00:00" reads as 108000 seconds, but
  // "1:60:00" is refused.
  if (!hours || !minutes || !seconds || *minutes >= 60 || *seconds >= 60) return std::nullopt;
  return add(add(times(hours, 3600), *minutes * 60), *seconds);
}

bool is_day_unit(std::string_view word) { return word == "day" || word == "days"; }

// The count of words picks the form: "1:02:03" is 3723 seconds, "3 days" is 259200, and "3 days
// 1:02:03" is their sum, 262923. A single bare number such as "5" is taken for a clock and
// refused. The day unit must be in lower case.
std::optional<std::uint64_t> uptime_value(std::string_view value) {
  const auto words = platform::text::split_white_space(value);
  if (words.size() == 1) return clock_seconds(words[0]);
  if (words.size() == 2 && is_day_unit(words[1])) return times(unsigned_number(words[0]), 86400);
  if (words.size() == 3 && is_day_unit(words[1])) {
    return add(times(unsigned_number(words[0]), 86400), clock_seconds(words[2]));
  }
  return std::nullopt;
}

// Both members are views into the text being parsed and must not outlive it.
struct InfoLine {
  std::string_view keyword;
  std::string_view value;
};

// The keyword ends at the line's first white-space character; a line without one has none.
std::optional<InfoLine> info_line(std::string_view line) {
  std::size_t pos = 0;
  // Steps by decoded character, not by byte, so white space of several bytes is recognised and
  // skipped whole. A line that starts with white space gets an empty keyword, which matches
  // neither "booted" nor "uptime".
  while (pos < line.size()) {
    const auto d = platform::text::decode_at(line, pos);
    if (platform::text::is_white_space(d.ch)) return InfoLine{line.substr(0, pos), trim(line.substr(pos + d.len))};
    pos += d.len;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::uint64_t> parse_uptime(std::string_view text, platform::timefmt::Instant now) {
  std::vector<InfoLine> lines;
  std::size_t start = 0;
  while (start <= text.size()) {
    const auto end = text.find('\n', start);
    const std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (auto parsed = info_line(line)) lines.push_back(*parsed);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  // All lines are searched for a boot time before any uptime line is considered, so the order of
  // the two in the text does not matter.
  for (const InfoLine& line : lines) {
    if (!platform::text::equals_ignoring_ascii_case(line.keyword, "booted")) continue;
    if (auto uptime = seconds_since(line.value, now)) return uptime;
    break;  // an unreadable boot line ends the search for one
  }
  for (const InfoLine& line : lines) {
    // The first "uptime" line decides: if its value does not read, later ones are not tried.
    if (platform::text::equals_ignoring_ascii_case(line.keyword, "uptime")) return uptime_value(line.value);
  }
  return std::nullopt;
}

std::string rights_from_permissions(const std::vector<std::string>& permissions) {
  std::string rights;
  // The outer loop over letters fixes the order and the break keeps each letter single: "xw" and
  // "r" together give "rwx".
  for (char letter : {'r', 'w', 'd', 'x'}) {
    for (const std::string& text : permissions) {
      if (text.find(letter) != std::string::npos) {
        rights += letter;
        break;
      }
    }
  }
  return rights;
}

std::optional<std::string> computer_key_from_fqnp(std::string_view target) {
  while (!target.empty() && target.front() == '/') target.remove_prefix(1);
  while (!target.empty() && target.back() == '/') target.remove_suffix(1);
  std::vector<std::string_view> segments;
  std::size_t start = 0;
  for (;;) {
    const auto slash = target.find('/', start);
    segments.push_back(target.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  // The count must match exactly: "/u/lab/c/node1/log" has five segments and names no computer.
  if (segments.size() != 4 || segments[0] != "u" || segments[2] != "c") return std::nullopt;
  return fmt::format("{}/{}", segments[1], segments[3]);
}

}  // namespace kavro::domain::computers
