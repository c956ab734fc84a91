#pragma once
// Service texts shown in table cells: line feeds removed (a row is one line), and control
// characters (C0 but tab, DEL, C1) dropped, so that a name or summary cannot send escape
// sequences to the user's terminal.
#include <string>
#include <string_view>

namespace kavro::cli::listing {

std::string clean_cell_text(std::string_view text);
// The same, changing the text only when it holds something to remove.
void clean_cell_text_in_place(std::string& text);

}  // namespace kavro::cli::listing
