// Copies between the local disk and an open space, one item after another, one result
// per item. Files stream: an upload reads its file while the request goes out, and a
// download writes beside its final name and renames into place once the body is whole,
// so a failed or cut-short transfer never leaves part of a file under the real name.
// A dialog may stay open for minutes between its check and Enter: what the check found
// absent takes its name only where nothing is yet, and what it named is replaced only
// while it is still that file; a local file that came or changed meanwhile is kept.
//
// Names that come from the service become local names only when they are one plain
// name ("", ".", "..", and names holding "/", "\" or NUL are refused), and no folder a
// download walks into and no file it writes is reached through a symbolic link.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "services/service.hpp"
#include "apps/spaces/backend.hpp"
#include "apps/spaces/backend_http.hpp"
#include "platform/runtime/exit_hold.hpp"
#include "platform/runtime/fan_out.hpp"
#include "platform/text/utf8.hpp"

namespace kavro::apps::spaces::backend {

namespace fs = std::filesystem;
namespace runtime = platform::runtime;
using platform::http::Request;

namespace {

constexpr std::string_view kBackgroundFailed = "background task failed";

std::string without_trailing_slashes(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  return std::string(path);
}

// Runs a local step on the blocking pool; a pool that cannot run it is the step's failure.
template <class F>
runtime::Task<std::expected<void, std::string>> local_step(F f, std::string failure_prefix) {
  try {
    auto done = co_await runtime::run_blocking(std::move(f));
    if (!done) co_return std::unexpected(std::move(done.error()));
    co_return std::expected<void, std::string>{};
  } catch (const std::exception&) {
    co_return std::unexpected(fmt::format("{}: {}", failure_prefix, kBackgroundFailed));
  }
}

// A folder and its missing parents, as chosen by the view: the user's own path.
std::expected<void, std::string> create_folders(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(fmt::format("Could not create {}: {}", folder.string(), ec.message()));
  if (!fs::is_directory(folder, ec)) {
    return std::unexpected(fmt::format("Could not create {}: {}", folder.string(), detail::system_text(ENOTDIR)));
  }
  return {};
}

// One folder named by the service, inside a folder already made safe: an existing
// folder is fine, a link standing in its place is not.
std::expected<void, std::string> create_folder_here(const fs::path& folder) {
  if (mkdir(folder.c_str(), 0777) == 0) return {};
  int error = errno;
  if (error == EEXIST) {
    struct stat st {};
    if (lstat(folder.c_str(), &st) != 0) {
      error = errno;
    } else if (S_ISDIR(st.st_mode)) {
      return {};
    } else {
      error = S_ISLNK(st.st_mode) ? ELOOP : ENOTDIR;
    }
  }
  return std::unexpected(fmt::format("Could not create {}: {}", folder.string(), detail::system_text(error)));
}

// ---- Upload ------------------------------------------------------------------------------------

// The open file a request body is read from; the read runs on the transfer's thread.
struct UploadSource {
  int fd = -1;
  std::uint64_t size = 0;
  std::string error;  // set when a read failed
  ~UploadSource() {
    if (fd >= 0) close(fd);
  }
};

std::expected<std::shared_ptr<UploadSource>, std::string> open_upload(const fs::path& file) {
  auto source = std::make_shared<UploadSource>();
  // O_NOFOLLOW: a link swapped in after the scan is refused, not followed. O_NONBLOCK:
  // a named pipe must not hold the transfer open forever; it is refused below.
  source->fd = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (source->fd < 0) return std::unexpected(fmt::format("Could not read {}: {}", file.string(), detail::system_text(errno)));
  struct stat st {};
  if (fstat(source->fd, &st) != 0) {
    return std::unexpected(fmt::format("Could not read {}: {}", file.string(), detail::system_text(errno)));
  }
  if (!S_ISREG(st.st_mode)) {
    // Pipes, sockets and devices have no length to send.
    return std::unexpected(fmt::format("Could not read {}: {}", file.string(), detail::system_text(S_ISDIR(st.st_mode) ? EISDIR : EINVAL)));
  }
  source->size = static_cast<std::uint64_t>(st.st_size);
  fcntl(source->fd, F_SETFL, fcntl(source->fd, F_GETFL) & ~O_NONBLOCK);
  return source;
}

platform::http::StreamedBody stream_of(const std::shared_ptr<UploadSource>& source) {
  platform::http::StreamedBody body;
  body.length = source->size;
  body.read = [source](std::span<char> buffer) -> std::expected<std::size_t, std::string> {
    for (;;) {
      const ssize_t n = read(source->fd, buffer.data(), buffer.size());
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno == EINTR) continue;
      source->error = detail::system_text(errno);
      return std::unexpected(source->error);
    }
  };
  body.rewind = [source] { return lseek(source->fd, 0, SEEK_SET) == 0; };
  return body;
}

// False when `only_if_absent` kept the upload from replacing a remote file that is there.
Fetch<bool> upload_file(const HttpClient& client, const std::string& api_root, const std::string& owner,
                        const std::string& space, const fs::path& file, const std::string& remote,
                        bool only_if_absent) {
  auto url = content_url(api_root, owner, space, remote);
  if (!url) co_return std::unexpected(std::move(url.error()));
  std::expected<std::shared_ptr<UploadSource>, std::string> source = std::unexpected(std::string());
  try {
    auto open = [file] { return open_upload(file); };
    source = co_await runtime::run_blocking(std::move(open));
  } catch (const std::exception&) {
    co_return std::unexpected(fmt::format("Could not read {}: {}", file.string(), kBackgroundFailed));
  }
  if (!source) co_return std::unexpected(std::move(source.error()));
  Request request = detail::request("PUT", std::move(*url), "application/json");
  request.content_type = content_type_for(remote);
  if (only_if_absent) request.headers.set("If-None-Match", "*");
  request.body = stream_of(*source);
  auto response = co_await detail::send(client, std::move(request));
  if (!(*source)->error.empty()) {
    co_return std::unexpected(fmt::format("Could not read {}: {}", file.string(), (*source)->error));
  }
  if (!response) co_return std::unexpected(fmt::format("Could not upload {}: {}", file.string(), response.error().text));
  if (only_if_absent && response->status == 412) co_return false;
  if (!detail::ok_status(response->status)) {
    co_return std::unexpected(services::check_response(fmt::format("Could not upload /{}", remote), *response));
  }
  co_return true;
}

Fetch<void> create_remote_folder(const HttpClient& client, const std::string& api_root, const std::string& owner,
                                 const std::string& space, const std::string& remote) {
  const std::string folder = without_trailing_slashes(remote) + "/";
  auto url = content_url(api_root, owner, space, folder);
  if (!url) co_return std::unexpected(std::move(url.error()));
  Request request = detail::request("PUT", std::move(*url), "application/json");
  request.body = std::string();
  co_return co_await detail::send_checked(client, std::move(request), fmt::format("Could not create /{}", folder),
                                          fmt::format("Could not create /{}", folder));
}

// The entry's path below the scanned path, "/"-separated, as UTF-8.
std::string relative_remote(const fs::path& root, const fs::path& entry) {
  std::string_view whole = entry.native();
  std::string_view base = root.native();
  std::string_view rest = whole.substr(std::min(base.size(), whole.size()));
  while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  return platform::text::utf8_lossy(rest);
}

Fetch<void> upload_item(const HttpClient& client, const std::string& api_root, const std::string& owner,
                        const std::string& space, const UploadItem& item) {
  std::expected<std::vector<LocalScanEntry>, std::string> scan = std::unexpected(std::string());
  try {
    auto work = [path = item.local_path] { return scan_local_tree(path); };
    scan = co_await runtime::run_blocking(std::move(work));
  } catch (const std::exception& e) {
    co_return std::unexpected(fmt::format("Local scan failed: {}", e.what()));
  }
  if (!scan) co_return std::unexpected(std::move(scan.error()));
  const std::string root_remote = without_trailing_slashes(item.remote_path);
  // Files kept because they appeared after the check; the rest of the item still goes.
  std::vector<std::string> kept;
  for (const LocalScanEntry& entry : *scan) {
    const std::string relative = relative_remote(item.local_path, entry.path);
    const std::string remote = relative.empty() ? root_remote : fmt::format("{}/{}", root_remote, relative);
    if (entry.is_folder) {
      auto done = co_await create_remote_folder(client, api_root, owner, space, remote);
      if (!done) co_return done;
      continue;
    }
    const std::string shown = "/" + remote;
    const bool only_if_absent = item.replaces && std::ranges::find(*item.replaces, shown) == item.replaces->end();
    auto sent = co_await upload_file(client, api_root, owner, space, entry.path, remote, only_if_absent);
    if (!sent) co_return std::unexpected(std::move(sent.error()));
    if (!*sent) kept.push_back(shown);
  }
  if (!kept.empty()) co_return std::unexpected(upload_kept_text(kept));
  co_return std::expected<void, std::string>{};
}

// ---- Download ------------------------------------------------------------------------------------

std::int64_t modified_ns(const struct stat& st) {
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

LocalFileSeen seen_as(const fs::path& path, const struct stat& st) {
  return {path, static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
          static_cast<std::uint64_t>(st.st_size), modified_ns(st)};
}

bool still_seen(const struct stat& st, const LocalFileSeen& seen) {
  return static_cast<std::uint64_t>(st.st_dev) == seen.device && static_cast<std::uint64_t>(st.st_ino) == seen.inode &&
         static_cast<std::uint64_t>(st.st_size) == seen.size && modified_ns(st) == seen.modified_ns;
}

// Errors of a file system that has no atomic rename of this kind.
bool unsupported(int error) { return error == EINVAL || error == ENOSYS || error == ENOTSUP; }

// The finished file takes the name only where nothing is: a file that came since the
// check is never replaced. A hard link refuses a name that is taken just the same.
std::expected<Placed, int> place_if_absent(const fs::path& temp, const fs::path& local) {
  if (renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, local.c_str(), RENAME_NOREPLACE) == 0) return Placed::Written;
  if (errno == EEXIST) return Placed::CreatedMeanwhile;
  if (!unsupported(errno)) return std::unexpected(errno);
  if (link(temp.c_str(), local.c_str()) != 0) {
    if (errno == EEXIST) return Placed::CreatedMeanwhile;
    return std::unexpected(errno);
  }
  unlink(temp.c_str());
  return Placed::Written;
}

// The finished file replaces the one the check saw, and no other. The two are swapped in
// one step and what came out is looked at: anything but the file seen goes straight back.
std::expected<Placed, int> place_if_seen(const fs::path& temp, const fs::path& local, const LocalFileSeen& seen,
                                         bool& temp_holds_theirs) {
  struct stat st {};
  if (renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, local.c_str(), RENAME_EXCHANGE) == 0) {
    if (lstat(temp.c_str(), &st) == 0 && still_seen(st, seen)) {
      unlink(temp.c_str());
      return Placed::Written;
    }
    if (renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, local.c_str(), RENAME_EXCHANGE) != 0) {
      temp_holds_theirs = true;
      return std::unexpected(errno);
    }
    return Placed::Changed;
  }
  // Removed since: writing it takes nothing from anyone, unless another file came.
  if (errno == ENOENT) return place_if_absent(temp, local);
  if (!unsupported(errno)) return std::unexpected(errno);
  if (lstat(local.c_str(), &st) != 0) {
    if (errno == ENOENT) return place_if_absent(temp, local);
    return std::unexpected(errno);
  }
  if (!still_seen(st, seen)) return Placed::Changed;
  if (rename(temp.c_str(), local.c_str()) != 0) return std::unexpected(errno);
  return Placed::Written;
}

