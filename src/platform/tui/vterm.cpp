#include "platform/tui/vterm.hpp"

#include <algorithm>

#include <fmt/format.h>

extern "C" {
#include <vterm.h>
}

#include "platform/dynlib.hpp"
#include "platform/text/utf8.hpp"
#include "platform/tui/vterm_grid.hpp"

namespace kavro::platform::tui {
namespace {

// libvterm is opened when the first pane is made (platform/dynlib.hpp says why).
struct Vterm {
  decltype(&::vterm_new) new_vt;
  decltype(&::vterm_free) free;
  decltype(&::vterm_set_utf8) set_utf8;
  decltype(&::vterm_set_size) set_size;
  decltype(&::vterm_obtain_state) obtain_state;
  decltype(&::vterm_state_set_callbacks) state_set_callbacks;
  decltype(&::vterm_state_reset) state_reset;
  decltype(&::vterm_state_get_cursorpos) state_get_cursorpos;
  decltype(&::vterm_input_write) input_write;
  decltype(&::vterm_output_read) output_read;
  decltype(&::vterm_keyboard_key) keyboard_key;
  decltype(&::vterm_keyboard_start_paste) keyboard_start_paste;
  decltype(&::vterm_keyboard_end_paste) keyboard_end_paste;
};

std::expected<Vterm, std::string> load_vterm() {
  Vterm v{};
  dynlib::SymbolTable table(dynlib::Library::vterm);
  auto look = [&table](auto& slot, const char* name) { table.look(slot, name); };
  look(v.new_vt, "vterm_new");
  look(v.free, "vterm_free");
  look(v.set_utf8, "vterm_set_utf8");
  look(v.set_size, "vterm_set_size");
  look(v.obtain_state, "vterm_obtain_state");
  look(v.state_set_callbacks, "vterm_state_set_callbacks");
  look(v.state_reset, "vterm_state_reset");
  look(v.state_get_cursorpos, "vterm_state_get_cursorpos");
  look(v.input_write, "vterm_input_write");
  look(v.output_read, "vterm_output_read");
  look(v.keyboard_key, "vterm_keyboard_key");
  look(v.keyboard_start_paste, "vterm_keyboard_start_paste");
  look(v.keyboard_end_paste, "vterm_keyboard_end_paste");
  if (!table.missing().empty()) return std::unexpected(table.take_missing());
  return v;
}

const std::expected<Vterm, std::string>& loaded_vterm() {
  static const std::expected<Vterm, std::string> loaded = load_vterm();
  return loaded;
}

// Only an emulator whose library loaded reaches these calls.
const Vterm& vt_lib() { return *loaded_vterm(); }

}  // namespace

// libvterm's state layer parses and keeps the cursor and modes; the cells are ours (see
// vterm_grid.hpp for why).
struct Emulator::Impl {
  VTerm* vt = nullptr;
  VTermState* state = nullptr;
  ScreenGrid grid;
  std::size_t offset = 0;
  bool cursor_visible = true;
  bool alternate = false;

  Impl(int rows, int cols, std::size_t limit) : grid(rows, cols, limit) {}

  static Impl& of(void* user) { return *static_cast<Impl*>(user); }

  // Text written straight onto the screen, wrapped at its width (an emulator without
  // libvterm shows the reason there).
  void show_text(std::string_view text) {
    int row = 0, col = 0;
    for (unsigned char c : text) {
      if (col == grid.cols()) {
        col = 0;
        ++row;
      }
      const std::uint32_t chars[2] = {c < 0x80 ? c : 0xFFFDu, 0};
      grid.put_glyph(chars, 1, false, row, col++);
    }
  }

