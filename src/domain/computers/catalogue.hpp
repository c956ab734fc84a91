#pragma once
// The computer catalogue as the view receives it: one ComputerRow per computer, keyed
// by "{owner}/{id}", and the three lists of follow-up work a catalogue load derives
// from its rows (owners whose access to read, running computers whose metrics to load,
// computers whose uptime, mounts and network to read).
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "domain/computers/records.hpp"

namespace kavro::domain::computers {

struct ComputerRow {
  std::optional<double> cpu;
  std::string id;             // trimmed
  std::string shortname;      // as sent; empty when absent
  std::string owner;          // trimmed author user name
  std::string name;           // trimmed name, else the id
  std::string computer_type;  // as sent; "unknown" when absent
  std::string status;         // as sent; "unknown" when absent
  std::string image_ref;
  std::string memory;
  std::string disk;
  std::string network;
  std::string summary;
  std::string updated;
  std::vector<std::string> shares;  // sorted, without repeats
  std::vector<std::string> tags;    // sorted, without repeats
  std::string rights;               // filled by the view from the access listing
  std::optional<std::string> booted_at;
  bool running = false;
  bool dirty = false;
  bool is_public = false;
  bool mine = false;  // set by the view
};

// "{owner}/{id}".
std::string computer_key(std::string_view owner, std::string_view id);

// The row of one computer whose trimmed id and owner are not empty.
ComputerRow computer_row(GqlComputer computer);

// Adds one page of computers to the rows held by key (a later row replaces an earlier
// one of the same key); computers with a blank id or owner are left out. Answers how
// many rows the page added.
std::size_t add_computer_page(std::unordered_map<std::string, ComputerRow>& rows, std::vector<GqlComputer> page);

// ---- Follow-up work of a catalogue load -------------------------------------------

struct MetricTarget {
  std::string key;
  std::string path;  // "/u/{owner}/c/{id}"
};

struct DetailTarget {
  std::string key;
  std::string owner;
  std::string id;
  bool running = false;
  bool permanent = false;
  std::optional<std::string> booted_at;
};

struct FollowUpTargets {
  std::vector<std::string> owners;  // distinct, ascending
  std::vector<MetricTarget> metrics;
  std::vector<DetailTarget> details;
};

// From the rows not tagged "ignore": their owners, their running computers and all of them.
FollowUpTargets follow_up_targets(const std::vector<ComputerRow>& rows);
std::vector<DetailTarget> detail_targets(const std::vector<ComputerRow>& rows);

}  // namespace kavro::domain::computers
