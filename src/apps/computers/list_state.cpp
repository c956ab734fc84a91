/*
 * Holds the computers list and merges fresh rows, live samples and live info into it. Rows are
 * found through an index from row key to position, and the metrics and live info maps use the same
 * keys. Whatever changes the number or order of rows must therefore call rebuild_index before the
 * next lookup. install_rows replaces the whole list while carrying over selection and known
 * rights, then drops state whose row is gone. The apply functions ignore keys without a row, so
 * late updates do not bring a removed computer back.
 */
#include "apps/computers/list_state.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "services/live/metric_store.hpp"
#include "domain/search.hpp"
#include "view_parts/hosted_rows.hpp"
#include "services/filter.hpp"
#include "platform/text/ascii.hpp"
#include "platform/text/utf8.hpp"
#include "platform/text/white_space.hpp"

namespace kavro::apps::computers {
namespace {

namespace text = platform::text;

bool has_tag(const ComputerRow& row, std::string_view tag) {
  return std::find(row.tags.begin(), row.tags.end(), tag) != row.tags.end();
}

// Lower ranks sort first; a row tagged both "fav" and "like" counts as "fav".
int tag_rank(const ComputerRow& row) {
  if (has_tag(row, "fav")) return 0;
  if (has_tag(row, "like")) return 1;
  return 2;
}

std::string search_text(const ComputerRow& row) {
  std::string tags;
  for (const auto& tag : row.tags) {
    if (!tags.empty()) tags += ' ';
    tags += tag;
  }
  return fmt::format("{} {} {} {} {} {} {} {}", row.owner, row.id, row.name, row.summary, row.computer_type,
                     row.status, row.image_ref, tags);
}

// The fields a filter can test. A public row also lists "public" among its shares, ahead of the
// names, so a test on "shared" can find it.
nlohmann::ordered_json filter_record(const ComputerRow& row) {
  nlohmann::ordered_json record = nlohmann::ordered_json::object();
  record["id"] = row.id;
  record["name"] = row.name;
  record["type"] = row.computer_type;
  record["summary"] = row.summary;
  record["updated"] = row.updated;
  record["public"] = row.is_public;
  nlohmann::ordered_json shared = nlohmann::ordered_json::array();
  if (row.is_public) shared.push_back("public");
  for (const auto& name : row.shares) shared.push_back(name);
  record["shared"] = std::move(shared);
  record["fav"] = services::filter::social_marks(row.tags);
  record["status"] = row.status;
  return record;
}

// std::unique removes only adjacent duplicates, so the sort has to come first.
void sort_unique(std::vector<std::string>& items) {
  std::sort(items.begin(), items.end());
  items.erase(std::unique(items.begin(), items.end()), items.end());
}

}  // namespace

// Blanks and case are ignored, so " YES " is On. Empty or unknown words are NotSet rather than
// Off, which keeps "not stated" apart from "refused".
Egress parse_network_egress(std::string_view value) {
  const std::string word = text::to_ascii_lower(text::trim(value));
  if (word == "on" || word == "yes" || word == "egress") return Egress::On;
  if (word == "no" || word == "off") return Egress::Off;
  return Egress::NotSet;
}

// Running rows come first, then the user's own, then by tag rank, owner and id. Two rows tie only
// when owner and id both match, so the order does not depend on how the rows arrived.
bool compare_rows(const ComputerRow& a, const ComputerRow& b, std::string_view username) {
  if (a.running != b.running) return a.running;
  const bool a_mine = a.owner == username;
  const bool b_mine = b.owner == username;
  if (a_mine != b_mine) return a_mine;
  const int ra = tag_rank(a);
  const int rb = tag_rank(b);
  if (ra != rb) return ra < rb;
  if (a.owner != b.owner) return a.owner < b.owner;
  return a.id < b.id;
}

std::string normalise_query(std::string_view search) { return text::to_ascii_lower(domain::search::effective_query(search)); }

std::string row_key(const ComputerRow& row) { return domain::computers::computer_key(row.owner, row.id); }

// The list gets its keys from row_key, as row_index_ does, so a key taken from the selection or
// the marks can be looked up here directly.
ComputersState::ComputersState()
    : list(view_contract::List<ComputerRow>::Config{
          .key = [](const ComputerRow& row) { return row_key(row); },
          .search_text = search_text,
          .filter_record = filter_record,
          .expanded_height = 13}) {}

// Must run after each change to row positions. If two rows share a key, emplace keeps the first
// one's position.
void ComputersState::rebuild_index() {
  row_index_.clear();
  const auto& all = rows();
  for (std::size_t i = 0; i < all.size(); ++i) row_index_.emplace(row_key(all[i]), i);
}

std::optional<std::size_t> ComputersState::index_of(std::string_view key) const {
  auto it = row_index_.find(std::string(key));
  if (it == row_index_.end()) return std::nullopt;
  return it->second;
}

// The pointer goes straight into the row storage, so it must not be kept across install_rows or
// remove_row. Changing the owner or id through it would leave the index with the old key.
ComputerRow* ComputersState::row_mut(std::string_view key) {
  auto at = index_of(key);
  return at ? &list.rows()[*at] : nullptr;
}

const ComputerRow* ComputersState::row(std::string_view key) const {
  auto at = index_of(key);
  return at ? &rows()[*at] : nullptr;
}

// An empty list is handled apart because count - 1 would wrap around. The scroll goes back to the
// top as well.
void ComputersState::clamp_selection() {
  const std::size_t count = model().visible_count();
  model().selected = count == 0 ? 0 : std::min(model().selected, count - 1);
  model().scroll = 0;
}

void ComputersState::install_rows(std::vector<ComputerRow> incoming, std::string_view username, const Scope& scope,
                                  Clock::time_point now) {
  view_parts::keep_hosted_rows(incoming, scope.owner, scope.keys, row_key);
  // The selection is a position, so its key has to be read while the old rows are still in place.
  const std::optional<std::string> kept = selected_key();
  // Rights already known are kept by key and given to incoming rows that carry none. Without this,
  // access_text would fall back to its placeholder after each reload.
  std::unordered_map<std::string, std::string> access;
  for (const auto& old : rows()) {
    if (!old.rights.empty()) access.emplace(row_key(old), old.rights);
  }
  for (auto& r : incoming) {
    sort_unique(r.tags);
    r.mine = r.owner == username;
    if (r.rights.empty()) {
      auto it = access.find(row_key(r));
      if (it != access.end()) r.rights = it->second;
    }
  }
  // Ignored rows go before the index is built, so their metrics and live info are dropped below
  // too.
  std::erase_if(incoming, [](const ComputerRow& r) { return has_tag(r, "ignore"); });
  std::stable_sort(incoming.begin(), incoming.end(),
                   [&](const ComputerRow& a, const ComputerRow& b) { return compare_rows(a, b, username); });
  list.rows() = std::move(incoming);
  model().rows_replaced();
  rebuild_index();
  // If the selected row is gone or not visible, the selection keeps its position as far as the
  // list allows: position 5 with 3 visible rows becomes 2.
  if (!kept || !model().select_visible_key(*kept)) {
    const std::size_t count = model().visible_count();
    model().selected = count == 0 ? 0 : std::min(model().selected, count - 1);
  }
  set_loading(false);
  loaded_at = now;
  // These clean-ups test against the new index, so they must follow rebuild_index. They keep the
  // maps from collecting entries for computers no longer listed, and an open detail page closes
  // when its row is gone.
  std::erase_if(metrics, [&](const auto& entry) { return !row_index_.contains(entry.first); });
  std::erase_if(live_info, [&](const auto& entry) { return !row_index_.contains(entry.first); });
  if (detail_key && !row_index_.contains(*detail_key)) detail_key.reset();
}

void ComputersState::remove_row(std::string_view key) {
  // Copied because `key` may view text inside the row or `detail_key`, both of which can be erased
  // below.
  const std::string k(key);
  auto& all = list.rows();
  const std::size_t before = all.size();
  std::erase_if(all, [&](const ComputerRow& r) { return row_key(r) == k; });
  // An unknown key leaves selection and scroll untouched.
  if (all.size() == before) return;
  rebuild_index();
  model().expanded.erase(k);
  model().marked.erase(k);
  if (detail_key == k) detail_key.reset();
  metrics.erase(k);
  live_info.erase(k);
  clamp_selection();
}

// Edits the row in place and keeps its tags sorted and free of duplicates. The row is neither
// moved nor hidden, even for "fav" or "ignore"; that happens at the next install_rows, so the
// index stays valid here.
void ComputersState::set_row_tag(std::string_view key, std::string_view tag, bool attach) {
  ComputerRow* r = row_mut(key);
  if (!r) return;
  if (attach) {
    if (!has_tag(*r, tag)) {
      r->tags.emplace_back(tag);
      std::sort(r->tags.begin(), r->tags.end());
    }
  } else {
    std::erase(r->tags, std::string(tag));
  }
}

// Marked rows take precedence, and the selected row counts only when nothing is marked. The result
// is empty when there is neither.
std::vector<std::string> ComputersState::action_targets() const {
  if (!model().marked.empty()) return {model().marked.begin(), model().marked.end()};
  if (auto key = selected_key()) return {*key};
  return {};
}

std::vector<domain::computers::LifecycleTarget> ComputersState::lifecycle_targets(const std::vector<std::string>& keys) const {
  std::vector<domain::computers::LifecycleTarget> out;
  for (const ComputerRow* r : rows_for_keys(keys)) out.push_back({row_key(*r), r->owner, r->id});
  return out;
}

// Results follow list order, not the order of `keys`; repeated keys give one row and unknown keys
// none. The pointers last only until the rows change.
std::vector<const ComputerRow*> ComputersState::rows_for_keys(const std::vector<std::string>& keys) const {
  const std::set<std::string> wanted(keys.begin(), keys.end());
  std::vector<const ComputerRow*> out;
  for (const auto& r : rows()) {
    if (wanted.contains(row_key(r))) out.push_back(&r);
  }
  return out;
}

void ComputersState::select_last() {
  const std::size_t count = model().visible_count();
  model().selected = count == 0 ? 0 : count - 1;
}

void ComputersState::open_selected_detail() {
  if (auto key = selected_key()) detail_key = *key;
}

// Returns true when the row was not running before, so the caller can tell that a computer has
// just come up. Any sample marks the row running and online, even one that is then rejected as not
// newer than the last.
bool ComputersState::apply_sample(const std::string& key, const services::live::ComputerPerfSample& sample,
                                  Clock::time_point now) {
  ComputerRow* r = row_mut(key);
  if (!r) return false;
  const bool was_stopped = !r->running;
  r->running = true;
  if (r->status != "online") r->status = "online";
  MetricSeries& series = metrics[key];
  if (!series.samples.empty() && !services::live::perf_sample_is_newer(sample, series.samples.back())) return was_stopped;
  // A new stream starts the series afresh, so that samples and capacity of two streams are not
  // mixed in one chart.
  if (series.stream_id && *series.stream_id != sample.stream_id) {
    series.samples.clear();
    series.capacity.reset();
  }
  series.stream_id = sample.stream_id;
  // Staleness is counted from this time; `now` serves when the sample has no receipt time.
  series.last_arrival = sample.received_at.value_or(now);
  series.samples.push_back(sample);
  while (series.samples.size() > kSeriesLimit) series.samples.pop_front();
  return was_stopped;
}

// Fills in samples from before the live ones. With nothing held yet, history goes through
// apply_sample and so also marks the row running. Otherwise the row is untouched and only older
// samples of the same stream are put in front: with 10 and 11 held, a history of 8, 9, 9, 10 adds
// 8 and 9.
void ComputersState::apply_history(const std::string& key, const std::vector<services::live::ComputerPerfSample>& samples,
                                   Clock::time_point now) {
  if (!row_index_.contains(key)) return;
  auto held = metrics.find(key);
  if (held == metrics.end() || held->second.samples.empty()) {
    for (const auto& sample : samples) apply_sample(key, sample, now);
    return;
  }
  MetricSeries& series = held->second;
  std::vector<services::live::ComputerPerfSample> earlier;
  for (const auto& sample : samples) {
    if (series.stream_id && sample.stream_id != *series.stream_id) continue;
    // Oldest first: a sample is taken when it is older than the series' oldest and newer
    // than the one taken before it.
    if (!services::live::perf_sample_is_newer(series.samples.front(), sample)) continue;
    if (!earlier.empty() && !services::live::perf_sample_is_newer(sample, earlier.back())) continue;
    earlier.push_back(sample);
  }
  // Trimming takes from the front, so beyond the limit the oldest history is given up first.
  series.samples.insert(series.samples.begin(), earlier.begin(), earlier.end());
  while (series.samples.size() > kSeriesLimit) series.samples.pop_front();
}

void ComputersState::apply_summary(const std::string& key, const services::live::MetricSnapshot& summary) {
  if (!row_index_.contains(key)) return;
  MetricSeries& series = metrics[key];
  // A summary of the series' own stream, or one for a series without a stream yet, sets the
  // capacity. One that names another stream or none only fills a missing capacity, so it cannot
  // replace what the current stream reported.
  if (!series.stream_id || series.stream_id == summary.stream_id) {
    if (summary.stream_id) series.stream_id = summary.stream_id;
    series.capacity = summary.capacity;
  } else if (!series.capacity) {
    series.capacity = summary.capacity;
  }
}

// Builds a new record in which values missing from this report are taken from the previous one. A
// stopped row loses its uptime but keeps its mounts and network.
void ComputersState::apply_live_info(const std::string& key, std::optional<std::uint64_t> uptime,
                                     std::optional<std::uint64_t> mounted, NetworkByte network, Clock::time_point now) {
  const ComputerRow* r = row(key);
  if (!r) return;
  const auto previous = live_info.find(key);
  const ComputerLiveInfo* old = previous == live_info.end() ? nullptr : &previous->second;
  ComputerLiveInfo info;
  if (r->running) {
    if (uptime) {
      info.uptime = uptime;
    } else if (old && old->uptime) {
      // `observed_at` moves to `now` below, so a carried uptime must advance by the same time: 100
      // s observed 5 s ago becomes 105 s. Otherwise uptime_now would jump back by 5 s.
      const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - old->observed_at).count();
      const std::uint64_t add = elapsed > 0 ? static_cast<std::uint64_t>(elapsed) : 0;
      info.uptime = *old->uptime > UINT64_MAX - add ? UINT64_MAX : *old->uptime + add;
    }
  }
  info.mounted_spaces = mounted ? mounted : (old ? old->mounted_spaces : std::nullopt);
  info.network = network != NetworkByte::NotReported ? network : (old ? old->network : NetworkByte::NotReported);
  info.observed_at = now;
  live_info[key] = info;
}

}  // namespace kavro::apps::computers
