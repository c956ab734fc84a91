#pragma once
// Syntax highlighting of file previews: the text cut into styled lines on the dark code
// background, with the syntax chosen by the file's extension, name or first line.
//
// A grammar's state runs forward from the first line, so the colours of a file's last
// page cost a scan of the whole file (1 MiB of C++: over a second). A preview must not
// wait for that: `CodeLines` colours a first screen's worth at once and the rest on a
// thread of its own, in one forward pass, and hands out each line as it stands, coloured
// once the pass has reached it and plain until then. Nothing is highlighted twice, so a
// jump or a page anywhere costs what drawing one page does.
#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/colours.hpp"
#include "platform/tui/style.hpp"
#include "platform/tui/text.hpp"

namespace kavro::platform::highlight {
struct Piece;
}

namespace kavro::common::ui {

struct HighlightedText {
  std::vector<platform::tui::Line> lines;  // one per line of the input
  std::optional<std::string> syntax;       // none when the text was shown as plain text
};

// The dark background every highlighted code line is drawn on.
inline constexpr platform::tui::Color kCodeBackground = common::colours::kCodeBlockBg;

// The whole text highlighted before it returns: for short texts (a tool's output, a
// message's file).
HighlightedText highlight_text(std::string_view text, std::string_view path);

// One highlighted piece's colour and font style, on the code background.
platform::tui::Style code_piece_style(const platform::highlight::Piece& piece);

// A preview's highlighted lines, cut as `highlight_text` cuts them and, once settled,
// styled exactly as it styles them.
class CodeLines {
 public:
  // Lines coloured before the constructor returns: more than any window shows, so a
  // short file is drawn coloured from its first frame, and a long one starts at once.
  static constexpr std::size_t kFirstLines = 256;

  CodeLines();
  // `at_once`: how many lines are coloured before returning; the rest follow on the
  // worker.
  CodeLines(std::string text, std::string_view path, std::size_t at_once = kFirstLines);
  ~CodeLines();
  CodeLines(CodeLines&&) noexcept;
  CodeLines& operator=(CodeLines&&) noexcept;

  std::size_t size() const;
  const std::optional<std::string>& syntax() const;
  // A line's text without its line ending.
  std::string_view text(std::size_t index) const;
  // Its colours when the pass has reached it, else its text in the theme's plain colour.
  platform::tui::Line line(std::size_t index) const;
  bool coloured(std::size_t index) const;
  // Every line coloured: the owner stops asking for frames.
  bool settled() const;
  // Waits for the pass to end (tests and benchmarks; a view never waits).
  void settle();

  struct Shared;

 private:
  friend HighlightedText highlight_text(std::string_view text, std::string_view path);

  // The worker first: moving another in stops and joins this one's before the lines it
  // writes to are replaced.
  std::jthread worker_;
  std::unique_ptr<Shared> shared_;
};

}  // namespace kavro::common::ui
