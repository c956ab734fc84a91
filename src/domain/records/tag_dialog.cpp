/*
 * Holds the tag chooser's state and derives its rows on demand. open gives a busy dialog,
 * set_catalog or fail_catalog ends the wait, and apply_update or fail_update settles a change and
 * clears `pending`. visible_rows builds the list from `query`, `choices` and `attached`, going
 * through search_tags and matches_query once the query is not blank. `cursor` is an index into
 * that derived list, so edits and updates reset it and a new catalogue clamps it.
 */
#include "domain/records/tag_dialog.hpp"

#include <algorithm>

#include "common/ui/line_edit.hpp"
#include "common/ui/tags.hpp"
#include "platform/text.hpp"

namespace kavro::domain::records::tag_dialog {

namespace {

namespace text = platform::text;

// Extra words matches_query searches beside a tag's name, so "star" finds "fav". The tag is
// compared exactly as spelled.
std::string_view synonyms(std::string_view tag) {
  if (tag == "fav") return "favorite favourite star";
  if (tag == "like") return "liked thumbs up";
  if (tag == "follow") return "following subscribe bell";
  if (tag == "ignore") return "ignored hide hidden mute";
  if (tag == "wip") return "work in progress draft";
  if (tag == "archived") return "archive old";
  return "";
}

common::ui::TagClass query_class(std::string_view normalised) { return common::ui::tag_class(normalised); }

std::string normalise(std::string_view query) { return text::to_ascii_lower(text::trim(query)); }

// A sign, a letter, then letters, digits, "-" or "_", 3 to 63 bytes in all: "+ab" passes, "+a" is
// too short and "+1a" lacks the leading letter. Capitals fail, so the query must be normalised
// first.
bool valid_new_tag(std::string_view normalised) {
  if (normalised.size() < 3) return false;
  if (normalised[0] != '+' && normalised[0] != '=') return false;
  const std::string_view rest = normalised.substr(1);
  if (rest.size() < 2 || rest.size() > 62) return false;
  if (rest[0] < 'a' || rest[0] > 'z') return false;
  return std::all_of(rest.begin(), rest.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

// The rows follow the query, so an old cursor would point at an unrelated tag.
void clear_after_edit(TagDialog& dialog) {
  dialog.cursor = 0;
  dialog.error.reset();
}

}  // namespace

bool matches_query(std::string_view candidate, std::string_view normalised_query) {
  if (normalised_query.empty()) return true;
  if (text::to_ascii_lower(candidate).starts_with(normalised_query)) return true;
  const std::string search = text::to_ascii_lower(
      std::string(candidate) + " " + std::string(common::ui::tag_description(candidate)) + " " + std::string(synonyms(candidate)));
  for (std::string_view word : text::split_white_space(search)) {
    if (word.starts_with(normalised_query)) return true;
  }
  // Finds what the word loop cannot, a query spanning words: "thumbs up" matches "like" through
  // its synonyms.
  return search.find(normalised_query) != std::string::npos;
}

std::vector<TagRow> search_tags(std::string_view query, const std::vector<std::string>& candidates) {
  const std::string q = normalise(query);
  const common::ui::TagClass cls = query_class(q);
  std::vector<std::string> prefix;
  std::vector<std::string> other;
  bool exists = false;
  for (const std::string& candidate : candidates) {
    // Tested before the class and match filters, so a tag they drop still prevents a create row of
    // the same name.
    if (text::equals_ignoring_ascii_case(candidate, q)) exists = true;
    if (common::ui::tag_class(candidate) != cls) continue;
    if (!matches_query(candidate, q)) continue;
    (text::to_ascii_lower(candidate).starts_with(q) ? prefix : other).push_back(candidate);
  }
  common::ui::sort_tags(prefix);
  common::ui::sort_tags(other);
  std::vector<TagRow> rows;
  rows.reserve(prefix.size() + other.size() + 1);
  for (std::string& name : prefix) rows.push_back({std::move(name), false});
  for (std::string& name : other) rows.push_back({std::move(name), false});
  if (valid_new_tag(q) && !exists) rows.push_back({q, true});
  return rows;
}

std::vector<std::string> sorted_tags(const std::set<std::string>& tags) { return common::ui::sorted_tags_from_set(tags); }

TagDialog open(std::string owner, std::string resource, std::set<std::string> attached, std::string form) {
  TagDialog dialog;
  dialog.owner = std::move(owner);
  dialog.resource = std::move(resource);
  // Must read `attached` before the next line moves it away; `staged` likewise precedes the move
  // of `form`.
  dialog.choices = common::ui::tag_choices_from_tree({}, attached);
  dialog.attached = std::move(attached);
  dialog.staged = !form.empty();
  dialog.form = std::move(form);
  dialog.busy = true;
  return dialog;
}

// With a blank query the attached tags come first, then the unattached choices without a "+" or
// "=" sign. Attached {"+x"} and choices {"+x", "+y", "fav"} give "+x", "fav"; "+y" appears only
// through a search.
std::vector<TagRow> visible_rows(const TagDialog& dialog) {
  if (!text::trim(dialog.query).empty()) return search_tags(dialog.query, dialog.choices);
  std::vector<TagRow> rows;
  std::set<std::string> listed;
  for (std::string& tag : sorted_tags(dialog.attached)) {
    listed.insert(tag);
    rows.push_back({std::move(tag), false});
  }
  for (const std::string& choice : dialog.choices) {
    if (choice.starts_with('+') || choice.starts_with('=')) continue;
    if (!listed.insert(choice).second) continue;
    rows.push_back({choice, false});
  }
  return rows;
}

void set_catalog(TagDialog& dialog, const std::vector<std::string>& names) {
  dialog.choices = common::ui::tag_choices_from_tree(names, dialog.attached);
  dialog.busy = false;
  dialog.error.reset();
  const std::size_t n = visible_rows(dialog).size();
  // The new catalogue may shorten the list, so the cursor is held to its last row; `choices` must
  // already be replaced when the rows are counted.
  dialog.cursor = n == 0 ? 0 : std::min(dialog.cursor, n - 1);
}

void fail_catalog(TagDialog& dialog, std::string error) {
  dialog.busy = false;
  dialog.error = std::move(error);
}

void apply_update(TagDialog& dialog, const std::string& tag, bool attach) {
  if (attach) {
    dialog.attached.insert(tag);
    // Rebuilt with the attached set so that a tag just created becomes a choice. Detaching leaves
    // `choices` as they are.
    dialog.choices = common::ui::tag_choices_from_tree(std::move(dialog.choices), dialog.attached);
  } else {
    dialog.attached.erase(tag);
  }
  // Reset after the last use of `tag`, which may therefore refer to the pending string itself.
  dialog.pending.reset();
  dialog.error.reset();
  dialog.query.clear();
  dialog.query_cursor = 0;
  dialog.cursor = 0;
}

// Query, cursor and attached tags stay, so the same change can be tried again.
void fail_update(TagDialog& dialog, std::string error) {
  dialog.pending.reset();
  dialog.error = std::move(error);
}

void move_cursor(TagDialog& dialog, int delta) {
  const std::size_t n = visible_rows(dialog).size();
  if (n == 0) {
    dialog.cursor = 0;
    return;
  }
  const std::size_t at = std::min(dialog.cursor, n - 1);
  // Wraps at both ends, one row per call whatever the size of `delta`: of 3 rows, up from 0 gives
  // (0 + 2) % 3 = 2. Adding n - 1 avoids going below zero in unsigned arithmetic.
  dialog.cursor = delta < 0 ? (at + n - 1) % n : (at + 1) % n;
}

void insert_char(TagDialog& dialog, char32_t c) {
  if (common::ui::line_edit::insert_char(dialog.query, dialog.query_cursor, c, kQueryLimit)) clear_after_edit(dialog);
}

void insert_paste(TagDialog& dialog, std::string_view pasted) {
  if (text::char_count(dialog.query) > kQueryLimit - 1) return;
  // The byte length tells whether anything was inserted; a paste that adds nothing keeps the
  // cursor and the error.
  const std::size_t before = dialog.query.size();
  common::ui::line_edit::insert_text(dialog.query, dialog.query_cursor, pasted, kQueryLimit);
  if (dialog.query.size() != before) clear_after_edit(dialog);
}

}  // namespace kavro::domain::records::tag_dialog
