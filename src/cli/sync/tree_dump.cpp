#include "cli/sync/tree_dump.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include <unistd.h>

#include <fmt/format.h>

#include "cli/sync/tree_files.hpp"
#include "cli/sync/tree_model.hpp"
#include "common/path_segment.hpp"
#include "platform/text/terminal_safe.hpp"
#include "services/client/send.hpp"

namespace kavro::cli::sync {
namespace fs = std::filesystem;

// (Outside the anonymous namespace: the coroutine frame of dump_tree holds one.)
// The report of the writing phase, handed to standard output a block at a time: one
// write per line was one system call per file. Everything held is printed before a
// failure's text, so the order on the terminal stays that of the work.
// bench/tree (10,000 files), strace -c of the dump: 10,102 writes to standard output
// before, 24 after.
class DumpReport {
 public:
  DumpReport() { held_.reserve(kBlock + 512); }
  DumpReport(const DumpReport&) = delete;
  DumpReport& operator=(const DumpReport&) = delete;
  ~DumpReport() { flush(); }

  void line(std::string_view head, std::string_view path) {
    held_ += head;
    held_ += path;
    held_ += '\n';
    if (held_.size() >= kBlock) flush();
  }
  void flush() {
    if (held_.empty()) return;
    execute::print_out(held_);
    held_.clear();
  }

 private:
  static constexpr std::size_t kBlock = 16 * 1024;
  std::string held_;
};

// (Outside the anonymous namespace too.) The temporary files of a dump that did not take
// their names, removed however the dump ends short of that; one killed leaves them to the
// next dump into the folder.
class SpoolCleanup {
 public:
  explicit SpoolCleanup(FileSpool& spool) : spool_(spool) {}
  SpoolCleanup(const SpoolCleanup&) = delete;
  SpoolCleanup& operator=(const SpoolCleanup&) = delete;
  ~SpoolCleanup() {
    for (const std::string& temp : spool_.made) ::unlink(temp.c_str());
  }
  // Every temporary file has its name.
  void all_named() { spool_.made.clear(); }

