/*
 * Turns a JSON value into a performance sample and checks the form of stream ids. The two are
 * separate: parsing accepts any string as stream_id, and the metric store applies is_stream_id
 * before it records a live sample.
 */
#include "services/live/perf_sample.hpp"

#include <algorithm>

namespace kavro::services::live {

namespace json = platform::json;

std::expected<ComputerPerfSample, json::Error> read_json(const json::Value& value, json::Tag<ComputerPerfSample>) {
  // For the array form this list is the order of the values, so reordering it changes which value
  // lands in which field.
  auto r = json::RecordReader::open(value, "ComputerPerfSample",
                                    {"stream_id", "sequence", "sampled_at", "interval_ms", "cpu_percent",
                                     "memory_current_bytes", "memory_peak_bytes", "network_rx_bytes_per_second",
                                     "network_tx_bytes_per_second"},
                                    json::RecordForm::object_or_array);
  if (!r) return std::unexpected(std::move(r.error()));
  ComputerPerfSample sample;
  sample.stream_id = r->required<std::string>("stream_id");
  sample.sequence = r->optional<std::uint64_t>("sequence");
  sample.sampled_at = r->required<std::string>("sampled_at");
  sample.interval_ms = r->required<std::uint64_t>("interval_ms");
  sample.cpu_percent = r->optional<double>("cpu_percent");
  sample.memory_current_bytes = r->optional<double>("memory_current_bytes");
  sample.memory_peak_bytes = r->optional<double>("memory_peak_bytes");
  sample.network_rx_bytes_per_second = r->optional<double>("network_rx_bytes_per_second");
  sample.network_tx_bytes_per_second = r->optional<double>("network_tx_bytes_per_second");
  // The field reads above are not checked one by one; the outcome for the whole record is what
  // finish returns.
  return r->finish(std::move(sample));
}

bool is_stream_id(std::string_view text) {
  // 25 is the 3-byte prefix plus 22 characters; checking it first also keeps begin() + 3 within
  // the text.
  if (text.size() != 25 || !text.starts_with("cs_")) return false;
  return std::all_of(text.begin() + 3, text.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

}  // namespace kavro::services::live
