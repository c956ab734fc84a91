#pragma once
// Time zones read from the system's zoneinfo database (TZif files) by our own
// reader, so that looking up a named zone is thread-safe and never touches the
// process's TZ setting. The local zone follows the C library's rules: TZ when
// set (a zone name, a file path, or a POSIX rule text; empty means UTC), else
// /etc/localtime.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kavro::platform::timefmt {

namespace detail {
class ZoneRules;
}

class TimeZone {
 public:
  static TimeZone utc();
  // A zone that never changes its offset (east of UTC is positive).
  static TimeZone fixed(std::chrono::seconds offset);
  // The process's local zone, re-read when TZ changes.
  static TimeZone local();
  // An IANA name such as "Europe/Berlin"; nothing for unknown or malformed names.
  static std::optional<TimeZone> named(std::string_view name);
  // A POSIX TZ rule text such as "CET-1CEST,M3.5.0,M10.5.0/3".
  static std::optional<TimeZone> posix(std::string_view rule);

  // Local time minus UTC at that instant.
  std::chrono::seconds offset_at(std::chrono::sys_seconds instant) const;
  const std::string& name() const;

 private:
  explicit TimeZone(std::shared_ptr<const detail::ZoneRules> rules) : rules_(std::move(rules)) {}
  std::shared_ptr<const detail::ZoneRules> rules_;
};

// The instants a wall-clock time stands for in a zone: one, two (a clock set
// back: `earlier` first) or none (a clock set forward skips it).
struct LocalTimeResolution {
  enum class Kind { unique, ambiguous, nonexistent };
  Kind kind = Kind::nonexistent;
  std::chrono::sys_seconds earlier{};
  std::chrono::sys_seconds later{};
};

LocalTimeResolution resolve_local(const TimeZone& zone, std::chrono::local_seconds local);

}  // namespace kavro::platform::timefmt
