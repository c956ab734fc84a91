#include "domain/jobs/saved_output.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <random>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "domain/jobs/output_name.hpp"

namespace kavro::domain::jobs {
namespace fs = std::filesystem;
namespace {

std::string errno_text(int code) { return std::error_code(code, std::generic_category()).message(); }

// The output is handed to the disk's writeback in steps of this size as it arrives. A
// step is started, never waited for: the final fsync still makes the file durable.
constexpr off_t kWritebackStep = off_t{8} << 20;

std::atomic<std::int64_t> last_flush_ns{0};

// Symbolic links followed to the path they end at, which need not exist yet (a link to a
// file still to be made is written through too). A loop stops after as many links as the
// system follows.
fs::path follow_links(fs::path path) {
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(path, ec))) break;
    fs::path next = fs::read_symlink(path, ec);
    if (ec) break;
    path = next.is_absolute() ? next : path.parent_path() / next;
  }
  return path;
}

// Whether `path` is a symbolic link whose chain ends at a path that does not exist.
bool is_dangling_link(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_symlink(fs::symlink_status(path, ec))) return false;
  return !fs::exists(fs::status(path, ec));
}

// Whether the folder `path` would be made in exists.
bool has_folder(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path.has_parent_path() ? path.parent_path() : fs::path("."), ec);
}

// Why no file can be made in `folder` once its missing folders are made: a part of it
// that is no folder, a link there that leads nowhere, or a folder the user cannot write
// in. Worded as the making of the folder or the file would fail after the run.
std::optional<std::string> folder_refusal(const fs::path& folder, const fs::path& shown) {
  fs::path at = folder.empty() ? fs::path(".") : folder;
  bool missing = false;
  while (true) {
    struct stat info {};
    if (::stat(at.c_str(), &info) == 0) {
      if (!S_ISDIR(info.st_mode)) return fmt::format("Could not create {}: {}", folder.native(), errno_text(ENOTDIR));
      if (::access(at.c_str(), W_OK | X_OK) == 0) return std::nullopt;
      const int error = errno;
      if (missing) return fmt::format("Could not create {}: {}", folder.native(), errno_text(error));
      return fmt::format("Could not write {}: {}", shown.native(), errno_text(error));
    }
    // Another failure (a folder on the way that cannot be searched) is left to the write.
    if (errno != ENOENT && errno != ENOTDIR) return std::nullopt;
    if (errno == ENOENT && ::lstat(at.c_str(), &info) == 0) {
      return fmt::format("Could not create {}: {}", folder.native(), errno_text(EEXIST));
    }
    missing = true;
    fs::path up = at.parent_path();
    if (up.empty()) up = ".";
    if (up == at) return std::nullopt;
    at = std::move(up);
  }
}

std::string missing_link_folder_text(const fs::path& file, const fs::path& target) {
  return fmt::format("Could not write {}: it is a symbolic link to {}, whose folder does not exist", file.native(),
                     target.native());
}

// Makes room for `length` bytes of `fd` before any of its bytes change, so that a file
// that cannot take the new content fails while it still holds the old. The size stays as
// it is until the copy ends; a file system that cannot reserve room (nothing then tells a
// full disk ahead) leaves the copy to find out as it goes.
std::expected<void, int> reserve_room(int fd, off_t length) {
  if (length == 0) return {};
  // Writes past the limit fail: no reservation sees it, so it is looked at here.
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      static_cast<rlim_t>(length) > limit.rlim_cur) {
    return std::unexpected(EFBIG);
  }
  while (::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, length) != 0) {
    if (errno == EINTR) continue;
    if (errno == EOPNOTSUPP || errno == ENOSYS || errno == EINVAL) return {};
    return std::unexpected(errno);
  }
  return {};
}

// Copies the whole of `from` into the existing file `to`, which keeps its inode: its
// other names, its owner and its mode stay as they are. Its old content is cut only after
// the new content is written over it, into room reserved beforehand.
std::expected<void, std::string> copy_into(const fs::path& from, const fs::path& to, const fs::path& shown) {
  auto failed = [&shown](int code) {
    return std::unexpected(fmt::format("Could not write {}: {}", shown.native(), errno_text(code)));
  };
  FileHandle in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) return failed(errno);
  struct stat source {};
  if (::fstat(in.get(), &source) != 0) return failed(errno);
  // No O_CREAT: the file is written only when it is still there.
  FileHandle out(::open(to.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY));
  if (!out) return failed(errno);
  if (auto reserved = reserve_room(out.get(), source.st_size); !reserved) return failed(reserved.error());
  char buffer[64 * 1024];
  off_t written = 0;
  while (true) {
    const ssize_t got = ::read(in.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return failed(errno);
    if (got == 0) break;
    std::string_view chunk(buffer, static_cast<std::size_t>(got));
    while (!chunk.empty()) {
      const ssize_t put = ::write(out.get(), chunk.data(), chunk.size());
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) return failed(put == 0 ? EIO : errno);
      chunk.remove_prefix(static_cast<std::size_t>(put));
      written += put;
    }
  }
  // An older, longer content ends where the new one does.
  if (::ftruncate(out.get(), written) != 0) return failed(errno);
  if (::fsync(out.get()) != 0 && errno != EINVAL) return failed(errno);
  const int closed = ::close(out.get());
  out.release();
  if (closed != 0 && errno != EINTR) return failed(errno);
  return {};
}

}  // namespace