// The local files ("path") below a folder download's destination that it would write
// over, in the order the walk meets them.
Fetch<std::vector<LocalFileSeen>> local_files_replaced(const HttpClient& client, const std::string& api_root,
                                                     const std::string& owner, const std::string& space,
                                                     const DownloadItem& item) {
  std::vector<fs::path> candidates;
  const bool folder = !item.remote_path.empty() && item.remote_path.back() == '/';
  if (!folder) {
    candidates.push_back(item.local_path);
  } else {
    std::vector<std::pair<std::string, fs::path>> stack{{without_trailing_slashes(item.remote_path), item.local_path}};
    while (!stack.empty()) {
      auto [remote, local] = std::move(stack.back());
      stack.pop_back();
      auto listing = co_await list_directory(client, api_root, owner, space, remote);
      if (!listing) co_return std::unexpected(std::move(listing.error()));
      for (const SpaceEntry& entry : listing->entries) {
        // The download itself refuses such a name before writing anything of it.
        if (!safe_local_name(entry.name)) continue;
        std::string child_remote = remote.empty() ? entry.name : fmt::format("{}/{}", remote, entry.name);
        if (entry.is_file) {
          candidates.push_back(local / entry.name);
        } else {
          stack.emplace_back(std::move(child_remote), local / entry.name);
        }
      }
    }
  }
  auto look = [candidates = std::move(candidates)] {
    std::vector<LocalFileSeen> there;
    for (const fs::path& path : candidates) {
      struct stat st {};
      // A folder in a file's place is not replaced: the download fails on it instead.
      if (lstat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) there.push_back(seen_as(path, st));
    }
    return there;
  };
  try {
    co_return co_await runtime::run_blocking(std::move(look));
  } catch (const std::exception&) {
    co_return std::unexpected(fmt::format("Could not read {}: {}", item.local_path.string(), kBackgroundFailed));
  }
}

