/*
 * Answers for the whole stack of overlays by asking each one's callbacks whether it is open at
 * that moment. Keys and the input layer go by the topmost open overlay alone, while typing and
 * busy hold if any open one says so.
 */
#include "apps/view_contract/overlays.hpp"

#include <algorithm>

#include "ui/dim.hpp"

namespace kavro::apps::view_contract {

const Overlay* Overlays::top() const {
  for (auto it = overlays_.rbegin(); it != overlays_.rend(); ++it) {
    if (it->open()) return &*it;
  }
  return nullptr;
}

bool Overlays::any_open() const { return top() != nullptr; }

bool Overlays::route_key(const platform::tui::Event& event) const {
  const Overlay* overlay = top();
  if (!overlay) return false;
  overlay->keys(event);
  return true;
}

void Overlays::draw(platform::tui::Frame& frame, platform::tui::Rect area) const {
  for (const Overlay& overlay : overlays_) {
    if (!overlay.open()) continue;
    // Dims the whole frame, not just `area`, once per open overlay, so lower overlays darken along
    // with the view.
    ui::dim_area(frame.buffer(), frame.area());
    overlay.draw(frame, area);
  }
}

std::optional<InputLayer> Overlays::input_layer() const {
  const Overlay* overlay = top();
  if (!overlay) return std::nullopt;
  return overlay->layer;
}

bool Overlays::typing() const {
  // The callback is tested first because calling an empty std::function throws.
  return std::ranges::any_of(overlays_, [](const Overlay& o) { return o.typing && o.open() && o.typing(); });
}

bool Overlays::busy() const {
  return std::ranges::any_of(overlays_, [](const Overlay& o) { return o.busy && o.open() && o.busy(); });
}

}  // namespace kavro::apps::view_contract
