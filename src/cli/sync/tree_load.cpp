#include "cli/sync/tree_load.hpp"

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

#include <sys/stat.h>

#include <fmt/format.h>

#include "cli/sync/tree_dump.hpp"
#include "cli/sync/tree_files.hpp"
#include "common/path_segment.hpp"
#include "platform/os.hpp"
#include "platform/text/terminal_safe.hpp"
#include "platform/text/utf8.hpp"
#include "platform/text/white_space.hpp"
#include "services/client/send.hpp"

namespace kavro::cli::sync {
namespace fs = std::filesystem;

namespace {

std::string read_failure(const fs::path& path, std::string_view cause) {
  return fmt::format("Could not read {}: {}", path.string(), cause);
}

// The key of a folder's entry: the folder's key, "/" and the name, a backslash in it
// read as "/" (the path relative to DIR, built on the way down rather than computed
// again for every file: bench/tree, callgrind of the load, read_local_tree 110 M
// instructions before, 67.5 M after).
std::string key_below(const std::string& folder_key, std::string_view name) {
  std::string key;
  key.reserve(folder_key.size() + 1 + name.size());
  key += folder_key;
  key += '/';
  key += name;
  std::replace(key.begin() + static_cast<std::ptrdiff_t>(folder_key.size()), key.end(), '\\', '/');
  return key;
}

// A folder as the file system knows it, whatever path leads to it.
struct FolderId {
  dev_t device = 0;
  ino_t inode = 0;
  friend bool operator==(const FolderId&, const FolderId&) = default;
};

// What one walk of the folder reads with: the folder with its links resolved, the files a
// dump recorded writing, where the files and what was passed over go, and the folders
// being read from DIR down to the current one (a link to any of them loops).
struct LocalReader {
  fs::path root;
  const std::set<std::string>& written;
  LocalTree& out;
  LocalSkips* skips;
  std::vector<FolderId> open;
};

void note_link(LocalReader& reader, SkippedLink link) {
  if (reader.skips) reader.skips->links.push_back(std::move(link));
}

std::string error_text(int error) { return std::error_code(error, std::generic_category()).message(); }

// `key` is empty for DIR itself; `name` is the last name of `at` for the others, and
// `linked` says whether `at` is a symbolic link.
std::expected<void, std::string> read_into(LocalReader& reader, const fs::path& at, const std::string& key,
                                           std::string_view name, bool linked, std::size_t depth) {
  // What a killed dump or job run left half-written is no file of the tree, nor is the
  // dump's own mark; a remote file of such a name that a dump wrote is one.
  if (!key.empty() && is_left_behind_name(name) && !recorded_at_or_below(reader.written, key)) return {};
  if (is_dump_record_path(key)) return {};
  // A link is read as what it leads to while that is inside the folder: what lies outside
  // (a secret beside it, /etc) was never put in the folder to be uploaded.
  if (linked) {
    if (auto target = link_target_outside(reader.root, at)) {
      note_link(reader, {at, std::move(*target), false});
      return {};
    }
  }
  struct stat status {};
  if (::stat(at.c_str(), &status) != 0) {
    const int error = errno;
    // A dangling link, or a file gone since the listing: nothing there to read.
    if (error == ENOENT) return {};
    if (linked && error == ELOOP) {
      note_link(reader, {at, {}, true});
      return {};
    }
    // Passed over, the folder would read as one that lacks the path, and a load deletes
    // what its folder lacks.
    return std::unexpected(read_failure(at, error_text(error)));
  }
  if (S_ISREG(status.st_mode)) {
    if (key == "/tags" || key.starts_with("/tags/")) return {};
    auto bytes = platform::os::read_file(at);
    if (!bytes) return std::unexpected(read_failure(at, bytes.error().message));
    if (!platform::text::is_valid_utf8(*bytes)) return std::unexpected(read_failure(at, "stream did not contain valid UTF-8"));
    reader.out.insert_or_assign(key, std::move(*bytes));
    return {};
  }
  if (!S_ISDIR(status.st_mode)) return {};
  const FolderId id{status.st_dev, status.st_ino};
  if (std::find(reader.open.begin(), reader.open.end(), id) != reader.open.end()) {
    if (linked) {
      std::error_code ec;
      note_link(reader, {at, fs::canonical(at, ec), true});
      return {};
    }
    return std::unexpected(read_failure(at, "the folder holds itself (a mount loop)"));
  }
  if (depth > kMaxTreeDepth) return std::unexpected(read_failure(at, "folders are nested too deep"));
  struct Child {
    std::string name;
    fs::path path;
    bool linked = false;
  };
  std::vector<Child> children;
  std::error_code ec;
  fs::directory_iterator it(at, ec);
  if (ec) return std::unexpected(read_failure(at, ec.message()));
  bool holds_record = false;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return std::unexpected(ec.message());
    const fs::path& child = it->path();
    // The type the listing gave, where it gave one: no call per file.
    std::error_code type_error;
    const bool child_linked = it->is_symlink(type_error);
    children.push_back({child.filename().native(), child, child_linked});
    holds_record = holds_record || is_dump_record_name(children.back().name);
  }
  if (ec) return std::unexpected(ec.message());
  // A dump of its own below DIR: its files are another dump's (perhaps of another
  // resource), and its records are never uploaded.
  if (holds_record && !key.empty()) {
    if (reader.skips) {
      std::optional<std::string> source;
      if (auto recorded = recorded_dump_written(at); recorded && *recorded) source = std::move((*recorded)->source);
      reader.skips->dumps.push_back({key, at, std::move(source)});
    }
    return {};
  }
  std::sort(children.begin(), children.end(), [](const Child& a, const Child& b) { return a.name < b.name; });
  reader.open.push_back(id);
  for (const Child& child : children) {
    auto done = read_into(reader, child.path, key_below(key, child.name), child.name, child.linked, depth + 1);
    if (!done) return done;
  }
  reader.open.pop_back();
  return {};
}

bool accepted(std::uint16_t status) { return status < 400 || status == 409; }

// The request path of an entry: each name of the key one encoded segment, since local
// file names and the service's listings may hold "#", "?" or "%".
std::expected<std::string, std::string> entry_path(const std::string& resource_path, const std::string& key) {
  auto encoded = common::path_segments(key);
  if (!encoded) return std::unexpected(std::move(encoded.error()));
  return resource_path + *encoded;
}

// A key or a remote text on its way to the terminal.
std::string shown(std::string_view text) { return platform::text::terminal_safe(text); }

}  // namespace