std::chrono::nanoseconds last_commit_flush() { return std::chrono::nanoseconds(last_flush_ns.load()); }

OutputTarget output_target(std::string_view value) {
  if (!value.empty() && value.front() == '@') {
    fs::path file(value.substr(1));
    return OutputTarget{file.parent_path(), file};
  }
  return OutputTarget{fs::path(value), std::nullopt};
}

SavedOutput::~SavedOutput() {
  if (temporary_) ::unlink(temporary_->c_str());
  forget_temporary();
}

void SavedOutput::guard_on_ending_signals() {
  if (cleanup_) return;
  cleanup_ = std::make_unique<OutputCleanup>();
  on_creating_ = [this](const fs::path* name) { cleanup_->expect(name); };
  if (temporary_) cleanup_->watch(*temporary_);
}

void SavedOutput::forget_temporary() {
  temporary_.reset();
  if (cleanup_) cleanup_->release();
}

std::string SavedOutput::left_behind(std::string failure) {
  if (!temporary_) return failure;
  if (::unlink(temporary_->c_str()) != 0 && errno != ENOENT) {
    failure += fmt::format("; the output is left in {}", temporary_->native());
  }
  temporary_.reset();
  return failure;
}

fs::path SavedOutput::shown_path() const { return target_.file ? *target_.file : target_.folder; }

void SavedOutput::resolve_file() {
  if (!target_.file || resolved_) return;
  struct stat info {};
  if (::stat(target_.file->c_str(), &info) == 0) {
    if (!S_ISREG(info.st_mode)) {
      // The kernel's own resolution: /dev/stdout names a pipe no path leads to.
      in_place_ = true;
      resolved_ = *target_.file;
      // A folder takes no bytes: known before the run, as the write would find it after.
      if (S_ISDIR(info.st_mode)) refusal_ = fmt::format("Could not write {}: {}", target_.file->native(), errno_text(EISDIR));
      return;
    }
    kept_mode_ = info.st_mode & 07777;
    // It is written in place at the end: one that cannot be is refused before the run.
    if (::access(target_.file->c_str(), W_OK) != 0) {
      refusal_ = fmt::format("Could not write {}: {}", target_.file->native(), errno_text(errno));
    }
    std::error_code ec;
    fs::path real = fs::canonical(*target_.file, ec);
    resolved_ = ec ? follow_links(*target_.file) : real;
  } else {
    // Not there yet, or a link to a file still to be made. Folders are made only on the
    // path as typed: a link's target folder that is missing is refused, not created.
    resolved_ = follow_links(*target_.file);
    if (is_dangling_link(*target_.file) && !has_folder(*resolved_)) {
      refusal_ = missing_link_folder_text(*target_.file, *resolved_);
    }
  }
  target_.folder = resolved_->parent_path();
}

std::optional<std::string> SavedOutput::refusal() {
  resolve_file();
  if (!refusal_ && !in_place_) refusal_ = folder_refusal(target_.folder, shown_path());
  return refusal_;
}

std::expected<void, std::string> SavedOutput::open() {
  if (file_) return {};
  resolve_file();
  if (refusal_) return std::unexpected(*refusal_);
  if (in_place_) {
    // A pipe or a device takes the bytes as they come; it has no name to give a finished
    // file. Opened as a shell redirection does: no new file, nothing replaced.
    const int fd = ::open(resolved_->c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return std::unexpected(fmt::format("Could not write {}: {}", shown_path().native(), errno_text(errno)));
    file_ = FileHandle(fd);
    return {};
  }
  if (!target_.folder.empty()) {
    std::error_code ec;
    fs::create_directories(target_.folder, ec);
    if (ec) return std::unexpected(fmt::format("Could not create {}: {}", target_.folder.native(), ec.message()));
  }
  const fs::path folder = target_.folder.empty() ? fs::path(".") : target_.folder;
  // Created as any new file is (0666 less the umask): the output is an ordinary file
  // the user asked for, not a private one.
  std::random_device random;
  std::string name;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    // A backslash, which no name of an API tree holds: no dump writes a file of this name,
    // so a clean-up of left-behind outputs never takes a file a dump wrote.
    name = (folder / fmt::format(".kavro-output\\{:08x}", random())).native();
    const fs::path candidate(name);
    if (on_creating_) on_creating_(&candidate);
    fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      const int error = errno;
      // Not ours: nothing of this name may be removed on our account.
      if (on_creating_) on_creating_(nullptr);
      errno = error;
      if (error != EEXIST) break;
    }
  }
  if (fd < 0) return std::unexpected(fmt::format("Could not write {}: {}", shown_path().native(), errno_text(errno)));
  file_ = FileHandle(fd);
  temporary_ = fs::path(name);
  if (cleanup_) cleanup_->watch(*temporary_);
  // The file it replaces keeps its permissions: a private file stays private.
  if (kept_mode_ && ::fchmod(fd, *kept_mode_) != 0) {
    return std::unexpected(fmt::format("Could not write {}: {}", shown_path().native(), errno_text(errno)));
  }
  return {};
}

