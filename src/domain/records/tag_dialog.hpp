#pragma once
// The tag chooser of one resource, as data: what it offers for a query, and how the
// owner's answers (the catalogue, a change that took effect or failed) move it on.
// Keys and drawing are the view's (view_parts/tag_dialog.hpp).
#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace kavro::domain::records::tag_dialog {

inline constexpr std::size_t kQueryLimit = 128;

struct TagRow {
  std::string name;     // a create row: the lower-cased query
  bool create = false;  // offers to create a personal or public tag
  friend bool operator==(const TagRow&, const TagRow&) = default;
};

// Whether `candidate` matches the normalised (trimmed, ASCII-lower-cased) query.
bool matches_query(std::string_view candidate, std::string_view normalised_query);
// Matches of the query's class, prefix matches of the tag's own name first, then tag
// order; a create row last when the query names a new "+tag" or "=tag".
std::vector<TagRow> search_tags(std::string_view query, const std::vector<std::string>& candidates);
// Trimmed, blanks and repeats dropped, in tag order.
std::vector<std::string> sorted_tags(const std::set<std::string>& tags);

struct TagDialog {
  std::string owner;
  std::string resource;
  std::string query;
  std::vector<std::string> choices;
  std::optional<std::string> pending;
  bool pending_attach = false;
  std::optional<std::string> error;
  std::set<std::string> attached;
  std::size_t query_cursor = 0;
  std::size_t cursor = 0;
  bool busy = false;
  // Staged: the changes stay with the form that opened the chooser until it is saved;
  // the chooser names that form ("computer", "repository", "space").
  bool staged = false;
  std::string form;
};

// Opened with the resource's tags; busy while the owner loads the catalogue. Without a
// form each change goes to the service at once; with one it is staged in that form.
TagDialog open(std::string owner, std::string resource, std::set<std::string> attached, std::string form = {});

std::vector<TagRow> visible_rows(const TagDialog& dialog);
void set_catalog(TagDialog& dialog, const std::vector<std::string>& names);
void fail_catalog(TagDialog& dialog, std::string error);
void apply_update(TagDialog& dialog, const std::string& tag, bool attach);
void fail_update(TagDialog& dialog, std::string error);
void move_cursor(TagDialog& dialog, int delta);
// A typed character: printable, within the limit.
void insert_char(TagDialog& dialog, char32_t c);
void insert_paste(TagDialog& dialog, std::string_view text);

}  // namespace kavro::domain::records::tag_dialog
