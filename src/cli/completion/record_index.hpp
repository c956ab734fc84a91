#pragma once
// The lookup index beside a candidate record: the record's candidates, decoded and laid
// out flat in the order a completion over the empty word lists them, so that a Tab can
// pick the few it needs without parsing the JSON record, and the full list comes out
// already in order.
//
// The record stays the source of truth. The index names the exact file it was made from
// (device, inode, size and modification time, taken from the temporary file before it
// was renamed into place, and the record's first bytes), and a reader that finds anything
// else beside the record (an index of an older record, of another program version, a
// truncated or foreign file) ignores it and parses the record. Both files are replaced
// by a rename, so a reader never sees half of either; between the two renames the index
// names the previous record and is ignored.
//
// The layout is this machine's own (native byte order): the cache never leaves it.
//   "KVCIDX01"  magic
//   u64 × 6     record device, inode, size, mtime seconds, mtime nanoseconds, head length
//   bytes × 64  the record's first bytes (head length of them count)
//   u64 × 3     version, generation, written_at of the record
//   u32 count, u32 flags, u64 pool size
//     flags bit 0: no candidate's value is the same as the one's before it (0 in an index
//     written before the flags were: the reader then looks for itself)
//   count × (u32 value length, u32 description length, u32 kind length)
//   pool: value, description and kind of each candidate in turn
// and nothing after the pool.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/completion/record.hpp"
#include "cli/completion/word_match.hpp"

namespace kavro::cli::completion::cache {

inline constexpr std::size_t kIndexHeadBytes = 64;

// What identifies one record file on disk.
struct RecordStamp {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::uint64_t mtime_sec = 0;
  std::uint64_t mtime_nsec = 0;
  std::string head;  // the first kIndexHeadBytes bytes (fewer in a shorter file)

  static RecordStamp of(const struct stat& st, std::string_view content);
  friend bool operator==(const RecordStamp&, const RecordStamp&) = default;
};

// The index of the record whose text is `record_text` and whose stamp is `stamp`: its
// candidates exactly as `parse_cache_record(record_text)` gives them, cut to
// kMaxCandidates, in listing order. Nothing when the text does not parse.
std::optional<std::string> index_text(const RecordStamp& stamp, std::string_view record_text);

// The header of a record as the index holds it, candidates left in place.
struct IndexedRecord {
  std::uint8_t version = 0;
  std::uint64_t generation = 0;
  std::uint64_t written_at = 0;
  std::uint32_t count = 0;
  bool distinct_values = false;  // no value repeats the one before it
};

// A mapped index file, checked whole before use.
class RecordIndex {
 public:
  RecordIndex(RecordIndex&& other) noexcept;
  RecordIndex& operator=(RecordIndex&&) = delete;
  RecordIndex(const RecordIndex&) = delete;
  ~RecordIndex();

  // The index at `path` when it is a private regular file of this user, well formed, and
  // made from the record `stamp` describes; nothing otherwise.
  static std::optional<RecordIndex> open(const std::filesystem::path& path, const RecordStamp& stamp);
  // The same checks over bytes already in memory (tests).
  static std::optional<RecordIndex> over(std::string_view bytes, const RecordStamp& stamp);

  const IndexedRecord& record() const { return record_; }
  // The candidates for which `keep` holds, in index order, viewed in the mapping: they
  // live as long as this index.
  template <class Keep>
  std::vector<CandidateView> select_views(Keep&& keep) const {
    std::vector<CandidateView> out;
    // Room for all: the untouched part of a large reservation costs nothing, and the
    // full list never moves while it grows.
    out.reserve(record_.count);
    const char* at = pool_;
    for (std::uint32_t i = 0; i < record_.count; ++i) {
      const CandidateView view = at_entry(i, at);
      if (keep(view)) out.push_back(view);
    }
    return out;
  }
  // Where a reading of every candidate in turn stands.
  struct Cursor {
    std::uint32_t next = 0;  // the next candidate
    std::size_t at = 0;      // where its texts begin in the pool
  };
  // The candidates from the cursor on, as many as fit in `out`, in index order; the cursor
  // moves past them. 0 once all were read.
  std::size_t read_views(Cursor& cursor, std::span<CandidateView> out) const {
    const char* at = pool_ + cursor.at;
    std::size_t n = 0;
    for (; n < out.size() && cursor.next < record_.count; ++n) out[n] = at_entry(cursor.next++, at);
    cursor.at = static_cast<std::size_t>(at - pool_);
    return n;
  }
  // select_views with `keep` asked only of the candidates whose texts hold `held` (ASCII
  // lower case) somewhere, ASCII case set aside: the pool is searched for the text first,
  // so a narrowed word looks at a handful of candidates rather than at every one. Those
  // left out must be ones `keep` refuses. 10,000 cached users narrowed to "user999" (zsh):
  // the selection took 3.20M instructions matching every candidate, 0.64M with this
  // (callgrind, release flags).
  template <class Keep>
  std::vector<CandidateView> select_views_holding(std::string_view held, Keep&& keep) const {
    if (held.empty()) return select_views(keep);
    std::vector<CandidateView> out;
    // The pool ends the file: checked when the index was opened.
    const std::string_view pool(pool_, static_cast<std::size_t>(base_ + size_ - pool_));
    const char* at = pool_;  // where candidate i's texts begin
    std::uint32_t i = 0;
    while (i < record_.count) {
      const std::size_t from = static_cast<std::size_t>(at - pool_);
      const std::size_t found = find_folded(pool.substr(from), held);
      if (found == std::string_view::npos) break;
      const char* place = pool_ + from + found;
      // The candidate whose texts take in the place (one that runs on into the next
      // candidate's texts is put to its first: `keep` judges it); those before it are
      // stepped over by their lengths alone.
      for (std::size_t bytes = entry_bytes(i); i + 1 < record_.count && at + bytes <= place; bytes = entry_bytes(i)) {
        at += bytes;
        ++i;
      }
      const CandidateView view = at_entry(i++, at);
      if (keep(view)) out.push_back(view);
    }
    return out;
  }

 private:
  RecordIndex(const char* base, std::size_t size, bool mapped) : base_(base), size_(size), mapped_(mapped) {}
  bool check(const RecordStamp& stamp);
  // Candidate i, whose texts begin at `at`, which is moved past them. In the header, so
  // that the selection loops inline it.
  CandidateView at_entry(std::uint32_t i, const char*& at) const {
    std::uint32_t lengths[3];
    std::memcpy(lengths, lengths_ + static_cast<std::size_t>(i) * sizeof lengths, sizeof lengths);
    const CandidateView view{{at, lengths[0]}, {at + lengths[0], lengths[1]}, {at + lengths[0] + lengths[1], lengths[2]}};
    at += std::size_t{lengths[0]} + lengths[1] + lengths[2];
    return view;
  }
  std::size_t entry_bytes(std::uint32_t i) const {
    std::uint32_t lengths[3];
    std::memcpy(lengths, lengths_ + static_cast<std::size_t>(i) * sizeof lengths, sizeof lengths);
    return std::size_t{lengths[0]} + lengths[1] + lengths[2];
  }

  const char* base_ = nullptr;
  std::size_t size_ = 0;
  bool mapped_ = false;
  const char* lengths_ = nullptr;
  const char* pool_ = nullptr;
  IndexedRecord record_;
};

}  // namespace kavro::cli::completion::cache
