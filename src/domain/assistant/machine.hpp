#pragma once
// The machine attached to an assistant session: which computer, the Spaces mounted
// into it and its resources, as the service's computer snapshot carries them. The
// performance samples are the live-metrics record itself.
#include <expected>
#include <string>

#include "platform/json/read.hpp"
#include "services/live/metric_store.hpp"
#include "services/live/perf_sample.hpp"

namespace kavro::domain::assistant {

namespace json = platform::json;

using ComputerPerfSample = services::live::ComputerPerfSample;
// Cores, memory, disk and network access; every field optional.
using ComputerCapacity = services::live::CapacitySummary;

struct ComputerDescriptor {
  std::string id;  // "/u/<user>/c/<name>"
  std::string name;
  std::string state;  // "none": no machine is attached

  bool operator==(const ComputerDescriptor&) const = default;
};

struct SessionSpaceDescriptor {
  std::string id;
  std::string name;
  std::string state;  // "mounting", "mounted", or another word
  std::string mount_name;
  std::string mount_path;
  std::string mode;

  bool operator==(const SessionSpaceDescriptor&) const = default;
};

std::expected<ComputerDescriptor, json::Error> read_json(const json::Value& value, json::Tag<ComputerDescriptor>);
std::expected<SessionSpaceDescriptor, json::Error> read_json(const json::Value& value,
                                                             json::Tag<SessionSpaceDescriptor>);
std::expected<ComputerCapacity, json::Error> read_capacity(const json::Value& value);

}  // namespace kavro::domain::assistant
