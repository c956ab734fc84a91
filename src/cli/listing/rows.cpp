#include "cli/listing/rows.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <utility>

#include "apps/repos/build_status.hpp"
#include "cli/listing/cell_text.hpp"
#include "cli/listing/field_index.hpp"
#include "cli/listing/job_rows.hpp"
#include "cli/listing/order.hpp"
#include "cli/listing/text.hpp"
#include "platform/json.hpp"
#include "ui/text.hpp"

namespace kavro::cli::listing {

namespace {

namespace rc = resource_catalog;
using apps::repos::state::BuildStatus;

std::vector<std::string> labels_of(const Json* images);

const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

void append_status_cell(std::string& out, std::string_view status, const output::Palette& p) {
  if (status.empty()) return;
  std::string_view colour;
  if (equal_ignoring_ascii_case(status, "ready") || equal_ignoring_ascii_case(status, "online")) colour = p.green;
  else if (equal_ignoring_ascii_case(status, "failed") || equal_ignoring_ascii_case(status, "failure")) colour = p.red;
  else if (equal_ignoring_ascii_case(status, "booting") || equal_ignoring_ascii_case(status, "building")) colour = p.blue;
  else if (status.size() >= 5 && equal_ignoring_ascii_case(status.substr(0, 5), "ready")) colour = p.yellow;
  append_painted_cell(out, colour, status, p);
}

std::string build_cell(std::string_view build, const output::Palette& p) {
  auto status = apps::repos::state::parse_build_status(build);
  if (!status) return output::paint(p, p.grey, "\u2014");
  switch (*status) {
    case BuildStatus::Ready: return output::paint(p, p.green, "\u2713 ready");
    case BuildStatus::Building: return output::paint(p, p.blue, "\u25CF building");
    case BuildStatus::Failed: return output::paint(p, p.red, "\u2717 failed");
    case BuildStatus::Stale: return output::paint(p, p.yellow, "~ stale");
    case BuildStatus::Unbuilt: return output::paint(p, p.grey, "\u00B7 unbuilt");
  }
  return {};
}

std::string repo_type_cell(std::string_view type, const output::Palette& p) {
  const std::string text = lower_ascii(trim_white(type));
  std::string_view colour;
  switch (parse_repo_type(text)) {
    case RepoTypeClass::Code:
    case RepoTypeClass::Other: colour = p.grey; break;
    case RepoTypeClass::ImageOrPod: colour = p.blue; break;
    case RepoTypeClass::Job: colour = p.cyan; break;
  }
  return output::paint(p, colour, clean_cell_text(text));
}

std::string images_cell(const DocumentFields& document) {
  std::vector<std::string> labels;
  if (document.image_labels) {
    for (const auto& label : *document.image_labels) {
      const std::string_view trimmed = trim_white(label);
      if (!trimmed.empty()) labels.emplace_back(trimmed);
    }
  } else {
    labels = labels_of(document.images);
  }
  if (labels.empty()) return "\u2014";
  std::sort(labels.begin(), labels.end());
  labels.erase(std::unique(labels.begin(), labels.end()), labels.end());
  std::string out;
  for (const auto& label : labels) {
    if (!out.empty()) out += ", ";
    out += label;
  }
  return clean_cell_text(out);
}

std::uint8_t shared_bits(const Json* shared) {
  std::uint8_t bits = 0;
  if (!shared || !shared->is_array()) return bits;
  for (const auto& element : *shared) {
    if (!element.is_string()) continue;
    const auto& text = element.get_ref<const std::string&>();
    if (text.empty()) continue;
    switch (text.front()) {
      case 'p': bits |= 1; break;
      case 'c': bits |= 2; break;
      case '@': bits |= 4; break;
      case '+': bits |= 8; break;
      default: break;
    }
  }
  return bits;
}

void append_shared_cell(std::string& out, std::uint8_t bits, const output::Palette& p) {
  append_flag(out, bits & 1, "P", p.red, p);
  out += ' ';
  append_flag(out, bits & 2, "C", p.yellow, p);
  out += ' ';
  append_flag(out, bits & 4, "@", p.green, p);
  out += ' ';
  append_flag(out, bits & 8, "+", p.green, p);
}

void append_fav_cell(std::string& out, const RowContext& context, bool star, bool plus) {
  const output::Palette& p = context.palette;
  out += ' ';
  if (context.any_star) {
    if (star) append_painted_cell(out, p.yellow, "*", p);
    else out += ' ';
  }
  if (context.any_plus) {
    if (plus) append_painted_cell(out, p.blue, "+", p);
    else out += ' ';
  }
  out += ' ';
}

std::string labels_cell(const Json* labels) {
  if (!labels || !labels->is_array()) return {};
  std::string out;
  bool first = true;
  for (const auto& label : *labels) {
    if (!first) out += ", ";
    first = false;
    out += value_text(label);
  }
  return clean_cell_text(out);
}

std::vector<RowSummary> summaries_of(const std::vector<Json>& documents) {
  std::vector<RowSummary> out;
  out.reserve(documents.size());
  for (const auto& document : documents) out.push_back(row_summary(document));
  return out;
}

}  // namespace

std::optional<std::size_t> row_key_number(std::string_view key) {
  for (std::size_t i = 0; i < kRowKeys.size(); ++i) {
    if (kRowKeys[i] == key) return i;
  }
  return std::nullopt;
}

DocumentFields document_fields(const Json& document) {
  const FieldIndex d(document);
  DocumentFields f;
  f.is_object = document.is_object();
  const std::string_view fav = d.text(Field::fav);
  f.star = fav.find('*') != std::string_view::npos;
  f.plus = fav.find('+') != std::string_view::npos;
  f.id = d.text(Field::id);
  f.type = d.text(Field::type);
  f.name = d.text(Field::name);
  f.summary = d.text(Field::summary);
  f.uri = d.text(Field::uri);
  f.image_ref = d.text(Field::image_ref);
  f.repo = d.text(Field::repo);
  f.build = d.text(Field::build);
  f.status = d.text(Field::status);
  f.updated = d.text(Field::updated);
  f.last_run_status = d.text(Field::last_run_status);
  f.schedule = d.text(Field::schedule);
  f.enabled = d.text(Field::enabled);
  f.last_run_time = d.text(Field::last_run_time);
  f.memory = d.text(Field::memory);
  f.disk = d.text(Field::disk);
  f.shared = shared_bits(d.get(Field::shared));
  f.views = d.count(Field::views_);
  f.job_steps = d.count(Field::job_steps);
  f.run_count = d.count(Field::run_count);
  f.triggers = d.get(Field::triggers);
  f.current_step = d.get(Field::current_step);
  f.cpu = d.get(Field::cpu);
  f.labels = d.get(Field::labels);
  f.images = d.get(Field::images);
  return f;
}

RowSummary row_summary(const Json& document) {
  const FieldIndex d(document);
  RowSummary r;
  const std::string_view fav = d.text(Field::fav);
  r.star = fav.find('*') != std::string_view::npos;
  r.plus = fav.find('+') != std::string_view::npos;
  r.comments = d.count(Field::comments_);
  r.likes = d.count(Field::likes_);
  r.dislikes = d.count(Field::dislikes_);
  r.views = d.count(Field::views_);
  r.schedule = d.text(Field::schedule);
  return r;
}

namespace {

// A count as count_text writes it, with spaces before it up to `width` columns.
void append_count_padded(std::string& out, std::uint64_t count, std::uint64_t width) {
  if (count == 0 || count >= 1000) {
    append_padded_left(out, count_text(count), width);
    return;
  }
  char digits[4];
  const auto end = std::to_chars(digits, digits + sizeof digits, count).ptr;
  append_padded_left(out, std::string_view(digits, static_cast<std::size_t>(end - digits)), width);
}

struct ActivityLayout {
  std::array<std::uint64_t, 3> widths{};
  std::uint64_t gap = 2;
};

template <class Counts>
ActivityLayout activity_layout(std::span<const Counts> rows) {
  ActivityLayout layout;
  auto& [wc, wl, wd] = layout.widths;
  for (const auto& row : rows) {
    wc = std::max<std::uint64_t>(wc, count_width(row.comments));
    wl = std::max<std::uint64_t>(wl, count_width(row.likes));
    wd = std::max<std::uint64_t>(wd, count_width(row.dislikes));
  }
  const std::int64_t sum = static_cast<std::int64_t>(wc + wl + wd);
  layout.gap = static_cast<std::uint64_t>(std::max<std::int64_t>(2, 8 - sum));
  return layout;
}

void append_activity(std::string& out, const ActivityCounts& counts, const std::array<std::uint64_t, 3>& widths,
                     std::uint64_t gap, const output::Palette& palette) {
  append_count_padded(out, counts.comments, widths[0]);
  out.append(1 + (gap + 1) / 2, ' ');
  out += palette.blue;
  append_count_padded(out, counts.likes, widths[1]);
  if (!palette.blue.empty()) out += palette.default_fg;
  out.append(gap / 2, ' ');
  append_count_padded(out, counts.dislikes, widths[2]);
}

}  // namespace

std::vector<std::string> activity_texts(const std::vector<Json>& documents, const output::Palette& palette) {
  return activity_texts(summaries_of(documents), palette);
}

std::vector<std::string> activity_texts(std::span<const RowSummary> rows, const output::Palette& palette) {
  const ActivityLayout layout = activity_layout(rows);
  std::vector<std::string> texts;
  texts.reserve(rows.size());
  for (const auto& row : rows) {
    std::string text;
    append_activity(text, ActivityCounts{row.comments, row.likes, row.dislikes}, layout.widths, layout.gap, palette);
    texts.push_back(std::move(text));
  }
  return texts;
}

RowContext row_context(const std::vector<Json>& documents, const rc::ResourceKind& kind,
                       const output::Palette& palette, std::optional<std::string_view> viewer_zone, Instant now) {
  return row_context(summaries_of(documents), kind, palette, viewer_zone, now);
}

RowContext base_row_context(const rc::ResourceKind& kind, const output::Palette& palette, Instant now) {
  RowContext context;
  context.palette = palette;
  context.kind = &kind;
  context.now = now;
  for (const auto& column : kind_columns(kind, palette)) {
    if (auto number = row_key_number(column.key)) context.shown_keys |= 1u << *number;
  }
  context.shown_keys |= 1u << *row_key_number("fav");
  return context;
}

RowContext row_context(std::span<const RowSummary> rows, const rc::ResourceKind& kind,
                       const output::Palette& palette, std::optional<std::string_view> viewer_zone, Instant now) {
  std::optional<JobSchedules> schedules;
  if (kind.index == rc::kJob) {
    std::vector<std::string_view> texts;
    texts.reserve(rows.size());
    for (const auto& row : rows) texts.push_back(row.schedule);
    schedules = job_schedules(texts, viewer_zone, now);
  }
  return row_context(rows, kind, palette, now, std::move(schedules));
}

RowContext row_context(std::span<const RowSummary> rows, const rc::ResourceKind& kind,
                       const output::Palette& palette, Instant now, std::optional<JobSchedules> schedules) {
  RowContext context = base_row_context(kind, palette, now);
  std::uint64_t views_width = 0;
  context.activity.reserve(rows.size());
  for (const auto& row : rows) {
    context.any_star = context.any_star || row.star;
    context.any_plus = context.any_plus || row.plus;
    views_width = std::max<std::uint64_t>(views_width, count_width(row.views));
    context.activity.push_back(ActivityCounts{row.comments, row.likes, row.dislikes});
  }
  const ActivityLayout layout = activity_layout(rows);
  context.activity_widths = layout.widths;
  context.activity_gap = layout.gap;
  context.views_width = std::max<std::uint64_t>(5, views_width);
  if (kind.index == rc::kJob) context.schedule_texts = std::move(schedules);
  return context;
}

RowContextBuilder::RowContextBuilder(const rc::ResourceKind& kind, const output::Palette& palette, Instant now)
    : context_(base_row_context(kind, palette, now)) {}

void RowContextBuilder::add(bool star, bool plus, const ActivityCounts& activity, std::uint64_t views) {
  context_.any_star = context_.any_star || star;
  context_.any_plus = context_.any_plus || plus;
  views_width_ = std::max<std::uint64_t>(views_width_, count_width(views));
  auto& [wc, wl, wd] = context_.activity_widths;
  wc = std::max<std::uint64_t>(wc, count_width(activity.comments));
  wl = std::max<std::uint64_t>(wl, count_width(activity.likes));
  wd = std::max<std::uint64_t>(wd, count_width(activity.dislikes));
}

RowContext RowContextBuilder::finish(std::optional<JobSchedules> schedules) && {
  const auto& [wc, wl, wd] = context_.activity_widths;
  context_.activity_gap = static_cast<std::uint64_t>(std::max<std::int64_t>(2, 8 - static_cast<std::int64_t>(wc + wl + wd)));
  context_.views_width = std::max<std::uint64_t>(5, views_width_);
  if (context_.kind->index == rc::kJob) context_.schedule_texts = std::move(schedules);
  return std::move(context_);
}

output::TableRow build_row(const RowContext& context, std::size_t position, const Json& document) {
  return build_row(context, position, document_fields(document));
}

std::string& RowCells::open(std::size_t key) {
  key_ = key;
  text_.clear();
  return text_;
}

void RowCells::close() {
  if (key_ < kRowKeys.size()) row_.cells.emplace_back(kRowKeys[key_], std::move(text_));
}

TableRowWriter::TableRowWriter(output::TableCells& table) : table_(table) {
  for (std::size_t key = 0; key < kRowKeys.size(); ++key) {
    slot_of_key_[key] = table.slot_of(kRowKeys[key]).value_or(table.keys().size());
  }
}

void TableRowWriter::add(const RowContext& context, std::size_t position, const DocumentFields& fields,
                         RowPart part) {
  table_.add_row();
  fill(table_.size() - 1, context, position, fields, part);
}

void TableRowWriter::fill(std::size_t row, const RowContext& context, std::size_t position,
                          const DocumentFields& fields, RowPart part) {
  row_ = row;
  build_row(*this, context, position, fields, part);
}

std::string& TableRowWriter::open(std::size_t key) {
  slot_ = key < slot_of_key_.size() ? slot_of_key_[key] : table_.keys().size();
  begin_ = table_.text_end();
  return table_.open_cell();
}

void TableRowWriter::close() { table_.close_cell(row_, slot_, begin_); }

output::TableRow build_row(const RowContext& context, std::size_t position, const DocumentFields& d) {
  output::TableRow row;
  row.cells.reserve(context.shown_keys == 0 ? kRowKeys.size() : 16);
  RowCells sink(row);
  build_row(sink, context, position, d);
  return row;
}

void build_row(CellSink& out, const RowContext& context, std::size_t position, const DocumentFields& d,
               RowPart part) {
  const output::Palette& p = context.palette;
  const bool is_repo = context.kind && context.kind->index == rc::kRepo;
  const bool is_computer = context.kind && context.kind->index == rc::kComputer;
  // Cells the table does not show are not built: they cost as much as the shown ones.
  auto shown = [&](std::size_t number) { return context.shown_keys == 0 || (context.shown_keys >> number & 1u) != 0; };
  // The cells that depend on the whole table.
  constexpr std::uint32_t kShared = 1u << key_number("fav") | 1u << key_number("activity") | 1u << key_number("views");
  // Each cell's text is appended where the sink keeps it.
  auto cell = [&](std::size_t key, auto&& write) {
    if (!shown(key)) return;
    if (part != RowPart::All && (part == RowPart::Shared) != ((kShared >> key & 1u) != 0)) return;
    write(out.open(key));
    out.close();
  };
  auto clean = [&](std::size_t key, std::string_view text) {
    cell(key, [&](std::string& o) { append_clean_cell_text(o, text); });
  };
  auto dash_or_clean = [&](std::size_t key, std::string_view text) {
    cell(key, [&](std::string& o) {
      if (text.empty()) o += '-';
      else append_clean_cell_text(o, text);
    });
  };

  cell(key_number("fav"), [&](std::string& o) { append_fav_cell(o, context, d.star, d.plus); });
  clean(key_number("id"), d.id);
  cell(key_number("type"), [&](std::string& o) {
    if (is_repo) o += repo_type_cell(d.type, p);
    else append_clean_cell_text(o, d.type);
  });
  if (is_computer) dash_or_clean(key_number("name"), d.name);
  else clean(key_number("name"), d.name);
  clean(key_number("summary"), d.summary);
  clean(key_number("uri"), d.uri);
  clean(key_number("image_ref"), d.image_ref);
  clean(key_number("repo"), d.repo);
  if (is_repo) {
    cell(key_number("build"), [&](std::string& o) { o += build_cell(d.build, p); });
    cell(key_number("images"), [&](std::string& o) { o += images_cell(d); });
  }
  cell(key_number("status"), [&](std::string& o) { append_status_cell(o, d.status, p); });
  cell(key_number("shared"), [&](std::string& o) { append_shared_cell(o, d.shared, p); });
  cell(key_number("activity"), [&](std::string& o) {
    append_activity(o, d.activity ? *d.activity : context.activity.at(position), context.activity_widths,
                    context.activity_gap, p);
  });
  cell(key_number("views"), [&](std::string& o) { append_count_padded(o, d.views, context.views_width); });
  cell(key_number("updated"), [&](std::string& o) { append_age_cell(o, d.updated, false, context.now); });
  if (shown(key_number("last_run_status")) || shown(key_number("schedule")) || shown(key_number("next_run"))) {
    add_job_cells(out, context, position, d, part);
  }
  cell(key_number("cpu"), [&](std::string& o) {
    if (d.cpu) o += cpu_text(*d.cpu);
    else o += '-';
  });
  dash_or_clean(key_number("memory"), d.memory);
  dash_or_clean(key_number("disk"), d.disk);
  cell(key_number("labels"), [&](std::string& o) { o += labels_cell(d.labels); });
}

std::vector<std::string> image_labels(const Json& document) { return labels_of(member(document, "images")); }

namespace {

std::vector<std::string> labels_of(const Json* images) {
  std::vector<std::string> out;
  if (!images || !images->is_array()) return out;
  for (const auto& element : *images) {
    if (!element.is_string()) continue;
    const std::string_view label = trim_white(element.get_ref<const std::string&>());
    if (!label.empty()) out.emplace_back(label);
  }
  return out;
}

}  // namespace

std::string value_text(const Json& value) {
  if (value.is_null()) return {};
  if (value.is_string()) return value.get<std::string>();
  return platform::json::dump(value);
}

void copy_string_field(const Json& source, Json& target, std::string_view key) {
  target[std::string(key)] = std::string(member_text(source, key));
}

std::string cpu_text(const Json& value) {
  std::string text;
  if (value.is_number()) {
    const double number = value.get<double>();
    if (std::isfinite(number) && number == std::trunc(number) && std::fabs(number) < 1e21) {
      text = fmt::format("{:.0f}", number);
      if (text == "-0") text = "0";
    } else {
      text = fmt::format("{}", number);
      if (text.find_first_of("eE") != std::string::npos) {
        text = fmt::format("{:.20f}", number);
        if (text.find('.') != std::string::npos) {
          while (!text.empty() && text.back() == '0') text.pop_back();
          if (!text.empty() && text.back() == '.') text.pop_back();
        }
      }
    }
  } else {
    text = value_text(value);
  }
  return text.empty() ? std::string("-") : clean_cell_text(text);
}

}  // namespace kavro::cli::listing
