#pragma once
// One measurement of a remote computer's load over one interval, as the live feed,
// the assistant protocol and (under other names) the metric history carry it.
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/json/read.hpp"

namespace kavro::services::live {

struct ComputerPerfSample {
  std::string stream_id;
  std::optional<std::uint64_t> sequence;  // live samples only
  std::string sampled_at;                 // RFC 3339, read only when samples are compared
  std::uint64_t interval_ms = 0;
  std::optional<double> cpu_percent;
  std::optional<double> memory_current_bytes;
  std::optional<double> memory_peak_bytes;
  std::optional<double> network_rx_bytes_per_second;
  std::optional<double> network_tx_bytes_per_second;
  // When the store took a live sample; never read from JSON.
  std::optional<std::chrono::steady_clock::time_point> received_at;

  bool operator==(const ComputerPerfSample&) const = default;
};

// An object with the field names, or an array of the nine values in field order
// ("struct ComputerPerfSample with 9 elements"). Measurements take any number (or
// null); no range is checked here.
std::expected<ComputerPerfSample, platform::json::Error> read_json(const platform::json::Value& value,
                                                                  platform::json::Tag<ComputerPerfSample>);

// "cs_" and 22 letters, digits, "_" or "-".
bool is_stream_id(std::string_view text);

}  // namespace kavro::services::live
