#pragma once
// The dialogs and pop-ups over a view, as one ordered list (bottom first) in place of
// the chain each view would write into six operations: the topmost open one takes the
// keys, they are drawn bottom up with the screen dimmed under each, and together they
// answer the input layer, whether text is being typed and whether something is busy.
#include <functional>
#include <vector>

#include "apps/view_contract/app_view.hpp"
#include "platform/tui/event.hpp"
#include "platform/tui/terminal.hpp"

namespace kavro::apps::view_contract {

struct Overlay {
  // Whether it is showing; the only field every overlay needs besides `keys` and `draw`.
  std::function<bool()> open;
  // An event while it is the topmost open overlay.
  std::function<void(const platform::tui::Event&)> keys;
  // Into the area that holds the view's dialogs, the screen already dimmed under it.
  std::function<void(platform::tui::Frame&, platform::tui::Rect)> draw;
  // Optional: a text field of it has the keyboard.
  std::function<bool()> typing;
  // Optional: it waits for an answer and animates meanwhile.
  std::function<bool()> busy;
  InputLayer layer = InputLayer::Dialog;
};

class Overlays {
 public:
  // Stacked above the ones added before.
  void add(Overlay overlay) { overlays_.push_back(std::move(overlay)); }

  bool any_open() const;
  // The event to the topmost open overlay; false when none is open.
  bool route_key(const platform::tui::Event& event) const;
  // The open overlays bottom up, each over the whole frame dimmed.
  void draw(platform::tui::Frame& frame, platform::tui::Rect area) const;
  // The layer of the topmost open overlay; none when none is open.
  std::optional<InputLayer> input_layer() const;
  bool typing() const;
  bool busy() const;

 private:
  const Overlay* top() const;
  std::vector<Overlay> overlays_;
};

}  // namespace kavro::apps::view_contract
