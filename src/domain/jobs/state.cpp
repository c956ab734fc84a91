/*
 * Derives display, ordering and lookup values from job and run rows without changing them. The
 * enabled setting is text, so is_enabled and status_label both trim and lower-case it before
 * reading it. status_label also feeds search_text, which makes the displayed status word
 * searchable. compare_rows works through its criteria in turn and stops at the first difference.
 */
#include "domain/jobs/state.hpp"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "common/timestamps.hpp"
#include "platform/text/ascii.hpp"
#include "services/filter.hpp"

namespace kavro::domain::jobs::state {
namespace {

std::string_view trim(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

bool has_tag(const JobRow& row, std::string_view tag) {
  return std::ranges::find(row.own_tags, tag) != row.own_tags.end();
}

// Lower ranks sort first. A row carrying both tags counts as "fav", and the tag match is exact,
// letter case included.
int tag_rank(const JobRow& row) {
  if (has_tag(row, "fav")) return 0;
  if (has_tag(row, "like")) return 1;
  return 2;
}

// Seconds since 1970, the offset applied; none when the text reads in no known form.
std::optional<std::int64_t> updated_seconds(std::string_view text) {
  if (auto t = common::time_format::parse_api_timestamp(text)) return t->seconds.time_since_epoch().count();
  return std::nullopt;
}

}  // namespace

// Unknown words and blank text read as enabled.
bool is_enabled(std::string_view text) {
  const std::string t = platform::text::to_ascii_lower(trim(text));
  return !(t == "0" || t == "off" || t == "false" || t == "paused" || t == "disabled");
}

std::string status_label(const JobRow& row) {
  // "paused" has to be tested first, because is_enabled is false for it too and the row would be
  // labelled "disabled".
  if (platform::text::to_ascii_lower(trim(row.enabled)) == "paused") return "paused";
  if (!is_enabled(row.enabled)) return "disabled";
  const std::string_view last = trim(row.last_run_status);
  return last.empty() ? std::string("never") : std::string(last);
}

// Less means nearer the top of the list.
std::weak_ordering compare_rows(const JobRow& a, const JobRow& b) {
  if (a.mine != b.mine) return a.mine ? std::weak_ordering::less : std::weak_ordering::greater;
  if (const int ra = tag_rank(a), rb = tag_rank(b); ra != rb) return ra <=> rb;
  const auto ta = updated_seconds(a.updated);
  const auto tb = updated_seconds(b.updated);
  if (ta != tb) {
    // A row whose time cannot be read goes below one whose time can. Two unreadable times count as
    // equal and fall through to the owner.
    if (!ta) return std::weak_ordering::greater;
    if (!tb) return std::weak_ordering::less;
    return *tb <=> *ta;  // later first
  }
  if (const auto c = a.owner.compare(b.owner); c != 0) return c < 0 ? std::weak_ordering::less : std::weak_ordering::greater;
  if (const auto c = a.id.compare(b.id); c != 0) return c < 0 ? std::weak_ordering::less : std::weak_ordering::greater;
  return std::weak_ordering::equivalent;
}

// The keys are the names filters see and differ in places from the row's own members: url is filed
// as "uri", and "fav" holds marks derived from the own tags.
nlohmann::ordered_json filter_record(const JobRow& row) {
  nlohmann::ordered_json r = nlohmann::ordered_json::object();
  r["id"] = row.id;
  r["name"] = row.name;
  r["type"] = row.job_type;
  r["summary"] = row.summary;
  r["uri"] = row.url;
  r["updated"] = row.updated;
  r["public"] = row.is_public;
  r["shared"] = services::filter::share_names(row.is_public, row.shares);
  r["fav"] = services::filter::social_marks(row.own_tags);
  r["last_run_status"] = row.last_run_status;
  r["triggers"] = row.triggers;
  r["schedule"] = row.schedule;
  r["job_steps"] = row.job_steps;
  r["run_count"] = row.run_count;
  return r;
}

std::string search_text(const JobRow& row) {
  std::string triggers;
  for (const auto& t : row.triggers) {
    if (!triggers.empty()) triggers += ' ';
    triggers += t;
  }
  std::string tags;
  for (const auto& t : row.own_tags) {
    if (!tags.empty()) tags += ' ';
    tags += t;
  }
  // Empty parts still leave their separating blanks, so the text may hold several blanks in a row.
  return fmt::format("{} {} {} {} {} {} {} {} {} {}", row.owner, row.id, row.name, row.summary, row.description,
                     row.job_type, status_label(row), row.schedule, triggers, tags);
}

std::string run_key(const JobRunRow& run) {
  if (!trim(run.shortname).empty()) return run.shortname;
  std::string key = run.name;
  // The NUL keeps the two parts apart: without it, "a" with "bc" and "ab" with "c" would give the
  // same key.
  key.push_back('\0');
  key += run.started_on;
  return key;
}

void sort_unique(std::vector<std::string>& texts) {
  // std::unique removes only neighbouring repeats, so the sort has to come first.
  std::ranges::sort(texts);
  texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
}

}  // namespace kavro::domain::jobs::state
