#include "cli/listing/job_rows.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <unordered_map>

#include "apps/jobs/schedule.hpp"
#include "cli/filter/white_space.hpp"
#include "cli/listing/cell_text.hpp"
#include "cli/listing/field_index.hpp"
#include "cli/listing/rows.hpp"
#include "cli/listing/text.hpp"
#include "ui/text.hpp"

namespace kavro::cli::listing {

namespace {

using namespace std::chrono;
namespace js = apps::jobs::schedule;

struct ScheduleFields {
  std::optional<std::array<std::string, 5>> fields;  // else `as_written`
  std::optional<std::string> zone;
  std::string as_written;
};

ScheduleFields schedule_fields(std::string_view schedule) {
  ScheduleFields out;
  const std::string_view trimmed = trim_white(schedule);
  if (trimmed.empty()) {
    out.fields = std::array<std::string, 5>{"-", "-", "-", "-", "-"};
    return out;
  }
  const auto words = filter::split_white_space(trimmed);
  const std::string_view first = words.empty() ? std::string_view{} : words.front();
  if (first.size() >= 3 && (first.starts_with("TZ=") || first.starts_with("tz="))) {
    out.zone = std::string(first.substr(3));
  }
  out.fields = js::parse_cron(trimmed);
  if (!out.fields) out.as_written = std::string(trimmed);
  return out;
}

// A plain decimal (digits, optionally after one "+"), reduced modulo `modulus`.
std::optional<std::uint32_t> plain_number_mod(std::string_view text, std::uint32_t modulus) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = (value * 10 + static_cast<std::uint64_t>(c - '0')) % modulus;
  }
  return static_cast<std::uint32_t>(value);
}

std::optional<std::int64_t> signed_integer(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty() || text.size() > 18) return std::nullopt;
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return negative ? -value : value;
}

// Moves hour and minute of a schedule written for `job_zone` into `target`; the fields stay
// as they are whenever the move cannot be made faithfully.
void convert_fields(std::array<std::string, 5>& fields, const js::TimeZone& job_zone, const js::TimeZone& target,
                    Instant now) {
  const auto minute = plain_number_mod(fields[0], 60);
  const auto hour = plain_number_mod(fields[1], 24);
  if (!minute || !hour) return;

  const local_days job_date = floor<days>(js::local_time_of(job_zone, floor<seconds>(now)));
  const auto result =
      platform::timefmt::resolve_local(job_zone, local_seconds{job_date} + hours{*hour} + minutes{*minute});
  if (result.kind == js::LocalTimeResolution::Kind::nonexistent) return;
  const sys_seconds instant = result.earlier;  // the earlier one when the time occurs twice
  const local_seconds there = js::local_time_of(target, instant);
  const local_days target_date = floor<days>(there);
  const std::int64_t shift = (target_date - job_date).count();
  std::optional<std::int64_t> weekday;
  if (shift != 0) {
    if (fields[2] != "*" || fields[3] != "*") return;
    if (fields[4] != "*") {
      weekday = signed_integer(fields[4]);
      if (!weekday) return;
    }
  }
  const auto time_of_day = there - target_date;
  fields[0] = fmt::format("{}", duration_cast<minutes>(time_of_day).count() % 60);
  fields[1] = fmt::format("{}", duration_cast<hours>(time_of_day).count());
  if (weekday) fields[4] = fmt::format("{}", (((*weekday + shift) % 7) + 7) % 7);
}

// `lower` is lower-case ASCII.
bool equal_ignoring_ascii_case(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

std::string last_run_status_cell(std::string_view status, const output::Palette& p) {
  if (status.empty()) return {};
  const std::string lower = lower_ascii(status);
  std::string_view colour;
  if (lower == "success") colour = p.green;
  else if (lower == "running") colour = p.blue;
  else if (lower == "failure") colour = p.red;
  else if (lower == "disable" || lower == "disabled") colour = p.yellow;
  return output::paint(p, colour, clean_cell_text(status));
}

std::string triggers_cell(const Json* triggers, const output::Palette& p) {
  bool mail = false, schedule = false, api = false, commit = false;
  {
    if (triggers && triggers->is_array()) {
      for (const auto& element : *triggers) {
        if (!element.is_string()) continue;
        const std::string& name = element.get_ref<const std::string&>();
        mail = mail || equal_ignoring_ascii_case(name, "mail");
        schedule = schedule || equal_ignoring_ascii_case(name, "schedule");
        api = api || equal_ignoring_ascii_case(name, "api");
        commit = commit || equal_ignoring_ascii_case(name, "commit");
      }
    }
  }
  std::string out = output::flag_cell(mail, "M", p.cyan, p);
  out += ' ';
  out += output::flag_cell(schedule, "S", p.blue, p);
  out += ' ';
  out += output::flag_cell(api, "A", p.green, p);
  out += ' ';
  out += output::flag_cell(commit, "C", p.yellow, p);
  return out;
}

std::string steps_cell(const DocumentFields& document) {
  const std::uint64_t steps = document.job_steps;
  std::uint64_t current = 0;
  char text[48];
  char* end = text;
  if (const Json* value = document.current_step; value && as_count(*value, current)) {
    end = std::to_chars(end, text + 20, current).ptr;
  }
  *end++ = ':';
  end = std::to_chars(end, text + sizeof text, steps).ptr;
  return std::string(text, end);
}

bool enabled_text(std::string_view enabled) {
  const std::string value = lower_ascii(trim_white(enabled));
  return !(value == "0" || value == "off" || value == "false" || value == "paused" || value == "disabled");
}

// The next run depends only on the schedule text while the table's time stands still, so
// each distinct schedule is worked out once per table.
std::string next_run_cell(const RowContext& context, std::string_view schedule, bool enabled) {
  if (!enabled || !context.next_runs) return js::next_run_text(schedule, enabled, context.now);
  auto& cache = *context.next_runs;
  if (auto it = cache.find(schedule); it != cache.end()) return it->second;
  std::string text = js::next_run_text(schedule, true, context.now);
  cache.emplace(std::string(schedule), text);
  return text;
}

}  // namespace