  static TermColor color_of(const VTermColor& color, bool foreground) {
    if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&color) : VTERM_COLOR_IS_DEFAULT_BG(&color)) return {};
    if (VTERM_COLOR_IS_INDEXED(&color)) return TermColor{TermColor::Kind::Indexed, color.indexed.idx};
    return TermColor{TermColor::Kind::Rgb, 0, color.rgb.red, color.rgb.green, color.rgb.blue};
  }

  static void set_attr(GridPen& pen, std::uint8_t bit, bool on) {
    pen.attrs = static_cast<std::uint8_t>(on ? (pen.attrs | bit) : (pen.attrs & ~bit));
  }

  static int put_glyph(VTermGlyphInfo* info, VTermPos pos, void* user) {
    of(user).grid.put_glyph(info->chars, info->width, info->protected_cell != 0, pos.row, pos.col);
    return 1;
  }

  static int move_cursor(VTermPos, VTermPos, int, void*) { return 1; }

  static int scroll_rect(VTermRect rect, int downward, int rightward, void* user) {
    of(user).grid.scroll_rect(GridRect{rect.start_row, rect.end_row, rect.start_col, rect.end_col}, downward, rightward);
    return 1;
  }

  static int erase(VTermRect rect, int selective, void* user) {
    of(user).grid.erase(GridRect{rect.start_row, rect.end_row, rect.start_col, rect.end_col}, selective != 0);
    return 1;
  }

  static int set_pen_attr(VTermAttr attr, VTermValue* value, void* user) {
    GridPen& pen = of(user).grid.pen();
    switch (attr) {
      case VTERM_ATTR_BOLD: set_attr(pen, grid_attr::kBold, value->boolean != 0); break;
      case VTERM_ATTR_UNDERLINE: set_attr(pen, grid_attr::kUnderline, value->number != 0); break;
      case VTERM_ATTR_ITALIC: set_attr(pen, grid_attr::kItalic, value->boolean != 0); break;
      case VTERM_ATTR_REVERSE: set_attr(pen, grid_attr::kInverse, value->boolean != 0); break;
      case VTERM_ATTR_FOREGROUND: pen.fg = color_of(value->color, true); break;
      case VTERM_ATTR_BACKGROUND: pen.bg = color_of(value->color, false); break;
      default: break;  // blink, strike and fonts are not shown
    }
    return 1;
  }

  static int set_prop(VTermProp prop, VTermValue* value, void* user) {
    Impl& self = of(user);
    if (prop == VTERM_PROP_CURSORVISIBLE) self.cursor_visible = value->boolean != 0;
    if (prop == VTERM_PROP_ALTSCREEN) {
      self.alternate = value->boolean != 0;
      self.grid.set_alternate(self.alternate);
    }
    if (prop == VTERM_PROP_REVERSE) self.grid.set_global_reverse(value->boolean != 0);
    return 1;
  }

  static int resize(int rows, int cols, VTermPos* delta, void* user) {
    Impl& self = of(user);
    VTermPos cursor{};
    vt_lib().state_get_cursorpos(self.state, &cursor);
    // Lines that leave through the top may take the cursor's own row with them; the
    // cursor then stays on the top row rather than above the screen, where libvterm would
    // leave it (and erase outside its rows).
    delta->row += std::max(self.grid.resize(rows, cols, cursor.row), -cursor.row);
    self.offset = std::min(self.offset, self.grid.scrollback().size());
    return 1;
  }

  static int set_line_info(int row, const VTermLineInfo* now, const VTermLineInfo* before, void* user) {
    // A cursor restored from before a resize can stand below a smaller screen; libvterm
    // would store this row's line info past its table unless told no.
    if (row < 0 || row >= of(user).grid.rows()) return 0;
    const bool changed = now->doublewidth != before->doublewidth || now->doubleheight != before->doubleheight;
    if (changed && now->doublewidth) of(user).grid.halve_row(row);
    return 1;
  }

  // Replies the emulator would send to the program (device attributes and the like) are
  // not forwarded; they are dropped so that the mode probes read only their own bytes.
  void discard_output() {
    char sink[256];
    while (vt_lib().output_read(vt, sink, sizeof sink) > 0) {
    }
  }

  std::string probe(void (*press)(VTerm*)) {
    discard_output();
    press(vt);
    std::string out(64, '\0');
    const std::size_t n = vt_lib().output_read(vt, out.data(), out.size());
    out.resize(n);
    return out;
  }

  static TermCell convert(const GridRow& row, std::size_t col, bool reverse) {
    const GridCell cell = row.at(col);
    TermCell out;
    if (cell.chars[0] == kGridWideRight) {
      out.wide_right = true;
      return out;
    }
    for (std::size_t i = 0; i < kGridCharsPerCell && cell.chars[i] != 0; ++i) {
      const std::uint32_t c = cell.chars[i];
      // Control characters never reach the cell text: the pane's own terminal would act on them.
      if (c < 0x20 || (c >= 0x7F && c < 0xA0)) continue;
      text::append_utf8(out.text, static_cast<char32_t>(c));
    }
    out.wide = grid_cell_width(row, col) == 2;
    out.fg = cell.pen.fg;
    out.bg = cell.pen.bg;
    out.bold = (cell.pen.attrs & grid_attr::kBold) != 0;
    out.italic = (cell.pen.attrs & grid_attr::kItalic) != 0;
    out.underline = (cell.pen.attrs & grid_attr::kUnderline) != 0;
    out.inverse = ((cell.pen.attrs & grid_attr::kInverse) != 0) != reverse;
    return out;
  }
};

namespace {

const VTermStateCallbacks kStateCallbacks = {
    &Emulator::Impl::put_glyph, &Emulator::Impl::move_cursor, &Emulator::Impl::scroll_rect,
    nullptr,  // moves come through scroll_rect
    &Emulator::Impl::erase,     nullptr, &Emulator::Impl::set_pen_attr, &Emulator::Impl::set_prop, nullptr,
    &Emulator::Impl::resize,    &Emulator::Impl::set_line_info,
};

}  // namespace

