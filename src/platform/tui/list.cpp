/*
 * Draws a scrollable list whose items may differ in height. On each call render clamps the
 * selection, asks visible_range for the half-open range of items to show, stores its start in the
 * state as the next offset, and draws those items from top to bottom. The range is found by
 * filling the height forwards from the offset, or backwards from an item that must be visible. The
 * state therefore has to be kept between frames for the view to scroll steadily.
 */
#include "platform/tui/list.hpp"

namespace kavro::platform::tui {
namespace {

// Returns the end, exclusive, of the items that fit when starting at `first`.
std::size_t forward_fill(std::size_t first, std::size_t count, std::size_t height,
                         const std::function<std::size_t(std::size_t)>& item_height) {
  std::size_t last = first, used = 0;
  while (last < count) {
    std::size_t h = item_height(last);
    if (used + h > height) break;
    used += h;
    ++last;
  }
  // An item taller than the whole area is still shown (cut).
  if (last == first && first < count) last = first + 1;
  return last;
}

// The first item such that [first, last_inclusive] fits in `height`.
std::size_t backward_fill(std::size_t last_inclusive, std::size_t height,
                          const std::function<std::size_t(std::size_t)>& item_height) {
  // The last item counts even if it alone is taller than the height, so the result never lies
  // after it.
  std::size_t first = last_inclusive;
  std::size_t used = item_height(last_inclusive);
  while (first > 0) {
    std::size_t h = item_height(first - 1);
    if (used + h > height) break;
    used += h;
    --first;
  }
  return first;
}

}  // namespace

VisibleRange visible_range(std::size_t count, std::optional<std::size_t> selected, std::size_t offset,
                           std::size_t height, std::size_t padding,
                           const std::function<std::size_t(std::size_t)>& item_height) {
  if (count == 0 || height == 0) return {0, 0};
  // The offset comes from an earlier frame, and the list may have become shorter since.
  std::size_t first = std::min(offset, count - 1);
  std::size_t last = forward_fill(first, count, height, item_height);
  if (!selected) return {first, last};
  std::size_t sel = std::min(*selected, count - 1);
  // `lo` and `hi` are the outermost items the padding wants visible, cut at the ends of the list.
  // With 20 one-row items, height 5, offset 0, selection 6 and padding 1, `hi` is 7, so the range
  // moves from [0, 5) to [3, 8).
  std::size_t lo = sel - std::min(sel, padding);
  std::size_t hi = std::min(count - 1, sel + padding);
  if (hi >= last) {
    // Scroll down until `hi` is the last item shown, keeping `sel` in view
    // when the padding does not fit.
    first = backward_fill(hi, height, item_height);
    if (first > sel) first = sel;
    last = forward_fill(first, count, height, item_height);
  } else if (lo < first) {
    first = lo;
    last = forward_fill(first, count, height, item_height);
    // Padding larger than the view can push the selection off the bottom when scrolling up; the
    // selection then becomes the last item shown.
    if (sel >= last) {
      first = backward_fill(sel, height, item_height);
      last = forward_fill(first, count, height, item_height);
    }
  }
  return {first, last};
}

void render(const List& list, Rect area, Buffer& buf, ListState& state) {
  area = area.intersection(buf.area());
  if (area.is_empty()) return;
  buf.set_style(area, list.style);
  Rect list_area = area;
  if (list.block) {
    render(*list.block, area, buf);
    list_area = inner(*list.block, area);
  }
  if (list_area.is_empty()) return;
  std::size_t count = list.size();
  if (count == 0) {
    state.offset = 0;
    return;
  }
  // Written back to the caller's state, so a selection past the end moves to the last item for
  // good.
  if (state.selected && *state.selected >= count) state.selected = count - 1;

  auto item = [&](std::size_t i) -> ListItem { return list.item_at ? list.item_at(i) : list.items[i]; };
  // With `item_at`, each height query builds the item anew, and drawing builds it again. The
  // callback must return the same item for an index throughout one call.
  std::function<std::size_t(std::size_t)> item_height = [&](std::size_t i) -> std::size_t {
    return list.item_at ? list.item_at(i).height() : list.items[i].height();
  };
  VisibleRange range =
      visible_range(count, state.selected, state.offset, list_area.height, list.scroll_padding, item_height);
  state.offset = range.first;

  std::size_t symbol_width = width(Span(list.highlight_symbol));
  // The symbol column is reserved on every row or on none, so texts stay aligned. Without it the
  // symbol is not drawn, and only the highlight style marks the selection.
  bool spacing = list.highlight_spacing == HighlightSpacing::Always ||
                 (list.highlight_spacing == HighlightSpacing::WhenSelected && state.selected.has_value());
  std::string blank(symbol_width, ' ');
  std::uint32_t y = list_area.y;
  for (std::size_t i = range.first; i < range.last && y < list_area.bottom(); ++i) {
    // Holds a generated item for this pass of the loop so that `it` can point to it; stored items
    // are used in place, without a copy.
    ListItem owned;
    const ListItem* it;
    if (list.item_at) {
      owned = item(i);
      it = &owned;
    } else {
      it = &list.items[i];
    }
    // Cuts an item that reaches below the area to the rows that remain.
    std::size_t h = std::min<std::size_t>(it->height(), list_area.bottom() - y);
    Rect row_area{list_area.x, static_cast<std::uint16_t>(y), list_area.width, static_cast<std::uint16_t>(h)};
    Style item_style = list.style.patch(it->style);
    buf.set_style(row_area, item_style);
    bool is_selected = state.selected == i;
    Rect content_area = row_area;
    if (spacing) {
      // Capped at the row width so that the subtraction below cannot wrap in a very narrow area.
      std::uint16_t sw = static_cast<std::uint16_t>(std::min<std::size_t>(symbol_width, row_area.width));
      content_area.x = static_cast<std::uint16_t>(content_area.x + sw);
      content_area.width = static_cast<std::uint16_t>(content_area.width - sw);
      for (std::size_t j = 0; j < h; ++j) {
        const std::string& symbol =
            is_selected && (j == 0 || list.repeat_highlight_symbol) ? list.highlight_symbol : blank;
        buf.set_stringn(row_area.x, static_cast<std::uint16_t>(y + j), symbol, row_area.width, item_style);
      }
    }
    render_text(it->content, content_area, buf);
    // Applied after the symbol and the text, so that it covers the whole row, symbol column
    // included.
    if (is_selected) buf.set_style(row_area, list.highlight_style);
    y += h;
  }
}

void render(const List& list, Rect area, Buffer& buf) {
  // This state is dropped on return, so no scroll position carries over to the next call.
  ListState state;
  render(list, area, buf, state);
}

}  // namespace kavro::platform::tui
