#pragma once
// The page of one visual resource in place of the list: its facts, its rendering, its
// conversations and its summary and description, in a scrollable framed box.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "domain/plots/visual_resource.hpp"
#include "view_contract/pager.hpp"
#include "platform/json.hpp"
#include "platform/tui/buffer.hpp"
#include "platform/tui/text.hpp"

namespace kavro::apps::plots {

using namespace domain::plots;

struct DetailPage : view_contract::Pager {
  VisualRow resource;
  platform::tui::Text content;
  std::optional<std::string> content_error;
  platform::json::Value topics = platform::json::Value::array();
  std::string topics_user;  // the reader, as the conversations answer names them
  std::optional<std::string> topics_error;
  // Building the lines is costly (escape sequences, Markdown): they are kept for a
  // minute per width, and dropped whenever what they show changes.
  std::optional<std::vector<platform::tui::Line>> cache_lines;
  std::chrono::steady_clock::time_point cache_time;
  std::uint64_t cache_width = 0;
  std::chrono::steady_clock::time_point opened_at;
  std::size_t total_lines = 0;
  bool content_loading = true;
  bool topics_loading = true;

  // A detail load's answer, one half at a time: what it loaded replaces what was shown.
  void set_content(std::string ansi);
  void set_topics(platform::json::Value loaded, std::string reader);
  void set_content_error(std::string error) {
    content_error = std::move(error);
    content_loading = false;
    cache_lines.reset();
  }
  void set_topics_error(std::string error) {
    topics_error = std::move(error);
    topics_loading = false;
    cache_lines.reset();
  }
};

}  // namespace kavro::apps::plots

namespace kavro::apps::plots::detail_page {

void draw(platform::tui::Buffer& buf, platform::tui::Rect area, DetailPage& page, bool nested);
std::string footer_hints(const DetailPage& page, std::size_t width);
void push_markdown_section(std::vector<platform::tui::Line>& lines, std::string_view label, std::string_view text,
                           std::size_t width);

}  // namespace kavro::apps::plots::detail_page
