#include "apps/plots/list_state.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "platform/text/ascii.hpp"

namespace kavro::apps::plots {
namespace {

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& part : parts) {
    if (!out.empty()) out += ' ';
    out += part;
  }
  return out;
}

// The ten fields the search reads, in order, joined by single blanks.
std::string search_text(const VisualRow& row) {
  return fmt::format("{} {} {} {} {} {} {} {} {} {}", row.owner, row.id, row.name, row.title, row.subject, row.caption,
                     row.summary, row.description, row.type, joined(row.tags));
}

// A query without a blank cannot reach across the blank between two fields, so each
// field is searched alone and no text is built: a keystroke searches every row.
bool search_matches(const VisualRow& row, std::string_view query) {
  using platform::text::contains_ignoring_ascii_case;
  const std::string* fields[] = {&row.owner,   &row.id,      &row.name,        &row.title, &row.subject,
                                 &row.caption, &row.summary, &row.description, &row.type};
  if (query.find(' ') != std::string_view::npos) {
    // The text once more, in a buffer that keeps its room from row to row.
    thread_local std::string text;
    text.clear();
    for (const std::string* field : fields) text.append(*field).push_back(' ');
    for (std::size_t i = 0; i < row.tags.size(); ++i) {
      if (i != 0) text.push_back(' ');
      text.append(row.tags[i]);
    }
    return contains_ignoring_ascii_case(text, query);
  }
  for (const std::string* field : fields) {
    if (contains_ignoring_ascii_case(*field, query)) return true;
  }
  return std::ranges::any_of(row.tags, [&](const std::string& tag) { return contains_ignoring_ascii_case(tag, query); });
}

}  // namespace

PlotsState::PlotsState(std::uint8_t kind_index)
    : kind(kind_index),
      list(view_contract::List<VisualRow>::Config{
          .key = [](const VisualRow& row) { return row_key(row); },
          .search_text = search_text,
          .search_matches = search_matches,
          .filter_record = [](const VisualRow& row) { return VisualResource::to_json(row); },
          .in_scope = [this](const VisualRow& row) { return !scope_switchable || show_all || row.mine; },
          .height = [this](const VisualRow& row) {
            // Most lists have no card open; a key is not worth building then.
            if (expanded.empty()) return std::uint64_t{1};
            return expanded.contains(row_key(row)) ? kExpandedHeight : std::uint64_t{1};
          },
          .revision = [this] { return revision(); }}) {}

std::string PlotsState::row_key(const VisualRow& row) {
  if (row.owner.empty()) return row.id;
  return fmt::format("{}/{}", row.owner, row.id);
}

bool PlotsState::selected_is_expanded() const {
  const auto key = selected_key();
  return key && expanded.contains(*key);
}

void PlotsState::expand() {
  auto key = selected_key();
  if (!key) return;
  expanded.insert(std::move(*key));
  ensure_visible();
}

void PlotsState::collapse() {
  const auto key = selected_key();
  if (!key) return;
  expanded.erase(*key);
  ensure_visible();
}

void PlotsState::toggle_expanded() {
  auto key = selected_key();
  if (!key) return;
  if (!expanded.erase(*key)) expanded.insert(std::move(*key));
  ensure_visible();
}

void PlotsState::handle_search_key(const platform::tui::Event& event) {
  const auto outcome = model().search.handle_key(event);
  using Tag = search::SearchInputOutcome::Tag;
  switch (outcome.tag) {
    case Tag::Changed:
    case Tag::Cancelled:
      ensure_visible();
      break;
    case Tag::Navigate:
      move_cursor(static_cast<int>(outcome.delta));
      break;
    case Tag::Submitted:
    case Tag::Unchanged:
      break;
  }
}

void PlotsState::toggle_scope() {
  if (!scope_switchable) return;
  const auto key = selected_key();
  show_all = !show_all;
  reset(key);
}

void PlotsState::reset(const std::optional<std::string>& key) {
  ++revision_;
  expanded.clear();
  detail_key.reset();
  model().select_key(key);
}

void PlotsState::set_user(std::string_view user) {
  for (VisualRow& row : rows_mut()) row.mine = row.owner == user;
}

void PlotsState::replace_rows(std::vector<VisualRow> rows, std::string_view user) {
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
  ++revision_;
  visual_resource::sort_by_updated(rows_mut());
  std::unordered_set<std::string> keys;
  keys.reserve(rows().size());
  for (const VisualRow& row : rows()) keys.insert(row_key(row));
  std::erase_if(model().marked, [&](const std::string& k) { return !keys.contains(k); });
  std::erase_if(expanded, [&](const std::string& k) { return !keys.contains(k); });
  if (detail_key && !keys.contains(*detail_key)) detail_key.reset();
  if (!key || !model().select_visible_key(*key)) {
    model().selected = 0;
    ensure_visible();
  }
}

}  // namespace kavro::apps::plots
