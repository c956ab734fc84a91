#pragma once
// The JSON writer. Output is the compact or pretty form every stored file and peer of this
// program has always seen: floats in their shortest round-trip form with ".0" on whole
// numbers, non-ASCII characters written as UTF-8, control characters as \u00XX.
#include <string>
#include <string_view>

#include "platform/json/error.hpp"

namespace kavro::platform::json {

// No spaces at all: {"a":1,"b":[true,null]}.
std::string dump(const Value& value);
// Two-space indentation, "key": value, one member or element per line; empty arrays and
// objects stay "[]" and "{}".
std::string dump_pretty(const Value& value);

// Appending forms, for writers that build one large text.
void dump_to(std::string& out, const Value& value);
void dump_pretty_to(std::string& out, const Value& value);
// A JSON string literal with its quotes. Bytes that are not UTF-8 never fail the write:
// each ill-formed sequence becomes U+FFFD.
void append_string(std::string& out, std::string_view text);

}  // namespace kavro::platform::json
