/*
 * Makes paths private by examining them with lstat, tightening the mode where needed and examining
 * them again. The directory functions build on this, climbing to the nearest existing ancestor and
 * creating downwards from there. File writes go through TempFile, which owns a descriptor and a
 * path and deletes the file unless persist has renamed it; write_private_file joins both halves.
 * Failures travel as IoError values. The user id is cached for the process, and each thread has
 * its own name generator.
 */
#include "common/private_files.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "platform/os.hpp"

namespace kavro::common::private_files {

namespace fs = std::filesystem;

namespace {

IoError make_error(IoErrorKind kind, std::string_view message) { return IoError{kind, std::string(message), 0}; }

std::expected<struct stat, IoError> lstat_path(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::unexpected(IoError::from_errno(errno));
  return st;
}

bool kind_matches(const struct stat& st, bool is_directory) {
  return is_directory ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode);
}

// Only the group and other bits count: 0640 & 077 leaves 040 and fails, while 0600, 0400 and 0700
// pass. Ownership is not looked at, so callers test it separately.
bool is_private(const struct stat& st, bool is_directory) {
  return kind_matches(st, is_directory) && (st.st_mode & 077) == 0;
}

// Compares by component, dropping empty parts and every "." but a leading one: "a/./b/" equals
// "a/b", while "./a" differs from "a".
bool same_components(const fs::path& a, const fs::path& b) {
  auto skip = [](const fs::path& p) {
    std::vector<std::string> parts;
    for (const auto& part : p) {
      if (part.empty() || (part == "." && !parts.empty())) continue;
      parts.push_back(part.string());
    }
    return parts;
  };
  return skip(a) == skip(b);
}

// Changes the mode of the object behind an O_PATH descriptor, so that a path
// swapped for a link after it was examined is never followed.
int chmod_fd(int fd, mode_t mode) {
  // The way through /proc is needed because fchmod refuses an O_PATH descriptor with EBADF.
  std::string proc = fmt::format("/proc/self/fd/{}", fd);
  if (::chmod(proc.c_str(), mode) == 0) return 0;
  return errno;
}

// A small per-thread generator for temporary names; collisions are retried, so
// it need not be unpredictable, but it is re-seeded from the system's secure
// source before the fourth attempt of a call.
class NameRng {
 public:
  NameRng() { reseed(); }
  void reseed() {
    std::uint64_t seed = 0;
    if (::getrandom(&seed, sizeof seed, 0) != static_cast<ssize_t>(sizeof seed)) {
      seed ^= static_cast<std::uint64_t>(::getpid()) << 32 ^ reinterpret_cast<std::uintptr_t>(this);
    }
    state_ ^= seed;
  }
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  std::size_t below(std::size_t n) {
    // Draws at or above the largest usable multiple of n are thrown away, since they would favour
    // low remainders. On an 8-bit scale with n = 62, 255 % 62 is 7, the limit is 248, and 248 to
    // 255 are drawn again. n must not be 0.
    const std::uint64_t limit = UINT64_MAX - UINT64_MAX % n;
    for (;;) {
      std::uint64_t r = next();
      if (r < limit) return static_cast<std::size_t>(r % n);
    }
  }

 private:
  std::uint64_t state_ = 0x853C49E6748FEA9Bull;
};

NameRng& thread_rng() {
  thread_local NameRng rng;
  return rng;
}

// protect_path for a path whose lstat was just taken (`seen`): when that shows it private
// and the user's, the second lstat protect_path would make is left out; otherwise it
// looks afresh. Saves a system call per directory a Tab checks.
std::expected<void, IoError> protect_seen_path(const fs::path& path, bool is_directory, const struct stat& seen) {
  const ProcessIdentity me = current_user();
  if ((seen.st_uid == me.user || seen.st_uid == me.owner) && is_private(seen, is_directory)) return {};
  return protect_path(path, is_directory);
}

constexpr std::string_view kNameAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t kMaxTempAttempts = 65'536;

}  // namespace

// Several errno values share a kind, and ENOTDIR falls under Other, so code that needs the exact
// cause compares os_code; errors from make_error carry 0 there.
IoError IoError::from_errno(int err) {
  IoErrorKind kind = IoErrorKind::Other;
  switch (err) {
    case ENOENT: kind = IoErrorKind::NotFound; break;
    case EACCES:
    case EPERM: kind = IoErrorKind::PermissionDenied; break;
    case EEXIST: kind = IoErrorKind::AlreadyExists; break;
    case EINVAL: kind = IoErrorKind::InvalidInput; break;
    default: break;
  }
  return IoError{kind, std::generic_category().message(err), err};
}

