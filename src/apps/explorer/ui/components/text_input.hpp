#pragma once
// The explorer's labelled text field: the kit's field, drawn in a bordered box titled
// with its label, with its keys read through the explorer's binding table in the input
// context, so that a user's rebinding of the editing keys applies to every explorer
// field. The owner acts on the outcome (submit, leave, re-filter, or use a navigation
// key the field has no use for).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "apps/explorer/worker/bindings.hpp"
#include "platform/tui/event.hpp"
#include "platform/tui/geometry.hpp"
#include "platform/tui/terminal.hpp"
#include "view_contract/widgets/text_field.hpp"

namespace kavro::apps::explorer::ui::components::input {

enum class InputOutcome : std::uint8_t {
  Abort,    // the user leaves the field
  Select,   // the user submits
  Changed,  // text or cursor changed
  PassOn,   // a navigation the field does not use (up, down, a move that hit an end)
  None,     // nothing happened
};

struct TextInput : view_contract::widgets::TextField {
  std::string label;
  bool focused = false;

  // The explorer's fields hold any length.
  TextInput(std::string label = {}, std::string text = {}, std::size_t cursor = 0, bool focused = false,
                     bool masked = false)
      : view_contract::widgets::TextField{std::move(text), cursor,
                                          {.limit = view_contract::widgets::kNoLimit, .masked = masked}},
        label(std::move(label)),
        focused(focused) {}

  InputOutcome handle_event(std::span<const worker::bindings::ExplorerBinding> bindings,
                            const platform::tui::Event& event);

  // Where the character before the cursor starts; none at 0.
  std::optional<std::size_t> prev_boundary() const;
  // Byte length of the character at the cursor; none at the end.
  std::optional<std::size_t> next_width() const;

  // A bordered box in the top three rows of `area`, titled with the label;
  // places the terminal cursor when focused.
  void render(platform::tui::Frame& frame, platform::tui::Rect area) const;
};

}  // namespace kavro::apps::explorer::ui::components::input
