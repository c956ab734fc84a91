/*
 * Keeps the rows of one visual resource window and connects them to the shared list component,
 * which does the searching, filtering and selecting through callbacks set in the constructor.
 * Changes to the rows go through `rows_mut`, which raises a revision number; the list and the
 * width cache compare revisions to learn that their results are stale. Operations that may move
 * rows remember the selected key first and look it up again afterwards, because positions do not
 * survive a sort or a filter change.
 */
#include "apps/plots/list_state.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "common/ui/text.hpp"
#include "platform/text/width.hpp"

namespace kavro::apps::plots {
namespace {

// The ten fields the search reads, in order, joined by single blanks: owner, id, name,
// title, subject, caption, summary, description, type and the tags (blank-separated).
std::string search_text(const VisualRow& row) {
  const std::string* fields[] = {&row.owner,   &row.id,      &row.name,        &row.title, &row.subject,
                                 &row.caption, &row.summary, &row.description, &row.type};
  // Reserves for the whole text at once: each field with its blank, the tags, and one blank per
  // tag, which is one more than the tags need.
  std::size_t size = row.tags.size();
  for (const std::string* field : fields) size += field->size() + 1;
  for (const std::string& tag : row.tags) size += tag.size();
  std::string text;
  text.reserve(size);
  for (const std::string* field : fields) text.append(*field).push_back(' ');
  for (std::size_t i = 0; i < row.tags.size(); ++i) {
    if (i != 0) text.push_back(' ');
    text.append(row.tags[i]);
  }
  return text;
}

// Most texts are printable ASCII, one cell a byte, and need no grapheme walk.
bool printable_ascii(std::string_view text) {
  // Bytes of multi-byte characters fail whether `char` is signed or not: they are either negative
  // or above 0x7E. An empty text passes and measures 0.
  return std::ranges::all_of(text, [](char ch) { return ch >= 0x20 && ch < 0x7F; });
}

std::uint32_t text_width(std::string_view text) {
  const std::size_t w = printable_ascii(text) ? text.size() : common::ui::safe_cells(text);
  // Caps an enormous width at the largest 32-bit value; a plain cast would wrap round to a small
  // one.
  return static_cast<std::uint32_t>(std::min<std::size_t>(w, std::numeric_limits<std::uint32_t>::max()));
}

std::uint8_t count_width(std::uint64_t count) {
  return static_cast<std::uint8_t>(domain::plots::visual_resource::count_text_width(count));
}

}  // namespace

RowWidths measure_row(const VisualRow& row) {
  RowWidths w;
  w.id = text_width(row.id);
  if (row.owner.empty()) {
    w.owner_id = w.id;
  } else if (printable_ascii(row.owner) && printable_ascii(row.id)) {
    // The 2 stands for "@" and "/": "ann" and "p12" give 2 + 3 + 3 = 8. Plain ASCII needs no
    // formatted string, only the sum.
    w.owner_id = static_cast<std::uint32_t>(
        std::min<std::size_t>(2 + row.owner.size() + row.id.size(), std::numeric_limits<std::uint32_t>::max()));
  } else {
    w.owner_id = text_width(fmt::format("@{}/{}", row.owner, row.id));
  }
  w.type = text_width(row.type);
  w.name = text_width(row.name);
  w.comments = count_width(row.num_comments);
  w.likes = count_width(row.num_likes);
  w.dislikes = count_width(row.num_dislikes);
  w.views = count_width(row.views);
  return w;
}

// The callbacks capture `this`, so the state must stay where it was built, which fits its deleted
// copying. A row is in scope when there is no switch, when all are shown, or when it is the user's
// own.
PlotsState::PlotsState(services::resource_catalog::Kind visual_kind)
    : kind(visual_kind),
      list(view_contract::List<VisualRow>::Config{
          .key = [](const VisualRow& row) { return row_key(row); },
          .search_text = search_text,
          .filter_record = [](const VisualRow& row) { return VisualResource::to_json(row); },
          .in_scope = [this](const VisualRow& row) { return !scope_switchable || show_all || row.mine; },
          .expanded_height = kExpandedHeight,
          .revision = [this] { return revision(); },
          .rows_revision = [this] { return rows_revision_; }}) {}

std::string PlotsState::row_key(const VisualRow& row) {
  if (row.owner.empty()) return row.id;
  return fmt::format("{}/{}", row.owner, row.id);
}

void PlotsState::toggle_scope() {
  if (!scope_switchable) return;
  // Read before the flip, while the selection still refers to the rows of the old scope.
  const auto key = selected_key();
  show_all = !show_all;
  reset(key);
}

void PlotsState::reset(const std::optional<std::string>& key) {
  detail_key.reset();
  model().select_key(key);
}

const std::vector<RowWidths>& PlotsState::row_widths() const {
  // The size is compared as well as the revision, because the result is indexed by row position
  // and must have one entry per row. The returned reference holds until the next measuring.
  if (!measured_ || measured_->rows_revision != rows_revision_ || measured_->widths.size() != rows().size()) {
    MeasuredRows measured{rows_revision_, {}};
    measured.widths.reserve(rows().size());
    for (const VisualRow& row : rows()) measured.widths.push_back(measure_row(row));
    measured_ = std::move(measured);
  }
  return measured_->widths;
}

void PlotsState::set_user(std::string_view user) {
  for (VisualRow& row : rows_mut()) row.mine = row.owner == user;
}

void PlotsState::replace_rows(std::vector<VisualRow> rows, std::string_view user) {
  // Taken before the old rows are overwritten, since the selection is a position in them.
  const auto key = selected_key();
  for (VisualRow& row : rows) {
    row.mine = row.owner == user;
    row.refresh_tag_flags();
  }
  rows_mut() = std::move(rows);
  refresh(key);
  model().loading = false;
}

void PlotsState::refresh(const std::optional<std::string>& key) {
  // Sorting comes before `rows_replaced`, so the model works from the final positions.
  domain::plots::visual_resource::sort_by_updated(rows_mut());
  model().rows_replaced();
  if (detail_key && std::ranges::none_of(rows(), [&](const VisualRow& row) { return row_key(row) == *detail_key; })) {
    detail_key.reset();
  }
  // The key may be missing, or its row gone or hidden by a filter; in each case the cursor goes to
  // the top.
  if (!key || !model().select_visible_key(*key)) {
    model().selected = 0;
    ensure_visible();
  }
}

}  // namespace kavro::apps::plots
