#include "cli/completion/record_index.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <numeric>

#include "cli/completion/finishing.hpp"
#include "cli/completion/sources.hpp"
#include "common/private_files.hpp"
#include "platform/text/ascii.hpp"
#include "platform/text/utf8.hpp"

namespace kavro::cli::completion::cache {
namespace {

constexpr std::string_view kMagic = "KVCIDX03";
constexpr std::size_t kStampWords = 6;
constexpr std::size_t kHeaderBytes = kMagic.size() + kStampWords * 8 + kIndexHeadBytes + 3 * 8 + 4 + 4 + 8 + 8;
constexpr std::size_t kEntryBytes = 12;
constexpr std::size_t kStartBytes = 4;
// Offset, length and candidate (u32 each), then the first kKeyPrefix bytes of the text.
constexpr std::size_t kKeyPrefixAt = 12;
constexpr std::size_t kKeyPrefix = 8;
constexpr std::size_t kKeyBytes = kKeyPrefixAt + kKeyPrefix;
// Far above what kMaxCandidates candidates of a 16 MiB record can need.
constexpr std::size_t kMaxIndexBytes = 64u << 20;

void put64(std::string& out, std::uint64_t v) { out.append(reinterpret_cast<const char*>(&v), sizeof v); }
void put32(std::string& out, std::uint32_t v) { out.append(reinterpret_cast<const char*>(&v), sizeof v); }
std::uint64_t get64(const char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
std::uint32_t get32(const char* p) {
  std::uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

using platform::text::ascii_lower;

// A place a typed word can begin to match, running to the end of its text.
struct Key {
  std::uint32_t offset;
  std::uint32_t length;
  std::uint32_t candidate;
};

// Eight bytes with their ASCII capitals in lower case, the byte first in the text highest,
// so that two such words compare as their texts do.
std::uint64_t folded_word(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  if constexpr (std::endian::native == std::endian::little) w = std::byteswap(w);
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  constexpr std::uint64_t kHigh = 0x8080808080808080ull;
  // A byte's high bit set when it is 'A'..'Z': from 'A' up, not past 'Z', and below 0x80.
  const std::uint64_t low7 = w & ~kHigh;
  const std::uint64_t from_a = low7 + kOnes * (0x80 - 'A');
  const std::uint64_t past_z = low7 + kOnes * (0x80 - 'Z' - 1);
  const std::uint64_t capitals = from_a & ~past_z & ~w & kHigh;
  return w | (capitals >> 2);
}

// The two texts compared with their ASCII letters in lower case, byte by byte. The keys of
// a long list share long beginnings ("Generated plots number …" in every description):
// equal stretches are passed eight bytes at a time.
bool folded_less(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    if (std::memcmp(a.data() + i, b.data() + i, 8) == 0) continue;
    const std::uint64_t x = folded_word(a.data() + i), y = folded_word(b.data() + i);
    if (x != y) return x < y;
  }
  for (; i < n; ++i) {
    const auto x = static_cast<unsigned char>(ascii_lower(a[i])), y = static_cast<unsigned char>(ascii_lower(b[i]));
    if (x != y) return x < y;
  }
  return a.size() < b.size();
}

// Below 0, 0 or above 0 as the key's text, folded and cut to the length of `held`,
// stands before, equals or stands after `held`: 0 when the key begins with it.
int compare_key(std::string_view key, std::string_view held) {
  const std::size_t n = std::min(key.size(), held.size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto x = static_cast<unsigned char>(ascii_lower(key[i])), y = static_cast<unsigned char>(held[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return key.size() < held.size() ? -1 : 0;
}

// compare_key over a key's stored prefix (its first kKeyPrefix bytes, already folded) for
// a text of `length` bytes; nothing when the prefix cannot decide, that is when it equals
// the word's first bytes and both the text and the word run on past it.
std::optional<int> compare_prefix(const char* prefix, std::uint32_t length, std::string_view held) {
  const std::size_t n = std::min<std::size_t>(length, held.size());
  const std::size_t m = std::min(n, kKeyPrefix);
  if (const int order = compare_key({prefix, m}, held.substr(0, m)); order != 0) return order;
  if (n > kKeyPrefix) return std::nullopt;
  return length < held.size() ? -1 : 0;
}

}  // namespace

RecordStamp RecordStamp::of(const struct stat& st, std::string_view content) {
  RecordStamp stamp;
  stamp.device = static_cast<std::uint64_t>(st.st_dev);
  stamp.inode = static_cast<std::uint64_t>(st.st_ino);
  stamp.size = static_cast<std::uint64_t>(st.st_size);
  stamp.mtime_sec = static_cast<std::uint64_t>(st.st_mtim.tv_sec);
  stamp.mtime_nsec = static_cast<std::uint64_t>(st.st_mtim.tv_nsec);
  stamp.head = std::string(content.substr(0, std::min(content.size(), kIndexHeadBytes)));
  return stamp;
}

namespace {

// The index of these candidates (cut to kMaxCandidates) with the record's header.
std::optional<std::string> build_index(const RecordStamp& stamp, std::uint64_t version, std::uint64_t generation,
                                       std::uint64_t written_at, std::span<const Candidate> all) {
  if (stamp.head.size() > kIndexHeadBytes) return std::nullopt;
  // The order a completion of the empty word gives, ties kept in record order: any other
  // word only moves a match of a better rank forward, which the finishing step does with
  // a handful of candidates, and the full list needs no sort at all. Sorted as pointers:
  // the candidates stay where the caller keeps them.
  std::vector<const Candidate*> candidates;
  candidates.reserve(std::min(all.size(), kMaxCandidates));
  for (std::size_t i = 0; i < all.size() && i < kMaxCandidates; ++i) candidates.push_back(&all[i]);
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate* a, const Candidate* b) { return completion_order_less(*a, *b, ""); });

  std::uint32_t flags = 1;
  for (std::size_t i = 1; i < candidates.size(); ++i) {
    if (candidates[i]->value == candidates[i - 1]->value) flags = 0;
  }
  std::size_t pool_size = 0;
  for (const Candidate* c : candidates) {
    if (c->value.size() > UINT32_MAX || c->description.size() > UINT32_MAX || c->kind.size() > UINT32_MAX) {
      return std::nullopt;
    }
    pool_size += c->value.size() + c->description.size() + c->kind.size();
  }
  if (pool_size > kMaxIndexBytes) return std::nullopt;
  std::string pool;
  pool.reserve(pool_size);
  std::vector<std::uint32_t> starts;
  starts.reserve(candidates.size());
  // The places CandidateMatcher can find a typed word at, marks set aside as it sets them
  // aside: the value, and each word of the description.
  std::vector<Key> keys;
  keys.reserve(candidates.size() * 4);
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const Candidate& c = *candidates[i];
    const auto at = static_cast<std::uint32_t>(pool.size());
    starts.push_back(at);
    auto add_key = [&](std::size_t text_at, std::string_view rest) {
      const std::string_view bare = skip_marks(rest);
      if (bare.empty()) return;
      keys.push_back({static_cast<std::uint32_t>(text_at + rest.size() - bare.size()),
                      static_cast<std::uint32_t>(bare.size()), static_cast<std::uint32_t>(i)});
    };
    add_key(at, c.value);
    const std::string_view description = c.description;
    for (const std::size_t word : word_starts(description)) {
      add_key(at + c.value.size() + word, description.substr(word));
    }
    pool += c.value;
    pool += c.description;
    pool += c.kind;
  }
  // Each key's first kKeyPrefix bytes folded, as the index stores them and as one number
  // that compares as they do: most pairs of keys differ there, and the whole texts are
  // compared only when those are the same. A listing's 20,000 candidates have 80,000 keys.
  std::vector<std::uint64_t> prefixes(keys.size());
  for (std::size_t k = 0; k < keys.size(); ++k) {
    unsigned char folded[kKeyPrefix] = {};
    const std::size_t n = std::min<std::size_t>(keys[k].length, kKeyPrefix);
    for (std::size_t i = 0; i < n; ++i) folded[i] = static_cast<unsigned char>(ascii_lower(pool[keys[k].offset + i]));
    std::uint64_t word = 0;
    for (const unsigned char byte : folded) word = (word << 8) | byte;
    prefixes[k] = word;
  }
  auto text_of = [&](const Key& k) { return std::string_view(pool).substr(k.offset, k.length); };
  std::vector<std::uint32_t> key_order(keys.size());
  std::iota(key_order.begin(), key_order.end(), 0u);
  std::stable_sort(key_order.begin(), key_order.end(), [&](std::uint32_t a, std::uint32_t b) {
    if (prefixes[a] != prefixes[b]) return prefixes[a] < prefixes[b];
    return folded_less(text_of(keys[a]), text_of(keys[b]));
  });

  std::string out;
  out.reserve(kHeaderBytes + candidates.size() * (kEntryBytes + kStartBytes) + keys.size() * kKeyBytes + pool.size());
  out += kMagic;
  put64(out, stamp.device);
  put64(out, stamp.inode);
  put64(out, stamp.size);
  put64(out, stamp.mtime_sec);
  put64(out, stamp.mtime_nsec);
  put64(out, stamp.head.size());
  out += stamp.head;
  out.append(kIndexHeadBytes - stamp.head.size(), '\0');
  put64(out, version);
  put64(out, generation);
  put64(out, written_at);
  put32(out, static_cast<std::uint32_t>(candidates.size()));
  put32(out, flags);
  put64(out, pool.size());
  put64(out, keys.size());
  for (const Candidate* c : candidates) {
    put32(out, static_cast<std::uint32_t>(c->value.size()));
    put32(out, static_cast<std::uint32_t>(c->description.size()));
    put32(out, static_cast<std::uint32_t>(c->kind.size()));
  }
  for (const std::uint32_t at : starts) put32(out, at);
  for (const std::uint32_t k : key_order) {
    put32(out, keys[k].offset);
    put32(out, keys[k].length);
    put32(out, keys[k].candidate);
    char prefix[kKeyPrefix];
    for (std::size_t i = 0; i < kKeyPrefix; ++i) prefix[i] = static_cast<char>(prefixes[k] >> (8 * (kKeyPrefix - 1 - i)));
    out.append(prefix, sizeof prefix);
  }
  out += pool;
  if (out.size() > kMaxIndexBytes) return std::nullopt;
  return out;
}

}  // namespace

std::optional<std::string> index_text(const RecordStamp& stamp, std::string_view record_text) {
  auto record = parse_cache_record(record_text);
  if (!record) return std::nullopt;
  return build_index(stamp, record->version, record->generation, record->written_at, record->candidates);
}

std::optional<std::string> index_of_written(const RecordStamp& stamp, std::string_view record_text,
                                            std::uint64_t generation, std::uint64_t written_at,
                                            const std::vector<Candidate>& candidates) {
  // The record's writer puts a text that is not UTF-8 in another form (its bad bytes
  // replaced): only the record's own reading says what such a candidate became.
  const std::size_t count = std::min(candidates.size(), kMaxCandidates);
  for (std::size_t i = 0; i < count; ++i) {
    const Candidate& c = candidates[i];
    if (!platform::text::is_valid_utf8(c.value) || !platform::text::is_valid_utf8(c.description) ||
        !platform::text::is_valid_utf8(c.kind)) {
      return index_text(stamp, record_text);
    }
  }
  return build_index(stamp, kRecordVersion, generation, written_at, std::span<const Candidate>(candidates.data(), count));
}

RecordIndex::RecordIndex(RecordIndex&& other) noexcept
    : base_(std::exchange(other.base_, nullptr)),
      size_(other.size_),
      mapped_(std::exchange(other.mapped_, false)),
      fd_(std::exchange(other.fd_, -1)),
      lengths_at_(other.lengths_at_),
      starts_at_(other.starts_at_),
      keys_at_(other.keys_at_),
      pool_at_(other.pool_at_),
      lengths_(other.lengths_),
      starts_(other.starts_),
      pool_(other.pool_),
      key_count_(other.key_count_),
      pool_size_(other.pool_size_),
      record_(other.record_),
      read_texts_(std::move(other.read_texts_)) {}

RecordIndex::~RecordIndex() {
  if (mapped_ && base_ != nullptr) ::munmap(const_cast<char*>(base_), size_);
  if (fd_ >= 0) ::close(fd_);
}

std::optional<RecordIndex> RecordIndex::open(const std::filesystem::path& path, const RecordStamp& stamp) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  // Only a file this user alone could have written is believed.
  const bool usable = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == common::private_files::current_user().user &&
                      (st.st_mode & 077) == 0 && static_cast<std::uint64_t>(st.st_size) >= kHeaderBytes &&
                      static_cast<std::uint64_t>(st.st_size) <= kMaxIndexBytes;
  if (!usable) {
    ::close(fd);
    return std::nullopt;
  }
  // Not mapped yet: a narrowed word reads a few entries from the file (see entries), and
  // a walk maps it in whole (map_for_walk).
  RecordIndex index(nullptr, static_cast<std::size_t>(st.st_size), false);
  index.fd_ = fd;
  char header[kHeaderBytes];
  if (!index.read_at(0, sizeof header, header) || !index.check(stamp, header)) return std::nullopt;
  return index;
}

std::optional<RecordIndex> RecordIndex::over(std::string_view bytes, const RecordStamp& stamp) {
  RecordIndex index(bytes.data(), bytes.size(), false);
  if (bytes.size() < kHeaderBytes || !index.check(stamp, bytes.data())) return std::nullopt;
  index.locate_parts();
  return index;
}

void RecordIndex::locate_parts() {
  lengths_ = base_ + lengths_at_;
  starts_ = base_ + starts_at_;
  pool_ = base_ + pool_at_;
}

bool RecordIndex::map_for_walk() {
  if (base_ == nullptr) {
    void* map = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd_, 0);
    if (map == MAP_FAILED) return false;
    base_ = static_cast<const char*>(map);
    mapped_ = true;
    locate_parts();
  }
  if (!mapped_) return true;  // bytes already in memory
  // MADV_POPULATE_READ, from Linux 5.14; on an older kernel the pages fault in as read.
  constexpr int kPopulateRead = 22;
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  auto fill = [&](const char* from, const char* to) {
    const std::uintptr_t first = reinterpret_cast<std::uintptr_t>(from) & ~(page - 1);
    if (to > from) ::madvise(reinterpret_cast<void*>(first), reinterpret_cast<std::uintptr_t>(to) - first, kPopulateRead);
  };
  fill(lengths_, starts_);
  fill(pool_, pool_ + pool_size_);
  return true;
}

