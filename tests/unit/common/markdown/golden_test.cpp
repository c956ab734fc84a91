// A mixed document rendered at a few widths and compared span by span, styles included,
// with the stored renderings (KAVRO_UPDATE_GOLDEN=1 rewrites them). The document holds
// every kind of block and inline at once, so that a change meant to keep the output as it
// is (a faster renderer, say) shows any line it moves.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <fmt/format.h>

#include "common/markdown.hpp"
#include "support/source_dir.hpp"

namespace kavro::common::markdown {
namespace {

namespace fs = std::filesystem;
namespace tui = platform::tui;

fs::path golden_dir() {
  return kavro::test::source_dir() / "tests/unit/common/markdown/golden";
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Control characters are escaped so that a code line's "\n" shows where it stands.
std::string escaped(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\n') out += "\\n";
    else if (c == '\t') out += "\\t";
    else if (c == '\r') out += "\\r";
    else if (c == '"' || c == '\\') out += fmt::format("\\{}", c);
    else if (static_cast<unsigned char>(c) < 0x20) out += fmt::format("\\x{:02x}", static_cast<unsigned char>(c));
    else out += c;
  }
  return out + "\"";
}

std::string describe(const tui::Style& style) {
  std::string out;
  auto add = [&](std::string item) { out += out.empty() ? item : " " + item; };
  if (style.fg) add("fg=" + tui::to_string(*style.fg));
  if (style.bg) add("bg=" + tui::to_string(*style.bg));
  if (style.underline_color) add("ul=" + tui::to_string(*style.underline_color));
  if (!style.add_modifier.empty()) add("+" + tui::to_string(style.add_modifier));
  if (!style.sub_modifier.empty()) add("-" + tui::to_string(style.sub_modifier));
  return out;
}

// One text line per rendered line: each span's text, and its style in braces when it has one.
std::string dump(const std::vector<Line>& lines) {
  std::string out;
  for (const Line& line : lines) {
    std::string row;
    if (line.style != tui::Style{}) row += "line{" + describe(line.style) + "} ";
    if (line.alignment) row += fmt::format("align={} ", static_cast<int>(*line.alignment));
    for (std::size_t i = 0; i < line.spans.size(); ++i) {
      if (i > 0) row += ' ';
      row += escaped(line.spans[i].content);
      std::string style = describe(line.spans[i].style);
      if (!style.empty()) row += "{" + style + "}";
    }
    out += row + "\n";
  }
  return out;
}

TEST(MarkdownGolden, MixedDocumentAtSeveralWidths) {
  const std::string text = read_file(golden_dir() / "mixed.md");
  ASSERT_FALSE(text.empty()) << "missing " << (golden_dir() / "mixed.md");
  const bool update = [] {
    const char* v = std::getenv("KAVRO_UPDATE_GOLDEN");
    return v && std::string(v) == "1";
  }();
  // 4: a doubly quoted line has no room beside its gutter; 9: a three-column table keeps
  // its columns at their least; 37 and 100: ordinary narrowing and wrapping.
  for (std::size_t width : {4u, 9u, 37u, 100u}) {
    const std::string actual = dump(render(text, width));
    const fs::path path = golden_dir() / fmt::format("mixed-{}.txt", width);
    if (update) {
      std::ofstream(path, std::ios::binary) << actual;
      continue;
    }
    ASSERT_TRUE(fs::exists(path)) << path << " is missing; run with KAVRO_UPDATE_GOLDEN=1";
    EXPECT_EQ(actual, read_file(path)) << "width " << width;
  }
}

// Line ends written as CR LF read as plain LF.
TEST(MarkdownGolden, CarriageReturnsChangeNothing) {
  const std::string text = read_file(golden_dir() / "mixed.md");
  std::string crlf;
  for (char c : text) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  EXPECT_EQ(dump(render(crlf, 37)), dump(render(text, 37)));
}

}  // namespace
}  // namespace kavro::common::markdown