// Where a download's body goes: a file beside the final one, renamed into place at the
// end. Used from the transfer's thread while the body arrives, then from the task.
class DownloadSink {
 public:
  DownloadSink(fs::path local, bool guarded) : local_(std::move(local)), guarded_(guarded) {}
  DownloadSink(const DownloadSink&) = delete;
  DownloadSink& operator=(const DownloadSink&) = delete;
  ~DownloadSink() { discard(); }

  // False stops the transfer (the failure is kept).
  bool take(int status, std::string_view chunk) {
    status_ = status;
    if (!detail::ok_status(status)) {
      // An error answer is kept only as far as the shared check looks at it.
      const std::size_t room = services::kErrorBodyLimit - std::min(error_body_.size(), services::kErrorBodyLimit);
      error_body_.append(chunk.substr(0, std::min(room, chunk.size())));
      return true;
    }
    if (!open_file()) return false;
    while (!chunk.empty()) {
      const ssize_t n = write(fd_, chunk.data(), chunk.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        fail_write(errno);
        return false;
      }
      chunk.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // After a whole 2xx answer: the file (empty when the body was) put in place as `rule`
  // allows; a file left as it was keeps it, and the download is dropped.
  std::expected<Placed, std::string> commit(const PlaceRule& rule) {
    if (!open_file()) return std::unexpected(failure_);
    const int fd = fd_;
    fd_ = -1;
    if (close(fd) != 0) {
      fail_write(errno);
      return std::unexpected(failure_);
    }
    std::expected<Placed, int> placed = Placed::Written;
    bool temp_holds_theirs = false;
    switch (rule.how) {
      case Placing::Replace:
        if (rename(temp_.c_str(), local_.c_str()) != 0) placed = std::unexpected(errno);
        break;
      case Placing::OnlyIfAbsent:
        placed = place_if_absent(temp_, local_);
        break;
      case Placing::OnlyIfSeen:
        placed = place_if_seen(temp_, local_, rule.seen, temp_holds_theirs);
        break;
    }
    if (temp_holds_theirs) {
      // Their file could not be put back: it stays under the temporary name, said here.
      failure_ = fmt::format("Could not write {}: {}; the file that was there is now {}", local_.string(),
                             detail::system_text(placed.error()), temp_.string());
      temp_.clear();
      return std::unexpected(failure_);
    }
    if (!placed) {
      fail_write(placed.error());
      return std::unexpected(failure_);
    }
    if (*placed == Placed::Written) temp_.clear();
    return *placed;
  }

  const std::string& failure() const { return failure_; }
  const std::string& error_body() const { return error_body_; }

 private:
  bool open_file() {
    if (fd_ >= 0) return true;
    if (!failure_.empty()) return false;
    fs::path parent = local_.parent_path();
    if (!guarded_ && !parent.empty()) {
      if (auto made = create_folders(parent); !made) {
        failure_ = std::move(made.error());
        return false;
      }
    }
    std::random_device seed;
    std::mt19937_64 bits(seed());
    for (int attempt = 0; attempt < 16; ++attempt) {
      fs::path temp = (parent.empty() ? fs::path(".") : parent) /
                      fmt::format(".{}.kavro-{:016x}", local_.filename().string(), bits());
      fd_ = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
      if (fd_ >= 0) {
        temp_ = std::move(temp);
        return true;
      }
      if (errno != EEXIST) break;
    }
    fail_write(errno);
    return false;
  }
  void fail_write(int error) {
    if (failure_.empty()) failure_ = fmt::format("Could not write {}: {}", local_.string(), detail::system_text(error));
  }
  void discard() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    if (!temp_.empty()) unlink(temp_.c_str());
    temp_.clear();
  }

  fs::path local_;
  bool guarded_;
  fs::path temp_;
  int fd_ = -1;
  int status_ = 0;
  std::string failure_;
  std::string error_body_;
};

}  // namespace

