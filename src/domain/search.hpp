#pragma once
// The one-line search field shared by the list views and the shell's
// launcher, the query it stands for, and the indicator views put into the
// title of their list frame once a search is committed.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/tui/event.hpp"
#include "platform/tui/style.hpp"
#include "platform/tui/text.hpp"

namespace kavro::domain::search {

inline constexpr std::size_t kMaxQueryChars = 128;

// Tags are fixed: 0 Unchanged, 1 Changed, 2 Navigate(delta), 3 Submitted, 4 Cancelled.
struct SearchInputOutcome {
  enum class Tag : std::uint8_t { Unchanged = 0, Changed = 1, Navigate = 2, Submitted = 3, Cancelled = 4 };
  Tag tag = Tag::Unchanged;
  std::int64_t delta = 0;  // -1 or +1 for Navigate

  static constexpr SearchInputOutcome unchanged() { return {Tag::Unchanged, 0}; }
  static constexpr SearchInputOutcome changed() { return {Tag::Changed, 0}; }
  static constexpr SearchInputOutcome navigate(std::int64_t d) { return {Tag::Navigate, d}; }
  static constexpr SearchInputOutcome submitted() { return {Tag::Submitted, 0}; }
  static constexpr SearchInputOutcome cancelled() { return {Tag::Cancelled, 0}; }

  friend constexpr bool operator==(const SearchInputOutcome&, const SearchInputOutcome&) = default;
};

struct SearchInput {
  std::string query;
  std::size_t cursor = 0;  // byte offset on a character boundary
  bool active = false;

  // Keys and pastes while the field has the keyboard (the caller only
  // forwards them then; `active` is not consulted).
  SearchInputOutcome handle_key(const platform::tui::Event& event);

  void backspace();
  void delete_forward();
  void move_left();
  void move_right();
  void word_left();
  void word_right();
  void delete_to_start();
  void delete_word_before();
  // False when the character is a control character or the query is full.
  bool insert_char(char32_t c);
  // The query becomes its effective form, the cursor goes to its end and the
  // field is left.
  void submit();
  // Empties the query (its buffer kept), cursor 0.
  void clear();
};

// Trimmed, leading "/"s removed, trimmed at the start again. Empty: no search.
std::string_view effective_query(std::string_view text);

// Whether the key that gave `outcome` ended the search with no query: cancelled, or
// its text deleted. Lists and trees then keep the row found under the cursor, by its
// key or path, as the other rows come back; any other change keeps the cursor's place.
bool ends_without_query(const SearchInputOutcome& outcome, const SearchInput& input);

// "┤ " "/" query(bold, colour) "  shown/total  " "├", or nothing while the
// field is active or the effective query is empty.
std::optional<platform::tui::Line> title_line(const SearchInput& input, std::size_t shown, std::size_t total,
                                              platform::tui::Color query_color);
// The same without the two frame connectors.
std::optional<platform::tui::Line> title_spans(const SearchInput& input, std::size_t shown, std::size_t total,
                                               platform::tui::Color query_color);

}  // namespace kavro::domain::search
