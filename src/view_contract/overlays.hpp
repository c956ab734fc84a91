#pragma once
// The dialogs and pop-ups over a view, as one ordered list (bottom first) in place of
// the chain each view would write into six operations: the topmost open one takes the
// keys, they are drawn bottom up with the screen dimmed under each, and together they
// answer the input layer, whether text is being typed and whether something is busy.
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/tui/event.hpp"
#include "platform/tui/terminal.hpp"
#include "view_contract/app_view.hpp"

namespace kavro::view_contract {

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
  // Optional: whether it can be drawn whole in the area the view gives its dialogs. One
  // that cannot shows "Window too small" in its place and takes no keys that act until it
  // fits, so that nothing is confirmed that the user could not see; Esc still reaches it,
  // so that it can always be left.
  std::function<bool(platform::tui::Rect)> fits;
  // A page that scrolls (a log, a preview): the shell's "first" and "last" (gg, G) reach
  // it as Home and End, which every page takes.
  bool scrolls = false;
};

// A `fits` for a dialog that needs at least `width` x `height` cells.
std::function<bool(platform::tui::Rect)> at_least(std::uint16_t width, std::uint16_t height);

// Drawn in place of a dialog that does not fit.
inline constexpr std::string_view kWindowTooSmall = "Window too small";

// The notice centred in `area`, for a window that keeps its dialogs outside `Overlays`.
void draw_too_small(platform::tui::Buffer& buf, platform::tui::Rect area);
// Esc without modifiers: the one key a dialog drawn too small still takes.
bool leaves_dialog(const platform::tui::Event& event);

class Overlays {
 public:
  // Stacked above the ones added before.
  void add(Overlay overlay) { overlays_.push_back(std::move(overlay)); }

  bool any_open() const;
  // The event to the topmost open overlay; false when none is open. One that did not fit
  // the area of the last frame swallows the event, Esc excepted.
  bool route_key(const platform::tui::Event& event) const;
  // An action the shell matched (from its own bindings, the palette or the mouse) while an
  // overlay is open: "first" and "last" scroll a page that takes them, the rest wait for
  // the overlay to close. False when none is open.
  bool route_action(ActionId id) const;
  // The open overlays bottom up, each over the whole frame dimmed.
  void draw(platform::tui::Frame& frame, platform::tui::Rect area) const;
  // The layer of the topmost open overlay; none when none is open.
  std::optional<InputLayer> input_layer() const;
  bool typing() const;
  bool busy() const;

 private:
  const Overlay* top() const;
  std::vector<Overlay> overlays_;
  // Where the last frame drew the dialogs; none before the first frame.
  mutable std::optional<platform::tui::Rect> area_;
};

}  // namespace kavro::view_contract
