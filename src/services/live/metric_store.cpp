/*
 * Keeps a bounded run of samples per computer and hands out copies of it. A live sample that
 * passes the checks is appended only if it is newer than the last one, so the deque stays oldest
 * first, and samples_since relies on that order to walk back from the end to a reader's cursor.
 * Nothing here locks: the caller holds the metric lock for the whole call and while it uses a
 * reference from entry or a pointer from find.
 */
#include "services/live/metric_store.hpp"

#include <algorithm>

#include "platform/timefmt.hpp"

namespace kavro::services::live {

namespace {

std::optional<platform::timefmt::Instant> sampled_instant(const ComputerPerfSample& s) {
  auto t = platform::timefmt::parse_rfc3339(s.sampled_at);
  if (!t) return std::nullopt;
  return platform::timefmt::Instant(t->seconds) + t->fraction;
}

}  // namespace

bool perf_sample_is_newer(const ComputerPerfSample& a, const ComputerPerfSample& b) {
  if (a.stream_id == b.stream_id) {
    // A numbered sample beats an unnumbered one of its stream, and equal numbers are not newer, so
    // a repeat is dropped.
    if (a.sequence) return !b.sequence || *a.sequence > *b.sequence;
    if (b.sequence) return false;
    auto ta = sampled_instant(a);
    auto tb = sampled_instant(b);
    return ta && tb && *ta > *tb;
  }
  auto ta = sampled_instant(a);
  auto tb = sampled_instant(b);
  // With an unreadable time on either side, each sample counts as newer than the other, so this is
  // no ordering to sort by.
  if (!ta || !tb) return true;
  return *ta > *tb;
}

ComputerMetrics& MetricStore::entry(const std::string& key) {
  if (auto it = entries_.find(key); it != entries_.end()) return *it->second;
  if (entries_.size() >= kMaxComputers) {
    // A linear scan, run only when a new key meets a full map. An entry not yet stamped holds 0
    // and so goes first; references to the evicted entry dangle.
    auto oldest = std::min_element(entries_.begin(), entries_.end(), [](const auto& x, const auto& y) {
      return x.second->written_stamp < y.second->written_stamp;
    });
    entries_.erase(oldest);
  }
  auto [it, inserted] = entries_.emplace(key, std::make_unique<ComputerMetrics>());
  return *it->second;
}

ComputerMetrics* MetricStore::find(const std::string& key) {
  auto it = entries_.find(key);
  return it == entries_.end() ? nullptr : it->second.get();
}

std::optional<std::string> MetricStore::record_live_sample(const std::string& key, ComputerPerfSample sample,
                                                           std::uint64_t stamp,
                                                           std::chrono::steady_clock::time_point now) {
  // Checked before entry(), so a rejected sample neither creates an entry nor evicts one.
  if (!is_stream_id(sample.stream_id) || !sample.sequence || sample.interval_ms == 0) return std::nullopt;
  sample.received_at = now;
  ComputerMetrics& m = entry(key);
  if (!m.samples.empty() && !perf_sample_is_newer(sample, m.samples.back())) return std::nullopt;
  if (!m.stream_id) {
    m.history_loaded_at.reset();
  } else if (*m.stream_id != sample.stream_id) {
    // Samples and capacity belong to the old stream. Readers' cursors still name it, which
    // samples_since detects by comparing stream ids.
    m.history_loaded_at.reset();
    m.samples.clear();
    m.capacity.reset();
  }
  m.stream_id = sample.stream_id;
  m.supported = true;
  m.written_stamp = stamp;
  m.live_stamp = stamp;
  // Moved last, because the stream id is copied from the sample above.
  m.samples.push_back(std::move(sample));
  while (m.samples.size() > kMaxSamples) m.samples.pop_front();
  return key;
}

MetricSnapshot MetricStore::copy_snapshot(const ComputerMetrics& m, bool with_samples) {
  MetricSnapshot s;
  s.capacity = m.capacity;
  s.stream_id = m.stream_id;
  s.supported = m.supported;
  if (with_samples) s.samples.assign(m.samples.begin(), m.samples.end());
  return s;
}

MetricSnapshot MetricStore::snapshot(const std::string& key) const {
  auto it = entries_.find(key);
  if (it == entries_.end()) return {};
  return copy_snapshot(*it->second, true);
}

MetricSnapshot MetricStore::summary(const std::string& key) const {
  auto it = entries_.find(key);
  if (it == entries_.end()) return {};
  return copy_snapshot(*it->second, false);
}

std::vector<ComputerPerfSample> MetricStore::samples_since(MetricCursors& cursors, const std::string& key) const {
  if (cursors.size() >= kCursorPruneFrom) {
    std::erase_if(cursors, [&](const auto& item) { return !entries_.contains(item.first); });
  }
  auto it = entries_.find(key);
  if (it == entries_.end()) return {};
  const ComputerMetrics& m = *it->second;
  auto cursor = cursors.find(key);
  auto first = m.samples.begin();
  // With sequences 5 to 9 held and the cursor at 7, the walk stops at 8 and returns 8 and 9. A
  // cursor from another stream or without a sequence scans from the front instead.
  if (cursor != cursors.end() && cursor->second.sequence && m.stream_id == cursor->second.stream_id) {
    // A reader that keeps up touches only the new samples.
    auto back = m.samples.end();
    while (back != m.samples.begin() && perf_sample_is_newer(*std::prev(back), cursor->second)) --back;
    first = back;
  }
  std::vector<ComputerPerfSample> result;
  for (auto s = first; s != m.samples.end(); ++s) {
    if (cursor == cursors.end() || perf_sample_is_newer(*s, cursor->second)) result.push_back(*s);
  }
  // An empty result leaves the cursor where it was.
  if (!result.empty()) cursors.insert_or_assign(key, result.back());
  return result;
}

}  // namespace kavro::services::live
