#include "cli/completion/record_index.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <numeric>

#include "cli/completion/finishing.hpp"

namespace kavro::cli::completion::cache {
namespace {

constexpr std::string_view kMagic = "KVCIDX01";
constexpr std::size_t kStampWords = 6;
constexpr std::size_t kHeaderBytes = kMagic.size() + kStampWords * 8 + kIndexHeadBytes + 3 * 8 + 4 + 4 + 8;
constexpr std::size_t kEntryBytes = 12;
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

std::optional<std::string> index_text(const RecordStamp& stamp, std::string_view record_text) {
  auto record = parse_cache_record(record_text);
  if (!record || stamp.head.size() > kIndexHeadBytes) return std::nullopt;
  auto& candidates = record->candidates;
  if (candidates.size() > kMaxCandidates) candidates.resize(kMaxCandidates);
  // The order a completion of the empty word gives, ties kept in record order: any other
  // word only moves a match of a better rank forward, which the finishing step does with
  // a handful of candidates, and the full list needs no sort at all.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return completion_order_less(a, b, ""); });

  std::uint32_t flags = 1;
  for (std::size_t i = 1; i < candidates.size(); ++i) {
    if (candidates[i].value == candidates[i - 1].value) flags = 0;
  }
  std::size_t pool = 0;
  for (const auto& c : candidates) {
    if (c.value.size() > UINT32_MAX || c.description.size() > UINT32_MAX || c.kind.size() > UINT32_MAX) {
      return std::nullopt;
    }
    pool += c.value.size() + c.description.size() + c.kind.size();
  }
  std::string out;
  out.reserve(kHeaderBytes + candidates.size() * kEntryBytes + pool);
  out += kMagic;
  put64(out, stamp.device);
  put64(out, stamp.inode);
  put64(out, stamp.size);
  put64(out, stamp.mtime_sec);
  put64(out, stamp.mtime_nsec);
  put64(out, stamp.head.size());
  out += stamp.head;
  out.append(kIndexHeadBytes - stamp.head.size(), '\0');
  put64(out, record->version);
  put64(out, record->generation);
  put64(out, record->written_at);
  put32(out, static_cast<std::uint32_t>(candidates.size()));
  put32(out, flags);
  put64(out, pool);
  for (const auto& c : candidates) {
    put32(out, static_cast<std::uint32_t>(c.value.size()));
    put32(out, static_cast<std::uint32_t>(c.description.size()));
    put32(out, static_cast<std::uint32_t>(c.kind.size()));
  }
  for (const auto& c : candidates) {
    out += c.value;
    out += c.description;
    out += c.kind;
  }
  if (out.size() > kMaxIndexBytes) return std::nullopt;
  return out;
}

RecordIndex::RecordIndex(RecordIndex&& other) noexcept
    : base_(std::exchange(other.base_, nullptr)),
      size_(other.size_),
      mapped_(std::exchange(other.mapped_, false)),
      lengths_(other.lengths_),
      pool_(other.pool_),
      record_(other.record_) {}

RecordIndex::~RecordIndex() {
  if (mapped_ && base_ != nullptr) ::munmap(const_cast<char*>(base_), size_);
}

std::optional<RecordIndex> RecordIndex::open(const std::filesystem::path& path, const RecordStamp& stamp) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  // Only a file this user alone could have written is believed.
  const bool usable = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
                      (st.st_mode & 077) == 0 && static_cast<std::uint64_t>(st.st_size) >= kHeaderBytes &&
                      static_cast<std::uint64_t>(st.st_size) <= kMaxIndexBytes;
  // Filled from the page cache in the one call rather than a fault per 16 pages: on a
  // virtual machine a fault costs tens of microseconds. Mapping and reading the whole
  // index of 10,000 users: 251 us with a fault per 16 pages, 221 us so (best of 200).
  void* map = usable ? ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0)
                     : MAP_FAILED;
  ::close(fd);
  if (map == MAP_FAILED) return std::nullopt;
  RecordIndex index(static_cast<const char*>(map), static_cast<std::size_t>(st.st_size), true);
  if (!index.check(stamp)) return std::nullopt;
  return index;
}

std::optional<RecordIndex> RecordIndex::over(std::string_view bytes, const RecordStamp& stamp) {
  RecordIndex index(bytes.data(), bytes.size(), false);
  if (bytes.size() < kHeaderBytes || !index.check(stamp)) return std::nullopt;
  return index;
}

bool RecordIndex::check(const RecordStamp& stamp) {
  const char* p = base_;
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
  p += 16;
  if (version > 255 || count > kMaxCandidates) return false;
  record_.version = static_cast<std::uint8_t>(version);
  record_.count = count;
  record_.distinct_values = (flags & 1) != 0;
  // Every length must fall inside the pool, and the pool must end the file exactly: a
  // truncated or padded file is refused whole rather than read in part.
  const std::size_t lengths_bytes = static_cast<std::size_t>(count) * kEntryBytes;
  if (size_ - kHeaderBytes < lengths_bytes || size_ - kHeaderBytes - lengths_bytes != pool) return false;
  // Several lengths at a time (the lengths are all the entries hold): every whole list
  // runs this over the whole index. 10,000 entries: 180K instructions one length at a
  // time, 120K two at a time, 68K four at a time (callgrind, release flags). The
  // sums are kept in 64 bits: 32-bit ones could wrap round to the pool size.
  std::uint64_t sum = 0;
  const char* e = p;
  const char* const end = p + lengths_bytes;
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
  if (sum != pool) return false;
  lengths_ = p;
  pool_ = p + lengths_bytes;
  return true;
}

}  // namespace kavro::cli::completion::cache
