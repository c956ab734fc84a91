/*
 * Keeps completion candidates on disk, in private files named after a hash of the account and of
 * the listing's scope. Each account has a generation counter beside its records: a record of
 * another generation is still read, but counts as stale. A finished lookup takes the account's
 * guard file, reads the counter again and stores its result only if the counter hasn't moved, so
 * an answer from before a change is not kept as fresh. Readers take no lock. A record may have an
 * index that spares parsing it; without a usable one the record itself is read.
 */
#include "cli/completion/cache.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "cli/completion/record_index.hpp"
#include "platform/crypto.hpp"
#include "platform/json/read.hpp"
#include "platform/os.hpp"
#include "platform/text/white_space.hpp"
#include "services/feature_cache.hpp"
#include "services/resource_catalog.hpp"

namespace kavro::cli::completion::cache {
namespace {

namespace pf = common::private_files;
namespace json = platform::json;

constexpr std::string_view kAccountLabel = "zelfa-quickwords-hashlabels-q7";
// The length is given because a view made from the literal alone would stop at the zero byte and
// be empty. Put between hashed fields, the byte keeps "ab" and "c" apart from "a" and "bc".
constexpr std::string_view kZero("\0", 1);
// How long a writer waits for another writer of the same account before it gives up.
constexpr auto kGuardWait = std::chrono::seconds(10);

bool is_hex(std::string_view text) {
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

std::string first_32_hex(const platform::crypto::Sha256Digest& digest) {
  // Half the digest: 16 bytes give the 32 digits that generation_path looks for in a file name.
  return platform::crypto::to_hex(std::string_view(reinterpret_cast<const char*>(digest.data()), 16));
}

bool given(const std::optional<std::string>& value) { return value && !value->empty(); }

// What path::filename gives on this platform (empty after a trailing separator), read
// off the text: on a Tab these were the only calls of path::filename, whose code sat on
// a page of its own (a page fault, ~27 us on a virtual machine).
std::string_view final_component(const fs::path& path) {
  const std::string_view text = path.native();
  if (text.empty() || text.back() == '/') return {};
  const std::size_t slash = text.rfind('/');
  return slash == std::string_view::npos ? text : text.substr(slash + 1);
}

// The private-file check: the path itself (never followed) must be a regular file, and is
// made the owner's alone; a file of another account is refused. A file this look shows
// private and ours needs no second one (protect_path's own lstat): a system call less for
// each file a Tab reads.
bool check_private_file(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const pf::ProcessIdentity me = pf::current_user();
  // The mask covers the group and other bits: mode 0600 leaves 0 and passes, mode 0644 leaves 044
  // and goes on to protect_path.
  if ((st.st_uid == me.user || st.st_uid == me.owner) && (st.st_mode & 077) == 0) return true;
  return pf::protect_path(path, false).has_value();
}

// An open, locked guard file; unlocked and closed when dropped.
class Guard {
 public:
  Guard() = default;
  explicit Guard(int fd) : fd_(fd) {}
  Guard(Guard&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Guard& operator=(Guard&&) = delete;
  ~Guard() {
    if (fd_ >= 0) {
      ::flock(fd_, LOCK_UN);
      ::close(fd_);
    }
  }
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Opens (creating) the guard file and locks it whole. `wait` false tries once.
Guard lock_guard_file(const fs::path& guard, bool wait) {
  struct stat st {};
  if (::lstat(guard.c_str(), &st) == 0) {
    if (!check_private_file(guard)) return {};
  } else if (errno != ENOENT) {
    return {};
  }
  const int fd = ::open(guard.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return {};
  // Checked again after the open, because the file may have just been created or changed since the
  // first look.
  if (!check_private_file(guard)) {
    ::close(fd);
    return {};
  }
  // The lock is tried without blocking, here and in the loop, so that the deadline can be kept; a
  // plain flock would wait without limit.
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return Guard(fd);
  if (!wait || errno != EWOULDBLOCK) {
    ::close(fd);
    return {};
  }
  const auto deadline = std::chrono::steady_clock::now() + kGuardWait;
  auto pause = std::chrono::milliseconds(1);
  while (std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(pause);
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return Guard(fd);
    if (errno != EWOULDBLOCK) break;
    // The pauses run 1, 2, 4, 8, 16, 32 and then 50 ms, short for a quick writer and light on a
    // long wait.
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
  ::close(fd);
  return {};
}

struct FailedLookup {
  std::uint64_t generation = 0;
  std::uint64_t failed_at = 0;
};

std::expected<FailedLookup, json::Error> read_failed_lookup(const json::Value& value) {
  auto reader = json::RecordReader::open(value, "FailedLookup", {"generation", "failed_at"},
                                         json::RecordForm::object_or_array);
  if (!reader) return std::unexpected(reader.error());
  FailedLookup record;
  record.generation = reader->required<std::uint64_t>("generation");
  record.failed_at = reader->required<std::uint64_t>("failed_at");
  return reader->finish(std::move(record));
}

std::optional<std::uint64_t> parse_generation(std::string_view text) {
  text = platform::text::trim(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || !is_hex(text)) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    // The top four bits must be clear before the shift or they would be lost. Sixteen digits
    // therefore fit, leading zeros do no harm, and a larger number is refused instead of wrapping.
    if (value >> 60 != 0) return std::nullopt;
    // Setting bit 0x20 turns a capital into its small letter: 'B' becomes 'b', and 'b' - 'a' + 10
    // is 11. This holds only because is_hex has already passed the text.
    const unsigned digit = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
    value = (value << 4) | digit;
  }
  return value;
}

bool valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t n = 0;
    if (c < 0x80) n = 0;
    else if (c >= 0xC2 && c <= 0xDF) n = 1;
    else if (c >= 0xE0 && c <= 0xEF) n = 2;
    else if (c >= 0xF0 && c <= 0xF4) n = 3;
    else return false;
    if (i + n >= text.size() && n > 0) return false;
    for (std::size_t k = 1; k <= n; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    }
    i += n + 1;
  }
  return true;
}

}  // namespace

std::uint64_t unix_now() { return services::feature_cache::unix_now(); }

std::optional<fs::path> cache_root() {
  auto base = services::feature_cache::cache_base_dir();
  if (!base) return std::nullopt;
  return *base / "kavro" / "completion-v1";
}

// The id depends on the profile's fields and its token, so a new token, for instance, starts a
// fresh set of files. An absent name or username counts like an empty one. The token goes in as
// its own digest, and nothing is added when there is none.
std::string account_id(const services::config::Profile& profile) {
  platform::crypto::Sha256 hash;
  hash.update(kAccountLabel);
  hash.update(kZero);
  hash.update(profile.api_root);
  hash.update(kZero);
  hash.update(services::feature_cache::trust_label(profile.ca_bundle));
  hash.update(kZero);
  hash.update(profile.config_path.native());
  hash.update(kZero);
  hash.update(profile.name.value_or(""));
  hash.update(kZero);
  hash.update(profile.username.value_or(""));
  hash.update(kZero);
  if (profile.token) {
    const auto token = platform::crypto::sha256(*profile.token);
    hash.update(std::string_view(reinterpret_cast<const char*>(token.data()), token.size()));
  }
  return first_32_hex(hash.finish());
}

// The key and file names below are joined by hand rather than with fmt: on a Tab they
// were its only formatting, and fmt's code (3 pages away from the rest) cost 2-3 page
// faults, ~60-80 us on a virtual machine, for a concatenation.
std::string resource_key(std::string_view plural, const KeyScope& scope) {
  // Absent parts leave their dashes in place: plots of user ann give "resource-plots-ann--", and
  // without a user "resource-plots-me--".
  std::string key = "resource-";
  key.append(plural);
  key += '-';
  key.append(given(scope.user) ? std::string_view(*scope.user) : std::string_view("me"));
  key += '-';
  if (given(scope.org)) key.append(*scope.org);
  key += '-';
  if (given(scope.group)) key.append(*scope.group);
  return key;
}

std::optional<fs::path> path_for_key(std::string_view key, const KeyScope& scope, const services::config::Profile& profile) {
  auto root = cache_root();
  if (!root) return std::nullopt;
  static constexpr std::string_view kUnscoped[] = {"tags",          "users",           "shares",          "invites",
                                                   "organisations", "image-references", "mountable-spaces"};
  std::string_view user, org, group;
  // For these keys the scope is kept out of the hash, so one file per account serves whatever
  // user, organisation or group is given. "groups" varies with the organisation alone.
  const bool unscoped = key.starts_with("api-tree:") || std::ranges::find(kUnscoped, key) != std::end(kUnscoped);
  if (!unscoped) {
    if (given(scope.org)) org = *scope.org;
    if (key != "groups") {
      if (given(scope.user)) user = *scope.user;
      if (given(scope.group)) group = *scope.group;
    }
  }
  platform::crypto::Sha256 hash;
  hash.update(user);
  hash.update(kZero);
  hash.update(org);
  hash.update(kZero);
  hash.update(group);
  hash.update(kZero);
  hash.update(key);
  // The name is 32 hex digits, a dash, 32 more and ".json". generation_path finds the account's
  // counter by cutting it at that dash, so both must change together.
  std::string name = account_id(profile);
  name += '-';
  name += first_32_hex(hash.finish());
  name += ".json";
  return *root / name;
}

std::expected<void, std::string> check_path(const fs::path& file) {
  const fs::path parent = pf::parent_dir(file);
  if (parent.empty()) return std::unexpected(std::string("cache has no parent"));
  // In the usual cache layout the directories are made from the outside in, since each needs its
  // parent; for a file elsewhere only its own directory is handled.
  if (final_component(parent) == "completion-v1") {
    const fs::path app = pf::parent_dir(parent);
    if (app.empty()) return std::unexpected(std::string("cache has no app root"));
    const fs::path base = pf::parent_dir(app);
    if (base.empty()) return std::unexpected(std::string("cache has no user root"));
    if (auto made = pf::ensure_private_dir_chain(base); !made) return std::unexpected(pf::to_string(made.error()));
    if (auto made = pf::ensure_private_dir(app); !made) return std::unexpected(pf::to_string(made.error()));
  }
  if (auto made = pf::ensure_private_dir(parent); !made) return std::unexpected(pf::to_string(made.error()));
  return {};
}

std::optional<std::string> read_limited(const fs::path& path, std::size_t limit) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::optional<std::string> out;
  // Asked of the open descriptor, so type and size belong to the file that is then read. The limit
  // is passed on to the read as well, because the file may grow in between.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) <= limit) {
    if (auto content = platform::os::read_all(fd, limit)) out = std::move(*content);
  }
  ::close(fd);
  return out;
}

fs::path sibling(const fs::path& path, std::string_view extension) {
  fs::path out = path;
  out.replace_extension(extension);
  return out;
}

fs::path generation_path(const fs::path& file) {
  const fs::path parent = pf::parent_dir(file);
  if (parent.empty()) return file;
  const std::string name(final_component(file));
  if (name.empty() || !valid_utf8(name)) return parent / ".generation";
  // A counter's path is its own answer, so with_generation_guard can be given a counter as well as
  // a record. The length 44 is the 12 characters of ".generation-" plus 32 digits.
  if (name == ".generation" || (name.size() == 44 && name.starts_with(".generation-") && is_hex(name.substr(12)))) {
    return file;
  }
  if (name.size() > 5 && name.ends_with(".json")) {
    const std::string_view stem = std::string_view(name).substr(0, name.size() - 5);
    // find gives the first dash, so this asks for exactly 32 characters before it, the account id;
    // a record of any other form shares the plain ".generation".
    if (stem.find('-') == 32 && is_hex(stem.substr(0, 32))) {
      return parent / (".generation-" + std::string(stem.substr(0, 32)));
    }
  }
  return parent / ".generation";
}

std::optional<fs::path> account_generation_path(const services::config::Profile& profile) {
  auto root = cache_root();
  if (!root) return std::nullopt;
  return *root / (".generation-" + account_id(profile));
}

std::uint64_t read_generation(const fs::path& file) {
  const fs::path counter = generation_path(file);
  // A missing, unreadable or malformed counter counts as generation 0, which next_generation never
  // hands out.
  if (!check_private_file(counter)) return 0;
  auto text = read_limited(counter, kMaxGenerationBytes);
  if (!text || !valid_utf8(*text)) return 0;
  return parse_generation(*text).value_or(0);
}

bool write_generation(const fs::path& counter, std::uint64_t value) {
  return pf::write_private_file(counter, fmt::format("{:016x}\n", value), ".tmp").has_value();
}

std::uint64_t next_generation(std::uint64_t current) {
  std::uint64_t n = 0;
  if (!platform::crypto::random_bytes(reinterpret_cast<std::uint8_t*>(&n), sizeof n)) {
    n = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  }
  // The result is neither 0, the value that stands for no counter, nor the current one. At the
  // largest value current + 1 wraps to 0, and the next line makes it 1.
  if (n == 0 || n == current) n = current + 1;
  if (n == 0) n = 1;
  return n;
}

std::uint64_t record_age(const CacheRecord& record, std::uint64_t now) {
  // A time ahead of the clock counts as age 0 instead of wrapping below zero to a huge age.
  return record.written_at > now ? 0 : now - record.written_at;
}
std::uint64_t record_age(const ViewedRecord& record, std::uint64_t now) {
  return record.written_at > now ? 0 : now - record.written_at;
}

std::optional<CacheRecord> read_record(const fs::path& path, std::uint64_t now) {
  if (!check_path(path)) return std::nullopt;
  if (!check_private_file(path)) return std::nullopt;
  auto text = read_limited(path, kMaxRecordBytes);
  if (!text) return std::nullopt;
  auto record = parse_cache_record(*text);
  if (!record || record->version != kRecordVersion || record->written_at > now + kFutureSlackSeconds) {
    return std::nullopt;
  }
  // A record of another generation is kept but made to look at least kStaleAgeSeconds old, so its
  // candidates stay usable while its age tells that they are out of date. The minimum leaves an
  // older record its true age, and the floor stops at 0 when the clock itself is smaller.
  if (record->generation != read_generation(path)) {
    const std::uint64_t floor = now < kStaleAgeSeconds ? 0 : now - kStaleAgeSeconds;
    record->written_at = std::min(record->written_at, floor);
  }
  if (record->candidates.size() > kMaxCandidates) record->candidates.resize(kMaxCandidates);
  return record;
}

fs::path index_path(const fs::path& record) { return sibling(record, "index"); }

namespace {

// Ready for a walk over every candidate: mapped in, its lengths checked.
bool map_and_check(RecordIndex& index) { return index.map_for_walk() && index.lengths_fit(); }

}  // namespace

// Answers as read_record does, but with views into the index where one fits the file. The stamp
// made from the record's status and first bytes is what ties an index to this record; without a
// match the work falls to from_record.
std::optional<ViewedRecord> read_record_viewing(const fs::path& path, std::uint64_t now, const KeepCandidate& keep,
                                                std::string_view held, bool in_batches) {
  if (!check_path(path)) return std::nullopt;
  if (!check_private_file(path)) return std::nullopt;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  char head[kIndexHeadBytes];
  ssize_t got = -1;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) <= kMaxRecordBytes) {
    do got = ::pread(fd, head, sizeof head, 0);
    while (got < 0 && errno == EINTR);
  }
  ::close(fd);
  auto index = got < 0 ? std::nullopt
                       : RecordIndex::open(index_path(path),
                                           RecordStamp::of(st, std::string_view(head, static_cast<std::size_t>(got))));
  // Without a usable index: the record itself, parsed.
  auto from_record = [&]() -> std::optional<ViewedRecord> {
    auto whole = read_record(path, now);
    if (!whole) return std::nullopt;
    ViewedRecord parsed;
    parsed.version = whole->version;
    parsed.generation = whole->generation;
    parsed.written_at = whole->written_at;
    if (keep) {
      std::erase_if(whole->candidates, [&](const Candidate& c) {
        return !keep(CandidateView{c.value, c.description, c.kind});
      });
    }
    parsed.candidates = CandidateViews::of(std::move(whole->candidates));
    return parsed;
  };
  if (!index) return from_record();
  ViewedRecord record;
  // The same judgement as read_record's, on the header the index copied from the record.
  const IndexedRecord& header = index->record();
  if (header.version != kRecordVersion || header.written_at > now + kFutureSlackSeconds) return std::nullopt;
  record.version = header.version;
  record.generation = header.generation;
  record.written_at = header.written_at;
  if (record.generation != read_generation(path)) {
    const std::uint64_t floor = now < kStaleAgeSeconds ? 0 : now - kStaleAgeSeconds;
    record.written_at = std::min(record.written_at, floor);
  }
  // An index found malformed on the way is dropped, as one refused on opening.
  const bool narrowed = keep && !held.empty();
  // A walk over everything needs the lengths checked first. The narrowed search goes without this
  // check and reports a malformed index itself, by an empty result.
  if (!narrowed && !map_and_check(*index)) return from_record();
  // Shared, because the views point into the index: `owner`, and the batch reader's own copy, keep
  // it mapped as long as they are in use.
  auto mapped = std::make_shared<const RecordIndex>(std::move(*index));
  if (narrowed) {
    auto selected = mapped->select_views_starting(held, keep);
    if (!selected) return from_record();
    record.candidates.list = std::move(*selected);
  } else if (keep) {
    record.candidates.list = mapped->select_views(keep);
  } else if (in_batches) {
    record.candidates.batches = [mapped, cursor = RecordIndex::Cursor{}](std::span<CandidateView> out) mutable {
      return mapped->read_views(cursor, out);
    };
    record.candidates.distinct_values = mapped->record().distinct_values;
  } else {
    record.candidates.list = mapped->select_views([](const CandidateView&) { return true; });
  }
  record.candidates.owner = std::move(mapped);
  record.candidates.listing_order = true;
  return record;
}

