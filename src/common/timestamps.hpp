#pragma once
// Times sent by the service, read and shown as ages ("5 mins ago") or local
// minutes. A text that cannot be read is shown unchanged, so a listing never
// fails because of a time. The clock and the zone can be given for tests.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/timefmt.hpp"

namespace kavro::common::time_format {

using platform::timefmt::Instant;
using platform::timefmt::TimeZone;
using platform::timefmt::Timestamp;

// RFC 3339 (also with a space between date and time), else RFC 2822 after
// " UTC" and " GMT" became " +0000"; nothing when neither reads.
std::optional<Timestamp> parse_api_timestamp(std::string_view text);

// The age text for a signed age in seconds (now minus the timestamp).
std::string age_text(std::int64_t age_seconds, bool short_form);
void append_age_text(std::string& out, std::int64_t age_seconds, bool short_form);

// The age of the text's timestamp against the system clock (or `now`), or the
// text unchanged when it does not read.
std::string relative_time(std::string_view text, bool short_form);
std::string relative_time(std::string_view text, bool short_form, Instant now);

// The timestamp in the local zone (or `zone`) as "%Y-%m-%d %H:%M", or the text
// unchanged when it does not read.
std::string local_minutes(std::string_view text);
std::string local_minutes(std::string_view text, const TimeZone& zone);

}  // namespace kavro::common::time_format
