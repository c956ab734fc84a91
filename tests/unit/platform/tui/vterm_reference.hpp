/*
 * Bytes go into libvterm, which calls back during the write or a resize to report modes and to
 * hand lines to the scroll-back or take them back. Reads then combine the held lines with
 * libvterm's live screen, and both pass through one conversion to the pane's cell type. Modes
 * without a callback are found by pressing a key and reading what libvterm would send, so its
 * output buffer is emptied after each feed and before each such probe.
 */
#pragma once
// The terminal screen as libvterm's own screen layer keeps it, with the scroll-back kept
// the way the pane keeps it: the reference that the emulator's own cells are held to.
// Same reading interface as `Emulator`.
#include <algorithm>
#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <vector>

extern "C" {
#include <vterm.h>
}

#include "platform/text/utf8.hpp"
#include "platform/tui/vterm.hpp"

namespace kavro::platform::tui::reference {

// libvterm holds this object's address as callback data, so the object must stay where it was
// built; copying is deleted for that reason and because the destructor frees the terminal.
class ReferenceEmulator {
 public:
  ReferenceEmulator(std::uint16_t rows, std::uint16_t cols, std::size_t limit) : limit_(limit) {
    vt_ = vterm_new(std::max<int>(rows, 1), std::max<int>(cols, 1));
    vterm_set_utf8(vt_, 1);
    screen_ = vterm_obtain_screen(vt_);
    state_ = vterm_obtain_state(vt_);
    // The callbacks are set before the reset so that the modes it reports reach the fields.
    vterm_screen_set_callbacks(screen_, &callbacks(), this);
    vterm_screen_enable_altscreen(screen_, 1);
    vterm_screen_reset(screen_, 1);
  }
  ~ReferenceEmulator() { vterm_free(vt_); }
  ReferenceEmulator(const ReferenceEmulator&) = delete;
  ReferenceEmulator& operator=(const ReferenceEmulator&) = delete;

  void feed(std::string_view bytes) {
    if (bytes.empty()) return;
    vterm_input_write(vt_, bytes.data(), bytes.size());
    vterm_screen_flush_damage(screen_);
    // Answers to queries in the stream are dropped here.
    discard_output();
  }
  void resize(std::uint16_t rows, std::uint16_t cols) {
    const int before = this->rows();
    vterm_set_size(vt_, std::max<int>(rows, 1), std::max<int>(cols, 1));
    vterm_screen_flush_damage(screen_);
    // The margins are dropped as the emulator drops them (libvterm's state would scroll a
    // region of negative height otherwise).
    if (std::max<int>(rows, 1) < before) {
      const auto [row, col] = cursor();
      // Resetting the margins also homes the cursor, so its position is read first and then
      // restored. The sequence counts from one: row 2, column 0 is sent as 3;1.
      feed("\x1b[r\x1b[" + std::to_string(row + 1) + ";" + std::to_string(col + 1) + "H");
    }
  }
  std::uint16_t rows() const {
    int rows = 0, cols = 0;
    vterm_get_size(vt_, &rows, &cols);
    return static_cast<std::uint16_t>(rows);
  }
  std::uint16_t cols() const {
    int rows = 0, cols = 0;
    vterm_get_size(vt_, &rows, &cols);
    return static_cast<std::uint16_t>(cols);
  }
  bool application_cursor() {
    // The Up key gives ESC O A in application mode and ESC [ A otherwise.
    return probe([](VTerm* vt) { vterm_keyboard_key(vt, VTERM_KEY_UP, VTERM_MOD_NONE); }) == "\x1bOA";
  }
  bool bracketed_paste() {
    // Starting a paste writes its marker only while the mode is on, so any output means on.
    const bool on = !probe([](VTerm* vt) { vterm_keyboard_start_paste(vt); }).empty();
    probe([](VTerm* vt) { vterm_keyboard_end_paste(vt); });
    return on;
  }
  bool cursor_hidden() const { return !cursor_visible_; }
  bool alternate_screen() const { return alternate_; }
  std::pair<std::uint16_t, std::uint16_t> cursor() const {
    VTermPos pos{};
    vterm_state_get_cursorpos(state_, &pos);
    return {static_cast<std::uint16_t>(std::max(pos.row, 0)), static_cast<std::uint16_t>(std::max(pos.col, 0))};
  }
  // libvterm restores a cursor saved before a resize without bringing it inside the
  // screen; its own screen then writes outside its rows.
  bool cursor_outside() const {
    VTermPos pos{};
    vterm_state_get_cursorpos(state_, &pos);
    return pos.row < 0 || pos.row >= rows() || pos.col < 0 || pos.col >= cols();
  }
  // The alternate screen shows no history, but the held lines stay for the return to the main
  // screen.
  std::size_t scrollback_len() const { return alternate_ ? 0 : lines_.size(); }
  void set_scrollback(std::size_t offset) { offset_ = std::min(offset, scrollback_len()); }
  std::size_t scrollback() const { return std::min(offset_, scrollback_len()); }

