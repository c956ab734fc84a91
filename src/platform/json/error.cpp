/*
 * Words the faults met while reading JSON and the values they mention. A builder formats its whole
 * message first, then wraps it as a data error whose line and column are zero, which the display
 * step takes to mean that there is no position to append. A found value is named through one
 * description step, which quotes strings with escapes and writes floats with the shortest digits
 * that read back the same. The functions share no state, and those that append only add to the end
 * of the caller's string.
 */
#include "platform/json/error.hpp"

#include <utf8proc.h>

#include <charconv>
#include <cmath>
#include <cstdint>

#include <fmt/format.h>

#include "platform/text/utf8.hpp"

namespace kavro::platform::json {

namespace {

// Decodes one code point; an ill-formed sequence yields U+FFFD and consumes one byte.
char32_t decode_one(std::string_view text, std::size_t& pos) {
  const platform::text::Decoded d = platform::text::decode_at(text, pos);
  // The caller's position moves past what was decoded, so it can tell the sequence's length from
  // where it started.
  pos += d.len;
  return d.ch;
}

bool needs_unicode_escape(char32_t cp) {
  const utf8proc_property_t* prop = utf8proc_get_property(static_cast<utf8proc_int32_t>(cp));
  switch (prop->category) {
    case UTF8PROC_CATEGORY_CC:
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_CS:
    case UTF8PROC_CATEGORY_CO:
    case UTF8PROC_CATEGORY_CN:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP:
      return true;
    case UTF8PROC_CATEGORY_ZS:
      return cp != U' ';
    default:
      // Combining marks are escaped so that they do not fuse with the quote before them.
      return prop->boundclass == UTF8PROC_BOUNDCLASS_EXTEND;
  }
}

// A string quoted the way the reader's messages have always shown them: double quotes,
// backslash escapes for quote, backslash, \0 \t \r \n, and \u{hex} for invisible characters.
void append_quoted(std::string& out, std::string_view text) {
  out += '"';
  std::size_t pos = 0;
  while (pos < text.size()) {
    unsigned char byte = static_cast<unsigned char>(text[pos]);
    // Printable ASCII is copied without decoding. 0x7F is left out because it is a control
    // character and has to reach the escape below.
    if (byte >= 0x20 && byte < 0x7F && byte != '"' && byte != '\\') {
      out += static_cast<char>(byte);
      ++pos;
      continue;
    }
    std::size_t start = pos;
    char32_t cp = decode_one(text, pos);
    switch (cp) {
      case U'\0': out += "\\0"; break;
      case U'\t': out += "\\t"; break;
      case U'\r': out += "\\r"; break;
      case U'\n': out += "\\n"; break;
      case U'\\': out += "\\\\"; break;
      case U'"': out += "\\\""; break;
      default:
        if (needs_unicode_escape(cp)) {
          fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", static_cast<std::uint32_t>(cp));
        } else if (pos - start == 1) {  // an ill-formed byte
          out += "\xEF\xBF\xBD";
        } else {
          out.append(text.substr(start, pos - start));
        }
    }
  }
  out += '"';
}

Error data(std::string message) {
  return Error{ErrorCategory::data, std::move(message), 0, 0};
}

}  // namespace

std::string to_string(const Error& error) {
  if (error.line == 0) return error.message;
  return fmt::format("{} at line {} column {}", error.message, error.line, error.column);
}

void append_float(std::string& out, double value) {
  if (std::isnan(value)) {
    out += "NaN";
    return;
  }
  if (std::isinf(value)) {
    out += value < 0 ? "-inf" : "inf";
    return;
  }
  if (value == 0) {
    // Both zeros compare equal to 0, so only signbit tells them apart.
    out += std::signbit(value) ? "-0.0" : "0.0";
    return;
  }
  // Shortest round-trip digits in scientific form, e.g. "-1.2345e+06", then laid out
  // positionally or with a bare exponent.
  char sci[40];
  auto res = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific);
  std::string_view text(sci, static_cast<std::size_t>(res.ptr - sci));
  if (text.front() == '-') {
    out += '-';
    text.remove_prefix(1);
  }
  std::size_t e_pos = text.find('e');
  // The shortest form of a double has at most 17 significant digits, so they fit once the point is
  // dropped.
  char digits[20];
  int length = 0;
  for (char c : text.substr(0, e_pos)) {
    if (c != '.') digits[length++] = c;
  }
  int exponent = 0;
  std::string_view exp_text = text.substr(e_pos + 1);
  // from_chars reads a leading minus but refuses a plus.
  if (exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
  std::string_view mantissa(digits, static_cast<std::size_t>(length));
  int kk = exponent + 1;  // 10^(kk-1) <= |value| < 10^kk
  // The number of zeros between the last digit and the point; negative when digits follow the
  // point. For 1.2345e+06 the digits are 12345 and the exponent 6, so kk is 7, k is 2 and the text
  // is 1234500.0.
  int k = kk - length;
  if (k >= 0 && kk <= 16) {
    out += mantissa;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    // The point falls inside the digits: 12.34 has digits 1234 and kk 2.
    out += mantissa.substr(0, static_cast<std::size_t>(kk));
    out += '.';
    out += mantissa.substr(static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    // 0.001 has kk -2, hence two zeros before its digit. 1e-5 (kk -4) is still laid out this way;
    // 1e-6 is not.
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += mantissa;
  } else {
    // 1.5e-07 has digits 15 and kk -6, which gives 1.5e-7: the exponent is written again from its
    // number, without plus sign or padding.
    out += mantissa.front();
    if (length > 1) {
      out += '.';
      out += mantissa.substr(1);
    }
    out += 'e';
    fmt::format_to(std::back_inserter(out), "{}", kk - 1);
  }
}

std::string format_float(double value) {
  std::string out;
  append_float(out, value);
  return out;
}

std::string describe(const Value& value) {
  switch (value.type()) {
    case Value::value_t::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Value::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case Value::value_t::number_integer:
      return fmt::format("integer `{}`", value.get<std::int64_t>());
    case Value::value_t::number_float: {
      std::string out = "floating point `";
      append_float(out, value.get<double>());
      out += '`';
      return out;
    }
    case Value::value_t::string: {
      std::string out = "string ";
      // Quoted from the value's own storage, without copying the string first.
      append_quoted(out, value.get_ref<const std::string&>());
      return out;
    }
    case Value::value_t::array:
      return "sequence";
    case Value::value_t::object:
      return "map";
    case Value::value_t::binary:
      return "byte array";
    case Value::value_t::null:
    case Value::value_t::discarded:
      break;
  }
  return "null";
}

std::string struct_expectation(std::string_view name) {
  return fmt::format("struct {}", name);
}

std::string struct_expectation(std::string_view name, std::size_t fields) {
  return fmt::format("struct {} with {} element{}", name, fields, fields == 1 ? "" : "s");
}

Error missing_field(std::string_view field) {
  return data(fmt::format("missing field `{}`", field));
}

Error duplicate_field(std::string_view field) {
  return data(fmt::format("duplicate field `{}`", field));
}

// An array or object is named by its kind alone, so its contents never swell the message; a string
// is shown in full.
Error invalid_type(const Value& found, std::string_view expected) {
  return data(fmt::format("invalid type: {}, expected {}", describe(found), expected));
}

Error invalid_value(const Value& found, std::string_view expected) {
  return data(fmt::format("invalid value: {}, expected {}", describe(found), expected));
}

Error invalid_length(std::size_t length, std::string_view expected) {
  return data(fmt::format("invalid length {}, expected {}", length, expected));
}

Error unknown_variant(std::string_view variant, std::span<const std::string_view> expected) {
  std::string text = fmt::format("unknown variant `{}`, ", variant);
  switch (expected.size()) {
    case 0:
      text += "there are no variants";
      break;
    case 1:
      fmt::format_to(std::back_inserter(text), "expected `{}`", expected[0]);
      break;
    case 2:
      fmt::format_to(std::back_inserter(text), "expected `{}` or `{}`", expected[0], expected[1]);
      break;
    default:
      text += "expected one of ";
      for (std::size_t i = 0; i < expected.size(); ++i) {
        if (i > 0) text += ", ";
        fmt::format_to(std::back_inserter(text), "`{}`", expected[i]);
      }
  }
  return data(std::move(text));
}

Error unknown_variant(std::string_view variant, std::initializer_list<std::string_view> expected) {
  // The span views the list's array, which outlives this call, and the names are copied into the
  // message.
  return unknown_variant(variant, std::span<const std::string_view>(expected.begin(), expected.size()));
}

Error data_error(std::string message) {
  return data(std::move(message));
}

}  // namespace kavro::platform::json