std::string to_string(const IoError& error) { return error.message; }

ProcessIdentity current_user() {
  // Asked once: nothing in this program changes its effective user, and a Tab's private
  // checks asked it four times (a system call each).
  static const uid_t uid = ::geteuid();
  return ProcessIdentity{uid, uid};
}

std::expected<bool, IoError> check_private_path(const fs::path& path, bool is_directory) {
  ProcessIdentity me = current_user();
  auto st = lstat_path(path);
  if (!st) return std::unexpected(st.error());
  if (st->st_uid != me.user && st->st_uid != me.owner) {
    return std::unexpected(make_error(IoErrorKind::PermissionDenied, kNotOwned));
  }
  return is_private(*st, is_directory);
}

std::expected<void, IoError> protect_path(const fs::path& path, bool is_directory) {
  auto already = check_private_path(path, is_directory);
  if (!already) return std::unexpected(already.error());
  if (*already) return {};

  // O_PATH with O_NOFOLLOW opens a link itself rather than failing, so the fstat below can
  // recognise it. From here the type test, owner test and mode change concern this one object,
  // even if the path is replaced.
  int fd = ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::unexpected(IoError::from_errno(errno));
  struct stat st {};
  // Outcomes are collected here instead of returned, so that each branch reaches the one close.
  std::expected<void, IoError> result;
  if (::fstat(fd, &st) != 0) {
    result = std::unexpected(IoError::from_errno(errno));
  } else if (S_ISLNK(st.st_mode)) {
    result = std::unexpected(make_error(IoErrorKind::InvalidInput, is_directory ? kNotRealDirectory : kNotRegularFile));
  } else if (st.st_uid != current_user().user) {
    result = std::unexpected(make_error(IoErrorKind::PermissionDenied, kNotOwned));
  } else if (int err = chmod_fd(fd, is_directory ? 0700 : 0600); err != 0) {
    result = std::unexpected(IoError::from_errno(err));
  }
  ::close(fd);
  if (!result) return result;

  // Looks at the path again, not the descriptor: this catches a path replaced meanwhile, a mode
  // change that did not take effect, and an object of the wrong type.
  auto now = check_private_path(path, is_directory);
  if (!now) return std::unexpected(now.error());
  if (!*now) return std::unexpected(make_error(IoErrorKind::PermissionDenied, kNotVerified));
  return {};
}

std::expected<void, IoError> ensure_private_dir(const fs::path& path) {
  auto st = lstat_path(path);
  if (!st) {
    if (st.error().os_code != ENOENT) return std::unexpected(st.error());
    // EEXIST means the path was created by someone else after the lstat; the fresh lstat then
    // decides whether it is usable.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(IoError::from_errno(errno));
    st = lstat_path(path);
    if (!st) return std::unexpected(st.error());
  }
  if (!S_ISDIR(st->st_mode)) return std::unexpected(make_error(IoErrorKind::InvalidInput, kNotRealDirectory));
  return protect_seen_path(path, true, *st);
}

// Recurses upwards until something exists, then creates on the way back. With only /h/u present,
// /h/u/c/d leads to /h/u/c and then /h/u, which is checked before c and d are made. The existing
// directory needs the right type and owner; its permission bits are not examined.
std::expected<void, IoError> ensure_private_dir_chain(const fs::path& path) {
  auto st = lstat_path(path);
  if (!st) {
    // A file in the middle of the path reads as "not a directory" here; it is
    // the ancestor's check below that names the real problem.
    if (st.error().os_code != ENOENT && st.error().os_code != ENOTDIR) return std::unexpected(st.error());
    fs::path parent = parent_dir(path);
    if (parent.empty() || same_components(parent, path)) {
      return std::unexpected(make_error(IoErrorKind::PermissionDenied, kNoSafeParent));
    }
    if (auto up = ensure_private_dir_chain(parent); !up) return up;
    return ensure_private_dir(path);
  }
  ProcessIdentity me = current_user();
  if (!S_ISDIR(st->st_mode) || (st->st_uid != me.user && st->st_uid != me.owner)) {
    return std::unexpected(make_error(IoErrorKind::PermissionDenied, kUnsafeRoot));
  }
  return {};
}

// The source gives up both duties: fd_ at -1 prevents a second close, and persisted_ at true keeps
// it from deleting a file that now belongs to the new object.
TempFile::TempFile(TempFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)), persisted_(other.persisted_) {
  other.persisted_ = true;
}

TempFile& TempFile::operator=(TempFile&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
    persisted_ = other.persisted_;
    other.persisted_ = true;
  }
  return *this;
}

