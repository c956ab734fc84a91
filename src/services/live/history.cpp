/*
 * Loads the stored metrics of one computer and folds them into the manager's metric store.
 * load_computer_metrics waits its turn on the computer's load lock, answers from the store if a
 * complete load is recent enough, and otherwise awaits both GETs, picks one stream from the rows
 * and merges its samples. metric_mutex_ is taken in short scopes and never held across a co_await,
 * so the entry can change while the requests run. For that reason live_stamp is read before them
 * and compared after. Subscribers are told last, with the mutex released.
 */
#include "services/live/history.hpp"

#include <algorithm>
#include <cmath>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <fmt/format.h>

#include "services/service.hpp"
#include "services/client/url.hpp"
#include "platform/http/async.hpp"
#include "platform/runtime/async.hpp"
#include "platform/timefmt.hpp"

namespace kavro::services::live {

namespace runtime = platform::runtime;
namespace json = platform::json;
namespace http = platform::http;

namespace {

bool positive(const std::optional<double>& v) { return v && std::isfinite(*v) && *v > 0; }

// Unlike positive(), this keeps zero: 0 % CPU is a reading. A NaN, infinite or negative value
// empties its own field and leaves the rest of the sample.
std::optional<double> kept_measurement(const std::optional<double>& v) {
  if (v && std::isfinite(*v) && *v >= 0) return v;
  return std::nullopt;
}

std::optional<platform::timefmt::Instant> instant_of(const ComputerPerfSample& s) {
  auto t = platform::timefmt::parse_rfc3339(s.sampled_at);
  if (!t) return std::nullopt;
  return platform::timefmt::Instant(t->seconds) + t->fraction;
}

// Encodes byte by byte. Neither '/' nor '%' is in the kept set, so a segment cannot add a level to
// the path: "a/b" becomes "a%2Fb", and a UTF-8 "é" becomes "%C3%A9".
std::string encode_segment(std::string_view segment) {
  static constexpr std::string_view kKept = "-._~!$&'()*+,;=:@";
  std::string out;
  for (unsigned char c : segment) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
        kKept.find(static_cast<char>(c)) != std::string_view::npos) {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

template <class T>
std::optional<T> flatten(std::optional<std::optional<T>> v) {
  return v ? *v : std::nullopt;
}

// network_access counts even when it reads false, since only its presence is asked. A row with
// nothing but supported and stream_id carries no data.
bool carries_data(const StoredSummaryRow& row) {
  return row.network_access.has_value() || positive(row.cores) || positive(row.memory_bytes) ||
         positive(row.disk_bytes);
}

// One GET of a history kind, read as `Row`s.
template <class Row>
runtime::Task<std::expected<std::vector<Row>, std::string>> fetch_rows(client::HttpClient client,
                                                                       std::string url) {
  struct Received {
    int status = 0;
    std::string body;
    bool too_large = false;
  };
  // Shared with the body callback, which moves away inside the request while this coroutine still
  // reads the result afterwards.
  auto received = std::make_shared<Received>();
  http::Request request;
  request.method = "GET";
  request.url = std::move(url);
  request.headers.set("Accept", "application/json");
  request.on_body_may_block = false;
  request.on_body = [received](int status, std::string_view chunk) {
    received->status = status;
    if (status < 200 || status > 299) return false;  // the body of a refusal is not read
    // Tested before the append, so the buffer never holds more than kMaxHistoryBody; a body of
    // exactly that size still passes.
    if (received->body.size() + chunk.size() > kMaxHistoryBody) {
      received->too_large = true;
      return false;
    }
    received->body.append(chunk);
    return true;
  };
  auto performing = http::perform_async(client.library_client(), std::move(request));
  auto response = co_await std::move(performing);
  // The response's own status wins. Without a response, the one the callback saw is used, and 0
  // means that the callback never ran.
  int status = received->status;
  if (response) status = response->status;
  if (status != 0 && (status < 200 || status > 299)) {
    co_return std::unexpected(fmt::format("HTTP {}", services::status_text(static_cast<std::uint16_t>(status))));
  }
  // Asked before the missing response: the callback's own stop may be what made the request fail,
  // and the size is then the cause to report.
  if (received->too_large) co_return std::unexpected(std::string("response exceeded the metrics size limit"));
  if (!response) {
    if (received->status != 0) co_return std::unexpected(fmt::format("response failed: {}", http::to_string(response.error())));
    co_return std::unexpected(fmt::format("request failed: {}", http::to_string(response.error())));
  }
  auto rows = json::read_text<std::vector<Row>>(received->body);
  if (!rows) co_return std::unexpected(fmt::format("invalid JSON: {}", json::to_string(rows.error())));
  co_return std::move(*rows);
}

// Samples with a sequence after those without; among themselves by sequence, else by
// time (an unreadable time first).
bool merge_before(const ComputerPerfSample& a, const ComputerPerfSample& b) {
  if (a.sequence && b.sequence) return *a.sequence < *b.sequence;
  // Both being set is ruled out above, so unequal optionals mean that exactly one is set. Two
  // empty ones compare equal and go on to the times.
  if (a.sequence != b.sequence) return !a.sequence;
  auto ta = instant_of(a);
  auto tb = instant_of(b);
  // Two unreadable times give false both ways round, which makes them equivalent, as the strict
  // weak ordering of std::stable_sort requires.
  if (!ta || !tb) return !ta && tb;
  return *ta < *tb;
}

std::optional<platform::timefmt::Instant> latest_time(const auto& samples) {
  std::optional<platform::timefmt::Instant> latest;
  for (const auto& s : samples) {
    auto t = instant_of(s);
    if (t && (!latest || *t > *latest)) latest = t;
  }
  return latest;
}

// Needs metric_mutex_ held and m.stream_id already settled, since history of another stream is
// left out. Stored samples enter the list first, so after the stable sort they stand before an
// equal history sample and are the ones that survive the removal of repeats.
void merge_history(ComputerMetrics& m, std::vector<ComputerPerfSample> history) {
  std::vector<ComputerPerfSample> list(m.samples.begin(), m.samples.end());
  for (auto& s : history) {
    if (m.stream_id && s.stream_id == *m.stream_id) list.push_back(std::move(s));
  }
  std::stable_sort(list.begin(), list.end(), merge_before);
  std::vector<ComputerPerfSample> unique;
  for (auto& s : list) {
    if (!unique.empty()) {
      const auto& prev = unique.back();
      // Only the last kept sample is compared, relying on the sort to bring equals together. A
      // sample with a sequence never repeats one without, even at the same time; the trimming
      // below deals with that overlap.
      const bool repeat = prev.stream_id == s.stream_id &&
                          ((prev.sequence && s.sequence && *prev.sequence == *s.sequence) ||
                           (!prev.sequence && !s.sequence && prev.sampled_at == s.sampled_at));
      if (repeat) continue;
    }
    unique.push_back(std::move(s));
  }
  // History only fills the time before the oldest live sample.
  auto oldest_live = std::find_if(unique.begin(), unique.end(), [](const auto& s) { return s.sequence.has_value(); });
  // With the first sequenced sample at 12:00:10, an unsequenced one at 12:00:05 stays and those at
  // 12:00:10 and 12:00:15 go. If there is no sequenced sample, or its time is unreadable, nothing
  // is trimmed.
  if (oldest_live != unique.end()) {
    if (auto live_time = instant_of(*oldest_live)) {
      std::erase_if(unique, [&](const ComputerPerfSample& s) {
        if (s.sequence) return false;
        auto t = instant_of(s);
        return !t || *t >= *live_time;
      });
    }
  }
  // Cuts from the front: two samples over the limit cost the first two. Samples without a sequence
  // stand there, so they go before the sequenced ones.
  if (unique.size() > kMaxSamples) unique.erase(unique.begin(), unique.end() - kMaxSamples);
  m.samples.assign(std::make_move_iterator(unique.begin()), std::make_move_iterator(unique.end()));
}

}  // namespace

// Valid segments hold no '/', so the key has exactly one and the first is the place to split:
// "/u/alice/c/box/" gives "alice", "box" and the key "alice/box".
std::optional<ComputerPath> parse_computer_path(std::string_view path) {
  auto key = canonical_computer_path(path);
  if (!key) return std::nullopt;
  const std::size_t slash = key->find('/');
  return ComputerPath{key->substr(0, slash), key->substr(slash + 1), *key};
}

std::expected<std::string, std::string> metric_history_url(std::string_view api_root, std::string_view user,
                                                           std::string_view name, std::string_view kind) {
  auto url = client::parse_url(api_root);
  if (!url) return std::unexpected(fmt::format("Invalid API root '{}': {}", api_root, url.error()));
  url->query.reset();
  url->fragment.reset();
  if (url->cannot_be_a_base) return std::unexpected(std::string("API root cannot contain computer metric paths"));
  std::string path = url->path;
  // Each segment brings its own leading slash, so a root path of "/api/" must lose its last one,
  // or "/api//users" would result.
  if (path.ends_with('/')) path.pop_back();
  for (std::string_view segment : {std::string_view("users"), user, std::string_view("code"),
                                   std::string_view("computers"), name, std::string_view("stats"), kind}) {
    path += '/';
    path += encode_segment(segment);
  }
  url->path = std::move(path);
  return client::to_string(*url);
}

// The name list also sets the positions of the array form, so its order must stay that of the
// struct's fields. The reads below go by name.
std::expected<StoredPerfRow, json::Error> read_json(const json::Value& value, json::Tag<StoredPerfRow>) {
  auto r = json::RecordReader::open(value, "StoredPerfRow",
                                    {"stream_id", "bucket_end", "resolution_ms", "cpu_percent", "memory_current_bytes",
                                     "memory_peak_bytes", "network_rx_bytes_per_second", "network_tx_bytes_per_second"},
                                    json::RecordForm::object_or_array);
  if (!r) return std::unexpected(std::move(r.error()));
  StoredPerfRow row;
  row.stream_id = r->defaulted<std::string>("stream_id");
  row.bucket_end = r->defaulted<std::string>("bucket_end");
  row.resolution_ms = r->defaulted<std::uint64_t>("resolution_ms", 0);
  row.cpu_percent = flatten(r->if_present<std::optional<double>>("cpu_percent"));
  row.memory_current_bytes = flatten(r->if_present<std::optional<double>>("memory_current_bytes"));
  row.memory_peak_bytes = flatten(r->if_present<std::optional<double>>("memory_peak_bytes"));
  row.network_rx_bytes_per_second = flatten(r->if_present<std::optional<double>>("network_rx_bytes_per_second"));
  row.network_tx_bytes_per_second = flatten(r->if_present<std::optional<double>>("network_tx_bytes_per_second"));
  return r->finish(std::move(row));
}

std::expected<StoredSummaryRow, json::Error> read_json(const json::Value& value, json::Tag<StoredSummaryRow>) {
  auto r = json::RecordReader::open(value, "StoredSummaryRow",
                                    {"cores", "memory_bytes", "disk_bytes", "network_access", "supported", "stream_id"},
                                    json::RecordForm::object_or_array);
  if (!r) return std::unexpected(std::move(r.error()));
  StoredSummaryRow row;
  row.cores = flatten(r->if_present<std::optional<double>>("cores"));
  row.memory_bytes = flatten(r->if_present<std::optional<double>>("memory_bytes"));
  row.disk_bytes = flatten(r->if_present<std::optional<double>>("disk_bytes"));
  row.network_access = flatten(r->if_present<std::optional<bool>>("network_access"));
  row.supported = flatten(r->if_present<std::optional<bool>>("supported"));
  row.stream_id = r->defaulted<std::string>("stream_id");
  return r->finish(std::move(row));
}

runtime::Task<MetricRows> fetch_metric_rows(client::HttpClient client, std::string perf_url,
                                            std::string summary_url) {
  using namespace boost::asio::experimental::awaitable_operators;
  auto perf = fetch_rows<StoredPerfRow>(client, std::move(perf_url));
  auto summary = fetch_rows<StoredSummaryRow>(client, std::move(summary_url));
  // Completes when both tasks have. A failed GET is a value in its expected and not an exception,
  // so it does not cut the other one short.
  auto both = std::move(perf) && std::move(summary);
  auto [perf_rows, summary_rows] = co_await std::move(both);
  co_return MetricRows{std::move(perf_rows), std::move(summary_rows)};
}

// A foreign stream id, a resolution outside 1 to 60000 ms or an unusable end time refuses the
// whole row. The sequence is left unset, which is how merge_history tells stored samples from live
// ones.
std::optional<ComputerPerfSample> stored_row_to_sample(const StoredPerfRow& row, std::string_view stream_id) {
  if (!is_stream_id(row.stream_id) || row.stream_id != stream_id) return std::nullopt;
  if (row.resolution_ms < 1 || row.resolution_ms > 60000) return std::nullopt;
  if (row.bucket_end.size() > 64 || !platform::timefmt::parse_rfc3339(row.bucket_end)) return std::nullopt;
  ComputerPerfSample s;
  s.stream_id = row.stream_id;
  s.sampled_at = row.bucket_end;
  s.interval_ms = row.resolution_ms;
  s.cpu_percent = kept_measurement(row.cpu_percent);
  s.memory_current_bytes = kept_measurement(row.memory_current_bytes);
  s.memory_peak_bytes = kept_measurement(row.memory_peak_bytes);
  s.network_rx_bytes_per_second = kept_measurement(row.network_rx_bytes_per_second);
  s.network_tx_bytes_per_second = kept_measurement(row.network_tx_bytes_per_second);
  return s;
}

// Both parameters are taken by value, so the coroutine frame keeps them alive across its
// suspensions.
runtime::Task<std::expected<MetricSnapshot, std::string>> load_computer_metrics(std::shared_ptr<LiveManager> manager,
                                                                               std::string computer_path) {
  auto path = parse_computer_path(computer_path);
  if (!path) co_return std::unexpected(std::string("Attached computer identity was not canonical"));
  const std::string& key = path->key;

  // The semaphore is taken out under the mutex so that the wait for its permit can run without it.
  std::optional<runtime::Semaphore> load_lock;
  {
    std::lock_guard lock(manager->metric_mutex_);
    load_lock.emplace(manager->metric_store_.entry(key).load_lock);
  }
  // The permit lives until the coroutine ends, whichever way it returns. A second load of this
  // computer therefore starts after the first has stored its result, and can reuse it.
  runtime::SemaphorePermit permit = co_await runtime::acquire(*load_lock);

  std::uint64_t live_stamp_before = 0;
  {
    const Clock::time_point t = manager->clock.now();
    std::lock_guard lock(manager->metric_mutex_);
    ComputerMetrics& m = manager->metric_store_.entry(key);
    m.written_stamp = manager->metric_sequence_.fetch_add(1);
    // With 300 s of reuse, a load finished at 10:00:00 still answers at 10:04:59 but not at
    // 10:05:00. An unset time leads to the requests.
    if (m.history_loaded_at && t < *m.history_loaded_at + kHistoryReuse) {
      co_return MetricStore::copy_snapshot(m);
    }
    live_stamp_before = m.live_stamp;
  }

  const auto* client = std::get_if<client::HttpClient>(&manager->metric_client);
  if (!client) co_return std::unexpected(std::get<std::string>(manager->metric_client));
  auto perf_url = metric_history_url(manager->api_root, path->user, path->name, "perf");
  if (!perf_url) co_return std::unexpected(std::move(perf_url.error()));
  auto summary_url = metric_history_url(manager->api_root, path->user, path->name, "summary");
  if (!summary_url) co_return std::unexpected(std::move(summary_url.error()));

  auto fetching = fetch_metric_rows(*client, std::move(*perf_url), std::move(*summary_url));
  MetricRows rows = co_await std::move(fetching);
  // One kind alone is still worth merging, so only a double failure is an error. It clears the
  // reuse time; find may give null here, and then there is nothing to clear.
  if (!rows.perf && !rows.summary) {
    {
      std::lock_guard lock(manager->metric_mutex_);
      if (ComputerMetrics* m = manager->metric_store_.find(key)) m->history_loaded_at.reset();
    }
    co_return std::unexpected(fmt::format("Could not load computer metrics ({}, {})", rows.perf.error(),
                                          rows.summary.error()));
  }
  const bool complete = rows.perf && rows.summary;
  const std::vector<StoredPerfRow> perf_rows = rows.perf ? std::move(*rows.perf) : std::vector<StoredPerfRow>();
  const std::vector<StoredSummaryRow> summary_rows =
      rows.summary ? std::move(*rows.summary) : std::vector<StoredSummaryRow>();

  // The stream to show: the newest summary row's, else the newest perf row's.
  std::optional<std::string> chosen;
  std::optional<bool> new_supported;
  const StoredSummaryRow* capacity_row = nullptr;
  for (auto it = summary_rows.rbegin(); it != summary_rows.rend(); ++it) {
    if (!is_stream_id(it->stream_id)) continue;
    chosen = it->stream_id;
    new_supported = it->supported;
    // If the chosen row has no figures, the latest row that has some lends them, whatever its
    // stream. Rows [A with 4 cores, B with none] show stream B with 4 cores.
    if (carries_data(*it)) {
      capacity_row = &*it;
    } else {
      for (auto other = summary_rows.rbegin(); other != summary_rows.rend(); ++other) {
        if (is_stream_id(other->stream_id) && carries_data(*other)) {
          capacity_row = &*other;
          break;
        }
      }
    }
    break;
  }
  if (!chosen) {
    for (auto it = perf_rows.rbegin(); it != perf_rows.rend(); ++it) {
      if (is_stream_id(it->stream_id)) {
        chosen = it->stream_id;
        break;
      }
    }
  }
  std::optional<CapacitySummary> new_capacity;
  if (capacity_row) {
    CapacitySummary c;
    // Each figure is tested again, because one good figure is enough for carries_data and the
    // others may be zero or not finite.
    if (positive(capacity_row->cores)) c.cores = capacity_row->cores;
    if (positive(capacity_row->memory_bytes)) c.memory_bytes = capacity_row->memory_bytes;
    if (positive(capacity_row->disk_bytes)) c.disk_bytes = capacity_row->disk_bytes;
    c.network_access = capacity_row->network_access;
    if (!c.empty()) new_capacity = c;
  }
  std::vector<ComputerPerfSample> history;
  if (chosen) {
    for (const auto& row : perf_rows) {
      if (auto s = stored_row_to_sample(row, *chosen)) history.push_back(std::move(*s));
    }
  }

  MetricSnapshot snapshot;
  {
    const Clock::time_point now = manager->clock.now();
    std::lock_guard lock(manager->metric_mutex_);
    // Looked up anew: the mutex was free during the requests, so a reference from before them
    // might no longer be valid.
    ComputerMetrics& m = manager->metric_store_.entry(key);
    m.written_stamp = manager->metric_sequence_.fetch_add(1);
    auto adopt = [&] {
      m.samples.clear();
      m.capacity.reset();
      m.supported.reset();
      m.history_loaded_at.reset();
      m.stream_id = chosen;
    };
    bool merge = false;
    // Also true when neither side has a stream. No history was gathered then, and the merge adds
    // no samples.
    if (m.stream_id == chosen) {
      merge = true;
    } else if (!m.stream_id) {
      adopt();
      merge = true;
    } else {
      // The entry shows another stream. History replaces it only if its latest sample is later
      // than the latest stored one and live_stamp has not moved since before the requests;
      // otherwise the loaded rows are dropped and the stored data is returned.
      auto history_latest = latest_time(history);
      auto stored_latest = latest_time(m.samples);
      const bool newer = history_latest && (!stored_latest || *history_latest > *stored_latest);
      if (newer && m.live_stamp == live_stamp_before) {
        adopt();
        merge = true;
      }
    }
    if (merge) {
      if (new_supported) m.supported = new_supported;
      if (new_capacity) m.capacity = new_capacity;
      // Must follow the capacity update above, which may supply the capacity asked for here. After
      // a partial load, or without a capacity, the time is not renewed.
      if (complete && m.capacity) m.history_loaded_at = now;
      merge_history(m, std::move(history));
    }
    snapshot = MetricStore::copy_snapshot(m);
  }
  // Called with metric_mutex_ released, since it takes other mutexes and wakes subscribers. It
  // runs even if nothing was merged.
  manager->notify_metric_change(key);
  co_return snapshot;
}

}  // namespace kavro::services::live
