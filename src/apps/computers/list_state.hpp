#pragma once
// The computers view's model: the installed computers in display order on the shared
// list component (search, filters, marks, cursor, open cards), the open detail
// page, the status line, and the live data per computer (metric series, uptime and
// mounts, the live link's state). Everything that names one computer uses its key,
// "{owner}/{id}".
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "domain/computers/catalogue.hpp"
#include "domain/computers/messages.hpp"
#include "services/live/perf_sample.hpp"
#include "view_contract/live_badge.hpp"
#include "view_contract/list.hpp"

namespace kavro::apps::computers {

using domain::computers::ComputerRow;
using domain::computers::LiveState;
using Clock = std::chrono::steady_clock;

inline constexpr std::size_t kSeriesLimit = 512;

struct MetricSeries {
  std::optional<services::live::CapacitySummary> capacity;
  std::deque<services::live::ComputerPerfSample> samples;  // oldest first
  std::optional<std::string> stream_id;
  std::optional<Clock::time_point> last_arrival;
};

enum class NetworkByte : std::uint8_t { Off = 0, On = 1, NotReported = 2 };

struct ComputerLiveInfo {
  std::optional<std::uint64_t> uptime;  // seconds, as of observed_at
  std::optional<std::uint64_t> mounted_spaces;
  Clock::time_point observed_at;
  NetworkByte network = NetworkByte::NotReported;
};

enum class Egress : std::uint8_t { Off, On, NotSet };

// "on", "yes", "egress" → On; "no", "off" → Off; anything else → NotSet (trimmed, ASCII case).
Egress parse_network_egress(std::string_view text);
// Running first, then the user's own, then "fav" before "like" before the rest, then owner and id.
bool compare_rows(const ComputerRow& a, const ComputerRow& b, std::string_view username);
// The effective search: trimmed, leading "/" dropped, trimmed again, ASCII lower case.
std::string normalise_query(std::string_view search);

std::string row_key(const ComputerRow& row);

struct Scope {
  std::optional<std::string> owner;
  std::optional<std::set<std::string>> keys;
};

class ComputersState {
 public:
  ComputersState();
  ComputersState(const ComputersState&) = delete;
  ComputersState& operator=(const ComputersState&) = delete;

  view_contract::List<ComputerRow> list;
  std::optional<std::string> detail_key;
  std::optional<Clock::time_point> loaded_at;
  std::unordered_map<std::string, MetricSeries> metrics;
  std::unordered_map<std::string, ComputerLiveInfo> live_info;
  LiveState live_state = LiveState::Connecting;
  std::string live_detail;

  view_contract::ListModel& model() { return list.model(); }
  const view_contract::ListModel& model() const { return list.model(); }
  const std::vector<ComputerRow>& rows() const { return list.rows(); }
  // The status line: the list's notice, which the window's footer shows under the rows.
  std::optional<std::string>& status() { return model().notice; }
  const std::optional<std::string>& status() const { return model().notice; }
  bool loading() const { return model().loading; }
  void set_loading(bool on) { model().loading = on; }

  std::vector<std::size_t> visible_indices() const { return model().visible_rows(); }
  const ComputerRow* selected_row() const { return list.selected(); }
  std::optional<std::string> selected_key() const { return model().selected_key(); }
  std::optional<std::size_t> index_of(std::string_view key) const;
  ComputerRow* row_mut(std::string_view key);
  const ComputerRow* row(std::string_view key) const;
  // selected := min(selected, visible − 1), scroll := 0.
  void clamp_selection();
  bool selected_is_expanded() const { return model().selected_expanded(); }

  void install_rows(std::vector<ComputerRow> rows, std::string_view username, const Scope& scope,
                    Clock::time_point now = Clock::now());
  void remove_row(std::string_view key);
  void set_row_tag(std::string_view key, std::string_view tag, bool attach);
  // Marked keys, else the selected key, else nothing.
  std::vector<std::string> action_targets() const;
  std::vector<domain::computers::LifecycleTarget> lifecycle_targets(const std::vector<std::string>& keys) const;
  std::vector<const ComputerRow*> rows_for_keys(const std::vector<std::string>& keys) const;

  // ---- Selection moves ----
  void select_last();
  void open_selected_detail();

  // ---- Live data ----
  // One queued sample. True when the row was not running (a refresh may be wanted).
  bool apply_sample(const std::string& key, const services::live::ComputerPerfSample& sample, Clock::time_point now);
  // A history load's samples, oldest first: into an empty series as queued samples are;
  // otherwise those of the series' stream older than its oldest sample go before it (a
  // history that arrives after the first live samples still shows).
  void apply_history(const std::string& key, const std::vector<services::live::ComputerPerfSample>& samples, Clock::time_point now);
  void apply_summary(const std::string& key, const services::live::MetricSnapshot& summary);
  void apply_live_info(const std::string& key, std::optional<std::uint64_t> uptime,
                       std::optional<std::uint64_t> mounted, NetworkByte network, Clock::time_point now);

 private:
  std::unordered_map<std::string, std::size_t> row_index_;
  void rebuild_index();
};

}  // namespace kavro::apps::computers
