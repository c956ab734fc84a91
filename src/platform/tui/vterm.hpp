#pragma once
// A VT100/xterm screen for a remote program, on libvterm: bytes in, cells out. It keeps
// a main and an alternate screen, and the lines that scroll off the top of the main
// screen (up to a fixed count) so that a pane can show them again.
//
// libvterm keeps the cursor-key and bracketed-paste modes to itself; they are read by
// asking it to encode a key (or a paste start) and looking at what it would send.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kavro::platform::tui {

struct TermColor {
  enum class Kind : std::uint8_t { Default, Indexed, Rgb };
  Kind kind = Kind::Default;
  std::uint8_t index = 0;
  std::uint8_t r = 0, g = 0, b = 0;
  friend bool operator==(const TermColor&, const TermColor&) = default;
};

struct TermCell {
  std::string text;  // UTF-8; empty for a blank cell
  TermColor fg;
  TermColor bg;
  bool bold = false;
  bool italic = false;
  bool underline = false;
  bool inverse = false;
  bool wide = false;        // a double-width character (its right half follows)
  bool wide_right = false;  // the right half of a double-width character
};

// Drops the SOS, PM and APC strings (ESC X, ESC ^, ESC _ up to ST; their C1 forms in
// UTF-8) from a stream of output, however it is cut into chunks. They carry data for a
// terminal's own use (images, multiplexer titles) that libvterm does not know and would
// print as text. CAN or SUB abandons a string, and any escape but ST ends it as a
// terminal's parser would.
class ControlStringFilter {
 public:
  // Appends to `out` what is left of `in`.
  void filter(std::string_view in, std::string& out);
  // True when `in` would pass whole: no string open or begun in it, nothing held back
  // from the last chunk and nothing to hold back for the next. The emulator then feeds
  // the chunk as it is, without a copy.
  bool passes_whole(std::string_view in) const;

 private:
  std::string held_;  // an ESC or a UTF-8 lead byte at the end of the last chunk
  bool in_string_ = false;
};

class Emulator {
 public:
  Emulator(std::uint16_t rows, std::uint16_t cols, std::size_t scrollback_lines);
  ~Emulator();
  Emulator(Emulator&&) noexcept;
  Emulator& operator=(Emulator&&) noexcept;

  void feed(std::string_view bytes);
  // What the terminal answered the program since the last call (cursor position, device
  // attributes, modes, colours), for the program's input.
  std::string take_replies();
  void resize(std::uint16_t rows, std::uint16_t cols);
  std::uint16_t rows() const;
  std::uint16_t cols() const;

  bool application_cursor();
  bool bracketed_paste();
  bool cursor_hidden() const;
  bool alternate_screen() const;
  // Row and column on the live screen.
  std::pair<std::uint16_t, std::uint16_t> cursor() const;

  // Lines held above the screen in use (none on the alternate screen).
  std::size_t scrollback_len() const;
  // How many of those lines the view shows above the screen (clamped to what is held).
  void set_scrollback(std::size_t offset);
  std::size_t scrollback() const;

  // A cell of what is shown at the current scroll-back position; none outside the screen.
  std::optional<TermCell> cell(std::uint16_t row, std::uint16_t col) const;

  // libvterm's callbacks reach the state through it.
  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace kavro::platform::tui
