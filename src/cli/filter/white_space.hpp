#pragma once
// Unicode White_Space handling for filter texts (trimming and word splitting), on UTF-8.
#include <string_view>
#include <vector>

namespace kavro::cli::filter {

bool is_white_space(char32_t code_point);
std::string_view trim_white_space(std::string_view text);
// Words between runs of white space; no empty words.
std::vector<std::string_view> split_white_space(std::string_view text);

}  // namespace kavro::cli::filter
