/*
 * Picks a list position after each search key, working from row keys. started records an origin
 * when the field opens, and place and cleared later look it up among the rows then shown. Neither
 * of those two changes the origin.
 */
#include "view_contract/search_cursor.hpp"

namespace kavro::view_contract {

void SearchCursor::started(std::optional<std::string> key, bool query_applies) {
  // With no key while a query applies, the earlier origin stays; with no key and no query it is
  // reset to none.
  if (key || !query_applies) origin_ = std::move(key);
}

std::optional<std::size_t> SearchCursor::place(const domain::search::SearchInputOutcome& outcome,
                                               const domain::search::SearchInput& input,
                                               const std::optional<std::string>& found, const QueryRows& rows) const {
  using Tag = domain::search::SearchInputOutcome::Tag;
  if (domain::search::ends_without_query(outcome, input)) return cleared(found, rows);
  if (outcome.tag == Tag::Submitted) return found ? rows.find(*found) : std::nullopt;
  if (outcome.tag != Tag::Changed) return std::nullopt;
  auto holds = [&](std::size_t at) { return !rows.matches || rows.matches(at); };
  if (found) {
    if (const auto at = rows.find(*found); at && holds(*at)) return at;
  }
  for (std::size_t at = 0; at < rows.count; ++at) {
    if (holds(at)) return at;
  }
  // Nothing matches, or no rows are shown: position 0 is returned even for a count of 0, so the
  // caller has to clamp it.
  return std::size_t{0};
}

std::optional<std::size_t> SearchCursor::cleared(const std::optional<std::string>& found, const QueryRows& rows) const {
  if (found) return rows.find(*found);
  if (origin_) return rows.find(*origin_);
  return std::nullopt;
}

void start_search(domain::search::SearchInput& input, SearchCursor& cursor, std::optional<std::string> key) {
  cursor.started(std::move(key), !domain::search::effective_query(input.query).empty());
  input.active = true;
  input.cursor = input.query.size();
}

}  // namespace kavro::view_contract
