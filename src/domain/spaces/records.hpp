#pragma once
// The records of the spaces view and its backend: the catalogue row of one space, and
// what a space folder, a local folder and the transfer batches are made of. Plain
// values: every message between the view and its backend owns its copies.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "services/live/status.hpp"
#include "domain/records/share_scope.hpp"

namespace kavro::domain::spaces {

using records::ShareScope;

// One space of the catalogue. `permissions` and `is_mine` are the view's to fill.
struct SpaceRow {
  std::string id;
  std::string shortname;
  std::string owner;
  std::string name;
  std::string description;
  std::string summary;
  std::string created;
  std::string updated;
  std::vector<std::string> shared_with;  // sorted, no repeats
  std::vector<std::string> tags;         // sorted, no repeats
  std::string permissions;
  std::uint64_t comments = 0;
  std::uint64_t likes = 0;
  std::uint64_t dislikes = 0;
  std::uint64_t views = 0;
  ShareScope share_scope;
  bool public_ = false;
  bool is_mine = false;

  bool operator==(const SpaceRow&) const = default;
};

// "{owner}/{id}": how a space is named everywhere (selection, marks, labels).
std::string space_key(const SpaceRow& row);
std::string space_key(std::string_view owner, std::string_view id);

// The space dialog's fields.
struct SpaceForm {
  std::string owner;
  std::string space;  // the space's id, its name in resource paths
  std::string name;
  std::string description;
  std::vector<std::string> tags;  // in the dialog's order

  bool operator==(const SpaceForm&) const = default;
};

// The signed-in user's permission letters ("r", "w", "d" in this order) on one space.
struct SpaceAccess {
  std::string key;  // "{owner}/{id}"
  std::string access;

  bool operator==(const SpaceAccess&) const = default;
};

// One entry of a space folder.
struct SpaceEntry {
  std::string name;
  std::string etag;
  std::string created_on;
  std::string last_modified;
  std::string permissions;  // letters
  std::optional<std::string> content_type;
  std::uint64_t size = 0;
  bool is_file = true;

  bool operator==(const SpaceEntry&) const = default;
};

struct DirectoryListing {
  std::vector<SpaceEntry> entries;  // in the service's order
  bool writable = false;
};

// Paths inside a space are relative, without a leading "/"; a folder's ends in "/".
struct DeleteTarget {
  std::string item_key;
  std::string path;
};

struct UploadItem {
  std::string item_key;
  std::filesystem::path local_path;  // a file, or a folder with everything below it
  std::string remote_path;           // no leading or trailing "/"; a folder's own name included
  // The remote files ("/path") the user was told this item replaces, once that was
  // checked: any other file is sent only if it is still absent, so that one created
  // since the check is kept.
  std::optional<std::vector<std::string>> replaces;
};

// A local file as a download's check saw it: the file replaced is the one named, never
// another that took its name since (a new inode, or the same one written to).
struct LocalFileSeen {
  std::filesystem::path path;
  std::uint64_t device = 0, inode = 0, size = 0;
  std::int64_t modified_ns = 0;
  friend bool operator==(const LocalFileSeen&, const LocalFileSeen&) = default;
};

struct DownloadItem {
  std::string item_key;
  std::string remote_path;           // a trailing "/" alone makes it a folder
  std::filesystem::path local_path;  // the file to write, or the folder that receives the contents
  // The local files the user was told this item replaces, once that was checked: one of
  // them is replaced only while it is still the file seen, and a file not named is written
  // only where nothing is, so that a file created or changed since the check is kept.
  std::optional<std::vector<LocalFileSeen>> replaces;
};

struct LocalDeleteItem {
  std::string item_key;
  std::filesystem::path local_path;
};

// One entry of a local folder, described as itself: a link is a link, never its target.
struct LocalEntry {
  std::filesystem::path path;
  std::string name;  // UTF-8, U+FFFD for what is not
  std::uint64_t size = 0;
  std::optional<std::chrono::system_clock::time_point> modified;
  bool is_folder = false;

  bool operator==(const LocalEntry&) const = default;
};

using services::live::LiveState;

}  // namespace kavro::domain::spaces
