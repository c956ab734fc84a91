#pragma once
// A scrollable list with one selected item.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/tui/block.hpp"
#include "platform/tui/buffer.hpp"
#include "platform/tui/text.hpp"

namespace kavro::platform::tui {

struct ListItem {
  Text content;
  Style style;

  ListItem() = default;
  ListItem(Text t) : content(std::move(t)) {}
  ListItem(const char* t) : content(t) {}
  ListItem(std::string t) : content(t) {}
  ListItem(Line l) : content(std::move(l)) {}
  ListItem(Text t, Style s) : content(std::move(t)), style(s) {}

  // Rows the item takes: one per line, at least one.
  std::size_t height() const { return content.lines.empty() ? 1 : content.lines.size(); }
};

// Whether the column of the highlight symbol is kept free.
enum class HighlightSpacing : std::uint8_t { Always, WhenSelected, Never };

// The view's scroll position and selection. Drawing keeps `offset` so that
// the selection stays visible and clamps a selection past the end.
struct ListState {
  std::size_t offset = 0;
  std::optional<std::size_t> selected;

  void select(std::optional<std::size_t> index) {
    selected = index;
    if (!index) offset = 0;
  }
  void select_next() { selected = selected ? (*selected == SIZE_MAX ? *selected : *selected + 1) : 0; }
  void select_previous() { selected = selected ? (*selected > 0 ? *selected - 1 : 0) : SIZE_MAX; }
  void select_first() { selected = 0; }
  void select_last() { selected = SIZE_MAX; }  // clamped when drawn
};

struct List {
  std::vector<ListItem> items;
  // Long lists can hand their items out one at a time instead: when
  // `item_at` is set, `item_count` items are asked for as they are drawn
  // (only those on screen and the ones the scroll steps over).
  std::size_t item_count = 0;
  std::function<ListItem(std::size_t)> item_at;

  std::optional<Block> block;
  Style style;
  Style highlight_style;
  std::string highlight_symbol;
  bool repeat_highlight_symbol = false;
  HighlightSpacing highlight_spacing = HighlightSpacing::WhenSelected;
  // Items kept visible above and below the selection when scrolling.
  std::size_t scroll_padding = 0;

  std::size_t size() const { return item_at ? item_count : items.size(); }

  // A list drawing items the caller keeps (they must outlive the drawing);
  // only the items on screen are copied.
  static List borrowing(const std::vector<ListItem>& kept) {
    List l;
    l.item_count = kept.size();
    l.item_at = [&kept](std::size_t i) { return kept[i]; };
    return l;
  }
};

void render(const List& list, Rect area, Buffer& buf, ListState& state);
void render(const List& list, Rect area, Buffer& buf);

// The range [first, last) of items that fit in `height` rows, starting at
// `offset` and moved as little as possible so that the selection (with the
// padding around it where there is room) is inside. `item_height` gives
// each item's rows.
struct VisibleRange {
  std::size_t first = 0;
  std::size_t last = 0;
};
VisibleRange visible_range(std::size_t count, std::optional<std::size_t> selected, std::size_t offset,
                           std::size_t height, std::size_t padding,
                           const std::function<std::size_t(std::size_t)>& item_height);

}  // namespace kavro::platform::tui
