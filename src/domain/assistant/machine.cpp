/*
 * Reads the records about the attached machine: which computer, which Spaces, and how large it is.
 * The two descriptors fall back to empty strings for absent keys, while the capacity figures stay
 * unset, so a caller can tell an unreported figure from a zero.
 */
#include "domain/assistant/machine.hpp"

#include <utility>

namespace kavro::domain::assistant {

std::expected<ComputerDescriptor, json::Error> read_json(const json::Value& value, json::Tag<ComputerDescriptor>) {
  auto r = json::RecordReader::open(value, "ComputerDescriptor", {"id", "name", "state"});
  if (!r) return std::unexpected(std::move(r.error()));
  ComputerDescriptor out;
  out.id = r->defaulted<std::string>("id");
  out.name = r->defaulted<std::string>("name");
  out.state = r->defaulted<std::string>("state");
  return r->finish(std::move(out));
}

std::expected<SessionSpaceDescriptor, json::Error> read_json(const json::Value& value,
                                                             json::Tag<SessionSpaceDescriptor>) {
  auto r = json::RecordReader::open(value, "SessionSpaceDescriptor",
                                    {"id", "name", "state", "mount_name", "mount_path", "mode"});
  if (!r) return std::unexpected(std::move(r.error()));
  SessionSpaceDescriptor out;
  out.id = r->defaulted<std::string>("id");
  out.name = r->defaulted<std::string>("name");
  out.state = r->defaulted<std::string>("state");
  out.mount_name = r->defaulted<std::string>("mount_name");
  out.mount_path = r->defaulted<std::string>("mount_path");
  out.mode = r->defaulted<std::string>("mode");
  return r->finish(std::move(out));
}

// A named function and not a json::Tag overload like the two above; the snapshot reader passes it
// by name for both "capacity" and "configuration", which share this shape.
std::expected<ComputerCapacity, json::Error> read_capacity(const json::Value& value) {
  auto r = json::RecordReader::open(value, "ComputerCapacity", {"cores", "memory_bytes", "disk_bytes", "network_access"});
  if (!r) return std::unexpected(std::move(r.error()));
  ComputerCapacity out;
  // Held as floating point, so a fractional number of cores is kept.
  out.cores = r->optional<double>("cores");
  out.memory_bytes = r->optional<double>("memory_bytes");
  out.disk_bytes = r->optional<double>("disk_bytes");
  out.network_access = r->optional<bool>("network_access");
  return r->finish(std::move(out));
}

}  // namespace kavro::domain::assistant
