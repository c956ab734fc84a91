#include "platform/tui/vterm.hpp"

#include <algorithm>
#include <cstring>
#include <deque>
#include <vector>

extern "C" {
#include <vterm.h>
}

#include "platform/text/utf8.hpp"

namespace kavro::platform::tui {

struct Emulator::Impl {
  VTerm* vt = nullptr;
  VTermScreen* screen = nullptr;
  VTermState* state = nullptr;
  std::size_t limit = 0;
  std::deque<std::vector<VTermScreenCell>> lines;  // oldest first
  std::size_t offset = 0;
  bool cursor_visible = true;
  bool alternate = false;

  static int push_line(int cols, const VTermScreenCell* cells, void* user) {
    auto* self = static_cast<Impl*>(user);
    if (self->limit == 0) return 0;
    // Once the scroll-back is full the oldest line lends its storage to the newest, so
    // that a flood of output allocates nothing per line that scrolls off.
    std::vector<VTermScreenCell> line;
    if (self->lines.size() >= self->limit) {
      line = std::move(self->lines.front());
      self->lines.pop_front();
    }
    line.assign(cells, cells + cols);
    self->lines.push_back(std::move(line));
    return 1;
  }

  // A taller screen takes its top lines back from the scroll-back.
  static int pop_line(int cols, VTermScreenCell* cells, void* user) {
    auto* self = static_cast<Impl*>(user);
    if (self->lines.empty()) return 0;
    const auto& line = self->lines.back();
    const int n = std::min<int>(cols, static_cast<int>(line.size()));
    std::copy_n(line.begin(), n, cells);
    for (int i = n; i < cols; ++i) {
      std::memset(&cells[i], 0, sizeof(VTermScreenCell));
      cells[i].width = 1;
      cells[i].fg = line.empty() ? cells[i].fg : line.back().fg;
      cells[i].bg = line.empty() ? cells[i].bg : line.back().bg;
    }
    self->lines.pop_back();
    self->offset = std::min(self->offset, self->lines.size());
    return 1;
  }

  static int set_prop(VTermProp prop, VTermValue* value, void* user) {
    auto* self = static_cast<Impl*>(user);
    if (prop == VTERM_PROP_CURSORVISIBLE) self->cursor_visible = value->boolean != 0;
    if (prop == VTERM_PROP_ALTSCREEN) self->alternate = value->boolean != 0;
    return 1;
  }

  // Replies the emulator would send to the program (device attributes and the like) are
  // not forwarded; they are dropped so that the mode probes read only their own bytes.
  void discard_output() {
    char sink[256];
    while (vterm_output_read(vt, sink, sizeof sink) > 0) {
    }
  }

  std::string probe(void (*press)(VTerm*)) {
    discard_output();
    press(vt);
    std::string out(64, '\0');
    const std::size_t n = vterm_output_read(vt, out.data(), out.size());
    out.resize(n);
    return out;
  }
};

namespace {

const VTermScreenCallbacks kCallbacks = {
    nullptr, nullptr, nullptr, &Emulator::Impl::set_prop, nullptr, nullptr, &Emulator::Impl::push_line,
    &Emulator::Impl::pop_line,
};

TermColor color_of(const VTermColor& color, bool foreground) {
  if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&color) : VTERM_COLOR_IS_DEFAULT_BG(&color)) return {};
  if (VTERM_COLOR_IS_INDEXED(&color)) return TermColor{TermColor::Kind::Indexed, color.indexed.idx};
  return TermColor{TermColor::Kind::Rgb, 0, color.rgb.red, color.rgb.green, color.rgb.blue};
}

TermCell convert(const VTermScreenCell& cell) {
  TermCell out;
  if (cell.chars[0] == static_cast<std::uint32_t>(-1)) {
    out.wide_right = true;
    return out;
  }
  for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; ++i) {
    // Control characters never reach the cell text: the pane's own terminal would act on them.
    if (cell.chars[i] < 0x20 || (cell.chars[i] >= 0x7F && cell.chars[i] < 0xA0)) continue;
    text::append_utf8(out.text, static_cast<char32_t>(cell.chars[i]));
  }
  out.wide = cell.width == 2;
  out.fg = color_of(cell.fg, true);
  out.bg = color_of(cell.bg, false);
  out.bold = cell.attrs.bold != 0;
  out.italic = cell.attrs.italic != 0;
  out.underline = cell.attrs.underline != 0;
  out.inverse = cell.attrs.reverse != 0;
  return out;
}

}  // namespace

