#pragma once
// The API tree below a resource path: the entries of a folder's listing, how one answer
// is told apart as a folder or a file by its headers, and the snapshot walk that fetches
// every file of a resource once, depth first, for dumps and loads.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/headers.hpp"
#include "platform/runtime/async.hpp"
#include "services/client/api_client.hpp"
#include "services/client/send.hpp"

namespace kavro::cli::sync {

// One entry of a folder listing.
struct Node {
  std::string name;
  std::string type;  // "file", "dir", "link", "system_dir", "system_file" or any other text
  std::string permissions;  // letters such as "rwd"; empty when absent or null
  std::vector<std::string> actions;

  friend bool operator==(const Node&, const Node&) = default;
};

// A listing body: a JSON array of entries in the service's order, or the reader's text.
std::expected<std::vector<Node>, std::string> read_listing(std::string_view body);
// The same through the strict JSON reader alone (read_listing takes a faster road for
// the plain form the service writes).
std::expected<std::vector<Node>, std::string> read_listing_strictly(std::string_view body);
// "API tree directory was invalid: {reader's text}".
std::string invalid_listing_text(std::string_view reader_text);

// The type of an answer: "x-kvr-type", else "x-kx-type"; "file" when neither is present
// or the chosen one holds a byte outside tab and 0x20..0x7E.
std::string answer_type(const platform::http::Headers& headers);
// "x-kvr-permissions", else "x-kx-permissions", under the same byte rule; none otherwise.
std::optional<std::string> answer_permissions(const platform::http::Headers& headers);
// "x-kvr-default" is "true" in any case.
bool answer_is_default(const platform::http::Headers& headers);

// Whether an entry path (such as "/data/x.json") is left out by an exclude, compared with
// the path without its leading "/" as a whole segment prefix.
bool is_excluded(std::string_view entry_path, const std::vector<std::string>& excludes);

// Whether a name from a listing can stand for one path segment: not empty, not "." or
// "..", no "/", "\\" or NUL. Other names would place files outside a dump folder.
bool is_safe_entry_name(std::string_view name);
// "API tree entry name is not safe: \"{name}\" in {folder}", control characters in both
// shown as escapes (\0, \x1b) so that the reason for the refusal stays visible.
std::string unsafe_name_text(std::string_view name, std::string_view folder);
// Control bytes as \0 or \xNN, a backslash doubled; everything else as it is.
std::string visible_controls(std::string_view text);

// Folders nested deeper than this end the walk: links may form a cycle.
inline constexpr std::size_t kMaxTreeDepth = 64;
std::string too_deep_text(std::string_view entry_path);

enum class EntryKind : std::uint8_t { File, SkippedDefault };

struct TreeEntry {
  EntryKind kind = EntryKind::File;
  std::string path;
  friend bool operator==(const TreeEntry&, const TreeEntry&) = default;
};

// A path below the root that answered with a status of 400 or above: what it holds is
// unknown, so a copy of the tree without it is incomplete.
struct FailedPath {
  std::string path;
  std::uint16_t status = 0;
  friend bool operator==(const FailedPath&, const FailedPath&) = default;
};

struct TreeSnapshot {
  std::vector<TreeEntry> entries;             // walk order
  std::map<std::string, std::string> contents;  // entry path -> text
  std::map<std::string, std::string> spooled;   // entry path -> temporary file (a spooling walk)
  std::set<std::string> protected_paths;      // listed files without "DELETE"
  std::set<std::string> defaults;
  std::vector<FailedPath> failed;             // walk order
};

// A root that answered with `status` (400 or above): "Plot 'x' not found" for 404,
// "Failed to fetch plot tree: 500" otherwise (the word from the resource path's plural).
std::string missing_root_text(std::string_view resource_path, std::uint16_t status);
// missing_root_text, and for a refusal other than 404 the service's message after ": "
// when its body holds one ("Failed to fetch plot tree: 500: busy"), cleaned for the terminal.
std::string refused_root_text(std::string_view resource_path, std::uint16_t status, std::string_view body);

// The GET requests of a walk: client.request("GET", resource_path + "/" + tail) for a
// tail of common::path_segments, the same request to the byte. The client parses and
// normalises each whole URL; such a tail (names encoded, no dot segments, nothing the
// URL parser would encode) comes out of that as it went in, behind a prefix that is the
// same for every tail. So the prefix's normal form is taken once, from a probe, and the
// tails are appended to it. A prefix holding "?" or "#" (a tail would land in a query
// or fragment), or one that does not parse, leaves every request to the client.
class WalkRequests {
 public:
  WalkRequests(const services::client::ApiClient& client, std::string resource_path);
  services::client::ApiRequest get(std::string_view tail) const;

 private:
  const services::client::ApiClient& client_;
  std::string resource_path_;
  std::optional<services::client::ApiRequest> prefix_;  // the probe's request, its URL cut to the prefix
};

// Where a dump's walk puts each file's text as it arrives: a temporary file in `dir`, which
// the snapshot's `spooled` names, in place of its `contents`; a tree of any size then
// costs the walk no more memory than one piece of an answer. `before_first` runs before
// the first temporary file is made (the folder's mark), and its failure text ends the
// walk. `made` lists every temporary file made, for whoever ends the dump to remove what
// did not take its name.
struct FileSpool {
  std::filesystem::path dir;
  std::function<std::optional<std::string>()> before_first;
  std::vector<std::string> made;
  bool started = false;
  long owner = 0;  // the process's id, which the temporary names carry; taken at the first
};

// Walks the whole tree of `resource_path`, taking answers in walk order (a few fetched
// ahead); the text of the first failure (transport, 401, invalid listing, unsafe name, depth,
// a root answered with 400 or above). Deeper paths answered with 400 or above are listed
// in `failed` and the walk goes on.
// With `spool`, files' texts go to temporary files as they arrive (see FileSpool).
platform::runtime::Task<std::expected<TreeSnapshot, std::string>> walk_remote_tree(
    const services::client::ApiClient& client, std::string resource_path, std::vector<std::string> excludes,
    FileSpool* spool = nullptr);

}  // namespace kavro::cli::sync