  std::optional<TermCell> cell(std::uint16_t row, std::uint16_t col) const {
    if (row >= rows() || col >= cols()) return std::nullopt;
    const std::size_t offset = scrollback();
    if (row < offset) {
      const auto& line = lines_[lines_.size() - offset + row];
      if (col >= line.size()) return TermCell{};
      return convert(line[col]);
    }
    VTermScreenCell cell{};
    VTermPos pos{static_cast<int>(row - offset), static_cast<int>(col)};
    if (!vterm_screen_get_cell(screen_, pos, &cell)) return std::nullopt;
    return convert(cell);
  }

 private:
  static const VTermScreenCallbacks& callbacks() {
    // The entries are matched by position to libvterm's struct. The table is static because
    // libvterm keeps a pointer to it.
    static const VTermScreenCallbacks table = {nullptr, nullptr, nullptr, &set_prop, nullptr, nullptr, &push_line,
                                               &pop_line};
    return table;
  }

  static int push_line(int cols, const VTermScreenCell* cells, void* user) {
    auto* self = static_cast<ReferenceEmulator*>(user);
    // Without this return, a limit of zero would pop from an empty deque.
    if (self->limit_ == 0) return 0;
    if (self->lines_.size() >= self->limit_) self->lines_.pop_front();
    self->lines_.emplace_back(cells, cells + cols);
    return 1;
  }

  // Gives the newest held line back to a screen growing taller. A line of 3 cells going into 5
  // columns gets two blanks in its last cell's colours; a longer one is cut. Returning 0 tells
  // libvterm there is nothing to take.
  static int pop_line(int cols, VTermScreenCell* cells, void* user) {
    auto* self = static_cast<ReferenceEmulator*>(user);
    if (self->lines_.empty()) return 0;
    const auto& line = self->lines_.back();
    const int n = std::min<int>(cols, static_cast<int>(line.size()));
    std::copy_n(line.begin(), n, cells);
    for (int i = n; i < cols; ++i) {
      std::memset(&cells[i], 0, sizeof(VTermScreenCell));
      cells[i].width = 1;
      cells[i].fg = line.back().fg;
      cells[i].bg = line.back().bg;
    }
    // libvterm would write a right half past the screen's edge here.
    if (cells[cols - 1].width == 2) cells[cols - 1].width = 1;
    self->lines_.pop_back();
    // One line fewer is held, so an offset that reached past it is pulled in.
    self->offset_ = std::min(self->offset_, self->lines_.size());
    return 1;
  }

  static int set_prop(VTermProp prop, VTermValue* value, void* user) {
    auto* self = static_cast<ReferenceEmulator*>(user);
    if (prop == VTERM_PROP_CURSORVISIBLE) self->cursor_visible_ = value->boolean != 0;
    if (prop == VTERM_PROP_ALTSCREEN) self->alternate_ = value->boolean != 0;
    // Returning 1 accepts the property; libvterm does not store one that its callback refuses.
    return 1;
  }

  static TermColor color_of(const VTermColor& color, bool foreground) {
    // The default flag is tested first because a default colour also carries an indexed or RGB
    // value, which would otherwise be reported as an explicit colour.
    if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&color) : VTERM_COLOR_IS_DEFAULT_BG(&color)) return {};
    if (VTERM_COLOR_IS_INDEXED(&color)) return TermColor{TermColor::Kind::Indexed, color.indexed.idx};
    return TermColor{TermColor::Kind::Rgb, 0, color.rgb.red, color.rgb.green, color.rgb.blue};
  }

  static TermCell convert(const VTermScreenCell& cell) {
    TermCell out;
    // libvterm marks the right half of a wide character with -1 in place of a character.
    if (cell.chars[0] == static_cast<std::uint32_t>(-1)) {
      out.wide_right = true;
      return out;
    }
    // The list ends at a zero or when the cell is full, so the bound is tested before the read.
    // Control characters are skipped: 0x9F is dropped, 0xA0 is kept.
    for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; ++i) {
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

  void discard_output() {
    char sink[256];
    while (vterm_output_read(vt_, sink, sizeof sink) > 0) {
    }
  }

  // Draining first leaves only what the key press wrote, and reading it also removes it. At most
  // 64 bytes are returned, and an empty string means nothing was sent.
  std::string probe(void (*press)(VTerm*)) {
    discard_output();
    press(vt_);
    std::string out(64, '\0');
    out.resize(vterm_output_read(vt_, out.data(), out.size()));
    return out;
  }

  VTerm* vt_ = nullptr;
  VTermScreen* screen_ = nullptr;
  VTermState* state_ = nullptr;
  std::size_t limit_ = 0;
  // Oldest line first: pushes go to the back, the limit trims the front.
  std::deque<std::vector<VTermScreenCell>> lines_;
  std::size_t offset_ = 0;
  bool cursor_visible_ = true;
  bool alternate_ = false;
};

}  // namespace kavro::platform::tui::reference