bool safe_local_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

Fetch<Placed> download_file(const HttpClient& client, std::string api_root, std::string owner, std::string space,
                            std::string remote_path, fs::path local_path, bool guarded, PlaceRule rule) {
  auto url = content_url(api_root, owner, space, remote_path);
  if (!url) co_return std::unexpected(std::move(url.error()));
  auto sink = std::make_shared<DownloadSink>(local_path, guarded);
  Request request = detail::request("GET", std::move(*url), "application/octet-stream");
  request.on_body = [sink](int status, std::string_view chunk) { return sink->take(status, chunk); };
  auto response = co_await detail::send(client, std::move(request));
  if (!sink->failure().empty()) co_return std::unexpected(sink->failure());
  if (!response) {
    co_return std::unexpected(fmt::format("Could not download /{}: {}", remote_path, response.error().text));
  }
  if (!detail::ok_status(response->status)) {
    co_return std::unexpected(services::check_response(fmt::format("Could not download /{}", remote_path),
                                                            static_cast<std::uint16_t>(response->status),
                                                            sink->error_body()));
  }
  try {
    auto commit = [sink, rule = std::move(rule)] { return sink->commit(rule); };
    co_return co_await runtime::run_blocking(std::move(commit));
  } catch (const std::exception&) {
    co_return std::unexpected(fmt::format("Could not write {}: {}", local_path.string(), kBackgroundFailed));
  }
}

