#pragma once
// A computer's machine configuration as the create and edit dialogs hold it, its
// storage class, and the mount list file "config/spaces": one line per mounted space,
// "{mount} => /u/{owner}/s/{space},{ro|rw}".
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavro::domain::computers {

struct ComputerType {
  enum Kind : std::uint8_t { Permanent = 0, Ephemeral = 1, Unknown = 2 };
  Kind kind = Unknown;

  constexpr ComputerType(Kind k = Unknown) : kind(k) {}  // NOLINT: a Kind reads as its type
  // Trimmed and ASCII-lower-cased: "perm", "permanent", "persistent"; "ephm",
  // "ephemeral", "temporary"; anything else is Unknown.
  static ComputerType parse(std::string_view text);
  friend constexpr bool operator==(ComputerType, ComputerType) = default;
};

struct SpaceMount {
  std::string owner;
  std::string space;
  std::string mount_id;
  bool writable = false;  // "rw"; false is "ro"
  friend bool operator==(const SpaceMount&, const SpaceMount&) = default;
};

struct MachineConfig {
  std::string owner;
  std::string name;
  std::string image;
  std::string cpu;
  std::string memory;
  std::string disk;
  std::string network;
  std::string idle;
  std::vector<SpaceMount> mounts;
  std::vector<std::string> tags;
  std::optional<std::string> ttl;  // none: no time-to-live file
  ComputerType kind = ComputerType::Permanent;
  friend bool operator==(const MachineConfig&, const MachineConfig&) = default;
};

// The text of "config/spaces": one line per mount, sorted, joined by line feeds
// (none after the last).
std::string mount_lines(const std::vector<SpaceMount>& mounts);

// Reads "config/spaces" leniently on white space and strictly on structure; the mounts
// sorted by owner, space and mount id, or "Dravik returned an invalid space mapping on
// line {}" for the first line that does not read.
std::expected<std::vector<SpaceMount>, std::string> parse_space_mounts(std::string_view text);

}  // namespace kavro::domain::computers
