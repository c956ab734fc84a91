#pragma once
// The repository catalogue on both sides of the repositories backend: the records read
// from the service (the two catalogue queries' answers, an owner's repository listing,
// the Git listings and blobs) and the records the view keeps (rows with their images,
// access letters, branches, commits, folder entries, the create and edit form).
//
// Reading is strict: a listed member given twice, a member of the wrong type or a
// required one missing makes the whole answer unreadable. Rows are keyed by
// "{owner}/{id}" everywhere.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "domain/records/directory_entry.hpp"
#include "domain/records/sharing.hpp"
#include "domain/records/topics.hpp"
#include "platform/json.hpp"

namespace kavro::domain::repos {

namespace json = platform::json;

// ---- What the service sends ------------------------------------------------------

using records::GqlAuthor;
using records::GqlShare;
using records::GqlTag;
struct GqlSocial {
  std::uint64_t views = 0, likes = 0, favs = 0;
};
using records::GqlTopic;

struct GqlRepo {
  std::string id;
  std::optional<std::string> shortname, name, description, summary, type, url;
  std::string created, updated;
  bool is_public = false;  // "public"
  GqlAuthor author;
  std::optional<std::vector<GqlShare>> shared;
  std::vector<GqlTag> tags;
  std::optional<GqlSocial> social;
  std::vector<GqlTopic> topics;
};

struct GqlImage {
  std::string id;
  std::optional<std::string> shortname, repo, status;
  std::optional<std::vector<std::string>> labels;
  std::string updated;
  GqlAuthor author;
};

struct GqlData {
  std::vector<GqlRepo> repos;
  std::vector<GqlImage> images;
};
struct GqlError {
  std::string message;
};
struct GqlEnvelope {
  std::optional<GqlData> data;
  std::vector<GqlError> errors;
};

using records::DirectoryEntry;

// One row of a Git listing (branches, commits, a folder); also accepted as an array of
// its fields in this order.
struct RawGitEntry {
  std::string name;
  std::string type;  // "tree" and "dir" are folders
  std::string target;  // a branch's reference, its last piece the commit
  std::uint64_t size = 0;
  json::Value mode;  // any JSON value
  std::string last_modified;
};

// The answer for one file at a commit.
struct RawBlob {
  std::string path;
  std::uint64_t size = 0;
  json::Value mode;
  bool binary = false;
  std::optional<std::string> content;  // null reads as absent
};

std::expected<GqlSocial, json::Error> read_json(const json::Value& value, json::Tag<GqlSocial>);
std::expected<GqlRepo, json::Error> read_json(const json::Value& value, json::Tag<GqlRepo>);
std::expected<GqlImage, json::Error> read_json(const json::Value& value, json::Tag<GqlImage>);
std::expected<GqlData, json::Error> read_json(const json::Value& value, json::Tag<GqlData>);
std::expected<GqlError, json::Error> read_json(const json::Value& value, json::Tag<GqlError>);
std::expected<GqlEnvelope, json::Error> read_json(const json::Value& value, json::Tag<GqlEnvelope>);
std::expected<RawGitEntry, json::Error> read_json(const json::Value& value, json::Tag<RawGitEntry>);

// Whole answers read from their text, the reader's text on failure (with its position
// where it has one). Nothing but white space may follow the value.
std::expected<GqlEnvelope, std::string> read_envelope(std::string_view text);
std::expected<std::vector<DirectoryEntry>, std::string> read_directory_entries(std::string_view text);
std::expected<std::vector<RawGitEntry>, std::string> read_git_entries(std::string_view text);
std::expected<RawBlob, std::string> read_blob(std::string_view text);

// ---- What the view keeps ----------------------------------------------------------

using records::ShareScope;

struct RepoImage {
  std::string id;
  std::string shortname;
  std::string status;
  std::vector<std::string> labels;
  std::string updated;
  bool operator==(const RepoImage&) const = default;
};

struct RepoRow {
  std::string id;
  std::string shortname;
  std::string owner;
  std::string name;
  std::string description;
  std::string summary;
  std::string type;
  std::string url;
  std::string created;
  std::string updated;
  std::vector<std::string> shared;  // sorted, unique
  std::vector<std::string> tags;    // sorted, unique
  std::string access;               // a subset of "rwdx", empty until the access pass lands
  std::vector<RepoImage> images;
  std::uint64_t comments = 0;
  std::uint64_t topic_likes = 0;
  std::uint64_t topic_dislikes = 0;
  std::uint64_t views = 0;
  std::uint64_t likes = 0;
  std::uint64_t favs = 0;
  ShareScope scope;
  bool is_public = false;
  bool mine = false;  // set by the view
};

struct RepoAccess {
  std::string key;
  std::string access;
  bool operator==(const RepoAccess&) const = default;
};

struct BranchItem {
  std::string name;
  std::string commit;
  std::string last_modified;
  bool operator==(const BranchItem&) const = default;
};
struct CommitItem {
  std::string id;
  std::string last_modified;
  bool operator==(const CommitItem&) const = default;
};
struct TreeEntry {
  std::string name;
  std::string mode;
  std::string last_modified;
  std::uint64_t size = 0;
  bool is_file = true;
  bool operator==(const TreeEntry&) const = default;
};

// The repository dialog's record: what create writes, and (twice) what an edit compares.
struct RepoForm {
  std::string owner;
  std::string id;
  std::string name;
  std::string summary;
  std::string description;
  std::string type;
  std::string build_disk;
  std::string default_branch;
  std::vector<std::string> tags;  // in the dialog's order
  bool is_public = false;
};

// One file at a commit, as the browser previews it.
struct FilePreview {
  std::string owner;
  std::string id;
  std::string commit;
  std::string path;
  std::string content;
  std::string mode;
  std::optional<std::string> error;
  std::uint64_t size = 0;
  bool binary = false;
  bool loading = false;
  bool truncated = false;
};

// ---- Mappings -----------------------------------------------------------------------

// "{owner}/{id}".
std::string repo_key(std::string_view owner, std::string_view id);

// The row of one catalogue record; none when its trimmed id or owner is blank.
std::optional<RepoRow> repo_row(const GqlRepo& repo);
// The row key an image belongs to and its record; none without a usable reference.
std::optional<std::pair<std::string, RepoImage>> repo_image(const GqlImage& image);
// The letters of "rwdx" found anywhere in the permission texts, in that order.
std::string access_letters(const std::vector<std::string>& permissions);
RepoAccess repo_access(std::string_view owner, const DirectoryEntry& entry);

// A JSON string as it is, a non-negative integer in decimal, anything else empty.
std::string json_value_text(const json::Value& value);
std::optional<BranchItem> branch_item(const RawGitEntry& row);
std::optional<CommitItem> commit_item(const RawGitEntry& row);
// A folder listing's row; none for a row without a name.
std::optional<TreeEntry> tree_entry(const RawGitEntry& row);

}  // namespace kavro::domain::repos
