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
#include <optional>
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

// A symbolic link below the folder that the load does not follow: one that leads outside
// the folder (`target`), or one that loops (to a folder that holds it, `target`; to itself
// through a chain of links, no target).
struct SkippedLink {
  std::filesystem::path link;
  std::filesystem::path target;
  bool loops = false;
  friend bool operator==(const SkippedLink&, const SkippedLink&) = default;
};

// A folder below the load's folder that holds a dump record: another dump, perhaps of
// another resource, whose files are not this folder's.
struct NestedDump {
  std::string key;  // its entry path
  std::filesystem::path folder;
  std::optional<std::string> source;  // the resource its record names, when readable
  friend bool operator==(const NestedDump&, const NestedDump&) = default;
};

// What the local walk passed over, each named on the load's output.
struct LocalSkips {
  std::vector<SkippedLink> links;
  std::vector<NestedDump> dumps;
};

// The files below `dir` (a top-level "tags" folder left out), keyed by "/" and their
// relative path with "\\" turned into "/". A symbolic link is read as the file or folder
// it leads to when that lies inside `dir` and does not loop; one that leads outside or
// loops is not read, nor is a folder below `dir` that holds a dump record; each is added
// to `skips` when given. Unreadable or non-UTF-8 files fail with "Could not read {}: {}",
// as does any other error of the walk. Names a killed dump or job run leaves behind are
// skipped at any depth, except at the paths a dump recorded in `written`, and the dump's
// records at any depth.
std::expected<LocalTree, std::string> read_local_tree(const std::filesystem::path& dir,
                                                      const std::set<std::string>& written = {},
                                                      LocalSkips* skips = nullptr);

// The line that names a link the load did not follow.
std::string skipped_link_line(const std::filesystem::path& dir, const SkippedLink& link);
// The line that names a folder holding a dump of its own.
std::string nested_dump_line(const NestedDump& dump);

// Why `dir` cannot be loaded, before anything is read or sent: a folder that is missing,
// not a folder, or that holds no file would plan the deletion of every remote file.
std::optional<std::string> unusable_load_dir(const std::filesystem::path& dir);
// Why a folder from which nothing is left to load is refused: what it holds, when its
// records say (an incomplete dump; a dump whose every path was excluded, `excluded`
// naming the excludes).
std::string empty_load_dir_text(const std::filesystem::path& dir, bool incomplete,
                                const std::vector<std::string>& excluded);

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
