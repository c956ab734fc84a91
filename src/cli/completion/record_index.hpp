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
//   "KVCIDX03"  magic
//   u64 × 6     record device, inode, size, mtime seconds, mtime nanoseconds, head length
//   bytes × 64  the record's first bytes (head length of them count)
//   u64 × 3     version, generation, written_at of the record
//   u32 count, u32 flags, u64 pool size, u64 key count
//     flags bit 0: no candidate's value is the same as the one's before it
//   count × (u32 value length, u32 description length, u32 kind length)
//   count × u32 where the candidate's texts begin in the pool
//   keys × (u32 offset in the pool, u32 length, u32 candidate, bytes × 8 the text's first
//     8 bytes, ASCII letters in lower case, zeros after a shorter text): the places a
//     typed word can begin to match (the value and each description word, their leading
//     marks left out), each running to the end of its text, ordered by that text with
//     its ASCII letters in lower case
//   pool: value, description and kind of each candidate in turn
// and nothing after the pool.
//
// Opening checks the header and that the parts add up to the file's size. A narrowed
// word then reads only a few keys and candidates, each checked to lie inside the pool as
// it is read, rather than the whole file: it reads them from the file (see read_at) and
// never maps it, since on a virtual machine every page of a mapping read costs a page
// fault, and mapping and unmapping the file more. A walk over every candidate maps the
// file in whole (map_for_walk) and checks all the lengths first (lengths_fit). An index
// found malformed either way is dropped and the record answers.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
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
// The same for a record just written from `candidates` by cache_record_text with this
// generation and time, made from the candidates themselves rather than a reading of the
// text: a listing that seeds its cache would otherwise parse back what it wrote.
std::optional<std::string> index_of_written(const RecordStamp& stamp, std::string_view record_text,
                                            std::uint64_t generation, std::uint64_t written_at,
                                            const std::vector<Candidate>& candidates);

// The header of a record as the index holds it, candidates left in place.
struct IndexedRecord {
  std::uint8_t version = 0;
  std::uint64_t generation = 0;
  std::uint64_t written_at = 0;
  std::uint32_t count = 0;
  bool distinct_values = false;  // no value repeats the one before it
};

// An index file: its header and the sizes of its parts checked on opening, the rest as
// it is read (see above).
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
  // Makes the whole index readable in memory, as a walk over every candidate in turn
  // (lengths_fit, select_views, read_views) reads it: an opened file is mapped, and the
  // parts such a walk reads (the lengths and the pool) are filled in at once rather than a
  // page fault per 16 pages. The lengths and pool of 10,000 users mapped and read: 251 us
  // a fault per 16 pages, 208 us filled so (best of 200). False when the file cannot be
  // mapped.
  bool map_for_walk();
  // Whether the candidates' lengths add up to the pool, as a walk over every candidate in
  // turn (select_views, read_views) needs: that reads every length, so only such a walk
  // asks. 10,000 entries: 180K instructions one length at a time, 120K two at a time,
  // 68K four at a time (callgrind, release flags). Only after map_for_walk.
  bool lengths_fit() const;

  // The candidates for which `keep` holds, in index order, viewed in the mapping: they
  // live as long as this index. Only after lengths_fit.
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
  // moves past them. 0 once all were read. Only after lengths_fit.
  std::size_t read_views(Cursor& cursor, std::span<CandidateView> out) const {
    const char* at = pool_ + cursor.at;
    std::size_t n = 0;
    for (; n < out.size() && cursor.next < record_.count; ++n) out[n] = at_entry(cursor.next++, at);
    cursor.at = static_cast<std::size_t>(at - pool_);
    return n;
  }
  // select_views with `keep` asked only of the candidates whose value, or a word of whose
  // description, begins with `held` (ASCII lower case, not empty) once the leading marks
  // of either are set aside, ASCII case set aside: those left out must be ones `keep`
  // refuses. The keys are searched for the word, so a narrowed word reads a handful of
  // candidates and pages rather than the whole index. Nothing when a key or candidate
  // read on the way does not lie inside the index. 10,000 cached users narrowed to
  // "user999" (zsh): opening and selecting took 0.75M instructions and read all 117 pages
  // with a search of the whole pool, 8.5K and a few pages so (callgrind, release flags).
  // The views live as long as this index; the search needs no map_for_walk.
  template <class Keep>
  std::optional<std::vector<CandidateView>> select_views_starting(std::string_view held, Keep&& keep) const {
    auto found = candidates_starting(held);
    if (!found) return std::nullopt;
    auto views = entries(*found);
    if (!views) return std::nullopt;
    std::erase_if(*views, [&](const CandidateView& view) { return !keep(view); });
    return views;
  }

 private:
  RecordIndex(const char* base, std::size_t size, bool mapped) : base_(base), size_(size), mapped_(mapped) {}
  bool check(const RecordStamp& stamp, const char* header);
  // `size` bytes of the index from `offset` into `out`: read from the file when it is open
  // (a narrowed word's search then faults in no page of the mapping), else copied from
  // memory. The caller keeps the range inside the index. False on a short read.
  bool read_at(std::uint64_t offset, std::size_t size, char* out) const;
  // Candidate i, whose texts begin at `at`, which is moved past them. In the header, so
  // that the selection loops inline it.
  CandidateView at_entry(std::uint32_t i, const char*& at) const {
    std::uint32_t lengths[3];
    std::memcpy(lengths, lengths_ + static_cast<std::size_t>(i) * sizeof lengths, sizeof lengths);
    const CandidateView view{{at, lengths[0]}, {at + lengths[0], lengths[1]}, {at + lengths[0] + lengths[1], lengths[2]}};
    at += std::size_t{lengths[0]} + lengths[1] + lengths[2];
    return view;
  }
  // The candidates `sorted` names (in increasing order), each found by its own place in
  // the pool; nothing when one is not a candidate or its texts do not lie inside the pool.
  // From an index not in memory, their texts are read into storage the index keeps.
  std::optional<std::vector<CandidateView>> entries(const std::vector<std::uint32_t>& sorted) const;
  // Points the parts at the bytes once the index is in memory.
  void locate_parts();
  // The candidates with a key that begins with `held`, in index order, each once; nothing
  // when a key read on the way does not lie inside the index.
  std::optional<std::vector<std::uint32_t>> candidates_starting(std::string_view held) const;

  const char* base_ = nullptr;  // the index in memory: mapped, or bytes given; else none yet
  std::size_t size_ = 0;
  bool mapped_ = false;
  int fd_ = -1;  // the opened file, for read_at and map_for_walk
  // Where each part begins in the index.
  std::uint64_t lengths_at_ = 0;
  std::uint64_t starts_at_ = 0;
  std::uint64_t keys_at_ = 0;
  std::uint64_t pool_at_ = 0;
  // The same in memory (locate_parts), for a walk.
  const char* lengths_ = nullptr;
  const char* starts_ = nullptr;
  const char* pool_ = nullptr;
  std::uint64_t key_count_ = 0;
  std::uint64_t pool_size_ = 0;
  IndexedRecord record_;
  // Texts of candidates read from the file (entries), which the views handed out point at.
  mutable std::vector<std::unique_ptr<char[]>> read_texts_;
};

}  // namespace kavro::cli::completion::cache
