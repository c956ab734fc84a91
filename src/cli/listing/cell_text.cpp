#include "cli/listing/cell_text.hpp"

namespace kavro::cli::listing {

namespace {

bool needs_cleaning(std::string_view text) {
  for (unsigned char c : text) {
    if ((c < 0x20 && c != '\t') || c == 0x7F || c == 0xC2) return true;
  }
  return false;
}

}  // namespace

std::string clean_cell_text(std::string_view text) {
  if (!needs_cleaning(text)) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if ((c < 0x20 && c != '\t') || c == 0x7F) continue;
    if (c == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) {  // U+0080 to U+009F
        ++i;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

void clean_cell_text_in_place(std::string& text) {
  if (needs_cleaning(text)) text = clean_cell_text(text);
}

}  // namespace kavro::cli::listing
