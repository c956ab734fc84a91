#pragma once
// The bulk dialog on screen: the keys and pastes it takes while open, and its drawing
// as a modal over the view. The record and its stages are in state.hpp.
#include <string_view>

#include "domain/bulk_actions/state.hpp"
#include "platform/tui/buffer.hpp"
#include "platform/tui/event.hpp"
#include "platform/tui/style.hpp"
#include "platform/tui/text.hpp"
#include "view_contract/overlays.hpp"

namespace kavro::view_parts::bulk_actions {

using namespace domain::bulk_actions;

// Applies one event to the open dialog; the dialog leaves the handle when it closes.
void handle_key(BulkActions& handle, const platform::tui::Event& event);

// Whether the dialog is drawn whole in the area; one that is not takes no keys, so that
// no bulk change is confirmed unseen.
bool fits(platform::tui::Rect area, const BulkActions& handle);

// Draws the open dialog over the area (already dimmed by the view); nothing without one.
void draw(const BulkActions& handle, platform::tui::Buffer& buf, platform::tui::Rect area);

// The dialog as one of a view's overlays: open while it is, typing in its text stages,
// busy while its catalogue or a batch is on its way. The handle must outlive the overlay.
view_contract::Overlay overlay(BulkActions& handle);

// One row of a choice list `width` cells wide: marker, label (27 columns), second text
// (28, less where the row is narrower, so that the mark after it is never cut), mark.
platform::tui::Line choice_row(bool highlighted, platform::tui::Color label_color, std::string_view label,
                               std::string_view second, std::string_view mark, std::size_t width);

}  // namespace kavro::view_parts::bulk_actions
