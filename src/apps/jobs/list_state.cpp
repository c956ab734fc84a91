/*
 * Keeps the state behind the jobs list: the rows, a run history per job, the page open on one job,
 * and the measured cell texts of the table. Everything is tied together by row key and not by
 * position or pointer, so selection, histories and page survive a reload that moves rows. A run
 * history goes through `request_runs`, which marks it loading and sends, and ends in `store_runs`
 * or `set_runs_error`. The flags these return tell the caller whether to redraw. Revision counters
 * tell the list models and the measurements when their derived data is out of date.
 */
#include "apps/jobs/list_state.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "domain/jobs/schedule.hpp"
#include "domain/jobs/state.hpp"
#include "common/timestamps.hpp"
#include "platform/text/terminal_safe.hpp"
#include "platform/text/utf8.hpp"
#include "platform/text/width.hpp"
#include "common/ui/text.hpp"
#include "platform/text/ascii.hpp"

namespace kavro::apps::jobs {
namespace {

bool blank(std::string_view s) {
  return std::ranges::all_of(s, [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; });
}

}  // namespace

// The callbacks capture `this`, so they hold only while the object stays at its address; a copied
// or moved list would still call into the old one. When the scope can't be switched, each row
// counts as in scope, whoever owns it.
JobsState::JobsState()
    : list(view_contract::List<JobRow>::Config{
          .key = [](const JobRow& row) { return row_key(row); },
          .search_text = [](const JobRow& row) { return domain::jobs::state::search_text(row); },
          .filter_record = [](const JobRow& row) { return domain::jobs::state::filter_record(row); },
          .in_scope = [this](const JobRow& row) { return !scope_switchable || show_all || row.mine; },
          .expanded_height = kExpandedRowHeight,
          .revision = [this] { return revision(); },
          .rows_revision = [this] { return rows_revision_; }}) {}

// Searches by key each time, since the rows may have been replaced since the page was opened. The
// pointer is good only until the rows change again.
const JobRow* JobsState::page_job() const {
  if (!page) return nullptr;
  for (const JobRow& row : rows()) {
    if (row_key(row) == page->key) return &row;
  }
  return nullptr;
}

const RunHistory* JobsState::history(std::string_view key) const {
  const auto it = runs.find(std::string(key));
  return it == runs.end() ? nullptr : &it->second;
}

void JobsState::select_key(const std::optional<std::string>& key) {
  page.reset();
  model().select_key(key);
}

void JobsState::set_user(std::string_view user) {
  for (JobRow& row : rows_mut()) row.mine = platform::text::equals_ignoring_ascii_case(row.owner, user);
  // Ownership decides which rows are in scope, so the selection may now point past the visible
  // ones.
  model().clamp_selection();
}

bool JobsState::replace_rows(std::vector<JobRow> rows, std::string_view user) {
  // Taken before anything changes, because the selected index means nothing once the rows are
  // replaced.
  const std::optional<std::string> kept = model().selected_key();
  for (JobRow& row : rows) {
    row.mine = platform::text::equals_ignoring_ascii_case(row.owner, user);
    domain::jobs::state::sort_unique(row.own_tags);
    domain::jobs::state::sort_unique(row.triggers);
  }
  // Tags, triggers, filter and order are all settled before the comparison below, so a reload that
  // differs only in the order of its data doesn't count as a change.
  std::erase_if(rows, [](const JobRow& row) { return std::ranges::find(row.own_tags, "ignore") != row.own_tags.end(); });
  std::ranges::stable_sort(rows, [](const JobRow& a, const JobRow& b) { return domain::jobs::state::compare_rows(a, b) < 0; });
  // The first load counts as a change even when it brings no rows, so that the loading view gives
  // way.
  const bool changed = model().loading || rows != list.rows();
  if (changed) {
    rows_mut() = std::move(rows);
    model().rows_replaced();
  } else {
    model().prune_to_rows();
  }
  model().loading = false;

  std::unordered_set<std::string> keys;
  keys.reserve(list.rows().size());
  for (const JobRow& row : list.rows()) keys.insert(row_key(row));
  // Histories of jobs no longer listed are dropped, and a page open on such a job is closed.
  std::erase_if(runs, [&](const auto& entry) { return !keys.contains(entry.first); });
  if (page && !keys.contains(page->key)) page.reset();

  if (!kept || !model().select_visible_key(*kept)) {
    model().selected = 0;
    model().clamp_selection();
  }
  if (page) page->runs.clamp_selection();
  return changed;
}

std::vector<JobRow> JobsState::expanded_rows() const {
  std::vector<JobRow> out;
  if (model().expanded.empty()) return out;
  for (const JobRow& row : rows()) {
    if (model().is_expanded(row_key(row))) out.push_back(row);
  }
  return out;
}

// Returns whether the screen needs a redraw, not whether a request went out. A history already
// loading is never requested twice, not even with `force`.
bool JobsState::request_runs(const JobRow& row, bool force, const SendRuns& send, Clock::time_point now) {
  std::string key = row_key(row);
  auto it = runs.find(key);
  if (it != runs.end()) {
    if (it->second.loading) return false;
    if (!force && it->second.loaded_at) {
      // A load time later than `now` counts as fresh. This also keeps a negative age out of the
      // comparison below.
      if (now < *it->second.loaded_at) return false;
      if (std::chrono::duration_cast<std::chrono::seconds>(now - *it->second.loaded_at) < kRunsFresh) return false;
    }
  } else {
    it = runs.emplace(key, RunHistory{}).first;
  }
  RunHistory& h = it->second;
  h.requested_at = now;
  h.loading = true;
  h.error.reset();
  // Runs already held stay on screen during a refresh, so only an empty history has something new
  // to show.
  bool redraw = h.runs.empty();
  std::string shortname = blank(row.shortname) ? row.id : row.shortname;
  if (!send(key, std::move(shortname))) {
    // The call stands left of `||` so that the error is recorded even when `redraw` is already
    // true.
    redraw = set_runs_error(std::move(key), "Job history service is unavailable") || redraw;
  }
  return redraw;
}

bool JobsState::store_runs(std::string key, std::vector<JobRunRow> new_runs, RunDays days, std::uint64_t fingerprint,
                           Clock::time_point now) {
  const bool on_page = page && page->key == key;
  // Taken before the runs change: the cursor stays on its run wherever it moved.
  const std::optional<std::string> remembered = on_page ? page->runs.selected_key() : std::nullopt;
  auto it = runs.find(key);
  bool redraw = true;
  if (it != runs.end() && it->second.fingerprint == fingerprint && !it->second.error) {
    // The same fingerprint with no earlier error means the same runs, so nothing is redrawn,
    // except where an empty history was showing as loading.
    redraw = it->second.loading && it->second.runs.empty();
  }
  RunHistory& h = runs[key];
  ++histories_stored_;
  // Starting from a blank record also clears the loading flag, the error and the request time.
  h = RunHistory{};
  h.runs = std::move(new_runs);
  h.days = std::move(days);
  h.fingerprint = fingerprint;
  h.loaded_at = now;
  if (on_page) {
    page->runs.rows_replaced();
    // If the remembered run is gone, control falls through to the clamp below.
    if (remembered && page->runs.select_visible_key(*remembered)) return redraw;
  }
  if (page) page->runs.clamp_selection();
  return redraw;
}

// Leaves runs loaded earlier and their load time in place, so the error appears beside the old
// data. A key without a history gets one.
bool JobsState::set_runs_error(std::string key, std::string message) {
  RunHistory& h = runs[std::move(key)];
  const bool changed = h.loading || !h.error || *h.error != message;
  h.loading = false;
  h.error = std::move(message);
  h.requested_at.reset();
  return changed;
}

std::optional<JobRow> JobsState::open_page() {
  const JobRow* row = selected_job();
  if (!row) return std::nullopt;
  page.emplace(page_of(row_key(*row)));
  notice().reset();
  return *row;
}

JobPage JobsState::page_of(std::string key) {
  view_contract::ListCallbacks runs;
  runs.count = [this] { return page_run_count(); };
  // Dereferences without a check: it may be called only with an index below the count, which is
  // zero when the page has no history.
  runs.key = [this](std::size_t i) { return domain::jobs::state::run_key((*page_runs())[i]); };
  runs.expanded_height = kExpandedRunHeight;
  // A frame asks for the runs shown several times: worked out once per stored history.
  runs.revision = [this] { return histories_stored_; };
  JobPage out{std::move(key), view_contract::ListModel(std::move(runs))};
  // Loading is tracked in the job's `RunHistory`, so the page's list model never has to wait
  // itself.
  out.runs.loading = false;
  return out;
}

const std::vector<JobRunRow>* JobsState::page_runs() const {
  if (!page) return nullptr;
  const RunHistory* h = history(page->key);
  return h ? &h->runs : nullptr;
}

std::size_t JobsState::page_run_count() const {
  const auto* r = page_runs();
  return r ? r->size() : 0;
}

const JobRunRow* JobsState::current_run() const {
  if (!page) return nullptr;
  const auto at = page->runs.selected_row();
  return at ? &(*page_runs())[*at] : nullptr;
}

}  // namespace kavro::apps::jobs

