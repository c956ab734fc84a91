#pragma once
// The state of one render call, shared by the renderer's parts. Internal to apps/markdown.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/tui/text.hpp"

namespace kavro::apps::markdown {

using platform::tui::Line;
using platform::tui::Span;
using platform::tui::Style;

struct ListLevel {
  bool ordered = false;
  std::size_t count = 0;
};

struct TableState {
  bool in_table = false;
  bool in_head = false;
  std::vector<std::string> header;
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> row;
  std::string cell;
};

struct CodeBlockState {
  bool in_code = false;
  std::optional<std::string> language;
  std::string code;
};

struct MarkdownState {
  std::size_t width = 1;
  std::vector<Line> lines;
  std::vector<Span> pending;
  Style style;
  bool emphasis = false;
  bool strong = false;
  unsigned heading_level = 1;
  std::size_t quote_depth = 0;
  std::vector<ListLevel> lists;
  bool first_paragraph = true;
  CodeBlockState code;
  TableState table;
  // Inline code arrives in pieces between its start and end.
  bool in_inline_code = false;
  std::string inline_code;

  void end_line() {
    if (pending.empty()) return;
    lines.emplace_back(std::move(pending));
    pending.clear();
  }
  void break_line() {
    lines.emplace_back(std::move(pending));
    pending.clear();
  }
  void blank_line() { lines.emplace_back(); }
};

// Tables and code blocks are collected while open and drawn whole when they end.
void draw_table(MarkdownState& state);
void draw_code_block(MarkdownState& state);

}  // namespace kavro::apps::markdown
