#pragma once
// Reading members of service records the forgiving way the listings do (a missing or
// mistyped member is an empty text or 0), and the few text shapes their cells share.
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/text/ascii.hpp"

namespace kavro::cli::listing {

using Json = nlohmann::ordered_json;

// The member's text when it is a string, else empty (also when `object` is no object).
std::string_view member_text(const Json& object, std::string_view key);
// The member's value when it is a non-negative integer, else 0.
std::uint64_t member_count(const Json& object, std::string_view key);
// The non-negative integer a value holds.
bool as_count(const Json& value, std::uint64_t& out);
// "author"."username" as a text.
std::string_view owner_text(const Json& entry);

// Unicode white space removed at both ends.
std::string_view trim_white(std::string_view text);
std::string without_line_feeds(std::string_view text);

// ui::compact_count, with counts below 1,000 written directly (most counts of a listing
// are small and every row shows several), and the width of that text.
std::string count_text(std::uint64_t count);
void append_count_text(std::string& out, std::uint64_t count);
std::size_t count_width(std::uint64_t count);

// Spaces before the text up to `width` columns (ASCII texts); never cuts. Widths past
// 16 bits are a fault of the caller and stop the process.
std::string pad_left(std::string_view text, std::uint64_t width);
void append_padded_left(std::string& out, std::string_view text, std::uint64_t width);

}  // namespace kavro::cli::listing
