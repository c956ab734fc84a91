#pragma once
// `--load DIR [--dry-run]`: the resource's API tree made to match a local folder in the
// dump layout. Remote files only the folder has are created, differing ones overwritten
// and those it lacks deleted (only files a complete dump of the same resource wrote there);
// every action and a summary are reported. A path the remote walk cannot read is named,
// nothing under it is written, and the load ends with status 1.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "cli/execute/answer.hpp"
#include "cli/sync/tree_model.hpp"
#include "platform/runtime/async.hpp"
#include "services/client/api_client.hpp"

namespace kavro::cli::sync {

// Entry path ("/a/b.json") -> the file's text.
using LocalTree = std::map<std::string, std::string>;

// A symbolic link below the folder that leads outside it, and where it leads.
struct OutsideLink {
  std::filesystem::path link;
  std::filesystem::path target;
  friend bool operator==(const OutsideLink&, const OutsideLink&) = default;
};

// The files below `dir` (a top-level "tags" folder left out), keyed by "/" and their
// relative path with "\\" turned into "/". A symbolic link is read as the file or folder
// it leads to when that lies inside `dir`; one that leads outside is not read, and is
// added to `outside` when given. Unreadable or non-UTF-8 files fail with
// "Could not read {}: {}". Names a killed dump or job run leaves behind are skipped at
// any depth, except at the paths a dump recorded in `written`.
std::expected<LocalTree, std::string> read_local_tree(const std::filesystem::path& dir,
                                                      const std::set<std::string>& written = {},
                                                      std::vector<OutsideLink>* outside = nullptr);

// The line that names a link the load did not follow.
std::string outside_link_line(const std::filesystem::path& dir, const OutsideLink& link);

// Why `dir` cannot be loaded, before anything is read or sent: a folder that is missing,
// not a folder, or that holds no file would plan the deletion of every remote file.
std::optional<std::string> unusable_load_dir(const std::filesystem::path& dir);
std::string empty_load_dir_text(const std::filesystem::path& dir);

struct LoadPlan {
  std::vector<std::string> create;     // ascending
  std::vector<std::string> overwrite;  // ascending
  std::vector<std::string> remove;     // descending: deeper paths before their folders
  std::size_t unchanged = 0;
};

LoadPlan plan_load(const LocalTree& local, const TreeSnapshot& remote);

// Whether `dir` carries the mark of a dump that did not read the whole tree.
bool holds_incomplete_dump(const std::filesystem::path& dir);
// The line that says why remote files were kept.
std::string withheld_deletes_text(const std::filesystem::path& dir, std::size_t count);

// The detail of an overwrite: both texts quoted with " -> " when each, trimmed, is one
// line; else "{size} bytes" of the local text.
std::string overwrite_detail(std::string_view remote, std::string_view local);

// Reports and sends the plan. `excludes` (normalised) are left out on both sides.
platform::runtime::Task<execute::Outcome> load_tree(const services::client::ApiClient& client, std::string resource_path,
                                                    std::filesystem::path dir, bool dry_run,
                                                    std::vector<std::string> excludes);

}  // namespace kavro::cli::sync
