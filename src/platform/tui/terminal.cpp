#include "platform/tui/terminal.hpp"

namespace kavro::platform::tui {

Terminal::Terminal(TerminalOutput output, Size size)
    : output_(std::move(output)),
      area_{0, 0, size.width, size.height},
      current_(area_),
      previous_(area_) {}

std::expected<Terminal, IoError> Terminal::create(TerminalOutput output) {
  auto size = output.size();
  if (!size) return std::unexpected(size.error());
  return Terminal(std::move(output), *size);
}

std::expected<void, IoError> Terminal::resize(Size size) {
  area_ = Rect{0, 0, size.width, size.height};
  current_.resize(area_);
  previous_.resize(area_);
  return clear();
}

std::expected<void, IoError> Terminal::autoresize() {
  auto size = output_.size();
  if (!size) return std::unexpected(size.error());
  if (*size == area_.size()) return {};
  return resize(*size);
}

std::expected<bool, IoError> Terminal::size_changed() const {
  auto size = output_.size();
  if (!size) return std::unexpected(size.error());
  return *size != area_.size();
}

std::expected<void, IoError> Terminal::clear() {
  ansi_ = AnsiState{};
  shown_cursor_.reset();
  auto r = output_.write("\x1b[0m\x1b[2J\x1b[H");
  if (!r) return r;
  ansi_.cursor = Position{0, 0};
  previous_.resize(area_);
  return {};
}

std::expected<void, IoError> Terminal::draw(const std::function<void(Frame&)>& draw_fn) {
  if (auto r = autoresize(); !r) return r;
  // A window of no cells (a terminal not sized yet) shows nothing until it
  // is resized.
  if (area_.area() == 0) return {};
  if (current_.area() != area_) current_.resize(area_);
  current_.reset();
  Frame frame(current_, area_);
  draw_fn(frame);

  const std::vector<CellUpdate> updates = current_.diff(previous_);
  std::optional<Position> cursor = frame.cursor_position();
  if (cursor && !area_.contains(*cursor)) cursor.reset();
  // A frame that changes no cell and leaves the cursor as the last one left it would
  // make the terminal parse and repaint for nothing: animations ask for frames at their
  // cadence whether or not their cells moved.
  if (updates.empty() && shown_cursor_ && *shown_cursor_ == cursor) {
    std::swap(current_, previous_);
    ++frame_count_;
    last_frame_bytes_ = 0;
    return {};
  }
  scratch_.clear();
  if (synchronized_) scratch_ += "\x1b[?2026h";
  append_updates(scratch_, updates, current_, ansi_);
  append_reset_style(scratch_, ansi_);
  if (cursor) {
    append_move_to(scratch_, *cursor, ansi_);
    scratch_ += "\x1b[?25h";
    cursor_hidden_ = false;
  } else {
    // Sent on every frame written: a program that borrowed the terminal may have shown it.
    scratch_ += "\x1b[?25l";
    cursor_hidden_ = true;
  }
  if (synchronized_) scratch_ += "\x1b[?2026l";
  last_frame_bytes_ = scratch_.size();
  auto r = output_.write(scratch_);
  std::swap(current_, previous_);
  ++frame_count_;
  shown_cursor_ = cursor;
  if (!r) {
    // What reached the screen is unknown: an empty previous buffer makes
    // the next frame write every cell.
    previous_ = Buffer{};
    ansi_ = AnsiState{};
    shown_cursor_.reset();
    return r;
  }
  return {};
}

std::expected<void, IoError> Terminal::hide_cursor() {
  shown_cursor_.reset();
  auto r = output_.write("\x1b[?25l");
  if (r) cursor_hidden_ = true;
  return r;
}

std::expected<void, IoError> Terminal::show_cursor() {
  shown_cursor_.reset();
  auto r = output_.write("\x1b[?25h");
  if (r) cursor_hidden_ = false;
  return r;
}

std::expected<void, IoError> Terminal::set_cursor_position(Position p) {
  shown_cursor_.reset();
  std::string out;
  ansi_.cursor.reset();
  append_move_to(out, p, ansi_);
  return output_.write(out);
}

}  // namespace kavro::platform::tui