std::vector<std::string> job_schedule_texts(const std::vector<Json>& documents,
                                            std::optional<std::string_view> viewer_zone, Instant now) {
  std::vector<std::string_view> schedules;
  schedules.reserve(documents.size());
  for (const auto& document : documents) schedules.push_back(member_text(document, "schedule"));
  return job_schedule_texts(schedules, viewer_zone, now);
}

std::vector<std::string> job_schedule_texts(std::span<const std::string_view> schedules,
                                            std::optional<std::string_view> viewer_zone, Instant now) {
  // A table holds few distinct schedules: each is read and converted once.
  std::unordered_map<std::string_view, std::size_t> index_of;
  std::vector<ScheduleFields> distinct;
  std::vector<std::size_t> entry_of;
  entry_of.reserve(schedules.size());
  for (const std::string_view schedule : schedules) {
    auto [it, added] = index_of.try_emplace(schedule, distinct.size());
    if (added) distinct.push_back(schedule_fields(schedule));
    entry_of.push_back(it->second);
  }

  std::optional<js::TimeZone> target;
  for (auto& entry : distinct) {
    if (!entry.fields || !entry.zone) continue;
    const auto job_zone = js::TimeZone::named(*entry.zone);
    if (!job_zone) continue;
    if (!target) {
      target = viewer_zone ? js::TimeZone::named(*viewer_zone) : std::nullopt;
      if (!target) target = js::TimeZone::local();
    }
    convert_fields(*entry.fields, *job_zone, *target, now);
  }

  std::array<std::size_t, 5> widths{1, 1, 1, 1, 1};
  for (const auto& entry : distinct) {
    if (!entry.fields) continue;
    for (std::size_t i = 0; i < 5; ++i) widths[i] = std::max(widths[i], output::display_width((*entry.fields)[i]));
  }
  std::vector<std::string> distinct_texts;
  distinct_texts.reserve(distinct.size());
  for (auto& entry : distinct) {
    if (!entry.fields) {
      distinct_texts.push_back(std::move(entry.as_written));
      continue;
    }
    std::string text;
    for (std::size_t i = 0; i < 5; ++i) {
      if (i) text += ' ';
      const auto& field = (*entry.fields)[i];
      const std::size_t width = output::display_width(field);
      if (width < widths[i]) text.append(widths[i] - width, ' ');
      text += field;
    }
    distinct_texts.push_back(std::move(text));
  }
  std::vector<std::string> texts;
  texts.reserve(schedules.size());
  for (const std::size_t entry : entry_of) texts.push_back(distinct_texts[entry]);
  return texts;
}

bool job_enabled(const Json& document) { return enabled_text(member_text(document, "enabled")); }

std::string plain_schedule_text(std::string_view schedule) {
  const std::string_view trimmed = trim_white(schedule);
  if (trimmed.empty()) return "- - - - -";
  auto words = filter::split_white_space(trimmed);
  if (!words.empty() && upper_ascii(words.front()).starts_with("TZ=")) words.erase(words.begin());
  if (words.size() != 5) return std::string(trimmed);
  std::string out;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i) out += ' ';
    out += words[i];
  }
  return out;
}

void add_job_cells(output::TableRow& row, const RowContext& context, std::size_t position, const DocumentFields& d) {
  class RowSink final : public CellSink {
   public:
    explicit RowSink(output::TableRow& row) : row_(row) {}
    void put(std::string_view key, std::string text) override { row_.cells.emplace_back(key, std::move(text)); }

   private:
    output::TableRow& row_;
  } sink(row);
  add_job_cells(sink, context, position, d);
}

void add_job_cells(CellSink& out, const RowContext& context, std::size_t position, const DocumentFields& d) {
  const output::Palette& p = context.palette;
  auto put = [&](std::string_view key, std::string text) { out.put(key, std::move(text)); };
  put("last_run_status", last_run_status_cell(d.last_run_status, p));
  put("triggers", triggers_cell(d.triggers, p));
  if (context.schedule_texts && position < context.schedule_texts->size()) {
    put("schedule", clean_cell_text((*context.schedule_texts)[position]));
  } else {
    put("schedule", clean_cell_text(plain_schedule_text(d.schedule)));
  }
  put("next_run", next_run_cell(context, d.schedule, enabled_text(d.enabled)));
  put("steps", steps_cell(d));
  put("runs", d.is_object ? count_text(d.run_count) : std::string());
  put("last_run", clean_cell_text(common::time_format::relative_time(d.last_run_time, true, context.now)));
}

void add_job_cells(output::TableRow& row, const RowContext& context, std::size_t position, const Json& document) {
  add_job_cells(row, context, position, document_fields(document));
}

}  // namespace kavro::cli::listing