namespace {

// A folder's files are fetched this many at a time: one after another, each file's
// request, local writes and rename wait on the one before, and a folder of many small
// files spends most of its time between transfers.
constexpr std::size_t kFilesAtOnce = 4;

// The files of an item left as they were, as the item goes on without them.
struct LeftAlone {
  std::vector<std::string> created;       // local paths
  std::vector<std::string> changed;       // local paths
  std::vector<DownloadItem> ask_again;    // the changed ones, as file items

  bool empty() const { return created.empty() && changed.empty(); }
  void note(Placed placed, const std::string& remote, const fs::path& local) {
    if (placed == Placed::CreatedMeanwhile) created.push_back(local.string());
    if (placed == Placed::Changed) {
      changed.push_back(local.string());
      ask_again.push_back({remote, remote, local, std::nullopt});
    }
  }
};

// What may stand at `local` when the download puts its file there: with no check, what
// is there; after one, the file it named and nothing else.
PlaceRule rule_for(const DownloadItem& item, const fs::path& local) {
  if (!item.replaces) return {};
  for (const LocalFileSeen& seen : *item.replaces) {
    if (seen.path == local) return {Placing::OnlyIfSeen, seen};
  }
  return {Placing::OnlyIfAbsent, {}};
}

// One file of a folder, owning what it uses: it runs as a task of its own.
Fetch<Placed> download_folder_file(HttpClient client, std::string api_root, std::string owner, std::string space,
                                   std::string remote, fs::path local, PlaceRule rule) {
  co_return co_await download_file(client, std::move(api_root), std::move(owner), std::move(space), std::move(remote),
                                   std::move(local), true, std::move(rule));
}

struct FolderFile {
  std::string remote;
  fs::path local;
  PlaceRule rule;
};

// A folder's files, in listing order; the first that fails (in that order) is the result.
// Once one has failed no further file starts, and those under way are waited for.
Fetch<void> download_folder_files(const HttpClient& client, const std::string& api_root, const std::string& owner,
                                  const std::string& space, std::vector<FolderFile> files, LeftAlone& left) {
  auto make = [&](std::size_t i) {
    return download_folder_file(client, api_root, owner, space, files[i].remote, files[i].local, files[i].rule);
  };
  auto failed = [](const std::expected<std::expected<Placed, std::string>, std::string>& done) {
    return !done || !*done;
  };
  auto finished = co_await runtime::fan_out_until<std::expected<Placed, std::string>>(files.size(), kFilesAtOnce,
                                                                                      std::move(make), failed);
  std::ranges::sort(finished, {}, [](const auto& entry) { return entry.first; });
  std::optional<std::size_t> first_failed;
  std::string failure;
  for (auto& [index, done] : finished) {
    if (!failed(done)) {
      left.note(**done, files[index].remote, files[index].local);
      continue;
    }
    if (first_failed && *first_failed < index) continue;
    first_failed = index;
    failure = done ? std::move(done->error())
                   : fmt::format("Could not download /{}: {}", files[index].remote, kBackgroundFailed);
  }
  if (first_failed) co_return std::unexpected(std::move(failure));
  co_return std::expected<void, std::string>{};
}

Fetch<void> download_folder(const HttpClient& client, const std::string& api_root, const std::string& owner,
                            const std::string& space, const DownloadItem& item, LeftAlone& left) {
  auto make_root = [folder = item.local_path] { return create_folders(folder); };
  auto root = co_await local_step(std::move(make_root), fmt::format("Could not create {}", item.local_path.string()));
  if (!root) co_return root;
  std::vector<std::pair<std::string, fs::path>> stack{{without_trailing_slashes(item.remote_path), item.local_path}};
  bool first = true;
  while (!stack.empty()) {
    auto [remote, local] = std::move(stack.back());
    stack.pop_back();
    if (!first) {
      auto make = [folder = local] { return create_folder_here(folder); };
      auto made = co_await local_step(std::move(make), fmt::format("Could not create {}", local.string()));
      if (!made) co_return made;
    }
    first = false;
    auto listing = co_await list_directory(client, api_root, owner, space, remote);
    if (!listing) co_return std::unexpected(std::move(listing.error()));
    // The files listed before an unsafe name are fetched, as they would be one by one;
    // a failure among them comes before the name's.
    std::vector<FolderFile> files;
    std::optional<std::string> unsafe;
    std::vector<std::pair<std::string, fs::path>> folders;
    for (const SpaceEntry& entry : listing->entries) {
      if (!safe_local_name(entry.name)) {
        unsafe = fmt::format("Could not download /{}: `{}` is not a safe local name", remote, entry.name);
        break;
      }
      std::string child_remote = remote.empty() ? entry.name : fmt::format("{}/{}", remote, entry.name);
      fs::path child_local = local / entry.name;
      if (entry.is_file) {
        PlaceRule rule = rule_for(item, child_local);
        files.push_back({std::move(child_remote), std::move(child_local), std::move(rule)});
      } else {
        folders.emplace_back(std::move(child_remote), std::move(child_local));
      }
    }
    if (!files.empty()) {
      auto done = co_await download_folder_files(client, api_root, owner, space, std::move(files), left);
      if (!done) co_return done;
    }
    if (unsafe) co_return std::unexpected(std::move(*unsafe));
    for (auto& folder : folders) stack.push_back(std::move(folder));
  }
  co_return std::expected<void, std::string>{};
}

}  // namespace

