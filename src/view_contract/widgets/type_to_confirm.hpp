#pragma once
// The dialog that asks for a resource's ID before deleting it: the target is fixed when
// it opens and named in it, and Enter confirms only once the typed text is the ID byte
// for byte. The view gives its words and sends the deletion on `Confirm`.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/tui/buffer.hpp"
#include "platform/tui/event.hpp"
#include "platform/tui/geometry.hpp"
#include "view_contract/widgets/text_field.hpp"

namespace kavro::view_contract::widgets {

// What a view's dialog says; in `warning` and `instruction`, "{}" stands for the
// target, which is drawn in bold.
struct ConfirmWords {
  std::string title;        // " DELETE SPACE "
  std::string warning;      // after "WARNING: "
  std::string instruction;  // what to type
};

struct TypeToConfirm {
  std::string owner;
  std::string id;      // what must be typed
  std::string target;  // how the dialog names the resource ("`notes`", "@me/web")
  ConfirmWords words;
  TextField typed{.options = {.limit = 128}};

  bool matches() const { return typed.text == id; }

  enum class Outcome : std::uint8_t { None, Close, Confirm };
  // Esc closes, Enter confirms a match; the rest edits the typed text. Releases and
  // other events do nothing.
  Outcome handle(const platform::tui::Event& event);
};

// Whether the whole dialog (its warning and instruction with the target, field and
// buttons) can be drawn in `area`; where it cannot, it is not drawn and takes no keys.
bool type_to_confirm_fits(platform::tui::Rect area, const TypeToConfirm& dialog);
// Centred in `area`, when it fits.
void render(platform::tui::Buffer& buf, platform::tui::Rect area, const TypeToConfirm& dialog);

}  // namespace kavro::view_contract::widgets
