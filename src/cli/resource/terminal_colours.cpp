#include "cli/resource/terminal_colours.hpp"

namespace kavro::cli::resource {
namespace {

constexpr char kEsc = '\x1b';

// A carriage return or a backspace would let a later part of the rendering write over an
// earlier one (a line that reads as something else than it holds), so only line feeds and
// tabs stay; a CR LF line end stays a line end.
bool is_kept_control(unsigned char c) { return c == '\n' || c == '\t'; }

// U+202A..U+202E and U+2066..U+2069: they reorder what follows on the line.
std::size_t bidi_control_size(std::string_view text, std::size_t at) {
  if (at + 2 >= text.size() || static_cast<unsigned char>(text[at]) != 0xE2) return 0;
  const auto second = static_cast<unsigned char>(text[at + 1]);
  const auto third = static_cast<unsigned char>(text[at + 2]);
  if (second == 0x80 && third >= 0xAA && third <= 0xAE) return 3;
  if (second == 0x81 && third >= 0xA6 && third <= 0xA9) return 3;
  return 0;
}

// The end of a string sequence (OSC, DCS, SOS, PM, APC) begun before `at`: past BEL (OSC
// only) or ST (ESC "\\", or U+009C); the end of the text when it is cut off.
std::size_t string_end(std::string_view text, std::size_t at, bool bel_ends) {
  for (std::size_t i = at; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (bel_ends && c == 0x07) return i + 1;
    if (c == kEsc && i + 1 < text.size() && text[i + 1] == '\\') return i + 2;
    if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x9C) return i + 2;
  }
  return text.size();
}

// A CSI whose parameters start at `at`: its end, and whether it is an SGR.
std::size_t csi_end(std::string_view text, std::size_t at, bool& sgr) {
  std::size_t i = at;
  bool plain_parameters = true;
  while (i < text.size() && static_cast<unsigned char>(text[i]) >= 0x30 && static_cast<unsigned char>(text[i]) <= 0x3F) {
    const char c = text[i];
    if (!((c >= '0' && c <= '9') || c == ';' || c == ':')) plain_parameters = false;
    ++i;
  }
  bool intermediates = false;
  while (i < text.size() && static_cast<unsigned char>(text[i]) >= 0x20 && static_cast<unsigned char>(text[i]) <= 0x2F) {
    intermediates = true;
    ++i;
  }
  if (i >= text.size()) {
    sgr = false;
    return text.size();
  }
  const auto final_byte = static_cast<unsigned char>(text[i]);
  sgr = final_byte == 'm' && plain_parameters && !intermediates;
  // A byte that cannot end a CSI ends it anyway and is dropped with it.
  return i + 1;
}

// An escape sequence beginning at `at` (ESC): its end.
std::size_t escape_end(std::string_view text, std::size_t at, bool& sgr) {
  sgr = false;
  if (at + 1 >= text.size()) return text.size();
  const char kind = text[at + 1];
  if (kind == '[') return csi_end(text, at + 2, sgr);
  if (kind == ']') return string_end(text, at + 2, true);
  if (kind == 'P' || kind == 'X' || kind == '^' || kind == '_') return string_end(text, at + 2, false);
  std::size_t i = at + 1;
  while (i < text.size() && static_cast<unsigned char>(text[i]) >= 0x20 && static_cast<unsigned char>(text[i]) <= 0x2F) ++i;
  return i < text.size() ? i + 1 : text.size();
}

}  // namespace

std::string keep_colour_only(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == kEsc) {
      bool sgr = false;
      const std::size_t end = escape_end(text, i, sgr);
      if (sgr) out.append(text.substr(i, end - i));
      i = end;
      continue;
    }
    if (c == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) {
        // C1 controls: CSI, OSC and the string introducers start sequences of their own.
        bool sgr = false;
        std::size_t end = i + 2;
        if (next == 0x9B) end = csi_end(text, i + 2, sgr);
        else if (next == 0x9D) end = string_end(text, i + 2, true);
        else if (next == 0x90 || next == 0x98 || next == 0x9E || next == 0x9F) end = string_end(text, i + 2, false);
        i = end;
        continue;
      }
    }
    if (const std::size_t bidi = bidi_control_size(text, i)) {
      i += bidi;
      continue;
    }
    if ((c < 0x20 && !is_kept_control(c)) || c == 0x7F) {
      ++i;
      continue;
    }
    out += static_cast<char>(c);
    ++i;
  }
  return out;
}

}  // namespace kavro::cli::resource
