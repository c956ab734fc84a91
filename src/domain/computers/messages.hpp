#pragma once
// What the computers view and its backend say to each other: requests on one
// unbounded channel, events on another. A variant's position is its number.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "services/live/status.hpp"
#include "domain/computers/catalogue.hpp"
#include "domain/computers/config_plan.hpp"
#include "domain/computers/create_options.hpp"
#include "domain/computers/details.hpp"
#include "domain/computers/machine_config.hpp"
#include "services/live/metric_store.hpp"
#include "services/live/perf_sample.hpp"

namespace kavro::domain::computers {

// One computer of a lifecycle batch; `key` is the view's and comes back unchanged.
struct LifecycleTarget {
  std::string key;
  std::string owner;
  std::string name;
};

struct KeyedPerfSample {
  std::string key;
  services::live::ComputerPerfSample sample;
};

// A computer's capacity summary as the metric store keeps it (its samples left out).
using CapacitySummary = services::live::MetricSnapshot;

struct ComputerAccess {
  std::string key;     // "{owner}/{name}"
  std::string rights;  // letters of "rwdx", in that order
  friend bool operator==(const ComputerAccess&, const ComputerAccess&) = default;
};

struct OwnerAccess {
  std::string owner;
  std::vector<ComputerAccess> computers;  // in the listing's order
};

// How the backend's live subscription stands, as the view shows it.
using services::live::LiveState;

struct ComputersRequest {
  struct Refresh {};
  struct LoadCreateOptions {};
  struct LoadTagCatalog {};
  struct LoadConfig {
    std::string owner;
    std::string name;
  };
  struct LoadLog {
    std::string owner;
    std::string name;
  };
  struct Create {
    std::unique_ptr<MachineConfig> config;
  };
  struct SaveConfig {
    std::unique_ptr<ConfigEdit> edit;
    bool reboot = false;
  };
  struct Delete {
    std::string owner;
    std::string name;
  };
  struct UpdateTag {
    std::string owner;
    std::string name;
    std::string tag;
    bool attach = true;
  };
  struct Lifecycle {
    std::vector<LifecycleTarget> targets;
    std::string action;  // "online", "offline" or "reboot"; sent as it is
  };
  struct Shutdown {};

  std::variant<Refresh, LoadCreateOptions, LoadTagCatalog, LoadConfig, LoadLog, Create, SaveConfig, Delete, UpdateTag,
               Lifecycle, Shutdown>
      value;
};

struct ComputersEvent {
  struct CatalogLoading {};
  struct CatalogLoaded {
    std::vector<ComputerRow> rows;  // in no defined order
  };
  struct AccessLoaded {
    std::vector<OwnerAccess> owners;
  };
  struct MetricSummary {
    CapacitySummary summary;
    std::string key;
  };
  struct DetailLoaded {
    std::optional<std::uint64_t> uptime;  // seconds
    std::optional<std::uint64_t> space_count;
    std::string key;
    NetworkState network = NetworkState::Unknown;
  };
  struct MetricSamples {
    std::vector<KeyedPerfSample> samples;
    // A metric history load's: the stored rows, oldest first, which fill the time
    // before what the live feed already brought.
    bool history = false;
  };
  struct CreateOptionsLoaded {
    CreateOptions options;
    std::vector<std::string> tags;
  };
  struct CreateOptionsFailed {
    std::string error;
  };
  struct ConfigLoaded {
    MachineConfig config;
    CreateOptions options;
    std::vector<std::string> tags;
  };
  struct ConfigFailed {
    std::string owner;
    std::string name;
    std::string error;
  };
  struct LogLoaded {
    std::string owner;
    std::string name;
    std::string text;
  };
  struct LogFailed {
    std::string owner;
    std::string name;
    std::string error;
  };
  struct Created {
    std::string label;  // "{owner}/{name}"
  };
  struct CreateFailed {
    std::string message;
  };
  struct Updated {
    std::string label;
    bool reboot = false;
  };
  struct UpdateFailed {
    std::string message;
  };
  struct Deleted {
    std::string label;
  };
  struct TagCatalogLoaded {
    std::vector<std::string> tags;
  };
  struct TagCatalogFailed {
    std::string error;
  };
  struct TagChanged {
    std::string owner;
    std::string name;
    std::string tag;
    bool attach = true;
  };
  struct TagChangeFailed {
    std::string owner;
    std::string name;
    std::string error;
  };
  struct TargetResult {
    std::string key;
    std::string action;
    std::expected<void, std::string> outcome;
  };
  struct LiveStatus {
    std::string detail;
    LiveState state = LiveState::Connecting;
  };
  struct CatalogFailed {
    std::string message;
  };
  struct Error {
    std::string message;
  };

  std::variant<CatalogLoading, CatalogLoaded, AccessLoaded, MetricSummary, DetailLoaded, MetricSamples,
               CreateOptionsLoaded, CreateOptionsFailed, ConfigLoaded, ConfigFailed, LogLoaded, LogFailed, Created,
               CreateFailed, Updated, UpdateFailed, Deleted, TagCatalogLoaded, TagCatalogFailed, TagChanged,
               TagChangeFailed, TargetResult, LiveStatus, CatalogFailed, Error>
      value;
};

}  // namespace kavro::domain::computers