Fetch<std::vector<std::string>> files_an_upload_replaces(const HttpClient& client, const std::string& api_root,
                                                         const std::string& owner, const std::string& space,
                                                         const UploadItem& item) {
  std::expected<std::vector<LocalScanEntry>, std::string> scan = std::unexpected(std::string());
  try {
    auto work = [path = item.local_path] { return scan_local_tree(path); };
    scan = co_await runtime::run_blocking(std::move(work));
  } catch (const std::exception& e) {
    co_return std::unexpected(fmt::format("Local scan failed: {}", e.what()));
  }
  if (!scan) co_return std::unexpected(std::move(scan.error()));
  const std::string label = space_key(owner, space);
  // Each remote folder listed once: its files by name, none when it is not there yet.
  std::map<std::string, std::optional<std::set<std::string>>> folders;
  std::vector<std::string> replaced;
  const std::string root_remote = without_trailing_slashes(item.remote_path);
  for (const LocalScanEntry& entry : *scan) {
    if (entry.is_folder) continue;
    const std::string relative = relative_remote(item.local_path, entry.path);
    const std::string remote = relative.empty() ? root_remote : fmt::format("{}/{}", root_remote, relative);
    const std::size_t cut = remote.rfind('/');
    const std::string folder = cut == std::string::npos ? std::string() : remote.substr(0, cut);
    const std::string name = cut == std::string::npos ? remote : remote.substr(cut + 1);
    auto known = folders.find(folder);
    if (known == folders.end()) {
      auto url = content_url(api_root, owner, space, folder.empty() ? folder : folder + "/");
      if (!url) co_return std::unexpected(std::move(url.error()));
      auto response = co_await detail::send(client, detail::request("GET", std::move(*url), "application/json"));
      if (!response) co_return std::unexpected(fmt::format("Could not browse @{}: {}", label, response.error().text));
      std::optional<std::set<std::string>> files;
      if (response->status != 404) {
        if (!detail::ok_status(response->status)) {
          co_return std::unexpected(services::check_response(fmt::format("Could not browse @{}", label), *response));
        }
        auto entries = read_listing(response->body, label);
        if (!entries) co_return std::unexpected(std::move(entries.error()));
        files.emplace();
        for (const SpaceEntry& listed : *entries) {
          if (listed.is_file) files->insert(listed.name);
        }
      }
      known = folders.emplace(folder, std::move(files)).first;
    }
    if (known->second && known->second->contains(name)) replaced.push_back("/" + remote);
  }
  co_return replaced;
}

