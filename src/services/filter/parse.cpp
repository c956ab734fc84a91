/*
 * Turns typed expressions into filters and applies whole lists of them to a listing. An expression
 * is split at its first unquoted operator and its column looked up in the alias table, which also
 * supplies the column names for error messages. Lists are parsed in order up to the first failure,
 * then prepared, and only then are rows tested, so a bad expression is reported before a row is
 * dropped. For records with fewer columns, a second form of `parse` narrows the accepted names.
 */
#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "platform/text.hpp"
#include "services/filter.hpp"
#include "services/filter/columns.hpp"

namespace kavro::services::filter {
namespace {

// Aliases must be written in lower case, because typed names are lower-cased and then compared
// byte for byte. The array size must equal the number of rows: a larger one would add entries with
// an empty alias, which "=x" would then match.
constexpr std::array<ColumnAlias, 31> kAliases{{
    {"plot id", "id"},          {"grid id", "id"},        {"mail id", "id"},
    {"job id", "id"},           {"type", "type"},         {"shared", "shared"},
    {"name", "name"},           {"url", "uri"},           {"uri", "uri"},
    {"updated", "updated"},     {"summary", "summary"},   {"fav", "fav"},
    {"id", "id"},               {"status", "last_run_status"},
    {"trigger", "triggers"},    {"triggers", "triggers"}, {"schedule", "schedule"},
    {"steps", "job_steps"},     {"runs", "run_count"},    {"username", "username"},
    {"conn", "conn"},           {"conn.", "conn"},        {"connection", "conn"},
    {"relation", "relation"},   {"relations", "relation"},
    {"p", "public"},            {"public", "public"},     {"groups", "groups"},
    {"social", "social"},       {"bio", "bio"},           {"biography", "bio"},
}};

std::vector<std::string_view> canonical_columns() {
  std::vector<std::string_view> columns;
  for (const auto& alias : kAliases) columns.push_back(alias.column);
  // `std::unique` drops only neighbouring duplicates, so the sort must come first; "id" alone
  // appears five times. `record_columns` also relies on this order for its ascending result.
  std::sort(columns.begin(), columns.end());
  columns.erase(std::unique(columns.begin(), columns.end()), columns.end());
  return columns;
}

std::string valid_columns_text() { return fmt::format("{}", fmt::join(canonical_columns(), ", ")); }

// Trims on both sides of the quotes, so that a quoted " Job ID " with spaces inside and around the
// quotes still becomes "job id".
std::string normalise_column(std::string_view text) {
  text = platform::text::trim(text);
  while (!text.empty() && text.front() == '"') text.remove_prefix(1);
  while (!text.empty() && text.back() == '"') text.remove_suffix(1);
  text = platform::text::trim(text);
  std::string column(text);
  for (char& c : column) c = platform::text::ascii_lower(c);
  return column;
}

// The first "=" or "~" outside double quotes; npos for a bare term.
std::size_t operator_position(std::string_view expression) {
  // An unclosed quote hides the operators after it, and the whole expression becomes a term. The
  // scan stops at the first operator, so "name~a=b" searches names for "a=b".
  bool quoted = false;
  for (std::size_t i = 0; i < expression.size(); ++i) {
    const char c = expression[i];
    if (c == '"') {
      quoted = !quoted;
    } else if (!quoted && (c == '=' || c == '~')) {
      return i;
    }
  }
  return std::string_view::npos;
}

}  // namespace

std::span<const ColumnAlias> column_aliases() { return kAliases; }

std::expected<Filter, std::string> parse(std::string_view expression) {
  const std::size_t op_at = operator_position(expression);
  if (op_at == std::string_view::npos) return Filter{std::string(expression), std::nullopt, FilterOp::Term};

  std::string column = normalise_column(expression.substr(0, op_at));
  auto found = std::find_if(kAliases.begin(), kAliases.end(),
                            [&](const ColumnAlias& alias) { return alias.alias == column; });
  if (found == kAliases.end()) {
    return std::unexpected(fmt::format("Unknown column: {}. Valid columns: {}", column, valid_columns_text()));
  }
  // Only the column is normalised; the value keeps its spaces, so "Status ~ fail" looks in
  // "last_run_status" for " fail". With nothing after the operator the value is empty.
  return Filter{std::string(expression.substr(op_at + 1)), std::string(found->column),
                expression[op_at] == '=' ? FilterOp::Exact : FilterOp::Regex};
}

std::expected<Filter, std::string> parse(std::string_view expression, std::span<const std::string> columns) {
  if (columns.empty()) return parse(expression);
  auto parsed = parse(expression);
  // Recognised by the opening words of the message built in `parse` above, so the two texts must
  // change together. Terms have no column and pass through.
  const bool unknown = !parsed && parsed.error().starts_with("Unknown column: ");
  const bool foreign = parsed && parsed->column && std::find(columns.begin(), columns.end(), *parsed->column) == columns.end();
  if (!unknown && !foreign) return parsed;
  // A column these records lack would hide every row without a word: it is refused, and
  // the message names only the columns that can match.
  const std::string column = normalise_column(expression.substr(0, operator_position(expression)));
  return std::unexpected(fmt::format("Unknown column: {}. Valid columns: {}", column, fmt::join(columns, ", ")));
}

// The result is empty for a record that is not an object or holds none of the columns, and an
// empty list handed to `parse` accepts every column.
std::vector<std::string> record_columns(const nlohmann::ordered_json& record) {
  std::vector<std::string> columns;
  if (!record.is_object()) return columns;
  for (std::string_view column : canonical_columns()) {
    // The relation columns read the marks of a "relationship" member or the row's own.
    const bool relation = column == "conn" || column == "relation";
    const bool held = relation ? record.contains("relationship") || record.contains("connected") : record.contains(column);
    if (held) columns.emplace_back(column);
  }
  return columns;
}

std::optional<Filter> next_parsed(ParseState& state) {
  if (state.error || state.position >= state.expressions.size()) return std::nullopt;
  auto parsed = parse(state.expressions[state.position]);
  if (!parsed) {
    state.error = std::move(parsed.error());
    // Moves to the end as well as keeping the error, so later calls yield nothing more.
    state.position = state.expressions.size();
    return std::nullopt;
  }
  ++state.position;
  return std::move(*parsed);
}

std::expected<std::vector<Filter>, std::string> parse_all(std::span<const std::string> expressions) {
  ParseState state{expressions, 0, std::nullopt};
  std::vector<Filter> filters;
  filters.reserve(expressions.size());
  while (auto filter = next_parsed(state)) filters.push_back(std::move(*filter));
  // The loop ends the same way at the end of the list and on a failure; only `error` tells them
  // apart, and the filters gathered so far are then discarded.
  if (state.error) return std::unexpected(std::move(*state.error));
  return filters;
}

std::expected<std::vector<PreparedFilter>, std::string> prepare_all(std::span<const std::string> expressions) {
  // The whole list is parsed before a pattern is compiled, so with "(" followed by "nope=1" the
  // unknown column is reported, not the bad term.
  auto filters = parse_all(expressions);
  if (!filters) return std::unexpected(std::move(filters.error()));
  std::vector<PreparedFilter> prepared;
  prepared.reserve(filters->size());
  for (const auto& filter : *filters) prepared.push_back(prepare(filter));
  // A bad term is the user's typing error and is reported; a bad "~" pattern is looked
  // for literally instead (see `matches`).
  for (const auto& filter : prepared) {
    if (filter.op == FilterOp::Term && filter.pattern_error) {
      return std::unexpected(fmt::format("Oniguruma error: {}", *filter.pattern_error));
    }
  }
  return prepared;
}

// With no filters the row passes.
bool matches_all(const RowReader& row, std::span<const PreparedFilter> filters) {
  return std::all_of(filters.begin(), filters.end(), [&](const PreparedFilter& filter) { return matches(row, filter); });
}

std::expected<std::vector<nlohmann::ordered_json>, std::string> retain_matching(
    std::vector<nlohmann::ordered_json> rows, std::span<const std::string> expressions) {
  if (expressions.empty()) return rows;
  auto prepared = prepare_all(expressions);
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  // Uses the filters prepared above, so each pattern is compiled once for the whole listing and
  // not once per row.
  auto passes = [&](const nlohmann::ordered_json& row) {
    return std::all_of(prepared->begin(), prepared->end(),
                       [&](const PreparedFilter& filter) { return matches(row, filter); });
  };
  std::erase_if(rows, [&](const nlohmann::ordered_json& row) { return !passes(row); });
  return rows;
}

}  // namespace kavro::services::filter