Emulator::Emulator(std::uint16_t rows, std::uint16_t cols, std::size_t scrollback_lines)
    : impl_(std::make_unique<Impl>(std::max<int>(rows, 1), std::max<int>(cols, 1), scrollback_lines)) {
  const auto& lib = loaded_vterm();
  if (!lib) {
    // Without libvterm the pane cannot follow its program; it says why instead.
    impl_->show_text(lib.error());
    return;
  }
  impl_->vt = lib->new_vt(std::max<int>(rows, 1), std::max<int>(cols, 1));
  lib->set_utf8(impl_->vt, 1);
  impl_->state = lib->obtain_state(impl_->vt);
  lib->state_set_callbacks(impl_->state, &kStateCallbacks, impl_.get());
  lib->state_reset(impl_->state, 1);
}

Emulator::~Emulator() {
  if (impl_ && impl_->vt) vt_lib().free(impl_->vt);
}
Emulator::Emulator(Emulator&&) noexcept = default;
Emulator& Emulator::operator=(Emulator&& other) noexcept {
  if (this != &other) {
    if (impl_ && impl_->vt) vt_lib().free(impl_->vt);
    impl_ = std::move(other.impl_);
  }
  return *this;
}

void Emulator::feed(std::string_view bytes) {
  if (bytes.empty() || !impl_->vt) return;
  vt_lib().input_write(impl_->vt, bytes.data(), bytes.size());
  impl_->discard_output();
}

void Emulator::resize(std::uint16_t rows, std::uint16_t cols) {
  const int before = impl_->grid.rows();
  if (!impl_->vt) {
    impl_->grid.resize(std::max<int>(rows, 1), std::max<int>(cols, 1), 0);
    return;
  }
  vt_lib().set_size(impl_->vt, std::max<int>(rows, 1), std::max<int>(cols, 1));
  if (std::max<int>(rows, 1) < before) {
    // libvterm cuts the bottom margin to a smaller screen but not the top one, and then
    // scrolls a region of negative height (a write out of bounds). Terminals drop the
    // margins on a resize anyway; the cursor stays where it was.
    const auto [row, col] = cursor();
    feed(fmt::format("\x1b[r\x1b[{};{}H", row + 1, col + 1));
  }
}

std::uint16_t Emulator::rows() const { return static_cast<std::uint16_t>(impl_->grid.rows()); }
std::uint16_t Emulator::cols() const { return static_cast<std::uint16_t>(impl_->grid.cols()); }

bool Emulator::application_cursor() {
  if (!impl_->vt) return false;
  return impl_->probe([](VTerm* vt) { vt_lib().keyboard_key(vt, VTERM_KEY_UP, VTERM_MOD_NONE); }) == "\x1bOA";
}

bool Emulator::bracketed_paste() {
  if (!impl_->vt) return false;
  const bool on = !impl_->probe([](VTerm* vt) { vt_lib().keyboard_start_paste(vt); }).empty();
  impl_->probe([](VTerm* vt) { vt_lib().keyboard_end_paste(vt); });
  return on;
}

bool Emulator::cursor_hidden() const { return !impl_->cursor_visible; }
bool Emulator::alternate_screen() const { return impl_->alternate; }

std::pair<std::uint16_t, std::uint16_t> Emulator::cursor() const {
  VTermPos pos{};
  if (impl_->vt) vt_lib().state_get_cursorpos(impl_->state, &pos);
  return {static_cast<std::uint16_t>(std::max(pos.row, 0)), static_cast<std::uint16_t>(std::max(pos.col, 0))};
}

std::size_t Emulator::scrollback_len() const { return impl_->alternate ? 0 : impl_->grid.scrollback().size(); }

void Emulator::set_scrollback(std::size_t offset) { impl_->offset = std::min(offset, scrollback_len()); }

std::size_t Emulator::scrollback() const { return std::min(impl_->offset, scrollback_len()); }

std::optional<TermCell> Emulator::cell(std::uint16_t row, std::uint16_t col) const {
  if (row >= rows() || col >= cols()) return std::nullopt;
  const std::size_t offset = scrollback();
  if (row < offset) {
    const auto& lines = impl_->grid.scrollback();
    const GridRow& line = lines[lines.size() - offset + row];
    if (col >= line.size()) return TermCell{};
    return Impl::convert(line, col, false);
  }
  return Impl::convert(impl_->grid.row(static_cast<int>(row - offset)), col, impl_->grid.global_reverse());
}

}  // namespace kavro::platform::tui