bool RecordIndex::read_at(std::uint64_t offset, std::size_t size, char* out) const {
  if (fd_ < 0) {
    std::memcpy(out, base_ + offset, size);
    return true;
  }
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got = ::pread(fd_, out + done, size - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

bool RecordIndex::check(const RecordStamp& stamp, const char* header) {
  const char* p = header;
  if (std::string_view(p, kMagic.size()) != kMagic) return false;
  p += kMagic.size();
  const std::uint64_t words[kStampWords - 1] = {stamp.device, stamp.inode, stamp.size, stamp.mtime_sec,
                                                stamp.mtime_nsec};
  for (std::uint64_t w : words) {
    if (get64(p) != w) return false;
    p += 8;
  }
  const std::uint64_t head = get64(p);
  p += 8;
  if (head != stamp.head.size() || std::string_view(p, head) != stamp.head) return false;
  p += kIndexHeadBytes;
  const std::uint64_t version = get64(p);
  record_.generation = get64(p + 8);
  record_.written_at = get64(p + 16);
  p += 24;
  const std::uint32_t count = get32(p);
  const std::uint32_t flags = get32(p + 4);
  const std::uint64_t pool = get64(p + 8);
  const std::uint64_t keys = get64(p + 16);
  p += 24;
  if (version > 255 || count > kMaxCandidates) return false;
  record_.version = static_cast<std::uint8_t>(version);
  record_.count = count;
  record_.distinct_values = (flags & 1) != 0;
  // The parts must add up to the file exactly: a truncated or padded file is refused
  // whole rather than read in part. (Each part is held to the size before the sum: none
  // can wrap.)
  const std::uint64_t rest = size_ - kHeaderBytes;
  const std::uint64_t tables = std::uint64_t{count} * (kEntryBytes + kStartBytes);
  if (keys > rest / kKeyBytes || pool > rest || tables + keys * kKeyBytes + pool != rest) return false;
  lengths_at_ = kHeaderBytes;
  starts_at_ = lengths_at_ + std::uint64_t{count} * kEntryBytes;
  keys_at_ = starts_at_ + std::uint64_t{count} * kStartBytes;
  key_count_ = keys;
  pool_at_ = keys_at_ + keys * kKeyBytes;
  pool_size_ = pool;
  return true;
}

std::optional<std::vector<CandidateView>> RecordIndex::entries(const std::vector<std::uint32_t>& sorted) const {
  std::vector<CandidateView> out;
  if (sorted.empty()) return out;
  if (sorted.back() >= record_.count) return std::nullopt;
  out.reserve(sorted.size());
  // The lengths and starts of the span the candidates cover, read at once when it is short
  // (a narrowed word's candidates mostly stand side by side in listing order), else one
  // candidate at a time. Short: what is read at once stays within a page or so of memory,
  // each new page of which is a page fault of its own.
  const std::uint32_t first = sorted.front();
  const std::uint64_t span = std::uint64_t{sorted.back()} - first + 1;
  constexpr std::uint64_t kSpanAtOnce = 256;
  const bool at_once = span <= kSpanAtOnce;
  std::vector<char> lengths(static_cast<std::size_t>(at_once ? span * kEntryBytes : kEntryBytes));
  std::vector<char> starts(static_cast<std::size_t>(at_once ? span * kStartBytes : kStartBytes));
  if (at_once && (!read_at(lengths_at_ + std::uint64_t{first} * kEntryBytes, lengths.size(), lengths.data()) ||
                  !read_at(starts_at_ + std::uint64_t{first} * kStartBytes, starts.size(), starts.data()))) {
    return std::nullopt;
  }
  struct Place {
    std::uint64_t start;
    std::uint32_t lengths[3];
  };
  std::vector<Place> places;
  places.reserve(sorted.size());
  std::uint64_t low = pool_size_, high = 0;
  for (const std::uint32_t i : sorted) {
    const std::uint64_t slot = at_once ? i - first : 0;
    if (!at_once && (!read_at(lengths_at_ + std::uint64_t{i} * kEntryBytes, kEntryBytes, lengths.data()) ||
                     !read_at(starts_at_ + std::uint64_t{i} * kStartBytes, kStartBytes, starts.data()))) {
      return std::nullopt;
    }
    Place place{get32(starts.data() + slot * kStartBytes), {}};
    std::memcpy(place.lengths, lengths.data() + slot * kEntryBytes, sizeof place.lengths);
    const std::uint64_t end = place.start + place.lengths[0] + place.lengths[1] + place.lengths[2];
    if (end > pool_size_) return std::nullopt;
    low = std::min(low, place.start);
    high = std::max(high, end);
    places.push_back(place);
  }
  auto view = [](const char* at, const std::uint32_t (&lengths)[3]) {
    return CandidateView{{at, lengths[0]}, {at + lengths[0], lengths[1]}, {at + lengths[0] + lengths[1], lengths[2]}};
  };
  if (pool_ != nullptr) {
    for (const Place& place : places) out.push_back(view(pool_ + place.start, place.lengths));
    return out;
  }
  // From the file: the pool between the first and last text at once when that is short,
  // else each candidate's texts on their own.
  constexpr std::uint64_t kPoolAtOnce = 4096;
  if (high - low <= kPoolAtOnce) {
    auto texts = std::make_unique<char[]>(static_cast<std::size_t>(high - low) + 1);
    if (!read_at(pool_at_ + low, static_cast<std::size_t>(high - low), texts.get())) return std::nullopt;
    for (const Place& place : places) out.push_back(view(texts.get() + (place.start - low), place.lengths));
    read_texts_.push_back(std::move(texts));
    return out;
  }
  for (const Place& place : places) {
    const std::size_t n = std::size_t{place.lengths[0]} + place.lengths[1] + place.lengths[2];
    auto texts = std::make_unique<char[]>(n + 1);
    if (!read_at(pool_at_ + place.start, n, texts.get())) return std::nullopt;
    out.push_back(view(texts.get(), place.lengths));
    read_texts_.push_back(std::move(texts));
  }
  return out;
}

bool RecordIndex::lengths_fit() const {
  // Several lengths at a time. The sums are kept in 64 bits: 32-bit ones could wrap round
  // to the pool size.
  std::uint64_t sum = 0;
  const char* e = lengths_;
  const char* const end = lengths_ + std::size_t{record_.count} * kEntryBytes;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  __m128i sums = zero;
  for (; e + 16 <= end; e += 16) {
    const __m128i four = _mm_loadu_si128(reinterpret_cast<const __m128i*>(e));
    sums = _mm_add_epi64(sums, _mm_add_epi64(_mm_unpacklo_epi32(four, zero), _mm_unpackhi_epi32(four, zero)));
  }
  std::uint64_t lanes[2];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), sums);
  sum = lanes[0] + lanes[1];
#endif
  for (; e + 8 <= end; e += 8) {
    const std::uint64_t two = get64(e);
    sum += (two & 0xFFFFFFFFu) + (two >> 32);
  }
  if (e != end) sum += get32(e);
  return sum == pool_size_;
}

