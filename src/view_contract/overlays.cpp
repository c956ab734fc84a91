/*
 * Finds the topmost open overlay by walking the list from its end, and lets that one answer keys,
 * actions and the input layer. Drawing runs the other way and records the area against which later
 * keys are checked. Which overlay is open is not stored: each call asks the `open` callbacks
 * again, so once a key closes one, the next call reaches the one below.
 */
#include "view_contract/overlays.hpp"

#include <algorithm>

#include "common/ui/dim.hpp"
#include "view_contract/palette.hpp"

namespace kavro::view_contract {

// The pointer leads into `overlays_`, so it must not be kept across an `add`, which may move the
// elements.
const Overlay* Overlays::top() const {
  for (auto it = overlays_.rbegin(); it != overlays_.rend(); ++it) {
    if (it->open()) return &*it;
  }
  return nullptr;
}

bool Overlays::any_open() const { return top() != nullptr; }

namespace {

bool drawable(const Overlay& overlay, platform::tui::Rect area) { return !overlay.fits || overlay.fits(area); }

}  // namespace

bool leaves_dialog(const platform::tui::Event& event) {
  const auto* key = std::get_if<platform::tui::KeyEvent>(&event);
  return key && key->code.key == platform::tui::Key::Esc && key->modifiers == platform::tui::key_mod::NONE;
}

void draw_too_small(platform::tui::Buffer& buf, platform::tui::Rect area) {
  if (area.width == 0 || area.height == 0) return;
  // The notice is 16 cells wide: in an area of 40 x 5 it starts 12 columns in on the third row,
  // and in one 10 wide it is cut to 10.
  const auto width = static_cast<std::uint16_t>(std::min<std::size_t>(kWindowTooSmall.size(), area.width));
  const auto x = static_cast<std::uint16_t>(area.x + (area.width - width) / 2);
  const auto y = static_cast<std::uint16_t>(area.y + (area.height - 1) / 2);
  buf.set_stringn(x, y, kWindowTooSmall, width, platform::tui::Style{}.with_fg(palette::kWarning).bold());
}

std::function<bool(platform::tui::Rect)> at_least(std::uint16_t width, std::uint16_t height) {
  return [width, height](platform::tui::Rect area) { return area.width >= width && area.height >= height; };
}

bool Overlays::route_key(const platform::tui::Event& event) const {
  const Overlay* overlay = top();
  if (!overlay) return false;
  // Before the first frame nothing is known of the screen; after it, a dialog the user
  // cannot see in full takes nothing that acts, Enter and typed text included. Esc only
  // ever leaves, and without it a dialog drawn too small could not be left at all.
  if (area_ && !drawable(*overlay, *area_) && !leaves_dialog(event)) return true;
  overlay->keys(event);
  return true;
}

bool Overlays::route_action(ActionId id) const {
  const Overlay* overlay = top();
  if (!overlay) return false;
  if (overlay->scrolls && (id == ActionId::NavFirst || id == ActionId::NavLast)) {
    const platform::tui::Key key = id == ActionId::NavFirst ? platform::tui::Key::Home : platform::tui::Key::End;
    // Going through route_key applies the fit test as well, so a page drawn too small does not
    // scroll unseen.
    route_key(platform::tui::KeyEvent{platform::tui::KeyCode::of(key)});
  }
  return true;
}

void Overlays::draw(platform::tui::Frame& frame, platform::tui::Rect area) const {
  // Stored even when nothing is open, so a dialog opened after this frame is already measured at
  // its first key.
  area_ = area;
  for (const Overlay& overlay : overlays_) {
    if (!overlay.open()) continue;
    common::ui::dim_area(frame.buffer(), frame.area());
    if (drawable(overlay, area)) {
      overlay.draw(frame, area);
    } else {
      draw_too_small(frame.buffer(), area);
    }
  }
}

std::optional<InputLayer> Overlays::input_layer() const {
  const Overlay* overlay = top();
  if (!overlay) return std::nullopt;
  return overlay->layer;
}

bool Overlays::typing() const {
  // Asks every open overlay, not just the topmost. The callback is tested first because calling an
  // empty std::function throws.
  return std::ranges::any_of(overlays_, [](const Overlay& o) { return o.typing && o.open() && o.typing(); });
}

bool Overlays::busy() const {
  return std::ranges::any_of(overlays_, [](const Overlay& o) { return o.busy && o.open() && o.busy(); });
}

}  // namespace kavro::view_contract
