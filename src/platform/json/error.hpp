#pragma once
// Errors of the JSON reader and the texts that describe values inside them.
#include <cstddef>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kavro::platform::json {

// Objects keep their member order; unsigned, signed and floating numbers stay apart.
using Value = nlohmann::ordered_json;

enum class ErrorCategory {
  syntax,  // the text is not JSON
  eof,     // the text ended inside a value
  data,    // the text is JSON but the value does not fit the record
};

struct Error {
  ErrorCategory category = ErrorCategory::data;
  std::string message;     // without the position
  std::size_t line = 0;    // from 1; 0 when the error carries no position
  std::size_t column = 0;  // bytes of the line read so far (0 at the very start of a line)
};

// The display text: the message, plus " at line L column C" when the error has a position.
std::string to_string(const Error& error);

// How a value is named inside "invalid type: {found}, ..." ("null", "boolean `true`",
// "integer `5`", "floating point `1.5`", "string \"text\"", "sequence", "map").
std::string describe(const Value& value);

// Shortest text that reads back to the same double, with ".0" on whole numbers and an
// exponent only outside 1e-5..1e16 ("1.0", "0.001", "1e20", "1.5e-7"); "NaN", "inf", "-inf"
// for non-finite values.
std::string format_float(double value);
// Appends format_float(value) to `out` without a temporary.
void append_float(std::string& out, double value);

// "struct Name", the expectation of a record read from an object.
std::string struct_expectation(std::string_view name);
// "struct Name with N elements" ("with 1 element"), for records given as arrays.
std::string struct_expectation(std::string_view name, std::size_t fields);

// Builders of the data-error texts, for readers written outside this module.
Error missing_field(std::string_view field);
Error duplicate_field(std::string_view field);
Error invalid_type(const Value& found, std::string_view expected);
Error invalid_value(const Value& found, std::string_view expected);
Error invalid_length(std::size_t length, std::string_view expected);
// "unknown variant `v`, expected `a`" / "expected `a` or `b`" / "expected one of `a`, `b`, `c`".
Error unknown_variant(std::string_view variant, std::span<const std::string_view> expected);
Error unknown_variant(std::string_view variant, std::initializer_list<std::string_view> expected);
Error data_error(std::string message);

}  // namespace kavro::platform::json
