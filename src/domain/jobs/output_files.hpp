#pragma once
// The temporary file a job run writes its output into before the output gets its name.
// A run ended by Ctrl+C, SIGTERM or SIGHUP removes it on the way out; one ended harder
// (SIGKILL, a crash) leaves it, and the next run into the same folder removes it.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace kavro::domain::jobs {

// The file an output was said to replace, as it was when the user was told: a file that
// changed since (another program wrote it, or put another file there) is not replaced
// without asking again.
struct FileSeen {
  std::uint64_t device = 0, inode = 0;
  std::int64_t size = 0, modified_ns = 0;
  friend bool operator==(const FileSeen&, const FileSeen&) = default;
};

// The file a path leads to (through links, as an output is written), as it is now; none
// when there is none.
std::optional<FileSeen> file_seen(const std::filesystem::path& path);

// The name a run gives its temporary output: ".kavro-output", a backslash and eight
// lower-case hex digits. No name of an API tree holds a backslash, so no dump writes a
// file of that name.
bool is_output_temporary_name(std::string_view file_name);
// That name, or the one earlier runs gave (".kavro-output-" and the eight digits), which a
// dump may have written for a remote file of that name as well: a folder's reader skips
// both unless a dump recorded writing the file.
bool looks_like_output_temporary(std::string_view file_name);

// Removes the temporary outputs in `folder` (not below it) that no running job holds and
// that have not changed for a minute: a run holds a lock on its own while it writes. Only
// names is_output_temporary_name accepts are taken; a file of the earlier name may be a
// dump's.
void remove_stale_outputs(const std::filesystem::path& folder);

// While one lives, the file it was handed is locked (so that no other run takes it for a
// stale one) and removed when SIGINT, SIGTERM or SIGHUP ends the process. Several may
// live at once (an output held in each of several windows), up to kMaxGuardedOutputs;
// one beyond that still locks its file, which the next run into the folder removes.
// The handlers stay once set: whatever handled the signal before (the terminal's
// restore, or the default end) takes it after the files are gone.
inline constexpr std::size_t kMaxGuardedOutputs = 16;

class OutputCleanup {
 public:
  OutputCleanup();
  OutputCleanup(const OutputCleanup&) = delete;
  OutputCleanup& operator=(const OutputCleanup&) = delete;
  ~OutputCleanup();

  // The name of the temporary file about to be created, before it exists, so that no
  // signal finds a file it does not know of; null: that name was not ours after all.
  void expect(const std::filesystem::path* temporary);
  // The temporary file, once it exists; the same path again is a no-op.
  void watch(const std::filesystem::path& temporary);
  // The file got its final name (or was removed): nothing is left to remove.
  void release();

 private:
  int slot_ = -1;  // none when every slot was taken
  int lock_fd_ = -1;
  bool watching_ = false;
};

}  // namespace kavro::domain::jobs