runtime::Task<void> check_upload(HttpClient client, std::string api_root, SpacesRequest::CheckUpload check,
                                 EventSender events, Wake wake) {
  SpacesEvent::UploadChecked checked{check.check, {}, std::nullopt};
  for (const UploadItem& item : check.items) {
    auto replaced = co_await files_an_upload_replaces(client, api_root, check.owner, check.space, item);
    if (!replaced) {
      checked.failure = std::move(replaced.error());
      break;
    }
    checked.replaced.emplace_back(item.item_key, std::move(*replaced));
  }
  send_event(events, wake, SpacesEvent{std::move(checked)});
}

runtime::Task<void> check_download(HttpClient client, std::string api_root, SpacesRequest::CheckDownload check,
                                   EventSender events, Wake wake) {
  SpacesEvent::DownloadChecked checked{check.check, {}, std::nullopt};
  for (const DownloadItem& item : check.items) {
    auto replaced = co_await local_files_replaced(client, api_root, check.owner, check.space, item);
    if (!replaced) {
      checked.failure = std::move(replaced.error());
      break;
    }
    std::vector<std::string> paths;
    for (const LocalFileSeen& seen : *replaced) paths.push_back(seen.path.string());
    checked.replaced.emplace_back(item.item_key, std::move(paths));
    checked.seen.emplace_back(item.item_key, std::move(*replaced));
  }
  send_event(events, wake, SpacesEvent{std::move(checked)});
}

