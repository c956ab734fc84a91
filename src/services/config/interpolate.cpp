/*
 * Reads option values and replaces the references in them by the values of other options.
 * get_option finds the raw text, returns it at once when it holds no "%", and otherwise passes it
 * to expand, which copies literal parts and calls itself for each reference. Depth limits how far
 * references nest, while a budget shared by the whole recursion limits their number and the bytes
 * copied. The first failure ends the read, and its text goes up unchanged through the levels.
 */
#include "services/config/interpolate.hpp"

#include <fmt/format.h>

#include "platform/text.hpp"

namespace kavro::services::config {

namespace {

// A text at this depth is accepted if it is plain but refused if it holds a "%", even an escaped
// one. This also ends cycles such as a = %(a)s.
constexpr std::size_t kMaxDepth = 10;

// Each reference is expanded afresh, so a few short values referring to each other
// many times over can ask for an exponential amount of text or work. A file that
// does that is refused instead of exhausting memory; real values stay far below.
constexpr std::size_t kMaxReferences = 10'000;
// 16 shifted left by 20 is 16,777,216 bytes.
constexpr std::size_t kMaxExpandedBytes = std::size_t{16} << 20;

// One budget serves one top-level read and is passed by reference to the nested calls, so it
// limits their total and not each branch.
struct Budget {
  std::size_t references = kMaxReferences;
  std::size_t bytes = kMaxExpandedBytes;
};

// Presence decides, not content: an option that is empty in the section still hides the one in
// DEFAULT.
const std::string* lookup_raw(const ConfigFile& file, std::optional<std::string_view> section_name,
                              std::string_view key) {
  if (const ConfigSection* s = section(file, section_name)) {
    if (const std::string* v = raw_option(*s, key)) return v;
  }
  if (const ConfigSection* d = section(file, std::string_view("DEFAULT"))) {
    if (const std::string* v = raw_option(*d, key)) return v;
  }
  return nullptr;
}

// Options that hold a credential: their texts never appear in an error, which the user may
// paste anywhere.
bool holds_secret(std::string_view key) { return key == "token"; }

// What an error shows of a part of the option's value.
std::string_view shown(std::string_view key, std::string_view text) { return holds_secret(key) ? "***" : text; }

std::string too_large(std::string_view section_name, std::string_view key, std::string_view raw_value) {
  return fmt::format(
      "InterpolationError: value substitution of option '{}' in section '{}' is too large to expand. Raw value: '{}'",
      key, section_name, shown(key, raw_value));
}

// section_name, key and raw_value stay those of the option first read; text and depth change on
// the way down. So errors name that option, and a value found in DEFAULT can refer to options of
// the section being read.
std::expected<std::string, std::string> expand(const ConfigFile& file, std::optional<std::string_view> section_name,
                                               std::string_view key, std::string_view raw_value,
                                               std::string_view text, std::size_t depth, Budget& budget) {
  std::string_view shown_section = section_name.value_or(std::string_view{});
  if (depth >= kMaxDepth && text.find('%') != std::string_view::npos) {
    return std::unexpected(fmt::format(
        "InterpolationDepthError: Recursion limit exceeded in value substitution: option '{}' in section '{}' "
        "contains an interpolation key which cannot be substituted in {} steps. Raw value: '{}'",
        key, shown_section, kMaxDepth, shown(key, raw_value)));
  }
  std::string out;
  // Comparing before subtracting keeps the unsigned count from wrapping. Text is charged at each
  // level that copies it: 100 literal bytes two references down cost 300.
  auto spend = [&](std::size_t n) {
    if (n > budget.bytes) return false;
    budget.bytes -= n;
    return true;
  };
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t pct = text.find('%', pos);
    std::string_view literal = text.substr(pos, pct == std::string_view::npos ? std::string_view::npos : pct - pos);
    if (!spend(literal.size())) return std::unexpected(too_large(shown_section, key, raw_value));
    out.append(literal);
    if (pct == std::string_view::npos) break;

    char next = pct + 1 < text.size() ? text[pct + 1] : '\0';
    if (pct + 1 < text.size() && next == '%') {
      out.push_back('%');
      pos = pct + 2;
      continue;
    }
    if (pct + 1 >= text.size() || next != '(') {
      return std::unexpected(
          fmt::format("InterpolationSyntaxError: '%' must be followed by '%' or '(', found: '{}'",
                      shown(key, text.substr(pct))));
    }
    std::size_t close = text.find(')', pct + 2);
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != 's') {
      return std::unexpected(
          fmt::format("InterpolationSyntaxError: bad interpolation variable reference '{}'", shown(key, text.substr(pct))));
    }
    // In "%(Home)s/x" pct is 0 and close is 6, so the name is the 4 characters from index 2,
    // folded to "home" because ordinary option keys are stored in lower case. pos then becomes 8,
    // the "/".
    std::string name = platform::text::to_lower(text.substr(pct + 2, close - pct - 2));
    const std::string* found = lookup_raw(file, section_name, name);
    if (!found) {
      return std::unexpected(fmt::format(
          "InterpolationMissingOptionError: Bad value substitution: option '{}' in section '{}' contains an "
          "interpolation key '{}' which is not a valid option name. Raw value: '{}'",
          key, shown_section, shown(key, name), shown(key, raw_value)));
    }
    // Tested before the decrement, so the count cannot wrap. The 10,001st reference of a read
    // fails here.
    if (budget.references == 0) return std::unexpected(too_large(shown_section, key, raw_value));
    --budget.references;
    auto sub = expand(file, section_name, key, raw_value, *found, depth + 1, budget);
    if (!sub) return sub;
    if (!spend(sub->size())) return std::unexpected(too_large(shown_section, key, raw_value));
    out.append(*sub);
    pos = close + 2;
  }
  return out;
}

}  // namespace

// An absent option gives an empty optional, while a present but empty one gives an empty string;
// callers rely on the difference for their fallbacks.
std::expected<std::optional<std::string>, std::string> get_option(const ConfigFile& file,
                                                                   std::optional<std::string_view> section_name,
                                                                   std::string_view key) {
  const std::string* raw = lookup_raw(file, section_name, key);
  if (!raw) return std::optional<std::string>{};
  if (raw->find('%') == std::string::npos) return std::optional<std::string>{*raw};
  Budget budget;
  auto expanded = expand(file, section_name, key, *raw, *raw, 0, budget);
  if (!expanded) return std::unexpected(std::move(expanded.error()));
  return std::optional<std::string>{std::move(*expanded)};
}

// Looks up the names referred to in text, not key itself. Each call starts a new budget, so the
// limits do not add up over several calls.
std::expected<std::string, std::string> interpolate(const ConfigFile& file, std::string_view section_name,
                                                    std::string_view key, std::string_view raw_value,
                                                    std::string_view text, std::size_t depth) {
  Budget budget;
  return expand(file, section_name, key, raw_value, text, depth, budget);
}

// The words are compared with a trimmed, lowered copy, so " Yes " is true. An empty text or "2" is
// an error.
std::expected<bool, std::string> parse_bool(std::string_view text) {
  std::string lowered(platform::text::trim(text));
  for (char& c : lowered) c = platform::text::ascii_lower(c);
  if (lowered == "1" || lowered == "yes" || lowered == "true" || lowered == "on") return true;
  if (lowered == "0" || lowered == "no" || lowered == "false" || lowered == "off") return false;
  return std::unexpected(fmt::format("Not a boolean: {}", text));
}

}  // namespace kavro::services::config
