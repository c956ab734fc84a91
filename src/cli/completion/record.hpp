#pragma once
// One completion candidate and the record of a candidate cache file, with the record's
// reader and writer. The reader is written for the record alone rather than going
// through the general JSON tree: a warm completion reads tens of thousands of
// candidates on every Tab, and building a document for them would cost more than the
// rest of the process.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kavro::cli::completion {

struct Candidate {
  std::string value;        // what completion inserts
  std::string description;  // one line beside it, may be empty
  std::string kind;         // "tag", "share", "user", ...

  static Candidate make(std::string value, std::string description, std::string kind) {
    return Candidate{std::move(value), std::move(description), std::move(kind)};
  }
  friend bool operator==(const Candidate&, const Candidate&) = default;
};

// A candidate's three texts viewed where they lie (in a cache index, say), for looking at
// many candidates without copying them.
struct CandidateView {
  std::string_view value;
  std::string_view description;
  std::string_view kind;
};

// Views handed over a batch at a time: as many of the next candidates as fit in `out`,
// how many were given, 0 once there are no more.
using CandidateBatches = std::function<std::size_t(std::span<CandidateView> out)>;

// Candidates viewed where they lie, with what keeps their texts alive: a Tab over a warm
// cache answers from the mapped index without copying a candidate.
struct CandidateViews {
  std::vector<CandidateView> list;
  std::shared_ptr<const void> owner;  // what the views point into
  // Already in the order a completion of the empty word lists them (a record index keeps
  // its candidates so), which the finishing step then need not check.
  bool listing_order = false;
  // When set, the candidates come from here, after those in `list`: a whole list is then
  // never laid out at once (10,000 views are 480 KB of fresh pages, a page fault each).
  CandidateBatches batches;
  // No value stands twice in a row (a record index knows it of its whole list).
  bool distinct_values = false;

  // Views of candidates that the result then owns.
  static CandidateViews of(std::vector<Candidate> candidates);
  // Every candidate in `list`, the batches drained into it.
  void lay_out();
};

// Copies of viewed candidates, each value behind `value_prefix`.
std::vector<Candidate> materialise(std::span<const CandidateView> views, std::string_view value_prefix = {});

struct CacheRecord {
  std::uint8_t version = 0;
  std::uint64_t generation = 0;
  std::uint64_t written_at = 0;
  std::vector<Candidate> candidates;

  friend bool operator==(const CacheRecord&, const CacheRecord&) = default;
};

inline constexpr std::uint8_t kRecordVersion = 3;
// Not 20,000: the files in the field hold up to this many.
inline constexpr std::size_t kMaxCandidates = 20002;

// Strict: one object holding each of the four members exactly once (candidates with all
// three of theirs), other members ignored wherever they stand, nothing but white space
// after it, valid UTF-8 in every string. Nothing for anything else.
std::optional<CacheRecord> parse_cache_record(std::string_view text);

// The compact form: {"version":3,"generation":N,"written_at":N,"candidates":[...]} with at
// most the first kMaxCandidates candidates.
std::string cache_record_text(std::uint64_t generation, std::uint64_t written_at,
                              const std::vector<Candidate>& candidates);

}  // namespace kavro::cli::completion
