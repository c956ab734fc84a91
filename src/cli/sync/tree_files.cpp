/*
 * Writes files so that a reader finds either the old content or the whole new one, and keeps the
 * JSON records that a dump leaves in its folder. A file is written under a temporary name carrying
 * a PID and a count, then renamed; the same name pattern lets a later walk tell the leftovers of
 * ended processes from files in use. Text arriving in pieces goes through take piece by piece and
 * then through finish once, with up to three bytes waiting between calls. The record readers keep
 * a missing record apart from an unreadable one. The other checks work on paths: they find entries
 * that would take a record's name and links that lead out of a folder.
 */
#include "cli/sync/tree_files.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <string>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "domain/jobs/output_files.hpp"
#include "platform/json/error.hpp"
#include "platform/json/parse.hpp"
#include "platform/os.hpp"
#include "platform/text/utf8.hpp"

namespace kavro::cli::sync {
namespace fs = std::filesystem;

namespace {

// The longest file name the usual Linux file systems take (NAME_MAX).
constexpr std::size_t kLongestName = 255;
// ".", ".kavro-", a PID of up to 10 digits, "-" and a count of up to 10 digits.
constexpr std::size_t kTemporaryAdded = 1 + 7 + 10 + 1 + 10;

// The temporary name beside `target`: ".NAME.kavro-PID-N", NAME cut short where the
// whole would pass the longest name a folder takes (a target near that length would
// otherwise fail to be written at all). Built by hand rather than through path
// decomposition and fmt: bench/tree writes 10,000 files, callgrind of the dump 43.6 M
// instructions in write_file_whole before, 9.1 M after.
std::string temporary_beside(const std::string& target, long owner, unsigned count) {
  // With target "out/a.txt", owner 412 and count 3 the slash is at 3, the name is "a.txt" and the
  // result "out/.a.txt.kavro-412-3". Staying in the target's own folder keeps the later rename
  // within one file system.
  const std::size_t slash = target.rfind('/');
  const std::size_t name_at = slash == std::string::npos ? 0 : slash + 1;
  const std::string_view name = std::string_view(target).substr(name_at);
  std::string temp;
  temp.reserve(target.size() + kTemporaryAdded);
  temp.append(target, 0, name_at);
  temp += '.';
  // Keeps at most 255 - 29 = 226 bytes of the name, so the longest PID and count still fit.
  temp += name.substr(0, kLongestName - kTemporaryAdded);
  temp += ".kavro-";
  temp += std::to_string(owner);
  temp += '-';
  temp += std::to_string(count);
  return temp;
}

}  // namespace

// The target is replaced only by the final rename, so a failed open, write or close leaves its
// earlier content in place. The PID and the atomic counter keep names apart between processes and
// between threads.
std::expected<void, std::error_code> write_file_whole(const fs::path& target, std::string_view text) {
  static std::atomic<unsigned> counter{0};
  const std::string temp = temporary_beside(target.native(), ::getpid(), counter++);
  // O_EXCL makes a name that already exists an error instead of writing into that file, and
  // O_NOFOLLOW refuses a link in its place.
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
  auto written = platform::os::write_all(fd, text);
  // The descriptor is closed even after a failed write, and the result of close counts as well,
  // since some file systems report a failed write only then. A write error takes precedence over
  // it below.
  const int close_error = ::close(fd) == 0 ? 0 : errno;
  std::error_code failure;
  if (!written) failure = std::error_code(written.error().code, std::generic_category());
  else if (close_error != 0) failure = std::error_code(close_error, std::generic_category());
  else if (::rename(temp.c_str(), target.c_str()) != 0) failure = std::error_code(errno, std::generic_category());
  // The error code was stored before unlink runs, which may itself change errno.
  if (failure) {
    ::unlink(temp.c_str());
    return std::unexpected(failure);
  }
  return {};
}

// The file is named ".spool.kavro-OWNER-N" in dir. On success the caller takes over both the open
// descriptor and the file; nothing here closes, renames or removes them.
std::expected<OpenTemporary, std::error_code> open_temporary_in(const fs::path& dir, long owner) {
  static std::atomic<unsigned> counter{0};
  std::string temp = temporary_beside((dir / "spool").native(), owner, counter++);
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
  return OpenTemporary{fd, std::move(temp)};
}

// The returned view points into the caller's piece, joined_ or out_, so it has to be used before
// the next call and while the piece lives. For "a" E2 82 the last two bytes wait and "a" is
// returned; a next piece AC is joined to them and all three bytes come back as one character.
std::string_view Utf8LossyPieces::take(std::string_view piece) {
  std::string_view bytes = piece;
  if (!carry_.empty()) {
    joined_.assign(carry_);
    joined_.append(piece);
    bytes = joined_;
  }
  // A lead byte among the last three whose sequence needs more bytes than are here: the
  // text before it cannot change with what follows (no sequence reaches across a lead
  // byte), the rest waits.
  std::size_t cut = bytes.size();
  // A sequence has at most four bytes, so an unfinished one has its lead byte among the last
  // three. ASCII ends the search, continuation bytes are stepped over. For "a" E2 82 the lead is
  // found at back 2, needs 3, and cut becomes 3 - 2 = 1.
  for (std::size_t back = 1; back <= 3 && back <= bytes.size(); ++back) {
    const auto byte = static_cast<unsigned char>(bytes[bytes.size() - back]);
    if (byte < 0x80) break;
    if (byte < 0xC0) continue;
    const std::size_t needed = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : 2;
    // C0, C1 and F5 upwards begin no valid sequence, so waiting could not complete them; they stay
    // in the text and are replaced at once.
    if (byte >= 0xC2 && byte <= 0xF4 && needed > back) cut = bytes.size() - back;
    break;
  }
  // At this point bytes views the piece or joined_, not carry_, so the assignment does not
  // overwrite its own source. That is why the joined text has a buffer of its own.
  carry_.assign(bytes.substr(cut));
  bytes = bytes.substr(0, cut);
  if (platform::text::well_formed_prefix(bytes) == bytes.size()) return bytes;
  replaced_ = true;
  out_ = platform::text::utf8_lossy(bytes);
  return out_;
}

// To be called once after the last piece, or an unfinished sequence at the end would be lost
// without a replacement. replaced_ stays set once any piece needed a replacement.
std::string_view Utf8LossyPieces::finish() {
  // What waits is a sequence cut short for good.
  replaced_ = replaced_ || !carry_.empty();
  out_ = platform::text::utf8_lossy(std::string_view(carry_));
  carry_.clear();
  return out_;
}

namespace {

// Empty text is refused, so a name with nothing where the PID or the count belongs is not taken
// for a temporary one.
bool all_digits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// The PID inside a temporary name that is_dump_temporary_name accepted.
std::optional<long> temporary_owner(std::string_view file_name) {
  // The last mark counts, since the target's own name may contain ".kavro-" too. The 7 below is
  // the length of that mark, and without a mark the offset would be meaningless, hence the
  // precondition.
  const auto mark = file_name.rfind(".kavro-");
  const std::string_view tail = file_name.substr(mark + 7);
  const auto dash = tail.find('-');
  long pid = 0;
  for (const char c : tail.substr(0, dash)) {
    // Tested before each multiplication, so pid cannot pass 10'000'000'009 and does not overflow a
    // 64-bit long however many digits follow.
    if (pid > 1'000'000'000) return std::nullopt;
    pid = pid * 10 + (c - '0');
  }
  return pid;
}

}  // namespace

// Gives the key form used in the dump's record: dir "/out" and path "/out/a/b" give "/a/b", with
// skip 5. The path has to come from walking dir, as the character after dir is skipped without
// being looked at. Cutting the text avoids path decomposition for each file; the slower form
// serves an empty dir or a path spelled differently.
std::string entry_path_below(const fs::path& dir, const fs::path& path) {
  const std::string& text = path.native();
  const std::string& head = dir.native();
  const std::size_t skip = head.size() + (head.ends_with('/') ? 0 : 1);
  if (head.empty() || !text.starts_with(head) || text.size() <= skip) {
    return "/" + path.lexically_relative(dir).generic_string();
  }
  std::string key;
  key.reserve(text.size() - skip + 1);
  key += '/';
  key.append(text, skip);
  return key;
}

// The view points into the path's own text and is valid only while that path is unchanged.
std::string_view file_name_of(const fs::path& path) {
  const std::string_view text = path.native();
  const std::size_t slash = text.rfind('/');
  return slash == std::string_view::npos ? text : text.substr(slash + 1);
}

// ".a.kavro-12-3" is accepted: mark 2, tail "12-3". "..kavro-12-3" has mark 1 and so no name, and
// ".a.kavro-1-2-3" fails because "2-3" is not all digits.
bool is_dump_temporary_name(std::string_view file_name) {
  if (file_name.size() < 2 || file_name.front() != '.') return false;
  const auto mark = file_name.rfind(".kavro-");
  // ".{}" with a non-empty name, then ".kavro-PID-N".
  if (mark == std::string_view::npos || mark < 2) return false;
  const std::string_view tail = file_name.substr(mark + 7);
  const auto dash = tail.find('-');
  if (dash == std::string_view::npos) return false;
  return all_digits(tail.substr(0, dash)) && all_digits(tail.substr(dash + 1));
}

bool is_left_behind_name(std::string_view name) {
  return is_dump_temporary_name(name) || domain::jobs::looks_like_output_temporary(name);
}

// In sorted order whatever begins with "/a/" follows directly from that text's lower bound, so one
// entry decides. With "/a-b" and "/a/x" recorded, key "/a" finds "/a/x"; the added slash keeps
// "/ab" from counting as below it.
bool recorded_at_or_below(const std::set<std::string>& paths, const std::string& key) {
  if (paths.contains(key)) return true;
  const std::string folder = key + '/';
  auto it = paths.lower_bound(folder);
  return it != paths.end() && it->starts_with(folder);
}

// Best effort: the walk ends at its first error and nothing is reported. Signal 0 only asks
// whether a process exists, and any answer but ESRCH, such as a refusal for another user's
// process, keeps the file. PID 0 is not asked about, since kill would read it as the caller's own
// process group.
void remove_stale_temporaries(const fs::path& dir, const std::set<std::string>& recorded) {
  // A dump calls this with its own files of the walk still under temporary names (one
  // per file of the tree): they are told apart by name before anything else is asked of
  // them, rather than by a system call each. bench/tree (10,000 files): 10,000 calls of
  // kill before, none after.
  const long self = ::getpid();
  std::error_code ec;
  fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
  for (const fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
    const std::string_view name = file_name_of(it->path());
    if (!is_dump_temporary_name(name)) continue;
    const auto owner = temporary_owner(name);
    if (owner == self) continue;
    // A recorded path is a dumped file whose real name merely looks temporary, so it stays. With
    // nothing recorded the key is not built at all.
    if (!recorded.empty() && recorded.contains(entry_path_below(dir, it->path()))) continue;
    std::error_code status_error;
    // is_regular_file follows links, so a link to a regular file passes it and needs the second
    // test.
    if (!it->is_regular_file(status_error) || it->is_symlink(status_error)) continue;
    // A process by that number still runs: perhaps another dump into the same folder.
    if (owner && *owner > 0 && (::kill(static_cast<pid_t>(*owner), 0) == 0 || errno != ESRCH)) continue;
    ::unlink(it->path().c_str());
  }
}

// Returns the part of the path up to and including the first component that is a record's name, as
// a view into entry_path. With R for such a name, "/a/R/b" gives "/a/R".
std::optional<std::string_view> dump_record_at(std::string_view entry_path) {
  if (!entry_path.starts_with('/')) return std::nullopt;
  // A remote folder of a record's name holds the path the record takes, and one below the
  // top would make its folder read as another dump's: nothing at or below it is written.
  std::size_t at = 1;
  while (at <= entry_path.size()) {
    // For the last component find gives npos, which min turns into the path's size; at then
    // becomes size + 1 and the loop ends.
    const std::size_t end = std::min(entry_path.find('/', at), entry_path.size());
    const std::string_view name = entry_path.substr(at, end - at);
    for (const std::string_view record : {kIncompleteDumpMarker, kDumpExcludesRecord, kDumpWrittenRecord}) {
      if (name == record) return entry_path.substr(0, end);
    }
    at = end + 1;
  }
  return std::nullopt;
}

bool is_dump_record_name(std::string_view name) {
  return name == kIncompleteDumpMarker || name == kDumpExcludesRecord || name == kDumpWrittenRecord;
}

bool holds_dump_record(const fs::path& folder) {
  for (const std::string_view record : {kIncompleteDumpMarker, kDumpExcludesRecord, kDumpWrittenRecord}) {
    std::error_code ec;
    // The link itself is looked at, so a record name held by a dangling link counts as present.
    if (fs::exists(fs::symlink_status(folder / std::string(record), ec))) return true;
  }
  return false;
}

bool is_dump_record_path(std::string_view entry_path) { return dump_record_at(entry_path).has_value(); }

std::vector<std::string> dump_record_excludes() {
  return {std::string(kIncompleteDumpMarker), std::string(kDumpExcludesRecord), std::string(kDumpWrittenRecord)};
}

namespace {

// Returns the failure's text, or nothing on success.
std::optional<std::string> write_record(const fs::path& dir, std::string_view name, const nlohmann::ordered_json& value) {
  const fs::path record = dir / std::string(name);
  // With the replace handler, bytes that are not UTF-8 become replacement characters; the default
  // handler would throw.
  auto written =
      write_file_whole(record, value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n");
  if (!written) return fmt::format("Could not write {}: {}", record.string(), written.error().message());
  return std::nullopt;
}

// The record's JSON value; nothing when there is no record.
std::expected<std::optional<nlohmann::ordered_json>, std::string> read_record(const fs::path& dir,
                                                                             std::string_view name) {
  const fs::path record = dir / std::string(name);
  std::error_code ec;
  // Only a missing entry means "no record". A dangling link exists here, so it goes on to the read
  // and is reported as a failure.
  if (!fs::exists(fs::symlink_status(record, ec))) return std::nullopt;
  auto bytes = platform::os::read_file(record);
  if (!bytes) return std::unexpected(fmt::format("Could not read {}: {}", record.string(), bytes.error().message));
  auto value = platform::json::parse(*bytes);
  if (!value) {
    return std::unexpected(fmt::format("Could not read {}: {}", record.string(), platform::json::to_string(value.error())));
  }
  return std::move(*value);
}

}  // namespace

// An empty file list is still written, so the folder keeps its source on record, unlike the
// excludes, whose record is removed when empty.
std::optional<std::string> record_dump_written(const fs::path& dir, const DumpWritten& written) {
  nlohmann::ordered_json files = nlohmann::ordered_json::array();
  for (const auto& path : written.files) files.push_back(path);
  nlohmann::ordered_json record = nlohmann::ordered_json::object();
  record["source"] = written.source;
  record["files"] = std::move(files);
  return write_record(dir, kDumpWrittenRecord, record);
}

// An empty optional means no record; a record of the wrong shape is an error, so the caller does
// not mistake it for a folder without one.
std::expected<std::optional<DumpWritten>, std::string> recorded_dump_written(const fs::path& dir) {
  auto value = read_record(dir, kDumpWrittenRecord);
  if (!value) return std::unexpected(std::move(value.error()));
  if (!*value) return std::nullopt;
  const nlohmann::ordered_json& record = **value;
  auto failed = [&dir](std::string cause) {
    return std::unexpected(fmt::format("Could not read {}: {}", (dir / std::string(kDumpWrittenRecord)).string(), cause));
  };
  if (!record.is_object()) return failed(platform::json::to_string(platform::json::invalid_type(record, "a map")));
  // Checked before the lookups below because operator[] on a const JSON object requires the key to
  // exist.
  for (const char* field : {"source", "files"}) {
    if (!record.contains(field)) return failed(fmt::format("missing field `{}`", field));
  }
  const auto& source = record["source"];
  if (!source.is_string()) return failed(platform::json::to_string(platform::json::invalid_type(source, "a string")));
  const auto& files = record["files"];
  if (!files.is_array()) return failed(platform::json::to_string(platform::json::invalid_type(files, "a sequence")));
  DumpWritten written{source.get<std::string>(), {}};
  for (const auto& entry : files) {
    if (!entry.is_string()) return failed(platform::json::to_string(platform::json::invalid_type(entry, "a string")));
    written.files.insert(entry.get<std::string>());
  }
  return written;
}

std::optional<std::string> record_dump_excludes(const fs::path& dir, const std::vector<std::string>& excludes) {
  const fs::path record = dir / std::string(kDumpExcludesRecord);
  std::error_code ec;
  // Having no excludes is stored as having no record; leaving an earlier dump's list in place
  // would make it read as this one's. Removing a file that is not there is no error.
  if (excludes.empty()) {
    fs::remove(record, ec);
    if (ec) return fmt::format("Could not remove {}: {}", record.string(), ec.message());
    return std::nullopt;
  }
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& exclude : excludes) list.push_back(exclude);
  auto written = write_file_whole(record, list.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n");
  if (!written) return fmt::format("Could not write {}: {}", record.string(), written.error().message());
  return std::nullopt;
}

// A missing record yields an empty list, the counterpart of the removal in record_dump_excludes.
// One entry that is not a string fails the whole read.
std::expected<std::vector<std::string>, std::string> recorded_dump_excludes(const fs::path& dir) {
  const fs::path record = dir / std::string(kDumpExcludesRecord);
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(record, ec))) return std::vector<std::string>{};
  auto failed = [&record](std::string_view cause) {
    return std::unexpected(fmt::format("Could not read {}: {}", record.string(), cause));
  };
  auto bytes = platform::os::read_file(record);
  if (!bytes) return failed(bytes.error().message);
  auto value = platform::json::parse(*bytes);
  if (!value) return failed(platform::json::to_string(value.error()));
  if (!value->is_array()) return failed(platform::json::to_string(platform::json::invalid_type(*value, "a sequence")));
  std::vector<std::string> excludes;
  for (const auto& entry : *value) {
    if (!entry.is_string()) return failed(platform::json::to_string(platform::json::invalid_type(entry, "a string")));
    excludes.push_back(entry.get<std::string>());
  }
  return excludes;
}

// Nothing is returned when both records are readable or absent. Otherwise only the first failure
// is given, the written files' record before the excludes.
std::optional<std::string> unreadable_dump_record(const fs::path& dir) {
  // Both readers word a failure as "Could not read RECORD: cause".
  auto without_head = [](std::string failure) {
    // "Could not read D/R: cause" becomes "D/R: cause". The text has to match the readers'
    // wording, or the head stays in.
    constexpr std::string_view kHead = "Could not read ";
    if (failure.starts_with(kHead)) failure.erase(0, kHead.size());
    return failure;
  };
  if (auto written = recorded_dump_written(dir); !written) return without_head(std::move(written.error()));
  if (auto excludes = recorded_dump_excludes(dir); !excludes) return without_head(std::move(excludes.error()));
  return std::nullopt;
}

// Gives the first link on the way down, path itself included but root not. For root "/d" and path
// "/d/a/b" it looks at "/d/a", then "/d/a/b". Equal paths give ".", which is skipped.
std::optional<fs::path> linked_folder_below(const fs::path& root, const fs::path& path) {
  const fs::path relative = path.lexically_relative(root);
  fs::path at = root;
  for (const auto& part : relative) {
    if (part == ".") continue;
    at /= part;
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(at, ec))) return at;
  }
  return std::nullopt;
}

// The comparison is by text against a resolved target, so root has to be canonical already.
// Nothing is returned for a target inside root and also for a link that cannot be resolved, such
// as a dangling one.
std::optional<fs::path> link_target_outside(const fs::path& root, const fs::path& link) {
  std::error_code ec;
  fs::path target = fs::canonical(link, ec);
  if (ec) return std::nullopt;
  const std::string& inside = root.native();
  const std::string& at = target.native();
  if (at == inside) return std::nullopt;
  // A common beginning is not enough: with root "/d", "/d2/x" starts with it but has "2" where a
  // slash must be, so it is outside. A root of "/" already ends with the slash.
  const bool below = at.starts_with(inside) && (inside.ends_with('/') || (at.size() > inside.size() && at[inside.size()] == '/'));
  if (below) return std::nullopt;
  return target;
}

}  // namespace kavro::cli::sync