std::expected<void, std::string> SavedOutput::write(std::string_view chunk) {
  if (auto opened = open(); !opened) return opened;
  while (!chunk.empty()) {
    const ssize_t put = ::write(file_.get(), chunk.data(), chunk.size());
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      const std::string cause = put == 0 ? std::string("failed to write whole buffer") : errno_text(errno);
      return std::unexpected(left_behind(fmt::format("Could not write {}: {}", shown_path().native(), cause)));
    }
    chunk.remove_prefix(static_cast<std::size_t>(put));
    written_ += put;
  }
  // Starts the writeback of what has piled up since the last step. Nothing here waits for
  // it and a failure changes nothing: a file system or a file (a pipe, a device) that
  // cannot start it early leaves it all to the flush in commit(), which reports errors.
  if (!in_place_ && written_ - handed_back_ >= kWritebackStep) {
    (void)::sync_file_range(file_.get(), handed_back_, written_ - handed_back_, SYNC_FILE_RANGE_WRITE);
    handed_back_ = written_;
  }
  return {};
}

std::expected<fs::path, std::string> SavedOutput::commit_to(const fs::path& file) {
  // The temporary file was opened before the name was known: the output goes to the
  // file the name leads to, through any link, as for a file named from the start.
  target_.file = file;
  resolved_ = follow_links(file);
  if (is_dangling_link(file) && !has_folder(*resolved_)) {
    return std::unexpected(missing_link_folder_text(file, *resolved_));
  }
  return commit(std::nullopt);
}

std::expected<void, std::string> SavedOutput::place_at_file() {
  // A file that is there is written in place, so that its hard links, owner and mode
  // stay; the complete output is copied in only now, so a failed run leaves it as it was.
  struct stat info {};
  if (::stat(target_.file->c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
    if (auto copied = copy_into(*temporary_, *target_.file, *target_.file); !copied) return copied;
    ::unlink(temporary_->c_str());
    forget_temporary();
    return {};
  }
  if (::rename(temporary_->c_str(), resolved_->c_str()) != 0) {
    return std::unexpected(fmt::format("Could not write {}: {}", target_.file->native(), errno_text(errno)));
  }
  forget_temporary();
  return {};
}

std::expected<fs::path, std::string> SavedOutput::commit(std::optional<std::string_view> suggested_name) {
  if (auto opened = open(); !opened) return std::unexpected(std::move(opened.error()));
  const int fd = file_.get();
  if (in_place_) {
    const int closed = ::close(fd);
    const int close_error = errno;
    file_.release();
    if (closed != 0 && close_error != EINTR) {
      return std::unexpected(fmt::format("Could not write {}: {}", shown_path().native(), errno_text(close_error)));
    }
    return *target_.file;
  }
  // Durable before it takes a name or replaces anything.
  const auto flush_started = std::chrono::steady_clock::now();
  const int synced = ::fsync(fd);
  const int sync_error = errno;
  const auto flushed_in = std::chrono::steady_clock::now() - flush_started;
  last_flush_ns.store(std::chrono::duration_cast<std::chrono::nanoseconds>(flushed_in).count());
  if (synced != 0 && sync_error != EINVAL) {
    file_.reset();
    return std::unexpected(left_behind(fmt::format("Could not write {}: {}", shown_path().native(), errno_text(sync_error))));
  }
  file_.reset();

  if (target_.file) {
    if (auto placed = place_at_file(); !placed) return std::unexpected(left_behind(std::move(placed.error())));
    return *target_.file;
  }
  std::string name = "output";
  if (suggested_name) {
    if (auto plain = plain_file_name(*suggested_name)) name = std::move(*plain);
  }
  const fs::path wanted = target_.folder / name;
  // The first free name of the numbering rule, taken by a hard link: a link never
  // replaces what is there, so a file that appears meanwhile moves the output on.
  fs::path candidate = wanted;
  for (unsigned n = 1;; ++n) {
    if (::link(temporary_->c_str(), candidate.c_str()) == 0) break;
    if (errno != EEXIST) {
      return std::unexpected(left_behind(fmt::format("Could not write {}: {}", candidate.native(), errno_text(errno))));
    }
    candidate = numbered_path(wanted, n);
  }
  ::unlink(temporary_->c_str());
  forget_temporary();
  return candidate;
}

}  // namespace kavro::domain::jobs
