#include "platform/tui/vterm.hpp"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

extern "C" {
#include <vterm.h>
}

#include "platform/dynlib.hpp"
#include "platform/text/bidi.hpp"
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
  decltype(&::vterm_output_set_callback) output_set_callback;
  decltype(&::vterm_state_set_unrecognised_fallbacks) state_set_unrecognised_fallbacks;
  decltype(&::vterm_state_get_default_colors) state_get_default_colors;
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
  look(v.output_set_callback, "vterm_output_set_callback");
  look(v.state_set_unrecognised_fallbacks, "vterm_state_set_unrecognised_fallbacks");
  look(v.state_get_default_colors, "vterm_state_get_default_colors");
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

// Characters a cell never passes on to the real terminal: controls (the terminal would
// act on them), the bidirectional controls the rest of the program strips too (they
// would reorder the line around the pane), and the invisible zero-width formatting
// characters, on whose width terminals disagree (a column would shift).
bool kept_in_cell(std::uint32_t c) {
  if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return false;
  if (text::is_bidi_control(static_cast<char32_t>(c))) return false;
  return !(c == 0x061C || (c >= 0x200B && c <= 0x200F) || (c >= 0x2060 && c <= 0x2064) || c == 0xFEFF);
}

}  // namespace

bool ControlStringFilter::passes_whole(std::string_view in) const {
  if (in_string_ || !held_.empty() || in.empty()) return false;
  const char* p = in.data();
  const char* const end = p + in.size();
  // Only ESC and the lead byte of U+0080..U+00BF can begin a string; each is looked at
  // with the byte after it.
  for (;;) {
    const char* esc = static_cast<const char*>(std::memchr(p, '\x1b', static_cast<std::size_t>(end - p)));
    const char* c1 = static_cast<const char*>(std::memchr(p, '\xC2', static_cast<std::size_t>((esc ? esc : end) - p)));
    const char* at = c1 ? c1 : esc;
    if (at == nullptr) return true;
    if (at + 1 == end) return false;
    const char next = at[1];
    if (at == esc ? (next == 'X' || next == '^' || next == '_') : (next == '\x98' || next == '\x9E' || next == '\x9F')) {
      return false;
    }
    p = at + 1;
  }
}

void ControlStringFilter::filter(std::string_view in, std::string& out) {
  std::string joined;
  if (!held_.empty()) {
    joined = std::move(held_) + std::string(in);
    held_.clear();
    in = joined;
  }
  constexpr char kEsc = '\x1b';
  constexpr char kC1Lead = '\xC2';  // the first byte of U+0080..U+00BF in UTF-8
  std::size_t i = 0;
  while (i < in.size()) {
    const auto special = [this](char c) {
      return c == kEsc || c == kC1Lead || (in_string_ && (c == '\x18' || c == '\x1a'));
    };
    const std::size_t pos = static_cast<std::size_t>(std::find_if(in.begin() + static_cast<std::ptrdiff_t>(i), in.end(), special) - in.begin());
    if (!in_string_) out.append(in.substr(i, pos - i));
    if (pos == in.size()) return;
    const char c = in[pos];
    if (c == '\x18' || c == '\x1a') {  // CAN and SUB abandon the string
      in_string_ = false;
      i = pos + 1;
      continue;
    }
    if (pos + 1 == in.size()) {  // what it starts shows with the next chunk
      held_.assign(1, c);
      return;
    }
    const char next = in[pos + 1];
    if (!in_string_) {
      const bool starts = c == kEsc ? (next == 'X' || next == '^' || next == '_')
                                    : (next == '\x98' || next == '\x9E' || next == '\x9F');
      if (starts) {
        in_string_ = true;
        i = pos + 2;
      } else {
        out += c;
        i = pos + 1;
      }
      continue;
    }
    if (c == kEsc) {
      // ST ends the string; any other escape ends it too and is read as itself.
      in_string_ = false;
      i = next == '\\' ? pos + 2 : pos;
    } else {
      if (next == '\x9C') in_string_ = false;  // the 8-bit ST
      i = pos + (next == '\x9C' ? 2 : 1);
    }
  }
}

// libvterm's state layer parses and keeps the cursor and modes; the cells are ours (see
// vterm_grid.hpp for why).
struct Emulator::Impl {
  VTerm* vt = nullptr;
  VTermState* state = nullptr;
  ScreenGrid grid;
  std::size_t offset = 0;
  bool cursor_visible = true;
  bool alternate = false;
  ControlStringFilter strings;
  std::string replies;  // what the terminal answered the program, not yet taken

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

  // libvterm's answers to the program's queries (cursor position, device attributes,
  // modes) come out here; the pane sends them to the remote, as a terminal would.
  static void output(const char* bytes, std::size_t len, void* user) { of(user).replies.append(bytes, len); }

  // The colour queries (OSC 10 and 11, "?" for the foreground and background) that
  // libvterm leaves to its user, answered with the emulator's own default colours so
  // that a program waiting for them goes on. xterm answers one query per "?".
  static int osc(const char* command, std::size_t len, void* user) {
    Impl& self = of(user);
    const std::string_view text(command, len);
    int code = 0;
    std::size_t pos = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && code < 1000) code = code * 10 + (text[pos++] - '0');
    if ((code != 10 && code != 11) || pos >= text.size() || text[pos] != ';') return 0;
    VTermColor fg{}, bg{};
    vt_lib().state_get_default_colors(self.state, &fg, &bg);
    bool any = false;
    for (std::string_view rest = text.substr(pos + 1); code <= 11; ++code) {
      const std::size_t end = std::min(rest.find(';'), rest.size());
      if (rest.substr(0, end) != "?") break;
      const VTermColor& c = code == 10 ? fg : bg;
      const auto wide = [](std::uint8_t v) { return v * 257; };  // 8 bits to xterm's 16
      const bool rgb = VTERM_COLOR_IS_RGB(&c);
      self.replies += fmt::format("\x1b]{};rgb:{:04x}/{:04x}/{:04x}\x1b\\", code, wide(rgb ? c.rgb.red : 0),
                                  wide(rgb ? c.rgb.green : 0), wide(rgb ? c.rgb.blue : 0));
      any = true;
      if (end == rest.size()) break;
      rest.remove_prefix(end + 1);
    }
    return any ? 1 : 0;
  }

  // The bytes libvterm would send for a key press, without letting them join the replies.
  std::string probe(void (*press)(VTerm*)) {
    const std::size_t mark = replies.size();
    press(vt);
    std::string out = replies.substr(mark);
    replies.resize(mark);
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
      if (!kept_in_cell(c)) continue;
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

const VTermParserCallbacks kFallbacks = {
    nullptr, nullptr, nullptr, nullptr, &Emulator::Impl::osc, nullptr, nullptr,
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
  lib->state_set_unrecognised_fallbacks(impl_->state, &kFallbacks, impl_.get());
  lib->output_set_callback(impl_->vt, &Impl::output, impl_.get());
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
  // Most output begins no control string: it goes to the parser as it came.
  if (impl_->strings.passes_whole(bytes)) {
    vt_lib().input_write(impl_->vt, bytes.data(), bytes.size());
    return;
  }
  std::string kept;
  kept.reserve(bytes.size());
  impl_->strings.filter(bytes, kept);
  if (!kept.empty()) vt_lib().input_write(impl_->vt, kept.data(), kept.size());
}

std::string Emulator::take_replies() { return std::exchange(impl_->replies, {}); }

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