Emulator::Emulator(std::uint16_t rows, std::uint16_t cols, std::size_t scrollback_lines)
    : impl_(std::make_unique<Impl>()) {
  impl_->limit = scrollback_lines;
  impl_->vt = vterm_new(std::max<int>(rows, 1), std::max<int>(cols, 1));
  vterm_set_utf8(impl_->vt, 1);
  impl_->screen = vterm_obtain_screen(impl_->vt);
  impl_->state = vterm_obtain_state(impl_->vt);
  vterm_screen_set_callbacks(impl_->screen, &kCallbacks, impl_.get());
  vterm_screen_enable_altscreen(impl_->screen, 1);
  vterm_screen_reset(impl_->screen, 1);
}

Emulator::~Emulator() {
  if (impl_ && impl_->vt) vterm_free(impl_->vt);
}
Emulator::Emulator(Emulator&&) noexcept = default;
Emulator& Emulator::operator=(Emulator&& other) noexcept {
  if (this != &other) {
    if (impl_ && impl_->vt) vterm_free(impl_->vt);
    impl_ = std::move(other.impl_);
  }
  return *this;
}

void Emulator::feed(std::string_view bytes) {
  if (bytes.empty()) return;
  vterm_input_write(impl_->vt, bytes.data(), bytes.size());
  vterm_screen_flush_damage(impl_->screen);
  impl_->discard_output();
}

void Emulator::resize(std::uint16_t rows, std::uint16_t cols) {
  vterm_set_size(impl_->vt, std::max<int>(rows, 1), std::max<int>(cols, 1));
  vterm_screen_flush_damage(impl_->screen);
}

std::uint16_t Emulator::rows() const {
  int rows = 0, cols = 0;
  vterm_get_size(impl_->vt, &rows, &cols);
  return static_cast<std::uint16_t>(rows);
}

std::uint16_t Emulator::cols() const {
  int rows = 0, cols = 0;
  vterm_get_size(impl_->vt, &rows, &cols);
  return static_cast<std::uint16_t>(cols);
}

bool Emulator::application_cursor() {
  return impl_->probe([](VTerm* vt) { vterm_keyboard_key(vt, VTERM_KEY_UP, VTERM_MOD_NONE); }) == "\x1bOA";
}

bool Emulator::bracketed_paste() {
  const bool on = !impl_->probe([](VTerm* vt) { vterm_keyboard_start_paste(vt); }).empty();
  impl_->probe([](VTerm* vt) { vterm_keyboard_end_paste(vt); });
  return on;
}

bool Emulator::cursor_hidden() const { return !impl_->cursor_visible; }
bool Emulator::alternate_screen() const { return impl_->alternate; }

std::pair<std::uint16_t, std::uint16_t> Emulator::cursor() const {
  VTermPos pos{};
  vterm_state_get_cursorpos(impl_->state, &pos);
  return {static_cast<std::uint16_t>(std::max(pos.row, 0)), static_cast<std::uint16_t>(std::max(pos.col, 0))};
}

std::size_t Emulator::scrollback_len() const { return impl_->alternate ? 0 : impl_->lines.size(); }

void Emulator::set_scrollback(std::size_t offset) { impl_->offset = std::min(offset, scrollback_len()); }

std::size_t Emulator::scrollback() const { return std::min(impl_->offset, scrollback_len()); }

std::optional<TermCell> Emulator::cell(std::uint16_t row, std::uint16_t col) const {
  if (row >= rows() || col >= cols()) return std::nullopt;
  const std::size_t offset = scrollback();
  if (row < offset) {
    const auto& line = impl_->lines[impl_->lines.size() - offset + row];
    if (col >= line.size()) return TermCell{};
    return convert(line[col]);
  }
  VTermScreenCell cell{};
  VTermPos pos{static_cast<int>(row - offset), static_cast<int>(col)};
  if (!vterm_screen_get_cell(impl_->screen, pos, &cell)) return std::nullopt;
  return convert(cell);
}

}  // namespace kavro::platform::tui
