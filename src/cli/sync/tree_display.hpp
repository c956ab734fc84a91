#pragma once
// `--tree [PATH]`: the folders and files below a resource's tree path, drawn as an
// indented tree with branch lines, a permission badge on every line and blue folder names.
// Coloured as the tables are: on a terminal, with --color, or with TERM=ANSI.
#include <expected>
#include <string>
#include <string_view>

#include "cli/execute/answer.hpp"
#include "cli/palette.hpp"
#include "platform/runtime/async.hpp"
#include "services/client/api_client.hpp"

namespace kavro::cli::sync {

// "[rwd]" with "-" for each of r, w, d the text lacks.
std::string permission_badge(std::string_view permissions);

// "" -> "/", "data" -> "/data", anything beginning with "/" unchanged.
std::string normalise_tree_path(std::string_view path);

// Whether a "/"-segment of the resource path is exactly "vis".
bool is_visual_path(std::string_view resource_path);

// Prints the tree (exit status 0); a missing or refused root, the resource or the folder in
// it that is not there, and a path that answers as a file are failures.
platform::runtime::Task<execute::Outcome> show_tree(const services::client::ApiClient& client, std::string resource_path,
                                                    std::string tree_path, output::Palette palette);

}  // namespace kavro::cli::sync
