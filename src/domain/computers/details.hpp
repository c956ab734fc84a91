#pragma once
// What the small per-computer files and listings say once read: the uptime from the
// "info" file or a boot time, the network policy word, the access letters of an
// owner's listing entry, and the computer a live event's target path names.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/timefmt.hpp"

namespace kavro::domain::computers {

enum class NetworkState : std::uint8_t { Off = 0, On = 1, Unknown = 2 };

// Trimmed and ASCII-lower-cased: "on", "yes", "true", "egress" are On; "no", "off",
// "false" are Off; any other word, the empty one included, is Unknown.
NetworkState parse_network_state(std::string_view text);

// Whole seconds from an RFC 3339 time ("T", "t" or a blank between date and time) to
// `now`, 0 when it lies ahead; nothing when the text does not read.
std::optional<std::uint64_t> seconds_since(std::string_view rfc3339, platform::timefmt::Instant now);

// The uptime an "info" text gives: its first "booted" line when that reads as a time,
// else its first "uptime" line ("[N day|days] H:MM:SS[.f]" or "N day|days"); nothing
// when neither gives a number that fits.
std::optional<std::uint64_t> parse_uptime(std::string_view text, platform::timefmt::Instant now);

// The letters of "rwdx", in that order, that occur anywhere in the permission texts.
std::string rights_from_permissions(const std::vector<std::string>& permissions);

// "lab/node1" for "/u/lab/c/node1" with any slashes around it; the owner and name taken
// as they are.
std::optional<std::string> computer_key_from_fqnp(std::string_view target);

}  // namespace kavro::domain::computers