std::expected<LocalTree, std::string> read_local_tree(const fs::path& dir, const std::set<std::string>& written,
                                                      LocalSkips* skips) {
  LocalTree tree;
  std::error_code ec;
  LocalReader reader{fs::canonical(dir, ec), written, tree, skips, {}};
  auto done = read_into(reader, dir, std::string(), std::string_view(), false, 0);
  if (!done) return std::unexpected(std::move(done.error()));
  return tree;
}

std::string skipped_link_line(const fs::path& dir, const SkippedLink& link) {
  if (!link.loops) {
    return fmt::format("Skipping link:    {} (a symbolic link to {}, outside \"{}\")\n", shown(link.link.string()),
                       shown(link.target.string()), shown(dir.string()));
  }
  if (link.target.empty()) {
    return fmt::format("Skipping link:    {} (a symbolic link that leads back to itself: it loops)\n",
                       shown(link.link.string()));
  }
  return fmt::format("Skipping link:    {} (a symbolic link to {}, a folder that holds it: it loops)\n",
                     shown(link.link.string()), shown(link.target.string()));
}

std::string nested_dump_line(const NestedDump& dump) {
  const std::string holds = dump.source ? fmt::format("a dump of {}", shown(*dump.source)) : std::string("a dump's record");
  return fmt::format("Skipping folder:  {} (it holds {}: nothing under {} is read, written or deleted)\n",
                     shown(dump.folder.string()), holds, shown(dump.key));
}

std::optional<std::string> unusable_load_dir(const fs::path& dir) {
  std::error_code ec;
  const fs::file_status status = fs::status(dir, ec);
  if (!fs::exists(status)) {
    return fmt::format("Refusing to load \"{}\": the folder does not exist (a load deletes remote files the folder lacks)",
                       dir.string());
  }
  if (!fs::is_directory(status)) {
    return fmt::format("Refusing to load \"{}\": it is not a folder (a load makes the remote tree match a folder)",
                       dir.string());
  }
  return std::nullopt;
}

std::string empty_load_dir_text(const fs::path& dir, bool incomplete, const std::vector<std::string>& excluded) {
  if (incomplete) {
    return fmt::format("Refusing to load \"{}\": it holds an incomplete dump ({} is there) and no file of it; nothing "
                       "to load",
                       dir.string(), kIncompleteDumpMarker);
  }
  if (!excluded.empty()) {
    std::string paths;
    for (const auto& path : excluded) {
      if (!paths.empty()) paths += ", ";
      paths += shown(path);
    }
    return fmt::format("Refusing to load \"{}\": every path of its dump was excluded ({}); nothing to load", dir.string(),
                       paths);
  }
  return fmt::format("Refusing to load \"{}\": the folder holds no files, and loading it would delete every remote file",
                     dir.string());
}

