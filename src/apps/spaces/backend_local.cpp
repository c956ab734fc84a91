// The local disk beside an open space: folder listings and previews for the workspace
// pane, the tree scan of an upload and local deletes. The bodies run on the blocking
// pool; none of them follows a symbolic link below the path it was given.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "apps/spaces/backend.hpp"
#include "apps/spaces/backend_http.hpp"
#include "platform/runtime/async.hpp"
#include "platform/text/utf8.hpp"

namespace kavro::apps::spaces::backend {

namespace fs = std::filesystem;
namespace runtime = platform::runtime;

namespace {

std::optional<std::chrono::system_clock::time_point> modified_of(const struct stat& st) {
  using namespace std::chrono;
  return system_clock::time_point(duration_cast<system_clock::duration>(seconds(st.st_mtim.tv_sec) +
                                                                        nanoseconds(st.st_mtim.tv_nsec)));
}

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) close(fd);
  }
};

// The names of a folder opened without following a link at its own place.
std::expected<std::vector<std::string>, int> folder_names(const fs::path& folder, bool nofollow, int& open_error) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (nofollow ? O_NOFOLLOW : 0));
  if (fd < 0) {
    open_error = errno;
    return std::unexpected(0);
  }
  DirHandle dir(fdopendir(fd));
  if (!dir) {
    open_error = errno;
    close(fd);
    return std::unexpected(0);
  }
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    dirent* entry = readdir(dir.get());
    if (entry == nullptr) {
      if (errno != 0) return std::unexpected(errno);
      break;
    }
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    names.emplace_back(name);
  }
  return names;
}

}  // namespace

std::expected<std::vector<LocalEntry>, std::string> read_local_directory(fs::path folder) {
  DirHandle dir(opendir(folder.c_str()));
  if (!dir) return std::unexpected(fmt::format("Could not read local {}: {}", folder.string(), detail::system_text(errno)));
  const int dfd = dirfd(dir.get());
  std::vector<LocalEntry> entries;
  for (;;) {
    errno = 0;
    dirent* raw = readdir(dir.get());
    if (raw == nullptr) {
      if (errno != 0) return std::unexpected(fmt::format("Could not read local entry: {}", detail::system_text(errno)));
      break;
    }
    std::string_view name = raw->d_name;
    if (name == "." || name == "..") continue;
    LocalEntry entry;
    entry.path = folder / std::string(name);
    entry.name = platform::text::utf8_lossy(name);
    struct stat st {};
    if (fstatat(dfd, raw->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
      entry.size = static_cast<std::uint64_t>(st.st_size);
      entry.modified = modified_of(st);
      entry.is_folder = S_ISDIR(st.st_mode);
    } else {
      // Gone between the listing and the look: shown by the listing's own word on its kind.
      entry.is_folder = raw->d_type == DT_DIR;
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::expected<LocalPreview, std::string> read_local_preview(fs::path file) {
  // O_NONBLOCK: opening a named pipe must not wait for a writer (the backend waits for
  // this read); a pipe without one reads as empty.
  Fd in{open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
  if (in.fd < 0) return std::unexpected(fmt::format("Could not preview local {}: {}", file.string(), detail::system_text(errno)));
  fcntl(in.fd, F_SETFL, fcntl(in.fd, F_GETFL) & ~O_NONBLOCK);
  std::string bytes(kPreviewLimit + 1, '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = read(in.fd, bytes.data() + got, bytes.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(fmt::format("Could not read local {}: {}", file.string(), detail::system_text(errno)));
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  LocalPreview preview;
  preview.truncated = got > kPreviewLimit;
  bytes.resize(std::min(got, kPreviewLimit));
  preview.text = platform::text::utf8_lossy(std::move(bytes));
  return preview;
}

std::expected<std::vector<LocalScanEntry>, std::string> scan_local_tree(fs::path path) {
  std::vector<fs::path> stack{std::move(path)};
  std::vector<LocalScanEntry> result;
  while (!stack.empty()) {
    fs::path q = std::move(stack.back());
    stack.pop_back();
    struct stat st {};
    if (lstat(q.c_str(), &st) != 0) {
      return std::unexpected(fmt::format("Could not inspect {}: {}", q.string(), detail::system_text(errno)));
    }
    if (S_ISLNK(st.st_mode)) return std::unexpected(fmt::format("Symbolic links are not transferred: {}", q.string()));
    const bool folder = S_ISDIR(st.st_mode);
    result.push_back(LocalScanEntry{q, folder});
    if (!folder) continue;
    int open_error = 0;
    auto names = folder_names(q, /*nofollow=*/true, open_error);
    if (!names) {
      if (open_error == ELOOP) return std::unexpected(fmt::format("Symbolic links are not transferred: {}", q.string()));
      if (open_error != 0) return std::unexpected(fmt::format("Could not read {}: {}", q.string(), detail::system_text(open_error)));
      return std::unexpected(detail::system_text(names.error()));
    }
    // Byte order, so that upper case comes first; pushed in reverse so the least is next.
    std::sort(names->begin(), names->end());
    for (auto it = names->rbegin(); it != names->rend(); ++it) stack.push_back(q / *it);
  }
  return result;
}

std::expected<void, std::string> delete_local_path(fs::path path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) {
    return std::unexpected(fmt::format("Could not inspect {}: {}", path.string(), detail::system_text(errno)));
  }
  std::error_code ec;
  if (S_ISDIR(st.st_mode)) {
    // remove_all takes links inside as links and never goes through them.
    fs::remove_all(path, ec);
  } else if (unlink(path.c_str()) != 0) {
    ec = std::error_code(errno, std::generic_category());
  }
  if (ec) return std::unexpected(fmt::format("Could not delete {}: {}", path.string(), ec.message()));
  return {};
}

runtime::Task<void> delete_local_paths(std::vector<LocalDeleteItem> items, EventSender events, Wake wake) {
  for (LocalDeleteItem& item : items) {
    Outcome outcome;
    try {
      auto work = [path = item.local_path] { return delete_local_path(path); };
      auto done = co_await runtime::run_blocking(std::move(work));
      if (!done) outcome = std::move(done.error());
    } catch (const std::exception& e) {
      outcome = fmt::format("Local delete task failed: {}", e.what());
    }
    send_event(events, wake, SpacesEvent{SpacesEvent::OperationItemDone{std::move(item.item_key), std::move(outcome)}});
  }
}

}  // namespace kavro::apps::spaces::backend
