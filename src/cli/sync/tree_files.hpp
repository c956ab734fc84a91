#pragma once
// Files of a dump folder: a file appears under its final name only once its whole text
// is on disk, and nothing is written through a symbolic link inside the folder.
#include <expected>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace kavro::cli::sync {

// Writes `text` to a new file beside `target` and renames it over `target`, so that an
// interrupted write leaves either the old file or the new one, never a part.
std::expected<void, std::error_code> write_file_whole(const std::filesystem::path& target, std::string_view text);

// Text that arrives in pieces, made valid UTF-8 as utf8_lossy makes it whole: a sequence
// cut by the end of a piece waits for the next, so the output does not depend on where
// the pieces end.
class Utf8LossyPieces {
 public:
  // What to write of `piece` now (valid until the next call).
  std::string_view take(std::string_view piece);
  // What is left once the last piece is in.
  std::string_view finish();
  // Whether anything taken so far was not valid UTF-8 (and came out changed).
  bool replaced() const { return replaced_; }

 private:
  bool replaced_ = false;
  std::string carry_;
  std::string joined_;
  std::string out_;
};

// A new temporary file in `dir` under a name write_file_whole's temporaries take (so that
// readers skip it and a later dump removes it when its writer is gone): its descriptor,
// open for writing, and its path.
struct OpenTemporary {
  int fd = -1;
  std::string path;
};
// `owner` is the process's id (getpid), which the name carries; asked once by a caller
// that makes many.
std::expected<OpenTemporary, std::error_code> open_temporary_in(const std::filesystem::path& dir, long owner);

// The entry path ("/a/b.txt") of `path`, a path below `dir` as a directory iterator of
// `dir` gives it: the same as "/" and path.lexically_relative(dir), without taking both
// apart into their names (a folder's reader meets every file of a dump).
std::string entry_path_below(const std::filesystem::path& dir, const std::filesystem::path& path);
// The last name of `path` (the text after its last "/"), without a copy.
std::string_view file_name_of(const std::filesystem::path& path);

// Whether a file name is one of write_file_whole's temporary names (".NAME.kavro-PID-N"):
// a dump that was killed leaves them behind, and they are no part of the tree.
bool is_dump_temporary_name(std::string_view file_name);

// The file a dump keeps at the top of its folder while the folder does not hold the whole
// tree: written before the first file, removed last by a dump whose walk read every path.
// A dump that failed part-way or was killed leaves it, and a load of the folder then
// deletes nothing (the folder cannot say what the remote side no longer has).
inline constexpr std::string_view kIncompleteDumpMarker = ".kavro-dump-incomplete";

// The file in which a dump keeps, at the top of its folder, the paths it left out
// (`--exclude`, normalised, as a JSON array of texts): a load of the folder leaves those
// remote paths alone, since the folder lacking their files says nothing about them.
inline constexpr std::string_view kDumpExcludesRecord = ".kavro-dump-excluded";

// The file in which a dump keeps what it copied and wrote (a JSON object: "source", the
// resource path, and "files", the entry paths it wrote): the files a later dump of the same
// resource removes when the remote side no longer has them, and the only remote files a
// load may delete (a load into that same resource alone). Every other file in the folder
// was put there by its user. A folder without it (an older dump) loads without deletes.
inline constexpr std::string_view kDumpWrittenRecord = ".kavro-dump-written";

struct DumpWritten {
  std::string source;
  std::set<std::string> files;
  friend bool operator==(const DumpWritten&, const DumpWritten&) = default;
};

// Whether an entry path names one of the dump's own records ("/.kavro-dump-incomplete",
// "/.kavro-dump-excluded", "/.kavro-dump-written") at any depth, or lies in a remote folder
// of such a name. A remote file of such a path is never written into a dump folder (at the
// top it would pass for the record, be removed as the mark, or need a folder where the
// record is; below it, its folder would read as another resource's dump), nor read back,
// deleted or written by a load.
bool is_dump_record_path(std::string_view entry_path);
// The path up to and including the first name that is a record's ("/a/.kavro-dump-written/b"
// gives "/a/.kavro-dump-written"); nothing for other paths.
std::optional<std::string_view> dump_record_at(std::string_view entry_path);
bool is_dump_record_name(std::string_view name);
// Whether a folder holds one of the records: a dump folder of its own, when it lies below
// the one being read.
bool holds_dump_record(const std::filesystem::path& folder);
// The records' names as excludes of a walk.
std::vector<std::string> dump_record_excludes();

// Replaces the record of what a dump into `dir` left out (none: the record goes); the
// failure text otherwise.
std::optional<std::string> record_dump_excludes(const std::filesystem::path& dir,
                                                const std::vector<std::string>& excludes);
// What the last dump into `dir` left out, as recorded (nothing without a record); a
// record that cannot be read fails with "Could not read {}: {}".
std::expected<std::vector<std::string>, std::string> recorded_dump_excludes(const std::filesystem::path& dir);

// Replaces the record of what the dumps into `dir` wrote; the failure text otherwise.
std::optional<std::string> record_dump_written(const std::filesystem::path& dir, const DumpWritten& written);
// What the last dump into `dir` recorded (nothing without a record: a folder of an older
// dump, or one no dump wrote); "Could not read {}: {}" for a broken record.
std::expected<std::optional<DumpWritten>, std::string> recorded_dump_written(const std::filesystem::path& dir);

// The first of the folder's records that cannot be read, as "RECORD: cause"; nothing when
// each is absent or readable. What a folder holds is unknown without them.
std::optional<std::string> unreadable_dump_record(const std::filesystem::path& dir);

// Whether a file or folder name is one a killed dump or job run leaves behind, which the
// reader of a dump folder skips wherever it meets one.
bool is_left_behind_name(std::string_view name);
// Whether `key` (an entry path) or a file below it is in `paths`: a remote file whose name
// looks left behind is still a file of the tree when a dump recorded writing it.
bool recorded_at_or_below(const std::set<std::string>& paths, const std::string& key);

// Removes the temporary files that an earlier dump into `dir` left behind, in `dir` and
// the folders below it (links are not followed). A dump still running keeps its own, and a
// file a dump recorded writing (a remote file of such a name) stays.
void remove_stale_temporaries(const std::filesystem::path& dir, const std::set<std::string>& recorded = {});

// The first folder between `root` (excluded) and `path` (included) that is a symbolic
// link, when there is one; following it would leave the dump folder.
std::optional<std::filesystem::path> linked_folder_below(const std::filesystem::path& root,
                                                         const std::filesystem::path& path);

// Where the symbolic link `link` leads, when that lies outside the folder `root` (given
// with its links resolved, as std::filesystem::canonical gives it): a folder's reader
// takes in what is inside the folder alone. Nothing for a target inside `root`, and for
// a link that leads nowhere (dangling, or a loop), which the reader ignores anyway.
std::optional<std::filesystem::path> link_target_outside(const std::filesystem::path& root,
                                                         const std::filesystem::path& link);

}  // namespace kavro::cli::sync
