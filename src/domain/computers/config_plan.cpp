/*
 * Compares or lists configuration values and answers with planned writes; nothing is sent from
 * here. A create lists its files outright, while a save compares the loaded and edited
 * configurations and either refuses the edit or lists the differences. Tags are planned apart from
 * files, by tag_changes, and with_applied_count words the message for a plan that stopped partway.
 */
#include "domain/computers/config_plan.hpp"

#include <set>

#include <fmt/format.h>

namespace kavro::domain::computers {

std::vector<ConfigWrite> create_writes(const MachineConfig& config) {
  std::vector<ConfigWrite> writes = {
      {"config/image", config.image},   {"config/cpu", config.cpu},         {"config/memory", config.memory},
      {"config/disk", config.disk},     {"config/network", config.network}, {"config/idle", config.idle},
  };
  if (config.ttl) writes.push_back({"config/ttl", *config.ttl});
  if (!config.mounts.empty()) writes.push_back({"config/spaces", mount_lines(config.mounts)});
  // Permanent and Unknown kinds both get no type file.
  if (config.kind == ComputerType::Ephemeral) writes.push_back({"config/type", "ephemeral"});
  writes.push_back({"status", "online"});
  return writes;
}

std::expected<std::vector<ConfigWrite>, std::string> config_writes(const ConfigEdit& edit) {
  const MachineConfig& a = edit.loaded;
  const MachineConfig& b = edit.edited;
  if (a.owner != b.owner || a.name != b.name) return std::unexpected("A computer's owner and ID cannot be changed");
  if (a.kind != b.kind) return std::unexpected("A computer's type cannot be changed from the edit dialog");
  // Mounts are compared as their file text. mount_lines sorts its lines, so the same mounts in
  // another order are no change.
  const std::string loaded_mounts = mount_lines(a.mounts);
  const std::string edited_mounts = mount_lines(b.mounts);
  if (b.kind == ComputerType::Ephemeral) {
    // Tags are not compared, so a save that alters just the tags of an ephemeral computer passes
    // with an empty list of writes.
    const bool same = a.image == b.image && a.cpu == b.cpu && a.memory == b.memory && a.disk == b.disk &&
                      a.network == b.network && a.idle == b.idle && a.ttl == b.ttl && loaded_mounts == edited_mounts;
    if (!same) return std::unexpected("Ephemeral computer config is sealed; create a new computer instead");
    return std::vector<ConfigWrite>{};
  }
  if (a.image != b.image) return std::unexpected("A machine image cannot be changed after creation");
  std::vector<ConfigWrite> writes;
  const std::pair<const char*, const std::string MachineConfig::*> texts[] = {
      {"config/cpu", &MachineConfig::cpu},       {"config/memory", &MachineConfig::memory},
      {"config/disk", &MachineConfig::disk},     {"config/network", &MachineConfig::network},
      {"config/idle", &MachineConfig::idle},
  };
  for (const auto& [path, field] : texts) {
    // A field that was cleared is planned as a write of empty text, not as a removal.
    if (a.*field != b.*field) writes.push_back({path, b.*field});
  }
  // From "1h" to none removes the file, from none or "1h" to "2h" writes "2h", and equal values,
  // two absent ones included, plan nothing.
  if (a.ttl && !b.ttl) {
    writes.push_back({"config/ttl", std::nullopt});
  } else if (b.ttl && a.ttl != b.ttl) {
    writes.push_back({"config/ttl", *b.ttl});
  }
  if (loaded_mounts != edited_mounts) writes.push_back({"config/spaces", edited_mounts});
  return writes;
}

std::vector<TagChange> tag_changes(const std::vector<std::string>& loaded, const std::vector<std::string>& edited) {
  // Sets drop repeats and fix the order: loaded {b, a} and edited {b, c, c} give the removal of a,
  // then the attachment of c.
  const std::set<std::string> before(loaded.begin(), loaded.end());
  const std::set<std::string> after(edited.begin(), edited.end());
  std::vector<TagChange> changes;
  for (const std::string& tag : before) {
    if (!after.contains(tag)) changes.push_back({tag, false});
  }
  for (const std::string& tag : after) {
    if (!before.contains(tag)) changes.push_back({tag, true});
  }
  return changes;
}

std::string with_applied_count(std::string message, std::size_t applied) {
  // With 1 the ending reads "1 earlier change was already applied", with 3 "3 earlier changes were
  // already applied".
  if (applied == 0) return message;
  return fmt::format("{}; {} earlier change{} already applied", message, applied, applied == 1 ? " was" : "s were");
}

}  // namespace kavro::domain::computers
