/*
 * Decodes text to code points, drops the control characters and encodes the rest again; both
 * public functions share one filter.
 */
#include "cli/auth/terminal_text.hpp"

#include "cli/client/utf8.hpp"

namespace kavro::cli::auth {
namespace {

// Tested on code points, because bytes 0x80 to 0x9F also occur inside ordinary UTF-8 characters.
bool is_control(char32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F); }

std::string strip(std::string_view text, bool keep_line_feeds) {
  std::string out;
  out.reserve(text.size());
  for (char32_t cp : client::utf8_code_points(text)) {
    if (is_control(cp) && !(cp == '\t' || (keep_line_feeds && cp == '\n'))) continue;
    client::append_utf8(out, cp);
  }
  return out;
}

}  // namespace

std::string terminal_safe(std::string_view text) { return strip(text, true); }

std::string terminal_safe_line(std::string_view text) { return strip(text, false); }

}  // namespace kavro::cli::auth