TempFile::~TempFile() { release(); }

// Leaves the object empty, so calling it again does nothing. After persist it only closes the
// descriptor, since path_ then names the finished target, which must not be unlinked.
void TempFile::release() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!persisted_ && !path_.empty()) ::unlink(path_.c_str());
  persisted_ = true;
}

std::expected<void, IoError> TempFile::write_all(std::string_view data) {
  if (auto written = platform::os::write_all(fd_, data); !written) {
    return std::unexpected(IoError::from_errno(written.error().code));
  }
  return {};
}

std::expected<void, IoError> TempFile::sync() {
  if (::fsync(fd_) != 0) return std::unexpected(IoError::from_errno(errno));
  return {};
}

std::expected<void, IoError> TempFile::persist(const fs::path& target) {
  if (::rename(path_.c_str(), target.c_str()) != 0) return std::unexpected(IoError::from_errno(errno));
  persisted_ = true;
  path_ = target;
  return {};
}

std::expected<TempFile, IoError> create_temp_file(const fs::path& dir, std::string_view prefix,
                                                  std::string_view suffix, std::size_t random_len) {
  return create_temp_file(dir, prefix, suffix, random_len,
                          []() -> std::size_t { return thread_rng().below(kNameAlphabet.size()); });
}

std::expected<TempFile, IoError> create_temp_file(const fs::path& dir, std::string_view prefix,
                                                  std::string_view suffix, std::size_t random_len,
                                                  const NameCharSource& source) {
  fs::path base = dir;
  // The stored path is used again by unlink and rename, so it is made absolute; a later change of
  // working directory then cannot point them elsewhere.
  if (base.is_relative()) {
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    if (ec) return std::unexpected(IoError::from_errno(ec.value()));
    base = cwd / base;
  }
  for (std::size_t attempt = 0; attempt < kMaxTempAttempts; ++attempt) {
    if (attempt == 3) thread_rng().reseed();
    std::string name(prefix);
    // The remainder keeps any source value within the alphabet: 63 picks 'B'. With random_len 0
    // each attempt tries the same name, so an existing file uses up all attempts.
    for (std::size_t i = 0; i < random_len; ++i) name.push_back(kNameAlphabet[source() % kNameAlphabet.size()]);
    name.append(suffix);
    fs::path candidate = base / name;
    int fd = ::open(candidate.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) return TempFile(fd, std::move(candidate));
    int err = errno;
    if (err == EEXIST || err == EADDRINUSE || err == EINTR) continue;
    IoError e = IoError::from_errno(err);
    e.message = fmt::format("{} at path {}", e.message, candidate.string());
    return std::unexpected(std::move(e));
  }
  return std::unexpected(
      IoError{IoErrorKind::AlreadyExists, fmt::format("{} at path {}", kTooManyTempFiles, base.string()), 0});
}

std::expected<void, IoError> write_private_file(const fs::path& target, std::string_view content,
                                                std::string_view prefix) {
  fs::path dir = target.parent_path();
  // A bare file name has an empty parent; "." puts the temporary file in the working directory,
  // beside the target. They need to share a file system, since rename cannot cross from one to
  // another.
  if (dir.empty()) dir = ".";
  auto temp = create_temp_file(dir, prefix, "", 6);
  if (!temp) return std::unexpected(temp.error());
  auto st = lstat_path(temp->path());
  if (!st) return std::unexpected(st.error());
  if (!S_ISREG(st->st_mode)) return std::unexpected(make_error(IoErrorKind::InvalidInput, kNotRegularFile));
  // Privacy is settled before any content is written. An early return drops temp, which deletes
  // the temporary file and leaves the target alone.
  if (auto p = protect_path(temp->path(), false); !p) return p;
  if (auto w = temp->write_all(content); !w) return w;
  return temp->persist(target);
}

void write_record_version(std::string& out, unsigned digit, bool first_member) {
  if (!first_member) out.push_back(',');
  out += "\"version\":";
  // Just one digit is written, so digit must be 0 to 9; 12 would come out as 2.
  out.push_back(static_cast<char>('0' + digit % 10));
}

fs::path parent_dir(const fs::path& path) {
  // Without trimming, parent_path of "/a/b/" would be "/a/b", the same directory; trimmed, it is
  // "/a". "a" gives an empty result and "/a" gives "/".
  std::string text = path.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  if (text == "/") return {};
  fs::path trimmed(text);
  if (!trimmed.has_relative_path()) return {};
  return trimmed.parent_path();
}

}  // namespace kavro::common::private_files