std::string upload_kept_text(const std::vector<std::string>& kept) {
  std::string names;
  for (const std::string& name : kept) names += (names.empty() ? "" : ", ") + name;
  return fmt::format("not uploaded: {} {} created meanwhile", names, kept.size() == 1 ? "was" : "were");
}

std::string download_kept_text(const std::vector<std::string>& created, const std::vector<std::string>& changed) {
  auto listed = [](const std::vector<std::string>& paths) {
    std::string names;
    for (const std::string& path : paths) names += (names.empty() ? "" : ", ") + path;
    return names;
  };
  std::string text;
  if (!created.empty()) {
    text = fmt::format("not downloaded: {} {} created meanwhile", listed(created), created.size() == 1 ? "was" : "were");
  }
  if (!changed.empty()) {
    text += fmt::format("{}not replaced: {} changed since {} named", text.empty() ? "" : " \u00b7 ", listed(changed),
                        changed.size() == 1 ? "it was" : "they were");
  }
  return text;
}

namespace {

// An item's outcome for a view that may have gone: a failure nobody was left to see is
// said when the program ends.
void report_item(const EventSender& events, const Wake& wake, std::string key, Outcome outcome,
                 std::vector<DownloadItem> ask_again = {}) {
  std::optional<std::string> unseen = outcome;
  if (events.send(SpacesEvent{SpacesEvent::OperationItemDone{std::move(key), std::move(outcome), std::move(ask_again)}})) {
    wake.notify();
  } else if (unseen) {
    runtime::note_at_exit(std::move(*unseen));
  }
}

}  // namespace

runtime::Task<void> upload_items(HttpClient client, std::string api_root, std::string owner, std::string space,
                                 std::vector<UploadItem> items, EventSender events, Wake wake,
                                 runtime::ExitHold hold) {
  for (UploadItem& item : items) {
    auto done = co_await upload_item(client, api_root, owner, space, item);
    Outcome outcome;
    if (!done) outcome = std::move(done.error());
    report_item(events, wake, std::move(item.item_key), std::move(outcome));
  }
  send_event(events, wake, SpacesEvent{SpacesEvent::ContentChanged{owner, space}});
  hold.release();
}

runtime::Task<void> download_items(HttpClient client, std::string api_root, std::string owner, std::string space,
                                   std::vector<DownloadItem> items, EventSender events, Wake wake,
                                   runtime::ExitHold hold) {
  for (DownloadItem& item : items) {
    const bool folder = !item.remote_path.empty() && item.remote_path.back() == '/';
    std::expected<void, std::string> done;
    LeftAlone left;
    if (folder) {
      done = co_await download_folder(client, api_root, owner, space, item, left);
    } else {
      PlaceRule rule = rule_for(item, item.local_path);
      auto placed = co_await download_file(client, api_root, owner, space, item.remote_path, item.local_path, false,
                                           std::move(rule));
      if (placed) left.note(*placed, item.remote_path, item.local_path);
      else done = std::unexpected(std::move(placed.error()));
    }
    // A file left as it was is said beside any failure: the item did not do all it showed.
    std::vector<std::string> parts;
    if (!done) parts.push_back(std::move(done.error()));
    if (!left.empty()) parts.push_back(download_kept_text(left.created, left.changed));
    Outcome outcome;
    for (std::string& part : parts) outcome = outcome ? fmt::format("{} \u00b7 {}", *outcome, part) : std::move(part);
    report_item(events, wake, std::move(item.item_key), std::move(outcome), std::move(left.ask_again));
  }
  hold.release();
}

}  // namespace kavro::apps::spaces::backend
