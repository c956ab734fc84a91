#pragma once
// What the spaces view's dialogs draw with: one frame (cleared, bordered, titled, with the
// inner padding every dialog keeps), the input text with its cursor cell, and wrapped
// message text; so that the dialogs keep one look and one set of size rules.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "view_contract/pager.hpp"
#include "view_contract/widgets/text_field.hpp"
#include "view_contract/palette.hpp"
#include "platform/tui/buffer.hpp"
#include "platform/tui/style.hpp"
#include "platform/tui/text.hpp"

namespace kavro::apps::spaces {

// Rows a text takes when each of its lines is wrapped at word boundaries to `width`
// (0 counts as 1): at least 1 row, at most 65535.
std::uint16_t wrapped_line_count(std::string_view text, std::size_t width);

}  // namespace kavro::apps::spaces

namespace kavro::apps::spaces::dialog_frame {

// What every spaces dialog's drawing names, so that each file says it once: `using
// namespace dialog_frame;`.
namespace palette = view_contract::palette;
namespace tui = platform::tui;
using platform::tui::Color;
using platform::tui::Line;
using platform::tui::Modifier;
using platform::tui::Rect;
using platform::tui::Span;
using platform::tui::Style;
using view_contract::widgets::cursor_spans;
using view_contract::widgets::TextField;

inline constexpr Color kWhite = Color::named(platform::tui::ColorKind::White);
inline constexpr Color kBlack = Color::named(platform::tui::ColorKind::Black);

inline Style fg(Color c) { return Style{}.with_fg(c); }
inline Style bold(Color c) { return fg(c).with(platform::tui::Modifier::BOLD); }
// a - b, never below 0.
inline std::size_t sub0(std::size_t a, std::size_t b) { return a > b ? a - b : 0; }

// A w x h rectangle centred in `area`.
Rect centred(Rect area, std::uint16_t w, std::uint16_t h);
// Clears `box`, borders it in `colour` on `bg` with `title` bold at the top left, and
// answers the inside of the border.
Rect open_frame(platform::tui::Buffer& buf, Rect box, Color colour, Color bg, std::string title);
// The inside less 2 columns on each side and a row above and below: where the forms write.
Rect padded(Rect inner);
inline Rect open_dialog(platform::tui::Buffer& buf, Rect box, Color colour, Color bg, std::string title) {
  return padded(open_frame(buf, box, colour, bg, std::move(title)));
}
// Spans word-wrapped into `area`; `trim` drops the blanks a wrapped row would start with.
void wrapped(platform::tui::Buffer& buf, Rect area, std::vector<platform::tui::Span> spans, bool trim);
using view_contract::line_width;
// `line` centred in the row's width (left-aligned when wider).
void centred_line(platform::tui::Buffer& buf, Rect row, const platform::tui::Line& line);

// The forms' button row: "[ {primary} ]", eight blanks, "[ CANCEL ]", bold; a focused
// button is black on its colour, the other its colour on `bg`. Cancel is muted.
platform::tui::Line form_buttons(std::string_view primary, bool primary_focused, Color primary_colour, bool cancel_focused,
                                 Color bg);

}  // namespace kavro::apps::spaces::dialog_frame
