#pragma once
// The tag chooser on screen: its keys and its drawing. What it offers and how answers
// move it on are in domain/tag_dialog.hpp.
#include <string>
#include <variant>

#include "domain/records/tag_dialog.hpp"
#include "platform/tui/buffer.hpp"
#include "platform/tui/event.hpp"

namespace kavro::view_parts::tag_dialog {

using namespace domain::records::tag_dialog;

struct Close {};
struct Continue {};
struct Toggle {
  std::string tag;
  bool attach = true;
};
using TagDialogOutcome = std::variant<Close, Continue, Toggle>;

TagDialogOutcome handle_key(TagDialog& dialog, const platform::tui::Event& event);

// Whether `render` draws it in the area; one that does not fit must take no keys.
bool fits(platform::tui::Rect area);
// Draws the modal over the area (already dimmed by the owner).
void render(platform::tui::Rect area, platform::tui::Buffer& buf, const TagDialog& dialog);

}  // namespace kavro::view_parts::tag_dialog
