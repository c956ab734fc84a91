/*
 * Prepares the schedule texts of a job table and writes the cells of its rows. ScheduleNumbers
 * gives each distinct schedule a number while rows are read; job_schedules then treats the
 * distinct ones together, moving hours and minutes between zones, measuring a common width per
 * field and building one cell and one next-run text per number. add_job_cells comes last: it finds
 * the row's number by position and picks those texts, while the other cells are made from the
 * row's own fields. The order matters because the padding of a schedule cell depends on the other
 * schedules of the table.
 */
#include "cli/listing/job_rows.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <unordered_map>

#include "domain/jobs/schedule.hpp"
#include "cli/listing/cell_text.hpp"
#include "cli/listing/field_index.hpp"
#include "cli/listing/rows.hpp"
#include "cli/listing/text.hpp"
#include "platform/text.hpp"
#include "common/ui/text.hpp"

namespace kavro::cli::listing {

namespace {

using namespace std::chrono;
namespace js = domain::jobs::schedule;

// One distinct schedule on its way to a cell text. The zone may be set in either case, but is used
// only when there are fields to convert.
struct ScheduleFields {
  std::optional<std::array<std::string, 5>> fields;  // else `as_written`
  std::optional<std::string> zone;
  std::string as_written;
};

ScheduleFields schedule_fields(std::string_view schedule) {
  ScheduleFields out;
  const std::string_view trimmed = trim_white(schedule);
  if (trimmed.empty()) {
    // Five dashes rather than an empty text, so that a job without a schedule lines up with the
    // others.
    out.fields = std::array<std::string, 5>{"-", "-", "-", "-", "-"};
    return out;
  }
  const auto words = platform::text::split_white_space(trimmed);
  const std::string_view first = words.empty() ? std::string_view{} : words.front();
  // The prefix counts in all upper or all lower case, so "Tz=" names no zone.
  if (first.size() >= 3 && (first.starts_with("TZ=") || first.starts_with("tz="))) {
    out.zone = std::string(first.substr(3));
  }
  out.fields = js::parse_cron(trimmed);
  // What the parser does not accept is kept trimmed and takes no part in conversion or alignment.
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
    // Reducing at each digit keeps the value below the modulus, so a text of any length cannot
    // overflow: "75" modulo 60 goes to 7, then to 75 % 60 = 15.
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
  // The sign is already gone here. 18 digits stay below 10^18, which fits in 64 bits, so the loop
  // needs no overflow check.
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
  // A list, a range, a step or "*" is no single number and cannot be moved by an offset.
  if (!minute || !hour) return;

  // The time is placed on today's date in the job's zone, so the zone offsets used are the ones in
  // force on that day.
  const local_days job_date = floor<days>(js::local_time_of(job_zone, floor<seconds>(now)));
  const auto result =
      platform::timefmt::resolve_local(job_zone, local_seconds{job_date} + hours{*hour} + minutes{*minute});
  // A local time skipped by a clock change has no instant to carry over.
  if (result.kind == js::LocalTimeResolution::Kind::nonexistent) return;
  const sys_seconds instant = result.earlier;  // the earlier one when the time occurs twice
  const local_seconds there = js::local_time_of(target, instant);
  const local_days target_date = floor<days>(there);
  // How many days the date moves: 23:30 in a zone five hours behind UTC is 04:30 of the next day
  // in UTC, a shift of 1.
  const std::int64_t shift = (target_date - job_date).count();
  std::optional<std::int64_t> weekday;
  if (shift != 0) {
    // Moving a day of the month by one would depend on the length of the month, so a schedule
    // restricted by day or month is left alone.
    if (fields[2] != "*" || fields[3] != "*") return;
    if (fields[4] != "*") {
      weekday = signed_integer(fields[4]);
      // The last return before the first write: the fields are either all converted or all
      // untouched.
      if (!weekday) return;
    }
  }
  const auto time_of_day = there - target_date;
  fields[0] = fmt::format("{}", duration_cast<minutes>(time_of_day).count() % 60);
  fields[1] = fmt::format("{}", duration_cast<hours>(time_of_day).count());
  // The remainder of a negative number is negative in C++, hence the added 7: Sunday 0 with shift
  // -1 gives -1, then 6. Saturday 6 with shift 1 gives 0.
  if (weekday) fields[4] = fmt::format("{}", (((*weekday + shift) % 7) + 7) % 7);
}

void append_last_run_status_cell(std::string& out, std::string_view status, const output::Palette& p) {
  if (status.empty()) return;
  std::string_view colour;
  if (platform::text::equals_ascii_lowered(status, "success")) colour = p.green;
  else if (platform::text::equals_ascii_lowered(status, "running")) colour = p.blue;
  else if (platform::text::equals_ascii_lowered(status, "failure")) colour = p.red;
  else if (platform::text::equals_ascii_lowered(status, "disable") || platform::text::equals_ascii_lowered(status, "disabled")) colour = p.yellow;
  append_painted_cell(out, colour, status, p);
}

void append_triggers_cell(std::string& out, const Json* triggers, const output::Palette& p) {
  // The flags are gathered before anything is written, so neither the order of the list nor a
  // repeated name changes the cell. A missing list leaves all four unset.
  bool mail = false, schedule = false, api = false, commit = false;
  if (triggers && triggers->is_array()) {
    for (const auto& element : *triggers) {
      if (!element.is_string()) continue;
      const std::string& name = element.get_ref<const std::string&>();
      mail = mail || platform::text::equals_ascii_lowered(name, "mail");
      schedule = schedule || platform::text::equals_ascii_lowered(name, "schedule");
      api = api || platform::text::equals_ascii_lowered(name, "api");
      commit = commit || platform::text::equals_ascii_lowered(name, "commit");
    }
  }
  append_flag(out, mail, "M", p.cyan, p);
  out += ' ';
  append_flag(out, schedule, "S", p.blue, p);
  out += ' ';
  append_flag(out, api, "A", p.green, p);
  out += ' ';
  append_flag(out, commit, "C", p.yellow, p);
}

// Gives "3:10" for step 3 of 10, and ":10" when the current step is missing or no count.
void append_steps_cell(std::string& out, const DocumentFields& document) {
  std::uint64_t current = 0;
  char text[48];
  char* end = text;
  if (const Json* value = document.current_step; value && as_count(*value, current)) {
    // 20 characters hold the largest 64-bit unsigned value. That leaves at least 27 of the 48 for
    // the number after the colon.
    end = std::to_chars(end, text + 20, current).ptr;
  }
  *end++ = ':';
  end = std::to_chars(end, text + sizeof text, document.job_steps).ptr;
  out.append(text, end);
}

// Unicode white space at the ends does not count.
bool enabled_text(std::string_view enabled) {
  const std::string_view value = trim_white(enabled);
  // Whatever is not on this list counts as enabled, the empty text included.
  for (std::string_view off : {"0", "off", "false", "paused", "disabled"}) {
    if (platform::text::equals_ascii_lowered(value, off)) return false;
  }
  return true;
}

// The aligned texts of distinct schedules, in their order.
std::vector<std::string> distinct_schedule_texts(std::span<const std::string_view> schedules,
                                                 std::optional<std::string_view> viewer_zone, Instant now) {
  // The entries keep the order of the input, so a number from ScheduleNumbers also indexes the
  // texts returned.
  std::vector<ScheduleFields> distinct;
  distinct.reserve(schedules.size());
  for (const std::string_view schedule : schedules) distinct.push_back(schedule_fields(schedule));

  std::optional<js::TimeZone> target;
  for (auto& entry : distinct) {
    // A schedule that names no zone is shown with its hours as written.
    if (!entry.fields || !entry.zone) continue;
    const auto job_zone = js::TimeZone::named(*entry.zone);
    if (!job_zone) continue;
    // The target zone is looked up when the first schedule needs it and then reused. A missing or
    // unknown viewer zone falls back to the local one.
    if (!target) {
      target = viewer_zone ? js::TimeZone::named(*viewer_zone) : std::nullopt;
      if (!target) target = js::TimeZone::local();
    }
    convert_fields(*entry.fields, *job_zone, *target, now);
  }

  // Measured after the conversion, since it can change a field's length, as from "9" to "17".
  // Schedules kept as written do not widen the columns.
  std::array<std::size_t, 5> widths{1, 1, 1, 1, 1};
  for (const auto& entry : distinct) {
    if (!entry.fields) continue;
    for (std::size_t i = 0; i < 5; ++i) widths[i] = std::max(widths[i], output::visible_columns((*entry.fields)[i]));
  }
  std::vector<std::string> texts;
  texts.reserve(distinct.size());
  for (auto& entry : distinct) {
    if (!entry.fields) {
      texts.push_back(std::move(entry.as_written));
      continue;
    }
    std::string text;
    for (std::size_t i = 0; i < 5; ++i) {
      if (i) text += ' ';
      const auto& field = (*entry.fields)[i];
      const std::size_t width = output::visible_columns(field);
      // With a column width of 2, "5" becomes " 5" and "30" stays. Widths are display columns, not
      // bytes.
      if (width < widths[i]) text.append(widths[i] - width, ' ');
      text += field;
    }
    texts.push_back(std::move(text));
  }
  return texts;
}

}  // namespace

// Gives a known schedule its number and a new one the next free number: the texts a, b, a get 0,
// 1, 0.
std::uint32_t ScheduleNumbers::number(std::string_view schedule) {
  // Rows mostly repeat the schedule of the row just before them, which is tried first.
  if (!distinct_.empty() && schedule == last_) return last_number_;
  auto it = index_.find(schedule);
  if (it == index_.end()) {
    const std::string_view own = texts_.emplace_back(schedule);
    // The number is the size of distinct_ before the new text is added, so this must stay ahead of
    // the push_back.
    it = index_.emplace(own, static_cast<std::uint32_t>(distinct_.size())).first;
    distinct_.push_back(own);
  }
  // Taken from the map's key, which views the owned copy, and not from the argument, whose text
  // may be gone at the next call.
  last_ = it->first;
  last_number_ = it->second;
  return last_number_;
}

JobSchedules job_schedules(std::span<const std::string_view> distinct, std::vector<std::uint32_t> of_row,
                           std::optional<std::string_view> viewer_zone, Instant now) {
  JobSchedules out;
  std::vector<std::string> texts = distinct_schedule_texts(distinct, viewer_zone, now);
  out.cells.reserve(texts.size());
  for (const auto& text : texts) out.cells.push_back(clean_cell_text(text));
  out.next_runs.reserve(distinct.size());
  // Reckoned from the schedule as given, not from the converted fields, and as if enabled;
  // add_job_cells makes the text of a disabled job itself.
  for (const std::string_view schedule : distinct) out.next_runs.push_back(js::next_run_text(schedule, true, now));
  out.of_row = std::move(of_row);
  return out;
}

bool job_enabled(std::string_view enabled) { return enabled_text(enabled); }

void add_job_cells(CellSink& out, const RowContext& context, std::size_t position, const DocumentFields& d,
                   RowPart part) {
  const output::Palette& p = context.palette;
  // Between them, Own and Shared write the cells that All writes, none of them twice.
  const bool own = part != RowPart::Shared;
  const bool shared = part != RowPart::Own;
  // A cell is opened and closed even when its writer appends nothing, so an empty value still
  // yields a cell.
  auto cell = [&](std::size_t key, auto&& write) {
    write(out.open(key));
    out.close();
  };
  const JobSchedules* schedules = context.schedule_texts ? &*context.schedule_texts : nullptr;
  // A row past the numbered ones is treated as if there were no schedule texts: its schedule cell
  // stays empty, and so does the next run of an enabled job.
  if (schedules && position >= schedules->of_row.size()) schedules = nullptr;
  const std::uint32_t distinct = schedules ? schedules->of_row[position] : 0;
  // A flag set in the document decides; the text is read only without one.
  const bool enabled = d.runs_enabled ? *d.runs_enabled : enabled_text(d.enabled);

  if (own) {
    cell(key_number("last_run_status"), [&](std::string& o) { append_last_run_status_cell(o, d.last_run_status, p); });
    cell(key_number("triggers"), [&](std::string& o) { append_triggers_cell(o, d.triggers, p); });
  }
  if (shared) {
    cell(key_number("schedule"), [&](std::string& o) {
      if (schedules) o += schedules->cells[distinct];
    });
  }
  // A job that does not run has no next run whatever its schedule: that cell is its own.
  if (enabled ? shared : own) {
    cell(key_number("next_run"), [&](std::string& o) {
      if (!enabled) o += js::next_run_text(d.schedule, false, context.now);
      else if (schedules) o += schedules->next_runs[distinct];
    });
  }
  if (own) {
    cell(key_number("steps"), [&](std::string& o) { append_steps_cell(o, d); });
    cell(key_number("runs"), [&](std::string& o) { append_count_text(o, d.run_count); });
    cell(key_number("last_run"), [&](std::string& o) { append_age_cell(o, d.last_run_time, true, context.now); });
  }
}

}  // namespace kavro::cli::listing
