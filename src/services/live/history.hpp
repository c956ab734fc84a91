#pragma once
// Metric history loading: the performance rows and capacity summary the service kept
// for one computer, fetched with two GET requests side by side, merged into the metric
// store with the live samples already there, and announced to the interested
// subscribers. Loads of one computer run one at a time; a complete load is reused for
// 300 s. Runs on the caller's runtime.
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/live/manager.hpp"
#include "services/live/metric_store.hpp"
#include "services/live/perf_sample.hpp"
#include "services/client/http_client.hpp"
#include "platform/json/read.hpp"
#include "platform/runtime/task_type.hpp"

namespace kavro::services::live {

inline constexpr std::size_t kMaxHistoryBody = 8u * 1024 * 1024;
inline constexpr std::chrono::seconds kHistoryReuse{300};

struct ComputerPath {
  std::string user;
  std::string name;
  std::string key;  // "user/name"
};
// "u/{user}/c/{name}" with any slashes around it.
std::optional<ComputerPath> parse_computer_path(std::string_view path);

// {root}/users/{user}/code/computers/{name}/stats/{kind}, query and fragment dropped.
std::expected<std::string, std::string> metric_history_url(std::string_view api_root, std::string_view user,
                                                           std::string_view name, std::string_view kind);

struct StoredPerfRow {
  std::string stream_id;
  std::string bucket_end;
  std::uint64_t resolution_ms = 0;
  std::optional<double> cpu_percent;
  std::optional<double> memory_current_bytes;
  std::optional<double> memory_peak_bytes;
  std::optional<double> network_rx_bytes_per_second;
  std::optional<double> network_tx_bytes_per_second;
};

struct StoredSummaryRow {
  std::optional<double> cores;
  std::optional<double> memory_bytes;
  std::optional<double> disk_bytes;
  std::optional<bool> network_access;
  std::optional<bool> supported;
  std::string stream_id;
};

// Objects by key; arrays by position in the order of the fields above, missing
// trailing values taking their defaults.
std::expected<StoredPerfRow, platform::json::Error> read_json(const platform::json::Value& value,
                                                             platform::json::Tag<StoredPerfRow>);
std::expected<StoredSummaryRow, platform::json::Error> read_json(const platform::json::Value& value,
                                                                platform::json::Tag<StoredSummaryRow>);

struct MetricRows {
  std::expected<std::vector<StoredPerfRow>, std::string> perf;
  std::expected<std::vector<StoredSummaryRow>, std::string> summary;
};

// Both GET requests at once; each kind's rows or its failure text ("request failed:
// {}", "HTTP {}", "response exceeded the metrics size limit", "response failed: {}",
// "invalid JSON: {}").
platform::runtime::Task<MetricRows> fetch_metric_rows(client::HttpClient client, std::string perf_url,
                                                      std::string summary_url);

// The sample of a row of the chosen stream, or nothing for a row that does not fit.
std::optional<ComputerPerfSample> stored_row_to_sample(const StoredPerfRow& row, std::string_view stream_id);

// The computer's data after the load, or the text to show.
platform::runtime::Task<std::expected<MetricSnapshot, std::string>> load_computer_metrics(
    std::shared_ptr<LiveManager> manager, std::string computer_path);

}  // namespace kavro::services::live