std::optional<std::vector<std::uint32_t>> RecordIndex::candidates_starting(std::string_view held) const {
  // Keys and their texts are read with read_at rather than through the mapping: a binary
  // search over 30,000 keys lands on pages far apart, and on a virtual machine each page
  // it faults in costs ~30 us. Each key carries its text's first bytes, so a step of the
  // search reads one key and no text unless the word is longer than that prefix, and the
  // last steps read the keys left at once: 10,000 cached users narrowed to "user999", the
  // search read the index 42 times (15 keys and 15 texts, a batch of keys, the 11 matching
  // keys' texts), now 13 (11 keys, the 48 keys left, a batch).
  const std::uint64_t keys_at = keys_at_;
  const std::uint64_t pool_at = pool_at_;
  auto checked = [&](const char* e) -> std::optional<Key> {
    const Key key{get32(e), get32(e + 4), get32(e + 8)};
    if (std::uint64_t{key.offset} + key.length > pool_size_ || key.candidate >= record_.count) return std::nullopt;
    return key;
  };
  // Only as much of a key's text as the comparison with the word can look at, past the
  // prefix the key holds.
  std::string text;
  auto compare = [&](const char* e) -> std::optional<int> {
    const auto key = checked(e);
    if (!key) return std::nullopt;
    if (const auto order = compare_prefix(e + kKeyPrefixAt, key->length, held)) return order;
    const std::size_t n = std::min<std::size_t>(key->length, held.size());
    text.resize(n - kKeyPrefix);
    if (!read_at(pool_at + key->offset + kKeyPrefix, text.size(), text.data())) return std::nullopt;
    return compare_key(text, held.substr(kKeyPrefix));
  };
  // The first key that does not stand before the word: a key read at a time while the
  // keys left are many, then those left at once (a few hundred bytes: one page of stack).
  constexpr std::uint64_t kWindow = 48;
  char window[kWindow * kKeyBytes];
  std::uint64_t low = 0, high = key_count_;
  std::optional<std::uint64_t> window_from;  // the first key the window holds, once read
  while (low < high) {
    const std::uint64_t mid = low + (high - low) / 2;
    if (!window_from && high - low <= kWindow) {
      if (!read_at(keys_at + low * kKeyBytes, static_cast<std::size_t>((high - low) * kKeyBytes), window)) return std::nullopt;
      window_from = low;
    }
    const char* key = window;
    if (window_from) {
      key += (mid - *window_from) * kKeyBytes;
    } else if (!read_at(keys_at + mid * kKeyBytes, kKeyBytes, window)) {
      return std::nullopt;
    }
    const auto order = compare(key);
    if (!order) return std::nullopt;
    if (*order < 0) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  // The keys from there on that begin with the word, read a window at a time.
  std::vector<std::uint32_t> found;
  for (std::uint64_t k = low; k < key_count_;) {
    const std::uint64_t n = std::min(kWindow, key_count_ - k);
    if (!read_at(keys_at + k * kKeyBytes, static_cast<std::size_t>(n * kKeyBytes), window)) return std::nullopt;
    for (std::uint64_t i = 0; i < n; ++i, ++k) {
      const char* e = window + i * kKeyBytes;
      const auto order = compare(e);
      if (!order) return std::nullopt;
      if (*order != 0) {
        k = key_count_;
        break;
      }
      found.push_back(get32(e + 8));
    }
  }
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  return found;
}

}  // namespace kavro::cli::completion::cache
