#include "common/ui/highlight.hpp"

#include "platform/highlight/highlighter.hpp"
#include "platform/text/utf8.hpp"

namespace kavro::common::ui {
namespace {

namespace hl = platform::highlight;
using platform::tui::Color;
using platform::tui::Line;
using platform::tui::Modifier;
using platform::tui::Span;
using platform::tui::Style;

const hl::Syntax& choose_syntax(const hl::SyntaxSet& set, std::string_view text, std::string_view path) {
  std::string_view file_name = path.substr(path.find_last_of('/') == std::string_view::npos ? 0 : path.find_last_of('/') + 1);
  auto dot = file_name.rfind('.');
  if (dot != std::string_view::npos && dot > 0) {
    std::string_view extension = file_name.substr(dot + 1);
    if (platform::text::is_valid_utf8(extension)) {
      if (const hl::Syntax* s = set.find_by_extension(extension)) return *s;
    }
  }
  if (!file_name.empty() && platform::text::is_valid_utf8(file_name)) {
    if (const hl::Syntax* s = set.find_by_token(file_name)) return *s;
  }
  if (!text.empty()) {
    std::string_view first = text.substr(0, text.find('\n'));
    if (text.find('\n') != std::string_view::npos && !first.empty() && first.back() == '\r') first.remove_suffix(1);
    if (const hl::Syntax* s = set.find_by_first_line(first)) return *s;
  }
  return set.plain_text();
}

std::string_view without_line_end(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

// A line as the grammar styles it; one that is not UTF-8 gets no pieces and shows blank.
Line styled_line(hl::HighlightState& state, std::string_view line) {
  Line styled;
  styled.style = Style{}.with_bg(kCodeBackground);
  if (auto pieces = state.highlight_line(line)) {
    for (const hl::Piece& piece : *pieces) {
      std::string_view part = without_line_end(line.substr(piece.begin, piece.end - piece.begin));
      if (part.empty()) continue;
      styled.spans.emplace_back(std::string(part), code_piece_style(piece));
    }
  }
  return styled;
}

}  // namespace

Style code_piece_style(const hl::Piece& piece) {
  Style style;
  style.fg = Color::rgb(piece.foreground.r, piece.foreground.g, piece.foreground.b);
  style.bg = kCodeBackground;
  if (piece.font_style & hl::kBold) style.add_modifier |= Modifier::BOLD;
  if (piece.font_style & hl::kItalic) style.add_modifier |= Modifier::ITALIC;
  if (piece.font_style & hl::kUnderline) style.add_modifier |= Modifier::UNDERLINED;
  return style;
}

// What the owner and the worker share. The worker writes `lines[i]` and then publishes
// `done` past it; a reader reads `lines[i]` only below `done`, so no line is read while
// it is written, and none is written again.
struct CodeLines::Shared {
  std::string text;
  std::vector<std::pair<std::size_t, std::size_t>> bounds;  // each line with its ending
  std::optional<std::string> syntax;
  Style plain;
  std::vector<Line> lines;
  std::atomic<std::size_t> done{0};
  std::unique_ptr<hl::HighlightState> state;

  std::string_view raw(std::size_t i) const {
    return std::string_view(text).substr(bounds[i].first, bounds[i].second - bounds[i].first);
  }
  // Highlights lines [done, end) in order; stops early when asked to.
  void colour(std::size_t end, const std::stop_token& stop = {}) {
    for (std::size_t i = done.load(std::memory_order_relaxed); i < end; ++i) {
      if (stop.stop_requested()) return;
      lines[i] = styled_line(*state, raw(i));
      done.store(i + 1, std::memory_order_release);
    }
  }
};

CodeLines::CodeLines() : shared_(std::make_unique<Shared>()) {}

CodeLines::CodeLines(std::string text, std::string_view path, std::size_t at_once)
    : shared_(std::make_unique<Shared>()) {
  Shared& s = *shared_;
  s.text = std::move(text);
  const hl::SyntaxSet& set = hl::default_syntaxes();
  const hl::Syntax& syntax = choose_syntax(set, s.text, path);
  if (syntax.name != set.plain_text().name) s.syntax = std::string(syntax.name);
  const hl::Theme& theme = *hl::find_theme("base16-ocean.dark");
  s.plain = Style{}
                .with_fg(Color::rgb(theme.foreground.r, theme.foreground.g, theme.foreground.b))
                .with_bg(kCodeBackground);
  const std::string_view all = s.text;
  for (std::size_t start = 0; start < all.size();) {
    std::size_t end = all.find('\n', start);
    end = end == std::string_view::npos ? all.size() : end + 1;
    s.bounds.emplace_back(start, end);
    start = end;
  }
  // A last line holding nothing but its ending is not shown: the text ends with it.
  // (A line that is not UTF-8 gets no pieces, so it counts as holding nothing too.)
  if (!s.bounds.empty() && all.back() == '\n') {
    const std::string_view last = s.raw(s.bounds.size() - 1);
    if (without_line_end(last).empty() || !platform::text::is_valid_utf8(last)) s.bounds.pop_back();
  }
  s.lines.resize(s.bounds.size());
  s.state = std::make_unique<hl::HighlightState>(syntax, theme);
  s.colour(std::min(at_once, s.bounds.size()));
  if (s.done.load(std::memory_order_relaxed) < s.bounds.size()) {
    Shared* shared = shared_.get();
    worker_ = std::jthread([shared](std::stop_token stop) { shared->colour(shared->bounds.size(), stop); });
  }
}

CodeLines::~CodeLines() {
  if (worker_.joinable()) {
    worker_.request_stop();
    worker_.join();
  }
}

CodeLines::CodeLines(CodeLines&&) noexcept = default;
CodeLines& CodeLines::operator=(CodeLines&&) noexcept = default;

std::size_t CodeLines::size() const { return shared_->bounds.size(); }

const std::optional<std::string>& CodeLines::syntax() const { return shared_->syntax; }

std::string_view CodeLines::text(std::size_t index) const { return without_line_end(shared_->raw(index)); }

bool CodeLines::coloured(std::size_t index) const { return index < shared_->done.load(std::memory_order_acquire); }

Line CodeLines::line(std::size_t index) const {
  if (coloured(index)) return shared_->lines[index];
  Line plain;
  plain.style = Style{}.with_bg(kCodeBackground);
  const std::string_view raw = shared_->raw(index);
  // As the grammar would show it: nothing for a line that is not UTF-8.
  if (const std::string_view shown = without_line_end(raw); !shown.empty() && platform::text::is_valid_utf8(raw))
    plain.spans.emplace_back(std::string(shown), shared_->plain);
  return plain;
}

bool CodeLines::settled() const { return shared_->done.load(std::memory_order_acquire) == shared_->bounds.size(); }

void CodeLines::settle() {
  if (worker_.joinable()) worker_.join();
}

HighlightedText highlight_text(std::string_view text, std::string_view path) {
  CodeLines code(std::string(text), path, std::string_view::npos);
  HighlightedText out;
  out.syntax = code.syntax();
  out.lines = std::move(code.shared_->lines);
  return out;
}

}  // namespace kavro::common::ui