namespace kavro::apps::jobs {
namespace {

std::string strip_breaks(std::string_view s) {
  std::string out(s);
  std::erase_if(out, [](char c) { return c == '\r' || c == '\n'; });
  return out;
}

std::string_view trim_view(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

}  // namespace

// Measurements in the order of `rows()`, rebuilt when the revision or the row count differs. The
// reference is writable despite the const method, so that the next run time can be filled in
// later.
std::vector<RowMeasure>& JobsState::measures() const {
  if (measured_revision_ == rows_revision_ && measures_.size() == rows().size()) return measures_;
  measures_.clear();
  measures_.reserve(rows().size());
  for (const JobRow& row : rows()) {
    RowMeasure m;
    // The text as the table draws it and its display cells, so a wide name gets its cells.
    const auto drawn = [](std::string& text, RowMeasure::Cells& cells, std::string_view raw) {
      text = platform::text::terminal_safe(strip_breaks(raw));
      cells = RowMeasure::cells_of(platform::text::cells(text));
    };
    drawn(m.id_text, m.id, row.id);
    drawn(m.owner_id_text, m.owner_id, fmt::format("@{}/{}", row.owner, row.id));
    drawn(m.type_text, m.type, row.job_type);
    drawn(m.status_text, m.status, trim_view(row.last_run_status));
    drawn(m.name_text, m.name, row.name);
    // Step 2 of 5 reads "2:5"; without a current step it is ":5".
    drawn(m.steps_text, m.steps,
          row.current_step ? fmt::format("{}:{}", *row.current_step, row.job_steps) : fmt::format(":{}", row.job_steps));
    drawn(m.runs_text, m.runs, common::ui::compact_count(row.run_count));
    drawn(m.views_text, m.views, common::ui::compact_count(row.views));
    drawn(m.activity_text[0], m.activity[0], common::ui::compact_count(row.comment_count));
    drawn(m.activity_text[1], m.activity[1], common::ui::compact_count(row.like_count));
    drawn(m.activity_text[2], m.activity[2], common::ui::compact_count(row.dislike_count));
    if (auto fields = domain::jobs::schedule::parse_cron(row.schedule)) {
      m.cron = std::move(*fields);
      m.five_fields = true;
      for (std::size_t i = 0; i < 5; ++i) m.cron_cells[i] = RowMeasure::cells_of(common::ui::safe_cells((*m.cron)[i]));
    } else if (!trim_view(row.schedule).empty()) {
      m.schedule_text = common::ui::collapse_whitespace(row.schedule);
      m.schedule_cells = RowMeasure::cells_of(common::ui::safe_cells(m.schedule_text));
    }
    if (auto t = common::time_format::parse_api_timestamp(strip_breaks(row.last_run_time))) {
      m.last_run = t->seconds.time_since_epoch().count();
    }
    // A blank schedule is tested first, so a disabled job without one shows as having none, not as
    // off.
    if (trim_view(row.schedule).empty()) {
      m.next = RowMeasure::Next::None;
    } else if (!domain::jobs::state::is_enabled(row.enabled)) {
      m.next = RowMeasure::Next::Off;
    } else {
      m.next = RowMeasure::Next::At;  // worked out when first drawn
      m.next_at = {};
    }
    measures_.push_back(std::move(m));
  }
  measured_revision_ = rows_revision_;
  return measures_;
}

}  // namespace kavro::apps::jobs
