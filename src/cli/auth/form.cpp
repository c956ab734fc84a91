/*
 * Converts between name/value pairs and form-encoded text, for token request bodies and callback
 * queries. Names and values are encoded or decoded one at a time, after splitting and before
 * joining, so an escaped "&" or "=" inside a value is not taken for a separator.
 */
#include "cli/auth/form.hpp"

#include "platform/text.hpp"

namespace kavro::cli::auth {
namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool stays(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
         c == '.' || c == '_';
}

}  // namespace

std::string form_encode_component(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    // The unsigned cast keeps bytes from 0x80 up positive, so c >> 4 stays a valid index into
    // kHex. The bytes C3 A9 become "%C3%A9".
    const auto c = static_cast<unsigned char>(ch);
    if (stays(c)) {
      out += ch;
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

std::string form_encode(const FormPairs& pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    if (!out.empty()) out += '&';
    out += form_encode_component(name);
    out += '=';
    out += form_encode_component(value);
  }
  return out;
}

std::string form_decode_component(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      bytes += ' ';
    } else if (c == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 && hex_digit(text[i + 2]) >= 0) {
      bytes += static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2]));
      i += 2;
    } else {
      bytes += c;
    }
  }
  // UTF-8 is checked only after all escapes are bytes again, because one character may span
  // several of them.
  return platform::text::utf8_lossy(bytes);
}

FormPairs parse_form(std::string_view query) {
  FormPairs pairs;
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    // "a=1&&b=x=y&c" yields a with "1", b with "x=y" and c with an empty value.
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    if (piece.empty()) continue;
    const std::size_t eq = piece.find('=');
    if (eq == std::string_view::npos) {
      pairs.emplace_back(form_decode_component(piece), std::string());
    } else {
      pairs.emplace_back(form_decode_component(piece.substr(0, eq)), form_decode_component(piece.substr(eq + 1)));
    }
  }
  return pairs;
}

std::optional<std::string> last_value(const FormPairs& pairs, std::string_view name) {
  std::optional<std::string> found;
  for (const auto& [key, value] : pairs) {
    // There is no early exit, so a later duplicate replaces an earlier one; an absent name gives
    // nothing, unlike a name with an empty value.
    if (key == name) found = value;
  }
  return found;
}

}  // namespace kavro::cli::auth
