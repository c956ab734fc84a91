#pragma once
// The modal that asks the user to confirm an operation the service held
// back: the service's message and the buttons "Cancel" and "Confirm".
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/tui/geometry.hpp"
#include "platform/tui/terminal.hpp"

namespace kavro::view_contract::widgets {

struct ConfirmButton {
  std::string label;
  bool selected = false;
  bool dimmed = false;
};

struct ConfirmDialog {
  std::string message;
  // In drawing order: "Cancel", then "Confirm".
  std::array<ConfirmButton, 2> buttons;

  // "Confirm" selected, "Cancel" dimmed: Enter at once confirms.
  static ConfirmDialog open(std::string message);

  bool confirm_selected() const { return buttons[1].selected; }
  bool cancel_selected() const { return buttons[0].selected; }
  // The dimmed flags stay as they are: the dimming marks the cautious choice.
  void select_cancel();
  void select_confirm();
  void swap_selection();
  // Releases the texts; the owner then marks the dialog absent.
  void discard();

  void render(platform::tui::Frame& frame, platform::tui::Rect area) const;
};

// Width 30 to 50 (the available width less 10 where that fits between);
// height the message's rows as the dialog wraps them at the inner width (by
// words, in cells) plus seven, so that no part of the question is cut.
platform::tui::Size confirmation_size(std::uint16_t available_width, std::string_view message);
// Whether a dialog `dialog_width` wide shows its key hint and every word of the message
// (a path among them) on one row each, uncut.
bool confirmation_whole(std::uint16_t dialog_width, std::string_view message);

}  // namespace kavro::view_contract::widgets
