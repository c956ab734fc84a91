/*
 * Filters text through a small state machine that reads one decoded character at a time.
 * sanitize_text copies characters in Text mode and swallows them in the other modes until the
 * sequence's terminator; a sequence still open at the end therefore leaves nothing behind.
 * sanitize_line builds on it, and is_clean_line is a separate scan that copies nothing and stops
 * at the first character that sanitizing would change.
 */
#include "common/ui/sanitize.hpp"

#include "platform/text/utf8.hpp"

namespace kavro::common::ui {
namespace {

// Control ends at a final character 0x40..0x7E, Intermediate at 0x30..0x7E, and String only at
// BEL, ST or an ESC.
enum class Mode { Text, Control, String, Intermediate };

}  // namespace

std::string sanitize_text(std::string_view text) {
  namespace t = platform::text;
  std::string out;
  out.reserve(text.size());
  Mode mode = Mode::Text;
  bool after_esc = false;          // the previous character was an ESC that opened nothing yet
  bool string_esc = false;         // an ESC seen inside a string: "\" ends it
  std::size_t i = 0;
  while (i < text.size()) {
    const auto d = t::decode_at(text, i);
    const char32_t c = d.ch;
    const std::size_t next = i + d.len;
    // Checked before the mode, because the character after an ESC decides which mode follows. ESC
    // [ 3 1 m enters Control at "[" and returns to Text after "m".
    if (after_esc) {
      after_esc = false;
      if (c == U'[') {
        mode = Mode::Control;
      } else if (c == U'P' || c == U'X' || c == U']' || c == U'^' || c == U'_') {
        mode = Mode::String;
      } else if (c >= 0x20 && c <= 0x2F) {
        mode = Mode::Intermediate;
      } else if (c == 0x1B) {
        after_esc = true;  // an ESC inside a sequence starts a new one
      } else {
        mode = Mode::Text;  // ESC and this character go together
      }
      i = next;
      continue;
    }
    switch (mode) {
      case Mode::Control:
        if (c == 0x1B) {
          mode = Mode::Text;
          after_esc = true;
        } else if ((c >= 0x40 && c <= 0x7E) || c == 0x9C) {
          mode = Mode::Text;
        }
        i = next;
        continue;
      case Mode::Intermediate:
        if (c == 0x1B) {
          mode = Mode::Text;
          after_esc = true;
        } else if (c >= 0x30 && c <= 0x7E) {
          mode = Mode::Text;
        }
        i = next;
        continue;
      case Mode::String:
        if (string_esc) {
          string_esc = false;
          if (c == U'\\') {
            mode = Mode::Text;
            i = next;
            continue;
          }
          // Any other character after the ESC: the ESC starts a new sequence.
          mode = Mode::Text;
          after_esc = true;
          // i stays where it is, so the character is read twice. If an unfinished string is
          // followed by ESC [ 3 1 m, the "[" first ends the string and then opens a Control
          // sequence, which keeps "31m" out of the output.
          continue;  // look at this character again as the one after ESC
        }
        if (c == 0x07 || c == 0x9C) {
          mode = Mode::Text;
        } else if (c == 0x1B) {
          string_esc = true;
        }
        i = next;
        continue;
      case Mode::Text:
        break;
    }
    if (c == 0x1B) {
      after_esc = true;
    } else if (c == 0x9B) {
      mode = Mode::Control;
    } else if (c == 0x90 || c == 0x98 || c == 0x9D || c == 0x9E || c == 0x9F) {
      mode = Mode::String;
    } else if (c == U'\t') {
      out += "    ";
    } else if (c == U'\n') {
      out += '\n';
    } else if (c == U'\r') {
      out += '\n';
      // The line feed of a CR LF pair is skipped here, or the pair would give two line breaks.
      if (next < text.size() && text[next] == '\n') {
        i = next + 1;
        continue;
      }
    } else if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
      // dropped
    } else if (!d.valid) {
      out += t::kReplacementUtf8;
    } else {
      out.append(text.substr(i, d.len));
    }
    i = next;
  }
  return out;
}

std::string sanitize_line(std::string_view text) {
  std::string out = sanitize_text(text);
  // Replacing single bytes is enough: in UTF-8 the byte 0x0A occurs only as a line feed, never
  // inside a longer character.
  for (char& c : out) {
    if (c == '\n') c = ' ';
  }
  return out;
}

bool is_clean_line(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      if (byte < 0x20 || byte == 0x7F) return false;
      ++i;
      continue;
    }
    const auto d = platform::text::decode_at(text, i);
    // U+0080..U+009F take two bytes in UTF-8, so the ASCII branch above cannot catch them.
    if (!d.valid || d.ch <= 0x9F) return false;
    i += d.len;
  }
  return true;
}

}  // namespace kavro::common::ui