 private:
  FileSpool& spool_;
};

namespace {

std::string_view without_leading_slashes(std::string_view path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  return path;
}

// A path whose names came from the service, as the terminal may see it.
std::string shown_path(const fs::path& path) { return platform::text::terminal_safe(path.string()); }

// Why the folder is marked incomplete, and the paths the walk could not read.
std::string unread_paths_text(const fs::path& dir, const std::vector<FailedPath>& failed) {
  std::string text = fmt::format(
      "Could not read {} {} of the API tree; \"{}\" holds an incomplete dump, and a load of it deletes nothing:",
      failed.size(), failed.size() == 1 ? "path" : "paths", dir.string());
  for (const FailedPath& path : failed) {
    text += fmt::format("\n  {} (HTTP {})", platform::text::terminal_safe(path.path), path.status);
  }
  return text;
}

// The failure text, when the mark cannot be made.
std::optional<std::string> mark_incomplete(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fmt::format("Could not create {}: {}", dir.string(), ec.message());
  const fs::path marker = dir / std::string(kIncompleteDumpMarker);
  auto written = write_file_whole(marker, "This folder holds an incomplete dump of an API tree: a load of it creates and "
                                          "overwrites remote files but deletes none.\n");
  if (!written) return fmt::format("Could not write {}: {}", marker.string(), written.error().message());
  return std::nullopt;
}

// The mark, then the records of what this dump leaves out and of what it copies and writes
// (which a later load reads), all before the folder's first file changes.
// `written` holds the earlier dumps' files of the same resource and this dump's: until a
// complete dump ends, any of them may be in the folder.
std::optional<std::string> prepare_folder(const fs::path& dir, const std::vector<std::string>& left_out,
                                          const DumpWritten& written) {
  if (auto failed = mark_incomplete(dir)) return failed;
  if (auto failed = record_dump_excludes(dir, left_out)) return failed;
  return record_dump_written(dir, written);
}

// "users/U/REST" as U (encoded, as in the path) and REST; nothing for a path without a
// user scope.
std::optional<std::pair<std::string_view, std::string_view>> split_user_scope(std::string_view path) {
  constexpr std::string_view kHead = "users/";
  if (!path.starts_with(kHead)) return std::nullopt;
  path.remove_prefix(kHead.size());
  const auto slash = path.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  return std::pair{path.substr(0, slash), path.substr(slash + 1)};
}

// Files of the folder outside `written`, as entry paths, in byte order: those its user put
// there (what a load reads: no records, nothing left behind, no top "tags" folder, nothing
// left out, no link that leads out of the folder).
std::vector<std::string> added_files(const fs::path& dir, const std::set<std::string>& written,
                                     const std::vector<std::string>& left_out) {
  std::vector<std::string> added;
  std::error_code ec;
  const fs::path root = fs::canonical(dir, ec);
  fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
  for (const fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
    const std::string key = entry_path_below(dir, it->path());
    std::error_code status_error;
    if (is_left_behind_name(file_name_of(it->path())) && !recorded_at_or_below(written, key)) {
      if (it->is_directory(status_error)) it.disable_recursion_pending();
      continue;
    }
    if (key == "/tags" || is_excluded(key, left_out)) {
      if (it->is_directory(status_error)) it.disable_recursion_pending();
      continue;
    }
    // A dump of its own, which a load of this folder leaves alone.
    if (it->is_directory(status_error) && !it->is_symlink(status_error) && holds_dump_record(it->path())) {
      it.disable_recursion_pending();
      continue;
    }
    if (!it->is_regular_file(status_error) || is_dump_record_path(key) || written.contains(key)) continue;
    if (it->is_symlink(status_error) && link_target_outside(root, it->path())) continue;
    added.push_back(key);
  }
  std::sort(added.begin(), added.end());
  return added;
}

// When the tree holds files but none of them may be copied (each read-only to the user, a
// default, or under the name of one of the folder's records), the text that says so: an
// empty folder reported as a dump would pass for a copy of the tree. None when the tree
// holds no such file (an empty tree, or one of defaults alone, which the dump reports
// line by line), or when a file was copied.
std::optional<std::string> nothing_copied_text(const std::string& resource_path, const fs::path& dir,
                                               const TreeSnapshot& snapshot) {
  std::map<std::string, std::string_view> left;  // entry path -> why it was not copied
  bool refused = false;
  for (const std::string& path : snapshot.protected_paths) {
    left.emplace(path, "read-only: no \"DELETE\" among its actions");
    refused = true;
  }
  for (const TreeEntry& entry : snapshot.entries) {
    if (entry.kind == EntryKind::SkippedDefault) {
      left.emplace(entry.path, "a default");
    } else if (is_dump_record_path(entry.path)) {
      left.emplace(entry.path, "the name of the dump folder's own record");
      refused = true;
    } else {
      return std::nullopt;
    }
  }
  if (!refused) return std::nullopt;
  constexpr std::size_t kNamed = 10;
  std::string text = fmt::format("Could not dump {}: none of the {} {} of its API tree can be copied; \"{}\" is left as it was:",
                                 resource_path, left.size(), left.size() == 1 ? "file" : "files", dir.string());
  std::size_t named = 0;
  for (const auto& [path, why] : left) {
    if (named++ == kNamed) {
      text += fmt::format("\n  and {} more", left.size() - kNamed);
      break;
    }
    text += fmt::format("\n  {} ({})", platform::text::terminal_safe(path), why);
  }
  return text;
}

std::string linked_folder_text(const fs::path& folder) {
  return fmt::format("{} is a symbolic link; the dump does not write through links", folder.string());
}

}  // namespace

platform::runtime::Task<std::expected<bool, std::string>> same_resource(const services::client::ApiClient& client,
                                                                        std::string recorded, std::string current) {
  if (recorded == current) co_return true;
  const auto recorded_scope = split_user_scope(recorded);
  const auto current_scope = split_user_scope(current);
  if (recorded_scope.has_value() == current_scope.has_value()) co_return false;
  const auto [owner, rest] = recorded_scope ? *recorded_scope : *current_scope;
  if (rest != (recorded_scope ? std::string_view(current) : std::string_view(recorded))) co_return false;
  // The path without a user scope names the signed-in user's own resource.
  auto signed_in = co_await services::client::signed_in_username(client, "Could not identify user");
  if (!signed_in) co_return std::unexpected(services::client::to_string(signed_in.error()));
  auto segment = common::path_segment(*signed_in);
  co_return segment && *segment == owner;
}

std::vector<std::string> normalise_excludes(const std::vector<std::string>& values, bool repository) {
  std::vector<std::string> out;
  auto add = [&out](std::string_view value) {
    while (value.starts_with("./")) value.remove_prefix(2);
    while (!value.empty() && value.front() == '/') value.remove_prefix(1);
    while (!value.empty() && value.back() == '/') value.remove_suffix(1);
    if (!value.empty()) out.emplace_back(value);
  };
  for (const auto& value : values) add(value);
  if (repository) add("commits");
  return out;
}

platform::runtime::Task<execute::Outcome> dump_tree(const services::client::ApiClient& client, std::string resource_path,
                                                    bool repository, fs::path dir, std::vector<std::string> excludes) {
  execute::print_out(fmt::format("Dumping api tree structure to \"{}\"\n", dir.string()));
  const std::vector<std::string> normalised_excludes = normalise_excludes(excludes, repository);
  // A repository's commits are left out of every dump, and every load leaves them too.
  const std::vector<std::string> left_out = normalise_excludes(excludes, false);
  // A folder holds the dump of one resource: another's files would be taken for this
  // one's, and a load of the folder would create them there. Refused before any request
  // of the walk, the folder as it was.
  // A record that cannot be read hides which resource the folder holds: another's dump
  // would merge into it, and a load would plan its files.
  if (auto unreadable = unreadable_dump_record(dir)) {
    co_return execute::fail(fmt::format("{} holds a dump record that can't be read: {}; dump into another folder",
                                        dir.string(), *unreadable));
  }
  std::set<std::string> earlier;
  auto recorded = recorded_dump_written(dir);
  if (!recorded) co_return execute::fail(std::move(recorded.error()));
  if (*recorded) {
    std::string recorded_source = (*recorded)->source;
    auto same = co_await same_resource(client, std::move(recorded_source), resource_path);
    if (!same) co_return execute::fail(std::move(same.error()));
    if (!*same) {
      co_return execute::fail(fmt::format("{} holds a dump of {}; dump {} into another folder", dir.string(),
                                          platform::text::terminal_safe((*recorded)->source), resource_path));
    }
    earlier = std::move((*recorded)->files);
  }
  // Each file goes to a temporary file in the folder as it arrives, and takes its name only
  // once the walk has read the whole tree: memory stays that of one piece of an answer,
  // whatever the tree's size. The folder is marked before the first temporary file is
  // made, so that a dump killed from then on leaves the mark.
  std::error_code status_error;
  const bool folder_existed = fs::exists(fs::symlink_status(dir, status_error));
  const fs::path marker = dir / std::string(kIncompleteDumpMarker);
  const bool marked_before = fs::exists(fs::symlink_status(marker, status_error));
  FileSpool spool{dir, [&dir] { return mark_incomplete(dir); }, {}, false};
  SpoolCleanup cleanup(spool);
  // A walk that ends short leaves the folder as it was: no temporary file, no mark of its own.
  auto unspool = [&] {
    for (const std::string& temp : spool.made) ::unlink(temp.c_str());
    spool.made.clear();
    std::error_code ec;
    if (spool.started && !marked_before) fs::remove(marker, ec);
    if (!folder_existed) fs::remove(dir, ec);  // only while empty
  };
  auto snapshot = co_await walk_remote_tree(client, resource_path, normalised_excludes, &spool);
  if (!snapshot) {
    unspool();
    co_return execute::fail(std::move(snapshot.error()));
  }
  // A root that answers as a file has no folder shape to mirror; writing its text to DIR
  // itself would replace the folder the user named.
  if (snapshot->contents.contains("") || snapshot->spooled.contains("")) {
    unspool();
    co_return execute::fail(fmt::format("Could not dump {}: its API tree is a single file, not a folder", resource_path));
  }
  DumpWritten records{resource_path, earlier};
  std::set<std::string> this_dump;
  for (const TreeEntry& entry : snapshot->entries) {
    if (entry.kind == EntryKind::File && !is_dump_record_path(entry.path)) this_dump.insert(entry.path);
  }
  // Checked before the folder is touched: an earlier dump in it stays whole and readable.
  if (this_dump.empty() && snapshot->failed.empty()) {
    if (auto why = nothing_copied_text(resource_path, dir, *snapshot)) {
      unspool();
      co_return execute::fail(std::move(*why));
    }
  }
  records.files.insert(this_dump.begin(), this_dump.end());
  // Temporary files of a dump that was killed half-way would otherwise stay for good
  // (and a load of the folder would upload them).
  remove_stale_temporaries(dir, records.files);
  std::set<std::string> ready_folders;
  std::set<std::string_view> skipped_records;
  DumpReport report;
  // The folder is marked before its first file changes and unmarked after its last: a
  // dump killed in between leaves the mark.
  bool marked = false;
  for (const TreeEntry& entry : snapshot->entries) {
    const fs::path local = dir / std::string(without_leading_slashes(entry.path));
    if (entry.kind == EntryKind::SkippedDefault) {
      report.line("Skipping default: ", shown_path(local));
      continue;
    }
    if (auto record = dump_record_at(entry.path)) {
      if (auto spooled = snapshot->spooled.find(entry.path); spooled != snapshot->spooled.end()) {
        ::unlink(spooled->second.c_str());
      }
      // A remote folder of a record's name is named once, as a file of that name is.
      if (skipped_records.insert(*record).second) {
        report.line("Skipping record:  ", fmt::format("{} (the name of the dump folder's own record; loads leave it alone)",
                                                      shown_path(dir / std::string(without_leading_slashes(*record)))));
      }
      continue;
    }
    if (!marked) {
      if (auto failed = prepare_folder(dir, left_out, records)) {
        report.flush();
        co_return execute::fail(std::move(*failed));
      }
      marked = true;
    }
    const fs::path parent = local.parent_path();
    // Folders are checked once: a tree holds many files per folder.
    if (!ready_folders.contains(parent.native())) {
      std::error_code ec;
      if (auto linked = linked_folder_below(dir, parent)) {
        report.flush();
        co_return execute::fail(fmt::format("Could not write {}: {}", local.string(), linked_folder_text(*linked)));
      }
      if (!fs::exists(parent, ec)) {
        fs::create_directories(parent, ec);
        if (ec) {
          report.flush();
          co_return execute::fail(fmt::format("Could not create {}: {}", parent.string(), ec.message()));
        }
        report.line("Creating folder: ", shown_path(parent));
      }
      ready_folders.insert(parent.native());
    }
    std::error_code write_error;
    if (auto spooled = snapshot->spooled.find(entry.path); spooled != snapshot->spooled.end()) {
      if (::rename(spooled->second.c_str(), local.c_str()) != 0) write_error = std::error_code(errno, std::generic_category());
    } else if (auto written = write_file_whole(local, snapshot->contents[entry.path]); !written) {
      write_error = written.error();
    }
    if (write_error) {
      report.flush();
      co_return execute::fail(fmt::format("Could not write {}: {}", local.string(), write_error.message()));
    }
    report.line("Writing file:    ", shown_path(local));
  }
  cleanup.all_named();
  report.flush();
  if (!snapshot->failed.empty()) {
    if (!marked) {
      if (auto failed = prepare_folder(dir, left_out, records)) co_return execute::fail(std::move(*failed));
    }
    co_return execute::fail(unread_paths_text(dir, snapshot->failed));
  }
  // Nothing written: the folder still says what this dump left out and what it copied.
  std::error_code ec;
  if (!marked) {
    if (auto failed = prepare_folder(dir, left_out, records)) co_return execute::fail(std::move(*failed));
  }
  // The whole tree was read: a file an earlier dump wrote that the tree no longer has is
  // gone from the remote side (one left out, a default or a protected file is not).
  std::vector<std::string> gone;
  for (const std::string& path : earlier) {
    if (this_dump.contains(path) || is_excluded(path, normalised_excludes) || snapshot->defaults.contains(path) ||
        snapshot->protected_paths.contains(path)) {
      continue;
    }
    gone.push_back(path);
  }
  for (const std::string& path : gone) {
    const fs::path local = dir / std::string(without_leading_slashes(path));
    if (auto linked = linked_folder_below(dir, local.parent_path())) {
      report.flush();
      co_return execute::fail(fmt::format("Could not remove {}: {}", local.string(), linked_folder_text(*linked)));
    }
    std::error_code remove_error;
    const fs::file_status status = fs::symlink_status(local, remove_error);
    if (fs::exists(status) && !fs::is_directory(status)) {
      if (!fs::remove(local, remove_error)) {
        report.flush();
        co_return execute::fail(fmt::format("Could not remove {}: {}", local.string(), remove_error.message()));
      }
      report.line("Removing file:   ", fmt::format("{} (no longer in the API tree)", shown_path(local)));
    }
    records.files.erase(path);
  }
  if (!gone.empty()) {
    if (auto failed = record_dump_written(dir, records)) co_return execute::fail(std::move(*failed));
  }
  for (const std::string& path : added_files(dir, records.files, normalised_excludes)) {
    report.line("Keeping file:    ", fmt::format("{} (not from the API tree: a load creates it)",
                                                 shown_path(dir / std::string(without_leading_slashes(path)))));
  }
  report.flush();
  // Last: only now does the folder hold the whole tree.
  fs::remove(marker, ec);
  if (ec) {
    co_return execute::fail(fmt::format("Could not remove {}: {}", marker.string(), ec.message()));
  }
  co_return 0;
}

}  // namespace kavro::cli::sync
