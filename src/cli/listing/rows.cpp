/*
 * Turns the fields of one listing entry into table cells: plain, coloured or column-aligned text.
 * Rows are made in two phases. First every row goes through RowContextBuilder, which gathers
 * markers and number widths, and `finish` yields the RowContext; then build_row reads that context
 * and hands each cell to a CellSink. TableRowWriter is the sink that appends the text straight to
 * a table. The cells that don't need the gathered values can be made earlier with base_row_context
 * and RowPart::Own, and the rest filled in later with RowPart::Shared.
 */
#include "cli/listing/rows.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <utility>

#include "domain/repos/build_status.hpp"
#include "cli/listing/cell_text.hpp"
#include "cli/listing/job_rows.hpp"
#include "cli/listing/order.hpp"
#include "cli/listing/text.hpp"
#include "platform/json.hpp"
#include "common/ui/text.hpp"

namespace kavro::cli::listing {

namespace {

namespace rc = services::resource_catalog;
using domain::repos::BuildStatus;

// Matches the status without regard to ASCII case but writes it as it was given. An empty status
// writes nothing, and a status that matches no case is passed on with an empty colour.
void append_status_cell(std::string& out, std::string_view status, const output::Palette& p) {
  if (status.empty()) return;
  std::string_view colour;
  // The exact words come before the prefix test at the end, so "ready" is green while a longer
  // text that starts with it, such as "ready, old", is yellow.
  if (platform::text::equals_ascii_lowered(status, "ready") || platform::text::equals_ascii_lowered(status, "online")) colour = p.green;
  else if (platform::text::equals_ascii_lowered(status, "failed") || platform::text::equals_ascii_lowered(status, "failure")) colour = p.red;
  else if (platform::text::equals_ascii_lowered(status, "booting") || platform::text::equals_ascii_lowered(status, "building")) colour = p.blue;
  else if (status.size() >= 5 && platform::text::equals_ascii_lowered(status.substr(0, 5), "ready")) colour = p.yellow;
  append_painted_cell(out, colour, status, p);
}

std::string build_cell(std::string_view build, const output::Palette& p) {
  auto status = domain::repos::parse_build_status(build);
  // A build text that parses to no known state gets a grey dash, so the cell is never blank.
  if (!status) return output::paint(p, p.grey, "\u2014");
  switch (*status) {
    case BuildStatus::Ready: return output::paint(p, p.green, "\u2713 ready");
    case BuildStatus::Building: return output::paint(p, p.blue, "\u25CF building");
    case BuildStatus::Failed: return output::paint(p, p.red, "\u2717 failed");
    case BuildStatus::Stale: return output::paint(p, p.yellow, "~ stale");
    case BuildStatus::Unbuilt: return output::paint(p, p.grey, "\u00B7 unbuilt");
  }
  // Reached only by an enum value that has no case above.
  return {};
}

std::string repo_type_cell(std::string_view type, const output::Palette& p) {
  // Classified and shown from the same trimmed, lower-cased text, so " Job " gives the cell "job"
  // in the job colour.
  const std::string text = platform::text::to_ascii_lower(trim_white(type));
  std::string_view colour;
  switch (parse_repo_type(text)) {
    case RepoTypeClass::Code:
    case RepoTypeClass::Other: colour = p.grey; break;
    case RepoTypeClass::ImageOrPod: colour = p.blue; break;
    case RepoTypeClass::Job: colour = p.cyan; break;
  }
  // The text is cleaned before it is painted, so the cleaning doesn't meet the colour codes.
  return output::paint(p, colour, clean_cell_text(text));
}

// Joins the distinct labels of the repository's images in sorted order: "b", " a" and "b " give
// "a, b". A missing list and one of only blank labels both give a dash.
std::string images_cell(const DocumentFields& document) {
  std::vector<std::string> labels;
  if (document.image_labels) {
    for (const auto& label : *document.image_labels) {
      const std::string_view trimmed = trim_white(label);
      if (!trimmed.empty()) labels.emplace_back(trimmed);
    }
  }
  if (labels.empty()) return "\u2014";
  // std::unique drops only neighbouring duplicates, so the labels must be sorted first. Trimming
  // has already happened, so labels that differ only in outer white space count as one.
  std::sort(labels.begin(), labels.end());
  labels.erase(std::unique(labels.begin(), labels.end()), labels.end());
  std::string out;
  for (const auto& label : labels) {
    if (!out.empty()) out += ", ";
    out += label;
  }
  return clean_cell_text(out);
}

// The three separating spaces are written whatever the bits are. With bits 5, for example, the
// first and third flags are set and the second and fourth are not.
void append_shared_cell(std::string& out, std::uint8_t bits, const output::Palette& p) {
  append_flag(out, bits & 1, "P", p.red, p);
  out += ' ';
  append_flag(out, bits & 2, "C", p.yellow, p);
  out += ' ';
  append_flag(out, bits & 4, "@", p.green, p);
  out += ' ';
  append_flag(out, bits & 8, "+", p.green, p);
}

// Gives each marker its own column, but only if some row of the table has that marker. When both
// are in use, a row with just "+" becomes two spaces, "+" and a space, so it lines up with rows
// that have "*". The flags must therefore cover all rows before the first of these cells is
// written.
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
  // A flag rather than a test for empty output, because a null label adds no text: [null, "a"]
  // must give ", a".
  bool first = true;
  for (const auto& label : *labels) {
    if (!first) out += ", ";
    first = false;
    out += value_text(label);
  }
  return clean_cell_text(out);
}

}  // namespace