LoadPlan plan_load(const LocalTree& local, const TreeSnapshot& remote) {
  LoadPlan plan;
  for (const auto& [key, text] : local) {
    auto it = remote.contents.find(key);
    if (it == remote.contents.end()) {
      if (!remote.protected_paths.contains(key)) plan.create.push_back(key);
    } else if (it->second != text) {
      plan.overwrite.push_back(key);
    } else {
      ++plan.unchanged;
    }
  }
  for (auto it = remote.contents.rbegin(); it != remote.contents.rend(); ++it) {
    if (!local.contains(it->first)) plan.remove.push_back(it->first);
  }
  return plan;
}

bool holds_incomplete_dump(const fs::path& dir) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(dir / std::string(kIncompleteDumpMarker), ec));
}

std::string withheld_deletes_text(const fs::path& dir, std::size_t count) {
  return fmt::format("Not deleting {} remote {} that \"{}\" lacks: it holds an incomplete dump ({} is there)", count,
                     count == 1 ? "file" : "files", dir.string(), kIncompleteDumpMarker);
}

std::string overwrite_detail(std::string_view remote, std::string_view local) {
  const std::string_view r = platform::text::trim(remote);
  const std::string_view l = platform::text::trim(local);
  if (r.find('\n') == std::string_view::npos && l.find('\n') == std::string_view::npos) {
    return fmt::format("\"{}\" -> \"{}\"", r, l);
  }
  return fmt::format("{} bytes", local.size());
}

// (Outside the anonymous namespace: the coroutine frame of load_tree holds them.)
// Remote files the plan would delete but the load keeps, and why.
struct KeptGroup {
  std::string reason;
  std::vector<std::string> keys;
};

namespace {

// Why the load leaves remote paths alone that the folder lacks.
std::string left_out_text(const fs::path& dir, const std::vector<std::string>& left_out) {
  std::string paths;
  for (const auto& path : left_out) {
    if (!paths.empty()) paths += ", ";
    paths += shown(path);
  }
  return fmt::format("Not deleting or writing anything under {}: \"{}\" holds a dump that left {} out ({} is there)",
                     paths, dir.string(), left_out.size() == 1 ? "it" : "them", kDumpExcludesRecord);
}

std::string files_word(std::size_t count) { return count == 1 ? "file" : "files"; }

// Deletes are sent only on the word of a complete dump of this same resource, and only
// for files that dump wrote: a remote file it never saw (newer than the dump, or under a
// name the folder's reader skips) is no file the user removed from the folder.
std::vector<KeptGroup> withhold_deletes(LoadPlan& plan, const fs::path& dir, const std::string& resource_path,
                                        const std::optional<DumpWritten>& written, bool same_source) {
  std::vector<KeptGroup> kept;
  if (plan.remove.empty()) return kept;
  const std::size_t count = plan.remove.size();
  if (holds_incomplete_dump(dir)) {
    kept.push_back({withheld_deletes_text(dir, count), std::exchange(plan.remove, {})});
  } else if (!written) {
    kept.push_back({fmt::format("Not deleting {} remote {} that \"{}\" lacks: no dump recorded what it wrote there "
                                "(an older dump, or a folder no dump wrote)",
                                count, files_word(count), dir.string()),
                    std::exchange(plan.remove, {})});
  } else if (!same_source) {
    kept.push_back({fmt::format("Not deleting {} remote {} that \"{}\" lacks: it holds a dump of {}, not of {}", count,
                                files_word(count), dir.string(), shown(written->source), shown(resource_path)),
                    std::exchange(plan.remove, {})});
  } else {
    std::vector<std::string> unseen;
    std::erase_if(plan.remove, [&](const std::string& key) {
      if (written->files.contains(key)) return false;
      unseen.push_back(key);
      return true;
    });
    if (!unseen.empty()) {
      kept.push_back({fmt::format("Not deleting {} remote {} that no dump into \"{}\" wrote (newer than its dump)",
                                  unseen.size(), files_word(unseen.size()), dir.string()),
                      std::move(unseen)});
    }
  }
  return kept;
}

bool at_or_below(const std::string& key, const std::string& path) {
  return key == path || (key.size() > path.size() && key.starts_with(path) && key[path.size()] == '/');
}

// What is under a path the walk could not read is unknown: a local file there may stand
// for a remote one that exists, so nothing there is created either.
void leave_out_unread(LocalTree& local, TreeSnapshot& remote) {
  const auto unread = [&remote](const std::string& key) {
    return std::any_of(remote.failed.begin(), remote.failed.end(),
                       [&key](const FailedPath& path) { return at_or_below(key, path.path); });
  };
  std::erase_if(local, [&unread](const auto& entry) { return unread(entry.first); });
  std::erase_if(remote.contents, [&unread](const auto& entry) { return unread(entry.first); });
}

// The paths the remote walk could not read: the folder says nothing about what they hold.
std::string unread_remote_text(const std::vector<FailedPath>& failed) {
  std::string text = fmt::format("Could not read {} {} of the API tree; nothing under {} was created, overwritten "
                                 "or deleted:",
                                 failed.size(), failed.size() == 1 ? "path" : "paths",
                                 failed.size() == 1 ? "it" : "them");
  for (const FailedPath& path : failed) text += fmt::format("\n  {} (HTTP {})", shown(path.path), path.status);
  return text;
}

}  // namespace

