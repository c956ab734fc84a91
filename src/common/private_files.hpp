#pragma once
// Owner-only files and directories, and temporary files that replace a target in
// one rename. On this platform "private" means owned by the effective user with
// no permission bits for group or others (files 0600, directories 0700). Links
// are never followed.
#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace kavro::common::private_files {

enum class IoErrorKind { NotFound, PermissionDenied, AlreadyExists, InvalidInput, Other };

struct IoError {
  IoErrorKind kind = IoErrorKind::Other;
  std::string message;  // the system's message or one of the texts below
  int os_code = 0;      // errno when the system reported the failure

  static IoError from_errno(int err);
};
std::string to_string(const IoError& error);

// Messages of this module.
inline constexpr std::string_view kNotOwned = "private path is not owned by the current user";
inline constexpr std::string_view kNotVerified = "private path DACL could not be verified";
inline constexpr std::string_view kNotRealDirectory = "private directory path is not a real directory";
inline constexpr std::string_view kNotRegularFile = "private file path is not a regular file";
inline constexpr std::string_view kNoSafeParent = "cache root has no safe parent";
inline constexpr std::string_view kUnsafeRoot = "cache root is not a safe current-user directory";
inline constexpr std::string_view kTooManyTempFiles = "too many temporary files exist";

// The identities a private path may belong to: the effective user; the default
// owner of new objects is that same user here.
struct ProcessIdentity {
  uid_t user;
  uid_t owner;
};
ProcessIdentity current_user();

// Whether the existing path (not followed when it is a link) is private. A path
// owned by another account fails with kNotOwned.
std::expected<bool, IoError> check_private_path(const std::filesystem::path& path, bool is_directory);

// Makes an existing file or directory private (0600 / 0700); no change when it
// already is. A path owned by another account is refused, never taken over; a
// link is refused as not a regular file / not a real directory.
std::expected<void, IoError> protect_path(const std::filesystem::path& path, bool is_directory);

// Creates the directory when missing (its parent must exist) and makes it private.
std::expected<void, IoError> ensure_private_dir(const std::filesystem::path& path);

// Makes sure the directory and its ancestors exist: missing ones are created
// private, existing ones must be real directories of the current user and are
// left unchanged.
std::expected<void, IoError> ensure_private_dir_chain(const std::filesystem::path& path);

// A new file opened read-write, created exclusively with mode 0600. Deleted when
// dropped unless persisted.
class TempFile {
 public:
  TempFile(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  TempFile(TempFile&& other) noexcept;
  TempFile& operator=(TempFile&& other) noexcept;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile();

  int fd() const { return fd_; }
  const std::filesystem::path& path() const { return path_; }

  std::expected<void, IoError> write_all(std::string_view data);
  std::expected<void, IoError> sync();
  // Renames the file over `target` (replacing it). On failure the file stays
  // owned by this object and is deleted when it is dropped. After success the
  // descriptor stays open (for a final sync) and nothing is deleted.
  std::expected<void, IoError> persist(const std::filesystem::path& target);

 private:
  void release();
  int fd_ = -1;
  std::filesystem::path path_;
  bool persisted_ = false;
};

// Draws one character index in [0, 62) for temporary names.
using NameCharSource = std::function<std::size_t()>;

// `prefix`, `random_len` characters of A-Z a-z 0-9 and `suffix`, in `dir` (a
// relative directory is taken from the working directory). Up to 65,536 names are
// tried; then fails with kTooManyTempFiles " at path " and the directory.
std::expected<TempFile, IoError> create_temp_file(const std::filesystem::path& dir, std::string_view prefix,
                                                  std::string_view suffix, std::size_t random_len);
// The same with the name characters drawn from `source` (tests).
std::expected<TempFile, IoError> create_temp_file(const std::filesystem::path& dir, std::string_view prefix,
                                                  std::string_view suffix, std::size_t random_len,
                                                  const NameCharSource& source);

// The private-write procedure for whole small files (caches, records): a
// temporary file with `prefix` beside the target (the target's directory must
// exist), checked to be a regular file, made private, written, then renamed over
// the target. The target keeps its old content on any failure.
std::expected<void, IoError> write_private_file(const std::filesystem::path& target, std::string_view content,
                                                std::string_view prefix = ".tmp");

// Appends the `version` member of a private JSON record: `"version":n`, with a
// comma first unless it is the first member.
void write_record_version(std::string& out, unsigned digit, bool first_member);

// The parent as the directory rules see it: trailing separators ignored, no
// parent for a root or a single relative component (empty result).
std::filesystem::path parent_dir(const std::filesystem::path& path);

}  // namespace kavro::common::private_files