// The result serves both as an index into kRowKeys and as a bit position in the 32-bit
// `shown_keys`, so the key list can't grow past 32 entries without a wider mask.
std::optional<std::size_t> row_key_number(std::string_view key) {
  for (std::size_t i = 0; i < kRowKeys.size(); ++i) {
    if (kRowKeys[i] == key) return i;
  }
  return std::nullopt;
}

namespace {

// A count as count_text writes it, with spaces before it up to `width` columns.
void append_count_padded(std::string& out, std::uint64_t count, std::uint64_t width) {
  // Only counts from 1 to 999 take the direct path below, which needs no string from count_text.
  if (count == 0 || count >= 1000) {
    append_padded_left(out, count_text(count), width);
    return;
  }
  // Four characters hold any count below 1000; raising that limit needs a larger buffer.
  // std::to_chars writes no terminating zero, so the length comes from the end pointer it returns.
  char digits[4];
  const auto end = std::to_chars(digits, digits + sizeof digits, count).ptr;
  append_padded_left(out, std::string_view(digits, static_cast<std::size_t>(end - digits)), width);
}

// The spaces between the counts add up to gap + 1, the odd one going before the likes: a gap of 5
// puts 4 spaces before them and 2 after, a gap of 2 puts 2 and 1.
void append_activity(std::string& out, const ActivityCounts& counts, const std::array<std::uint64_t, 3>& widths,
                     std::uint64_t gap, const output::Palette& palette) {
  append_count_padded(out, counts.comments, widths[0]);
  out.append(1 + (gap + 1) / 2, ' ');
  out += palette.blue;
  append_count_padded(out, counts.likes, widths[1]);
  // The colour is reset only if one was set, so an empty palette leaves no escape codes in the
  // text.
  if (!palette.blue.empty()) out += palette.default_fg;
  out.append(gap / 2, ' ');
  append_count_padded(out, counts.dislikes, widths[2]);
}

}  // namespace

// Keeps a pointer to `kind`, which must outlive the context. Columns whose key is no row key set
// no bit.
RowContext base_row_context(const rc::ResourceKind& kind, const output::Palette& palette, Instant now) {
  RowContext context;
  context.palette = palette;
  context.kind = &kind;
  context.now = now;
  for (const auto& column : kind_columns(kind, palette)) {
    if (auto number = row_key_number(column.key)) context.shown_keys |= 1u << *number;
  }
  // kind_columns leaves out the marker column, so its bit is added here. This also keeps the mask
  // from being 0, which build_row would take as "show every cell".
  context.shown_keys |= 1u << *row_key_number("fav");
  return context;
}

RowContextBuilder::RowContextBuilder(const rc::ResourceKind& kind, const output::Palette& palette, Instant now)
    : context_(base_row_context(kind, palette, now)) {}

// Only widens maxima and sets flags, so the order of rows doesn't matter, but a row left out could
// later overflow its column.
void RowContextBuilder::add(bool star, bool plus, const ActivityCounts& activity, std::uint64_t views) {
  context_.any_star = context_.any_star || star;
  context_.any_plus = context_.any_plus || plus;
  views_width_ = std::max<std::uint64_t>(views_width_, count_width(views));
  auto& [wc, wl, wd] = context_.activity_widths;
  wc = std::max<std::uint64_t>(wc, count_width(activity.comments));
  wl = std::max<std::uint64_t>(wl, count_width(activity.likes));
  wd = std::max<std::uint64_t>(wd, count_width(activity.dislikes));
}