platform::runtime::Task<execute::Outcome> load_tree(const services::client::ApiClient& client, std::string resource_path,
                                                    fs::path dir, bool dry_run, std::vector<std::string> excludes) {
  if (auto refused = unusable_load_dir(dir)) co_return execute::fail(std::move(*refused));
  if (auto unreadable = unreadable_dump_record(dir)) {
    co_return execute::fail(
        fmt::format("Refusing to load \"{}\": it holds a dump record that can't be read: {}", dir.string(), *unreadable));
  }
  // What the dump left out is missing from the folder for that reason alone; the remote
  // files there stay as they are, as do remote files under the names of the records.
  auto recorded = recorded_dump_excludes(dir);
  if (!recorded) co_return execute::fail(std::move(recorded.error()));
  auto written = recorded_dump_written(dir);
  if (!written) co_return execute::fail(std::move(written.error()));
  std::vector<std::string> left_out;
  for (auto& path : normalise_excludes(*recorded, false)) {
    if (std::find(excludes.begin(), excludes.end(), path) != excludes.end()) continue;
    left_out.push_back(path);
    excludes.push_back(std::move(path));
  }
  LocalSkips skips;
  auto local = read_local_tree(dir, *written ? (*written)->files : std::set<std::string>{}, &skips);
  if (!local) co_return execute::fail(std::move(local.error()));
  // A nested dump's paths are another dump's: the remote files there stay as they are.
  std::vector<std::string> excluded_by_user = excludes;
  for (const NestedDump& nested : skips.dumps) excludes.push_back(nested.key.substr(1));
  for (auto& name : dump_record_excludes()) excludes.push_back(std::move(name));
  if (!skips.links.empty() || !skips.dumps.empty()) {
    std::string lines;
    for (const SkippedLink& link : skips.links) lines += skipped_link_line(dir, link);
    for (const NestedDump& nested : skips.dumps) lines += nested_dump_line(nested);
    execute::print_out(lines);
  }
  const bool read_any = !local->empty();
  std::erase_if(*local, [&excludes](const auto& entry) { return is_excluded(entry.first, excludes); });
  if (local->empty()) {
    // Files read and all excluded, or a dump that wrote nothing because of its excludes.
    const bool all_excluded =
        !excluded_by_user.empty() && (read_any || (*written && (*written)->files.empty()));
    co_return execute::fail(
        empty_load_dir_text(dir, holds_incomplete_dump(dir), all_excluded ? excluded_by_user : std::vector<std::string>{}));
  }
  bool same_source = false;
  if (*written) {
    std::string recorded_source = (*written)->source;
    auto same = co_await same_resource(client, std::move(recorded_source), resource_path);
    if (!same) co_return execute::fail(std::move(same.error()));
    same_source = *same;
  }
  auto remote = co_await walk_remote_tree(client, resource_path, excludes);
  if (!remote) co_return execute::fail(std::move(remote.error()));
  // Below the top, a remote file of a record's name is one no dump wrote and no folder
  // can hold: the load leaves it as it is.
  std::erase_if(remote->contents, [](const auto& entry) { return is_dump_record_path(entry.first); });
  if (!remote->failed.empty()) leave_out_unread(*local, *remote);
  LoadPlan plan = plan_load(*local, *remote);
  const std::string_view prefix = dry_run ? "[dry-run] " : "";
  const std::vector<KeptGroup> withheld = withhold_deletes(plan, dir, resource_path, *written, same_source);
  std::size_t created = 0, overwritten = 0, deleted = 0, failed = 0;

  for (const auto& key : plan.create) {
    const std::string& text = (*local)[key];
    if (dry_run) {
      execute::print_out(fmt::format("{}create:    {} ({} bytes)\n", prefix, shown(key), text.size()));
      ++created;
      continue;
    }
    auto target = entry_path(resource_path, key);
    if (!target) co_return execute::fail(std::move(target.error()));
    const std::string path = std::move(*target);
    services::client::ApiRequest put = client.request("PUT", path);
    std::uint16_t status = 0;
    if (key.starts_with("/shared/")) {
      auto answer = co_await services::client::send_authenticated(client, std::move(put), "Could not create synced leaf");
      if (!answer) co_return execute::fail(services::client::to_string(answer.error()));
      status = answer->status;
    } else {
      auto made = co_await services::client::send_authenticated(client, std::move(put), "Best-effort leaf create");
      if (!made) co_return execute::fail(services::client::to_string(made.error()));
      services::client::ApiRequest post = client.request("POST", path);
      post.body(text, "text/plain");
      auto answer = co_await services::client::send_authenticated(client, std::move(post), "Could not create synced leaf");
      if (!answer) co_return execute::fail(services::client::to_string(answer.error()));
      status = answer->status;
    }
    if (accepted(status)) {
      execute::print_out(fmt::format("create:    {} ({} bytes)\n", shown(key), text.size()));
      ++created;
    } else {
      execute::print_out(fmt::format("FAILED create:    {} (HTTP {})\n", shown(key), status));
      ++failed;
    }
  }

  for (const auto& key : plan.overwrite) {
    const std::string& text = (*local)[key];
    const std::string detail = overwrite_detail(remote->contents[key], text);
    if (dry_run) {
      execute::print_out(fmt::format("{}overwrite: {} ({})\n", prefix, shown(key), shown(detail)));
      ++overwritten;
      continue;
    }
    auto target = entry_path(resource_path, key);
    if (!target) co_return execute::fail(std::move(target.error()));
    services::client::ApiRequest post = client.request("POST", *target);
    post.body(text, "text/plain");
    auto answer = co_await services::client::send_authenticated(client, std::move(post), "Could not overwrite synced leaf");
    if (!answer) co_return execute::fail(services::client::to_string(answer.error()));
    if (accepted(answer->status)) {
      execute::print_out(fmt::format("overwrite: {} ({})\n", shown(key), shown(detail)));
      ++overwritten;
    } else {
      execute::print_out(fmt::format("FAILED overwrite: {} (HTTP {})\n", shown(key), answer->status));
      ++failed;
    }
  }

  for (const auto& key : plan.remove) {
    if (dry_run) {
      execute::print_out(fmt::format("{}delete:    {}\n", prefix, shown(key)));
      ++deleted;
      continue;
    }
    auto target = entry_path(resource_path, key);
    if (!target) co_return execute::fail(std::move(target.error()));
    services::client::ApiRequest del = client.request("DELETE", *target);
    auto answer = co_await services::client::send_authenticated(client, std::move(del), "Could not delete synced leaf");
    if (!answer) co_return execute::fail(services::client::to_string(answer.error()));
    if (accepted(answer->status)) {
      execute::print_out(fmt::format("delete:    {}\n", shown(key)));
      ++deleted;
    } else {
      execute::print_out(fmt::format("FAILED delete:    {} (HTTP {})\n", shown(key), answer->status));
      ++failed;
    }
  }

  if (!left_out.empty()) execute::print_out(fmt::format("{}{}\n", prefix, left_out_text(dir, left_out)));
  for (const KeptGroup& group : withheld) {
    std::string text = fmt::format("{}{}\n", prefix, group.reason);
    for (const auto& key : group.keys) text += fmt::format("{}kept:      {}\n", prefix, shown(key));
    execute::print_out(text);
  }

  std::string summary = fmt::format("{}{} created, {} overwritten, {} deleted, {} unchanged", prefix, created,
                                    overwritten, deleted, plan.unchanged);
  if (failed != 0) summary += fmt::format(", {} failed", failed);
  summary += "\n";
  execute::print_out(summary);
  if (!remote->failed.empty()) co_return execute::fail(unread_remote_text(remote->failed));
  co_return failed != 0 ? 1 : 0;
}

}  // namespace kavro::cli::sync
