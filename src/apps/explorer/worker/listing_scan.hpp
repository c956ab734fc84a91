#pragma once
// A folder listing read straight from its bytes into tree entries, for the plain form
// the service sends: an array of flat objects with unescaped strings. Anything else
// (escapes, floats, nested values in unknown members, repeated members, an entry the
// document reader would refuse, broken JSON) gives nothing, and the caller reads the
// listing through a JSON document instead, which also words every error.
//
// Measured with bench_explorer_tree (10,000 entries read and merged twice, load and
// patch), which prints both ways in one run: 174 ms against 520 ms through the document
// (median CPU time, sanitizer build on a loaded machine). The document held each entry
// as an ordered object looked up by linear search before the entry was built.
#include <optional>
#include <string_view>
#include <vector>

#include "apps/explorer/worker/tree.hpp"

namespace kavro::apps::explorer::worker::api {

std::optional<std::vector<tree::TreeEntry>> scan_listing(std::string_view body);

// What this reader and the header reader (inspect) share: a permission letter ("r", "w",
// "d") set on the permissions, an Allow item naming PATCH (any case, blanks around it),
// and the empty node of a kind.
void apply_letter(tree::NodePermissions& permissions, std::string_view item);
bool allows_patch(std::string_view item);
tree::TreeNode empty_node(tree::NodeKind kind);

}  // namespace kavro::apps::explorer::worker::api
