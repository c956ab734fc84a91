#pragma once
// Drawing whole frames: widgets render into a back buffer, and only the
// cells that differ from what the screen shows are written.
#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/tui/ansi.hpp"
#include "platform/tui/buffer.hpp"
#include "platform/tui/geometry.hpp"
#include "platform/tui/io_error.hpp"

namespace kavro::platform::tui {

// Where frames go: the console (Console::output) or, in tests, a string.
struct TerminalOutput {
  std::function<std::expected<void, IoError>(std::string_view)> write;
  std::function<std::expected<Size, IoError>()> size;
};

class Frame {
 public:
  Frame(Buffer& buffer, Rect area) : buffer_(&buffer), area_(area) {}

  Rect area() const { return area_; }
  Buffer& buffer() { return *buffer_; }

  // Any type with a `render(const W&, Rect, Buffer&)` overload.
  template <class W>
  void render_widget(const W& widget, Rect area) {
    render(widget, area, *buffer_);
  }
  template <class W, class S>
  void render_stateful_widget(const W& widget, Rect area, S& state) {
    render(widget, area, *buffer_, state);
  }

  // Shows the terminal's cursor there after the frame (for text inputs);
  // without a call the cursor is hidden.
  void set_cursor_position(Position p) { cursor_ = p; }
  std::optional<Position> cursor_position() const { return cursor_; }

 private:
  Buffer* buffer_;
  Rect area_;
  std::optional<Position> cursor_;
};

class Terminal {
 public:
  // Reads the size once and sets up two buffers of it; nothing is written.
  static std::expected<Terminal, IoError> create(TerminalOutput output);

  // Adapts to a changed size (clearing the screen), lets `draw_fn` fill
  // the frame, writes the changed cells and places or hides the cursor,
  // all in one write, wrapped in a synchronized update. A frame that changes
  // no cell and the cursor as the last one left it writes nothing. A window
  // of no cells gets nothing, `draw_fn` is not called.
  std::expected<void, IoError> draw(const std::function<void(Frame&)>& draw_fn);

  // Clears the whole screen; the next frame is written in full.
  std::expected<void, IoError> clear();
  // Queries the size and, when it changed, resizes and clears.
  std::expected<void, IoError> autoresize();
  // Queries the size: whether it differs from the one the last frame was laid out for.
  std::expected<bool, IoError> size_changed() const;
  // Takes a new size without asking the output (and clears).
  std::expected<void, IoError> resize(Size size);

  std::expected<void, IoError> hide_cursor();
  std::expected<void, IoError> show_cursor();
  std::expected<void, IoError> set_cursor_position(Position p);
  bool is_cursor_hidden() const { return cursor_hidden_; }

  Rect area() const { return area_; }
  // What the screen shows after the last frame.
  const Buffer& screen() const { return previous_; }
  std::size_t frame_count() const { return frame_count_; }
  // Bytes written for the last frame.
  std::size_t last_frame_bytes() const { return last_frame_bytes_; }

  // "CSI ? 2026 h/l" around each frame so terminals show it at once.
  void set_synchronized_updates(bool on) { synchronized_ = on; }

 private:
  explicit Terminal(TerminalOutput output, Size size);

  TerminalOutput output_;
  Rect area_;
  Buffer current_;
  Buffer previous_;
  AnsiState ansi_;
  std::string scratch_;
  bool cursor_hidden_ = false;
  // Where the last frame written left the cursor (none inside: hidden); unknown after a
  // clear, a failed write or a cursor call of its own. A frame like it writes nothing.
  std::optional<std::optional<Position>> shown_cursor_;
  bool synchronized_ = true;
  std::size_t frame_count_ = 0;
  std::size_t last_frame_bytes_ = 0;
};

}  // namespace kavro::platform::tui
