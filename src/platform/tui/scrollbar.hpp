#pragma once
// A scrollbar along one edge of an area: track, thumb and optional arrows.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/tui/buffer.hpp"

namespace kavro::platform::tui {

enum class ScrollbarOrientation : std::uint8_t { VerticalRight, VerticalLeft, HorizontalBottom, HorizontalTop };

struct ScrollbarState {
  std::size_t content_length = 0;           // items or rows in all
  std::size_t position = 0;                 // the first one shown
  std::size_t viewport_content_length = 0;  // shown at once; 0: the track length
};

struct Scrollbar {
  ScrollbarOrientation orientation = ScrollbarOrientation::VerticalRight;
  std::string thumb_symbol = "█";
  std::optional<std::string> track_symbol;  // none: the track is left as it is
  std::optional<std::string> begin_symbol;  // arrow before the track
  std::optional<std::string> end_symbol;    // arrow after the track
  Style thumb_style;
  Style track_style;
  Style begin_style;
  Style end_style;

  static Scrollbar vertical() {
    Scrollbar s;
    s.track_symbol = "║";
    s.begin_symbol = "↑";
    s.end_symbol = "↓";
    return s;
  }
  static Scrollbar horizontal() {
    Scrollbar s;
    s.orientation = ScrollbarOrientation::HorizontalBottom;
    s.thumb_symbol = "■";
    s.track_symbol = "═";
    s.begin_symbol = "←";
    s.end_symbol = "→";
    return s;
  }
};

// Thumb start and length in track cells (arrows excluded); nothing to draw
// when the content is empty or the track has no room.
struct ThumbPlacement {
  std::size_t start = 0;
  std::size_t length = 0;
  std::size_t track_length = 0;
};
std::optional<ThumbPlacement> thumb_placement(const Scrollbar& bar, Rect area, const ScrollbarState& state);

// Draws on the area's right (left, bottom, top) edge.
void render(const Scrollbar& bar, Rect area, Buffer& buf, const ScrollbarState& state);

}  // namespace kavro::platform::tui
