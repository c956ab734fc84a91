/*
 * Reads loosely typed JSON members into plain texts and counts, and formats counts and padding for
 * table cells. The append functions write onto the caller's string, so a row can be built in one
 * buffer; count_text and pad_left wrap them for a fresh string.
 */
#include "cli/listing/text.hpp"

#include <charconv>
#include <stdexcept>

#include "common/ui/text.hpp"
#include "platform/text.hpp"

namespace kavro::cli::listing {

std::string_view member_text(const Json& object, std::string_view key) {
  if (!object.is_object()) return {};
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return {};
  // The view points into the string held by the JSON value, so it is valid only while that object
  // lives unchanged.
  return it->get_ref<const std::string&>();
}

bool as_count(const Json& value, std::uint64_t& out) {
  if (value.is_number_unsigned()) {
    out = value.get<std::uint64_t>();
    return true;
  }
  // A value stored as signed also passes when it is not negative: a signed 5 gives 5, while -1 and
  // 5.0 are refused and leave `out` untouched.
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
    out = static_cast<std::uint64_t>(value.get<std::int64_t>());
    return true;
  }
  return false;
}

std::uint64_t member_count(const Json& object, std::string_view key) {
  if (!object.is_object()) return 0;
  auto it = object.find(key);
  std::uint64_t value = 0;
  if (it == object.end() || !as_count(*it, value)) return 0;
  return value;
}

std::string_view owner_text(const Json& entry) {
  if (!entry.is_object()) return {};
  auto author = entry.find("author");
  if (author == entry.end()) return {};
  return member_text(*author, "username");
}

std::string_view trim_white(std::string_view text) {
  auto plain = [](char c) {  // ASCII and not white space: nothing to trim at that end
    const auto u = static_cast<unsigned char>(c);
    return u > 0x20 && u < 0x7F;
  };
  // Bytes from 0x80 up may belong to a multi-byte white space such as U+00A0, so they take the
  // full trim below.
  if (text.empty() || (plain(text.front()) && plain(text.back()))) return text;
  return platform::text::trim(text);
}

std::string without_line_feeds(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c != '\n') out.push_back(c);
  }
  return out;
}

void append_count_text(std::string& out, std::uint64_t count) {
  char text[32];
  char* end = text;
  if (count == 0) {
    *end++ = '-';
  } else if (count < 1000) {
    end = std::to_chars(text, text + sizeof text, count).ptr;
  } else if (count < 100'000) {
    // One decimal of the thousands, correctly rounded as ui::compact_count rounds it, and
    // without a ".0".
    end = std::to_chars(text, text + sizeof text, static_cast<double>(count) / 1000.0, std::chars_format::fixed, 1).ptr;
    // 1,000 formats as "1.0" and ends as "1k", 1,500 stays "1.5k", and 99,999 rounds to "100.0"
    // and ends as "100k".
    if (end - text >= 2 && end[-2] == '.' && end[-1] == '0') end -= 2;
    *end++ = 'k';
  } else {
    out += common::ui::compact_count(count);
    return;
  }
  out.append(text, end);
}

std::string count_text(std::uint64_t count) {
  std::string out;
  append_count_text(out, count);
  return out;
}

// Must agree with append_count_text, which formats 1,000 to 99,999 itself while the width here is
// the length of compact_count's text; differing spellings would shift the columns.
std::size_t count_width(std::uint64_t count) {
  if (count < 10) return 1;  // "-" or one digit
  if (count < 100) return 2;
  if (count < 1000) return 3;
  return common::ui::compact_count(count).size();
}

void append_padded_left(std::string& out, std::string_view text, std::uint64_t width) {
  // Checked before anything is appended, so `out` is unchanged when this throws.
  if (width > 0xFFFF) throw std::out_of_range("Formatting argument out of range");
  if (text.size() < width) out.append(static_cast<std::size_t>(width) - text.size(), ' ');
  out.append(text);
}

std::string pad_left(std::string_view text, std::uint64_t width) {
  std::string out;
  append_padded_left(out, text, width);
  return out;
}

}  // namespace kavro::cli::listing
