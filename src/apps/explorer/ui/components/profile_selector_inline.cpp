// The inline run of the profile selector: drawn on the normal screen below
// the cursor, so the picker's lines vanish afterwards and the shell's
// scroll-back stays as it was.
#include <chrono>
#include <string>

#include <fmt/format.h>

#include "apps/explorer/ui/components/profile_selector.hpp"
#include "platform/tui/ansi.hpp"
#include "platform/tui/buffer.hpp"
#include "platform/tui/console.hpp"
#include "platform/tui/event_stream.hpp"

namespace kavro::apps::explorer::ui::components::profile_selector {

namespace {

namespace tui = platform::tui;

// The area is addressed relative to its top-left corner, kept with the
// terminal's own cursor save (ESC 7 / ESC 8): the row it sits on is unknown
// and moves when the screen scrolls to make room.
std::string reserve(std::uint16_t height) {
  std::string out = "\r";
  out.append(height > 0 ? height - 1u : 0u, '\n');
  if (height > 1) out += fmt::format("\x1b[{}A", height - 1);
  out += "\x1b" "7";
  return out;
}

constexpr std::string_view kClearArea = "\x1b" "8" "\x1b[J";

// The SGR sequence of one cell's attributes, from the default.
std::string sgr_of(const tui::Cell& cell) {
  std::string params = "0";
  if (cell.fg != tui::Color::Reset) params += ";" + tui::sgr_color(cell.fg, false);
  if (cell.bg != tui::Color::Reset) params += ";" + tui::sgr_color(cell.bg, true);
  static constexpr std::pair<tui::Modifier, std::string_view> kCodes[] = {
      {tui::Modifier::BOLD, "1"},       {tui::Modifier::DIM, "2"},        {tui::Modifier::ITALIC, "3"},
      {tui::Modifier::UNDERLINED, "4"}, {tui::Modifier::SLOW_BLINK, "5"}, {tui::Modifier::REVERSED, "7"},
      {tui::Modifier::HIDDEN, "8"},     {tui::Modifier::CROSSED_OUT, "9"},
  };
  for (const auto& [modifier, code] : kCodes) {
    if (cell.modifier.contains(modifier)) params += fmt::format(";{}", code);
  }
  return fmt::format("\x1b[{}m", params);
}

// Rows are written from the area's corner with relative moves only (the
// toolkit's writer places cells absolutely, which the inline area cannot
// use); after a symbol other than ASCII the column is set again from the
// row's start, since terminals may count its width otherwise.
std::string draw(const tui::Buffer& buf, const std::optional<tui::Position>& cursor) {
  std::string out = "\x1b[?25l\x1b" "8";
  std::uint16_t y = 0;
  std::optional<std::uint16_t> column = 0;
  std::string style;
  for (const tui::CellUpdate& update : buf.diff(tui::Buffer())) {
    while (update.y != y) {
      out += "\x1b[0m\r\n";
      style.clear();
      ++y;
      column = 0;
    }
    if (column != update.x) {
      out += '\r';
      if (update.x > 0) out += fmt::format("\x1b[{}C", update.x);
    }
    const std::string sgr = sgr_of(*update.cell);
    if (sgr != style) {
      out += sgr;
      style = sgr;
    }
    const std::string& symbol = update.cell->symbol;
    out += symbol.empty() ? std::string_view(" ") : std::string_view(symbol);
    const bool ascii = symbol.size() == 1 && static_cast<unsigned char>(symbol[0]) < 0x80;
    column = ascii ? std::optional<std::uint16_t>(update.x + 1) : std::nullopt;
  }
  out += "\x1b[0m";
  if (cursor) {
    out += "\x1b" "8";
    if (cursor->y > 0) out += fmt::format("\x1b[{}B", cursor->y);
    if (cursor->x > 0) out += fmt::format("\x1b[{}C", cursor->x);
    out += "\x1b[?25h";
  }
  return out;
}

bool is_interrupt(const tui::Event& event) {
  const auto* key = std::get_if<tui::KeyEvent>(&event);
  return key != nullptr && key->is_press() && key->modifiers == tui::key_mod::CONTROL &&
         (key->code.is_char(U'c') || key->code.is_char(U'g'));
}

TerminalError terminal_error(const tui::IoError& e) { return TerminalError{tui::to_string(e)}; }

}  // namespace

ProfilePickOutcome pick_inline(std::vector<ProfileEntry> profiles, std::string default_name,
                               std::span<const worker::bindings::ExplorerBinding> bindings) {
  ProfileSelector selector = create(std::move(profiles), std::move(default_name));
  tui::Console& console = tui::Console::process();

  auto size = console.size();
  if (!size) return terminal_error(size.error());
  if (auto raw = console.enable_raw_mode(); !raw) return terminal_error(raw.error());
  if (auto paste = console.enable_bracketed_paste(); !paste) {
    (void)console.disable_raw_mode();
    return terminal_error(paste.error());
  }

  ProfilePickOutcome outcome = Cancelled{};
  {
    auto stream = tui::EventStream::start(console, [] {});
    if (!stream) {
      outcome = terminal_error(stream.error());
    } else {
      tui::Size current = *size;
      std::uint16_t height = inline_height(selector.profiles.size(), current.height);
      auto written = console.write(reserve(height));
      while (written) {
        if (auto now = console.size(); !now) {
          outcome = terminal_error(now.error());
          break;
        } else if (*now != current) {
          current = *now;
          height = inline_height(selector.profiles.size(), current.height);
          written = console.write(std::string(kClearArea) + reserve(height));
          if (!written) break;
        }
        const tui::Rect area{0, 0, current.width, height};
        tui::Buffer buf(area);
        tui::Frame frame(buf, area);
        render(selector, frame, area);
        written = console.write(draw(buf, frame.cursor_position()));
        if (!written) break;

        std::optional<tui::Event> event;
        while (!event && !(*stream)->ended()) event = (*stream)->wait_next(std::chrono::hours(1));
        if (!event) event = (*stream)->try_next();
        if (!event) {
          const auto error = (*stream)->error();
          outcome = TerminalError{error ? tui::to_string(*error) : std::string("the terminal input ended")};
          break;
        }
        if (is_interrupt(*event)) {
          outcome = Cancelled{};
          break;
        }
        const SelectorOutcome answer = handle_event(selector, bindings, *event);
        if (const auto* chosen = std::get_if<Selected>(&answer)) {
          outcome = Chosen{chosen->name};
          break;
        }
        if (std::holds_alternative<Cancelled>(answer)) {
          outcome = Cancelled{};
          break;
        }
      }
      if (!written) outcome = terminal_error(written.error());
      (*stream)->stop();
    }
  }

  // Put back in every case; the first failure of the restore is reported
  // only when the run itself went well.
  auto cleared = console.write(std::string(kClearArea) + "\x1b[?25h");
  auto paste_off = console.disable_bracketed_paste();
  auto cooked = console.disable_raw_mode();
  if (!std::holds_alternative<TerminalError>(outcome)) {
    if (!cleared) return terminal_error(cleared.error());
    if (!paste_off) return terminal_error(paste_off.error());
    if (!cooked) return terminal_error(cooked.error());
  }
  return outcome;
}

}  // namespace kavro::apps::explorer::ui::components::profile_selector
