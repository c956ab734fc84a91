/*
 * Turns a Value tree into JSON text by appending to a single string. Two recursive walkers, one
 * compact and one indented, lay out arrays, objects and binary values and pass other kinds to a
 * shared scalar writer. Strings and object keys both go through append_string, so escaping is the
 * same in both forms. The public dump functions only pick the walker and the string that receives
 * the text; the appending forms leave what is already in that string in place.
 */
#include "platform/json/write.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>

#include "platform/text/utf8.hpp"

namespace kavro::platform::json {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Length of the well-formed UTF-8 sequence starting at text[pos] (a byte >= 0x80), or the
// length of its maximal ill-formed prefix negated (at least 1), so that one U+FFFD stands
// for each broken sequence.
int sequence_length(std::string_view text, std::size_t pos) {
  const platform::text::Decoded d = platform::text::decode_maximal_at(text, pos);
  return d.valid ? static_cast<int>(d.len) : -static_cast<int>(d.len);
}

template <class Int>
void append_integer(std::string& out, Int value) {
  // The longest 64-bit values, 18446744073709551615 and -9223372036854775808, take 20 characters,
  // so to_chars cannot run out of room and its error code needs no check.
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, res.ptr);
}

void append_scalar(std::string& out, const Value& value) {
  switch (value.type()) {
    case Value::value_t::boolean:
      out += value.get<bool>() ? "true" : "false";
      return;
    case Value::value_t::number_unsigned:
      append_integer(out, value.get<std::uint64_t>());
      return;
    case Value::value_t::number_integer:
      append_integer(out, value.get<std::int64_t>());
      return;
    case Value::value_t::number_float: {
      double d = value.get<double>();
      // JSON has no spelling for infinity or NaN, so both become null and do not read back as
      // numbers.
      if (std::isfinite(d)) {
        append_float(out, d);
      } else {
        out += "null";
      }
      return;
    }
    case Value::value_t::string:
      append_string(out, value.get_ref<const std::string&>());
      return;
    // Null lands here along with any kind that has no case above. Both walkers take arrays,
    // objects and binary themselves before calling this.
    default:
      out += "null";
  }
}

void write_compact(std::string& out, const Value& value) {
  switch (value.type()) {
    case Value::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& item : value.get_ref<const Value::array_t&>()) {
        if (!first) out += ',';
        first = false;
        write_compact(out, item);
      }
      out += ']';
      return;
    }
    case Value::value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, item] : value.get_ref<const Value::object_t&>()) {
        if (!first) out += ',';
        first = false;
        append_string(out, key);
        out += ':';
        write_compact(out, item);
      }
      out += '}';
      return;
    }
    // JSON has no byte type, so the bytes 0x01 0xFF are written as the array [1,255].
    case Value::value_t::binary: {
      out += '[';
      bool first = true;
      for (std::uint8_t byte : value.get_binary()) {
        if (!first) out += ',';
        first = false;
        append_integer(out, static_cast<unsigned>(byte));
      }
      out += ']';
      return;
    }
    default:
      append_scalar(out, value);
  }
}

void newline(std::string& out, std::size_t depth) {
  out += '\n';
  out.append(depth * 2, ' ');
}

void write_pretty(std::string& out, const Value& value, std::size_t depth) {
  switch (value.type()) {
    case Value::value_t::array: {
      const auto& items = value.get_ref<const Value::array_t&>();
      out += '[';
      // Without this early return the closing newline below would split an empty array over two
      // lines.
      if (items.empty()) {
        out += ']';
        return;
      }
      bool first = true;
      for (const auto& item : items) {
        if (!first) out += ',';
        first = false;
        newline(out, depth + 1);
        write_pretty(out, item, depth + 1);
      }
      newline(out, depth);
      out += ']';
      return;
    }
    case Value::value_t::object: {
      const auto& members = value.get_ref<const Value::object_t&>();
      out += '{';
      if (members.empty()) {
        out += '}';
        return;
      }
      bool first = true;
      for (const auto& [key, item] : members) {
        if (!first) out += ',';
        first = false;
        newline(out, depth + 1);
        append_string(out, key);
        out += ": ";
        write_pretty(out, item, depth + 1);
      }
      newline(out, depth);
      out += '}';
      return;
    }
    case Value::value_t::binary: {
      // Building a temporary array lets the array branch supply the layout and the empty case, at
      // the cost of one Value per byte.
      Value items = Value::array();
      for (std::uint8_t byte : value.get_binary()) items.push_back(static_cast<unsigned>(byte));
      write_pretty(out, items, depth);
      return;
    }
    default:
      append_scalar(out, value);
  }
}

}  // namespace

// Bytes that need no change are copied in runs: text[run, pos) is pending until a byte must be
// replaced. For a"b the quote at index 1 flushes a, the escape is written, run becomes 2, and the
// final append copies b.
void append_string(std::string& out, std::string_view text) {
  out += '"';
  std::size_t run = 0;  // start of the bytes not yet copied
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto byte = static_cast<unsigned char>(text[pos]);
    if (byte >= 0x20 && byte != '"' && byte != '\\' && byte < 0x80) {
      ++pos;
      continue;
    }
    if (byte >= 0x80) {
      int n = sequence_length(text, pos);
      // A valid multi-byte character simply joins the pending run and is copied unchanged.
      if (n > 0) {
        pos += static_cast<std::size_t>(n);
        continue;
      }
      out.append(text.data() + run, pos - run);
      out += "\xEF\xBF\xBD";
      // The length is at least 1, so the loop advances on broken input too.
      pos += static_cast<std::size_t>(-n);
      run = pos;
      continue;
    }
    out.append(text.data() + run, pos - run);
    switch (byte) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out += kHex[byte >> 4];
        out += kHex[byte & 0xF];
    }
    ++pos;
    run = pos;
  }
  out.append(text.data() + run, pos - run);
  out += '"';
}

void dump_to(std::string& out, const Value& value) {
  write_compact(out, value);
}

void dump_pretty_to(std::string& out, const Value& value) {
  write_pretty(out, value, 0);
}

std::string dump(const Value& value) {
  std::string out;
  write_compact(out, value);
  return out;
}

std::string dump_pretty(const Value& value) {
  std::string out;
  write_pretty(out, value, 0);
  return out;
}

}  // namespace kavro::platform::json
