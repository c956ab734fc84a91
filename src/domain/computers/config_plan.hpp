#pragma once
// Which files a create writes, and which files and tags a save changes: plans made
// before any request, so that a refused edit costs nothing and the order of writes is
// fixed (starting the computer always comes last).
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "domain/computers/machine_config.hpp"

namespace kavro::domain::computers {

// A save: the configuration as loaded from the service and as the dialog edited it.
struct ConfigEdit {
  MachineConfig loaded;
  MachineConfig edited;
};

// One planned write, relative to the computer: new content (POST) or removal (DELETE).
struct ConfigWrite {
  std::string path;
  std::optional<std::string> content;  // none: remove the file
  friend bool operator==(const ConfigWrite&, const ConfigWrite&) = default;
};

struct TagChange {
  std::string tag;
  bool attach = true;
  friend bool operator==(const TagChange&, const TagChange&) = default;
};

// The files of a create, in order: image, cpu, memory, disk, network, idle, then ttl
// and spaces when there are any, "ephemeral" type for an ephemeral computer, and
// "status" "online" last. The tags go in just before the last one.
std::vector<ConfigWrite> create_writes(const MachineConfig& config);

// The files a save changes, after its checks (owner and ID fixed, type fixed, an
// ephemeral computer sealed, a permanent one's image fixed).
std::expected<std::vector<ConfigWrite>, std::string> config_writes(const ConfigEdit& edit);

// Removals first, then attachments, each in byte order and each name once.
std::vector<TagChange> tag_changes(const std::vector<std::string>& loaded, const std::vector<std::string>& edited);

// A failed save's message with the count of changes already made: "{}; {} earlier
// change{} already applied".
std::string with_applied_count(std::string message, std::size_t applied);

}  // namespace kavro::domain::computers