std::optional<CacheRecord> read_record_selecting(const fs::path& path, std::uint64_t now, const KeepCandidate& keep) {
  auto viewed = read_record_viewing(path, now, keep);
  if (!viewed) return std::nullopt;
  CacheRecord record;
  record.version = viewed->version;
  record.generation = viewed->generation;
  record.written_at = viewed->written_at;
  record.candidates = materialise(viewed->candidates.list);
  return record;
}

bool with_generation_guard(const fs::path& target, const std::function<void()>& step) {
  const fs::path counter = generation_path(target);
  if (pf::parent_dir(counter).empty()) return false;
  if (!check_path(target)) return false;
  const std::string name = counter.filename().string();
  if (!valid_utf8(name)) return false;
  // The lock sits on a file of its own because the counter is replaced on each write, and a lock
  // on the old file would not hold off a writer that opens the new one.
  Guard guard = lock_guard_file(counter.parent_path() / (name + ".guard"), true);
  if (!guard.held()) return false;
  // The result says that the step ran under the lock, not that it succeeded. The step must not
  // take the same guard again: a second open of the file conflicts with this lock, and would wait
  // until its time is up.
  step();
  return true;
}

// Takes no guard itself; store_candidates and invalidate_after_write call it while holding one. It
// returns true once the record is in place, even if the index could not be written, since readers
// manage without it.
bool write_record(const fs::path& path, const std::vector<Candidate>& candidates, std::uint64_t generation,
                  std::uint64_t now) {
  if (pf::parent_dir(path).empty() || !check_path(path)) return false;
  const std::string text = cache_record_text(generation, now, candidates);
  // The private write, spelled out so that the file's identity can be taken before the
  // rename: afterwards another writer may already have replaced it.
  auto temp = pf::create_temp_file(path.parent_path(), ".tmp", "", 6);
  if (!temp) return false;
  struct stat st {};
  if (::lstat(temp->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // The status is taken again after the last write, so that the stamp describes the finished file.
  if (!pf::protect_path(temp->path(), false) || !temp->write_all(text) || ::fstat(temp->fd(), &st) != 0) return false;
  if (!temp->persist(path)) return false;
  if (auto index = index_of_written(RecordStamp::of(st, text), text, generation, now, candidates)) {
    (void)pf::write_private_file(index_path(path), *index, ".tmp");
  }
  return true;
}

void store_candidates(const fs::path& path, const std::vector<Candidate>& candidates, std::uint64_t expected) {
  with_generation_guard(path, [&] {
    const std::uint64_t current = read_generation(path);
    // `expected` is the generation the caller's lookup started from. If the counter has moved on,
    // the answer may predate a change and is dropped.
    if (current != expected) return;
    if (write_record(path, candidates, current)) ::unlink(sibling(path, "retry.json").c_str());
  });
}

void record_failure(const fs::path& path, std::uint64_t expected, std::uint64_t now) {
  with_generation_guard(path, [&] {
    const std::uint64_t current = read_generation(path);
    if (current != expected) return;
    (void)pf::write_private_file(sibling(path, "retry.json"),
                                 fmt::format("{{\"generation\":{},\"failed_at\":{}}}", current, now), ".tmp");
  });
}

bool failure_is_recent(const fs::path& path, std::uint64_t now, bool path_checked) {
  if (!path_checked && !check_path(path)) return false;
  const fs::path marker = sibling(path, "retry.json");
  if (!check_private_file(marker)) return false;
  auto text = read_limited(marker, kMaxFailureBytes);
  if (!text) return false;
  auto record = json::read_text(*text, &read_failed_lookup);
  // A marker of another generation no longer counts, so a change allows a new try at once. Times
  // ahead of the clock are refused first, which keeps the subtraction below from wrapping.
  if (!record || record->generation != read_generation(path) || record->failed_at > now) return false;
  return now - record->failed_at < kRecentFailureSeconds;
}

void advance_generation(const services::config::Profile& profile) {
  auto counter = account_generation_path(profile);
  if (!counter) return;
  // No record is touched: with the counter changed, the account's records read as stale.
  with_generation_guard(*counter, [&] { write_generation(*counter, next_generation(read_generation(*counter))); });
}

void invalidate_after_write(const argv::RawCliArgs& args, const services::config::Profile& profile) {
  struct Written {
    services::resource_catalog::Kind kind;
    std::string name;
  };
  std::optional<Written> written;
  const bool put_back = !args.delete_;
  // A name is looked for only on a delete, or on a create without another user given; other writes
  // just move the counter.
  if (args.delete_ || (args.create && !args.for_user.text())) {
    for (services::resource_catalog::Kind kind : argv::kSelectionOrder) {
      const auto& selector = argv::resource_selector(args, kind);
      if (!selector.has_value()) continue;
      const std::string_view name = platform::text::trim(selector.value);
      if (name.empty()) continue;
      written = Written{kind, std::string(name)};
      break;
    }
  }
  auto counter = account_generation_path(profile);
  if (!counter) return;
  std::optional<fs::path> listing;
  if (written) {
    KeyScope scope;
    if (auto u = args.for_user.text()) scope.user = std::string(*u);
    if (auto o = args.org.text()) scope.org = std::string(*o);
    if (auto g = args.group.text()) scope.group = std::string(*g);
    listing = path_for_key(resource_key(services::resource_catalog::kind_row(written->kind).plural, scope), scope, profile);
  }
  with_generation_guard(*counter, [&] {
    const std::uint64_t next = next_generation(read_generation(*counter));
    std::optional<CacheRecord> record;
    if (listing) record = read_record(*listing);
    // If the counter can't be moved, the listing stays as it was: written under `next` it would
    // not match the old counter.
    if (!write_generation(*counter, next)) return;
    if (!record || !written) return;
    // Also done before a put-back, so that a name already listed does not appear twice.
    std::erase_if(record->candidates, [&](const Candidate& c) { return c.value == written->name; });
    if (put_back) {
      const std::string_view long_name = services::resource_catalog::kind_row(written->kind).long_name;
      const std::string owner = profile.username && !profile.username->empty() ? " · @" + *profile.username : "";
      record->candidates.push_back(
          Candidate::make(written->name, fmt::format("{} · {}{}", written->name, long_name, owner), std::string(long_name)));
    }
    // Stored under the new generation, so this one listing stays current while the account's
    // others turn stale.
    write_record(*listing, record->candidates, next);
  });
}

}  // namespace kavro::cli::completion::cache
