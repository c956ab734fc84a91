#pragma once
// The frame, padding and spinner of the modal dialogs over views (the bulk dialog, the
// tag chooser, the batch dialog), so that they read as one family.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "platform/text.hpp"
#include "platform/tui/block.hpp"
#include "platform/tui/buffer.hpp"
#include "platform/tui/clear.hpp"
#include "platform/tui/style.hpp"
#include "view_contract/layout.hpp"
#include "view_contract/palette.hpp"

namespace kavro::view_contract::widgets {

// Padded with spaces to `columns` display columns; never cut.
inline std::string pad(std::string_view s, std::size_t columns) {
  std::string out(s);
  const std::size_t w = platform::text::cells(s);
  if (w < columns) out.append(columns - w, ' ');
  return out;
}

// The spinner frame for this moment, so every dialog's spinner turns in step.
inline std::string spinner() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  return std::string(spinner_frame(ms < 0 ? 0 : static_cast<std::uint64_t>(ms)));
}

// A w x h modal centred in `area`: cleared, framed in the accent on the panel colour,
// titled; answers the frame's inside.
inline platform::tui::Rect open_modal(platform::tui::Buffer& buf, platform::tui::Rect area, std::uint16_t w,
                                      std::uint16_t h, platform::tui::Line title) {
  namespace tui = platform::tui;
  const tui::Rect modal{static_cast<std::uint16_t>(area.x + (area.width - w) / 2),
                        static_cast<std::uint16_t>(area.y + (area.height - h) / 2), w, h};
  tui::render(tui::Clear{}, modal, buf);
  tui::Block block = tui::Block::bordered();
  block.border_style = tui::Style{}.with_fg(palette::kAccent).with_bg(palette::kPanel);
  block.style = tui::Style{}.with_bg(palette::kPanel);
  block.title(std::move(title));
  tui::render(block, modal, buf);
  return tui::inner(block, modal);
}

}  // namespace kavro::view_contract::widgets