// Moves the context out, so the builder is spent afterwards.
RowContext RowContextBuilder::finish(std::optional<JobSchedules> schedules) && {
  const auto& [wc, wl, wd] = context_.activity_widths;
  // Widths and gap together fill at least 8 columns: widths 1, 1, 1 give a gap of 5, and widths 3,
  // 3, 3 give the minimum of 2. The subtraction is signed because 8 - 9 would wrap to a huge
  // unsigned value.
  context_.activity_gap = static_cast<std::uint64_t>(std::max<std::int64_t>(2, 8 - static_cast<std::int64_t>(wc + wl + wd)));
  context_.views_width = std::max<std::uint64_t>(5, views_width_);
  if (context_.kind->kind == rc::Kind::Job) context_.schedule_texts = std::move(schedules);
  return std::move(context_);
}

// Looks up each key's slot once, so that writing a cell costs only an array read. A key the table
// lacks gets the slot just past the last one.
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
  // `open` and `close` take no row, so it is stored here before build_row calls them.
  row_ = row;
  build_row(*this, context, position, fields, part);
}

// Notes where the table's text ends before the cell begins, and `close` uses that as the cell's
// start. There is one slot and one start, so each cell must be closed before the next is opened.
std::string& TableRowWriter::open(std::size_t key) {
  slot_ = key < slot_of_key_.size() ? slot_of_key_[key] : table_.keys().size();
  begin_ = table_.text_end();
  return table_.open_cell();
}

void TableRowWriter::close() { table_.close_cell(row_, slot_, begin_); }

void build_row(CellSink& out, const RowContext& context, std::size_t position, const DocumentFields& d,
               RowPart part) {
  const output::Palette& p = context.palette;
  const bool is_repo = context.kind && context.kind->kind == rc::Kind::Repo;
  const bool is_computer = context.kind && context.kind->kind == rc::Kind::Computer;
  // Cells the table does not show are not built: they cost as much as the shown ones.
  auto shown = [&](std::size_t number) { return context.shown_keys == 0 || (context.shown_keys >> number & 1u) != 0; };
  // The cells that depend on the whole table, and a repository's build state and image
  // labels, which depend on the answer's images, read after its entries.
  constexpr std::uint32_t kShared = 1u << key_number("fav") | 1u << key_number("activity") | 1u << key_number("views") |
                                    1u << key_number("build") | 1u << key_number("images");
  // Each cell's text is appended where the sink keeps it.
  auto cell = [&](std::size_t key, auto&& write) {
    if (!shown(key)) return;
    // Own skips the keys in kShared and Shared skips all others, so one pass of each writes every
    // shown cell exactly once.
    if (part != RowPart::All && (part == RowPart::Shared) != ((kShared >> key & 1u) != 0)) return;
    // The text is made only after both tests, so a skipped cell costs nothing to format.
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
  // Other kinds get neither cell, even if the mask is 0 and asks for everything.
  if (is_repo) {
    cell(key_number("build"), [&](std::string& o) { o += build_cell(d.build, p); });
    cell(key_number("images"), [&](std::string& o) { o += images_cell(d); });
  }
  cell(key_number("status"), [&](std::string& o) { append_status_cell(o, d.status, p); });
  cell(key_number("shared"), [&](std::string& o) { append_shared_cell(o, d.shared, p); });
  cell(key_number("activity"), [&](std::string& o) {
    append_activity(o, d.activity, context.activity_widths, context.activity_gap, p);
  });
  cell(key_number("views"), [&](std::string& o) { append_count_padded(o, d.views, context.views_width); });
  cell(key_number("updated"), [&](std::string& o) { append_age_cell(o, d.updated, false, context.now); });
  // The job cells don't go through `cell`, so the sink, context and part are handed on for
  // add_job_cells to apply.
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

std::string value_text(const Json& value) {
  if (value.is_null()) return {};
  // Taken directly because a JSON dump would put quotes around the string.
  if (value.is_string()) return value.get<std::string>();
  return platform::json::dump(value);
}

std::string cpu_text(const Json& value) {
  std::string text;
  if (value.is_number()) {
    const double number = value.get<double>();
    // Whole numbers print without a fraction, so 4.0 gives "4". From 1e21 on they take the general
    // path below.
    if (std::isfinite(number) && number == std::trunc(number) && std::fabs(number) < 1e21) {
      text = fmt::format("{:.0f}", number);
      // Negative zero counts as whole and would print with its sign.
      if (text == "-0") text = "0";
    } else {
      text = fmt::format("{}", number);
      // The shortest form of very small or large numbers has an exponent, such as "1e-05". It is
      // written again with 20 decimals and the trailing zeros are cut, giving "0.00001"; a value
      // too small for 20 decimals ends as "0".
      if (text.find_first_of("eE") != std::string::npos) {
        text = fmt::format("{:.20f}", number);
        if (text.find('.') != std::string::npos) {
          while (!text.empty() && text.back() == '0') text.pop_back();
          // If all decimals were zeros the point is left at the end: 1e21 is cut to its digits and
          // "." before this step.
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
