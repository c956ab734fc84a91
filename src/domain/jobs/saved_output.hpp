#pragma once
// Saving a job's output as it arrives. The bytes go into a hidden temporary file in the
// destination folder, and only a complete output is given its final name, so a failed or
// interrupted run never leaves a partial file under that name. "@PATH" is written through
// symbolic links to the file they name; an existing file is written in place once the
// output is complete (its hard links, owner and mode stay); a link whose target folder is
// missing is refused (folders are made only on the path as typed); and what is not a
// regular file (a FIFO, a device, /dev/stdout) is written into as the bytes arrive:
// replacing it would turn a pipe or a device node into a file.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "domain/jobs/file_handle.hpp"
#include "domain/jobs/output_files.hpp"

namespace kavro::domain::jobs {

// Where -o puts the output: "@PATH" names the file (replaced when it exists), anything
// else a folder (the current one when empty) where the output takes the name the answer
// suggests, else "output", made free when it is taken.
struct OutputTarget {
  std::filesystem::path folder;
  std::optional<std::filesystem::path> file;  // set for "@PATH"
};

OutputTarget output_target(std::string_view value);

// How long the last commit in this process waited for its file to reach the disk (the
// final flush before the file takes its name); zero before any. Benchmarks print it.
std::chrono::nanoseconds last_commit_flush();

class SavedOutput {
 public:
  explicit SavedOutput(OutputTarget target) : target_(std::move(target)) {}
  SavedOutput(const SavedOutput&) = delete;
  SavedOutput& operator=(const SavedOutput&) = delete;
  // Removes the temporary file of an output that was not committed.
  ~SavedOutput();

  // Why the output cannot be saved, known before anything is asked of the service: a
  // "@PATH" that is a folder or a link whose target folder is missing, a folder to write in
  // that is a file or lies below one, or one the user cannot write in; nothing when it can.
  std::optional<std::string> refusal();
  // Creates the folder and the temporary file, once. Fails with "Could not create {}: {}"
  // or "Could not write {}: {}".
  std::expected<void, std::string> open();
  std::expected<void, std::string> write(std::string_view chunk);
  // Flushes and closes the file and gives it its final name; the path it got.
  std::expected<std::filesystem::path, std::string> commit(std::optional<std::string_view> suggested_name);
  // Flushes and closes the file and puts it at `file`, replacing what is there.
  std::expected<std::filesystem::path, std::string> commit_to(const std::filesystem::path& file);
  // The hidden file the bytes go into, once open() made it (none for a pipe or a device).
  const std::optional<std::filesystem::path>& temporary_path() const { return temporary_; }
  // Told each name open() is about to create, before it exists, and told nothing (a null
  // path) when that name was taken by another file: whoever removes the temporary file
  // on a signal knows its name before there is a file to leave behind.
  void on_creating(std::function<void(const std::filesystem::path*)> hook) { on_creating_ = std::move(hook); }
  // From now on, for as long as this output holds a temporary file: the file is locked, so
  // that no other run takes it for one left behind, and removed when SIGINT, SIGTERM or
  // SIGHUP ends the process. For an output that may wait a long time for its name.
  void guard_on_ending_signals();

 private:
  // The path named in failures before the final name is known.
  std::filesystem::path shown_path() const;

  // The "@PATH" file with its links followed, and whether it is written in place.
  void resolve_file();
  // Puts the complete temporary file at the "@PATH" file.
  std::expected<void, std::string> place_at_file();
  // A failure once the temporary file exists: the file is removed, and when it cannot be
  // (its folder became unwritable meanwhile) the failure names it, so that the output it
  // holds is not left where nobody knows of it.
  std::string left_behind(std::string failure);

  OutputTarget target_;
  std::optional<std::filesystem::path> resolved_;
  bool in_place_ = false;
  std::optional<std::string> refusal_;  // why the "@PATH" file cannot be written
  std::optional<mode_t> kept_mode_;
  FileHandle file_;
  // Bytes written, and how far the file has been handed to the disk's writeback: the
  // writeback runs beside the transfer, so the flush at the end finds little left to do.
  off_t written_ = 0;
  off_t handed_back_ = 0;
  // The temporary file has its name or is gone: nothing is left to guard.
  void forget_temporary();

  std::optional<std::filesystem::path> temporary_;
  std::function<void(const std::filesystem::path*)> on_creating_;
  std::unique_ptr<OutputCleanup> cleanup_;
};

}  // namespace kavro::domain::jobs
