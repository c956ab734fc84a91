#pragma once
// Record filters of listings: `-f` expressions ("column=value", "column~pattern" or a
// bare term) parsed into `Filter`s and tested against rows given as JSON objects.
//
// Patterns are compiled once: `prepare` turns a `Filter` into a `PreparedFilter` that holds
// its compiled pattern and normalised value, and that is what a loop over many rows should
// test. `matches` with a plain `Filter` prepares on every call and suits a single row.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace kavro::platform::regex {
class Regex;
}

namespace kavro::services::filter {

enum class FilterOp : std::uint8_t {
  Exact = 0,  // "="
  Regex = 1,  // "~"
  Term = 2,   // no operator
};

struct Filter {
  std::string value;                  // text after the operator as written; a term's whole text
  std::optional<std::string> column;  // canonical column; absent for a term
  FilterOp op = FilterOp::Term;
};

struct ColumnAlias {
  std::string_view alias;
  std::string_view column;
};

// The 31 names accepted on the left of the operator, in table order.
std::span<const ColumnAlias> column_aliases();

// --- Parsing -----------------------------------------------------------------------------

std::expected<Filter, std::string> parse(std::string_view expression);

// One step over a list of expressions: the next parsed `Filter`, or nothing at the end or
// after the first failure, whose text is then in `error`.
struct ParseState {
  std::span<const std::string> expressions;
  std::size_t position = 0;
  std::optional<std::string> error;
};
std::optional<Filter> next_parsed(ParseState& state);

// Every expression parsed in order, or the first error.
std::expected<std::vector<Filter>, std::string> parse_all(std::span<const std::string> expressions);

// --- Evaluation --------------------------------------------------------------------------

// How a column's text is obtained from a row.
enum class ColumnRule : std::uint8_t { Member, Relation, Triggers, Shared, Public };

struct PreparedFilter {
  FilterOp op = FilterOp::Term;
  ColumnRule rule = ColumnRule::Member;
  std::string column;    // member name for `Member`
  std::string value;     // as typed
  std::string expected;  // Exact: the value after the column's normalisation
  // Regex on a mark column: the value is a set of letters that must all occur.
  bool letters = false;
  bool match_all = false;
  // Term and pattern Regex: the pattern (a term's padded form), its compiled form, or
  // the engine's message when it does not compile (then a literal comparison is used).
  std::string pattern;
  std::shared_ptr<const platform::regex::Regex> compiled;
  std::optional<std::string> pattern_error;
  std::string literal_lower;  // the pattern lower-cased, for the literal comparison
  // A pattern that is plain text (no character with a meaning in patterns), lower-cased:
  // on ASCII text it is looked for directly, which gives the engine's answer without
  // running the engine.
  std::optional<std::string> plain_lower;
};

PreparedFilter prepare(const Filter& filter);

// A row that its owner keeps as its own record rather than as a JSON object: it answers
// each question as the row's JSON object would, so that a long listing is filtered
// without building an object per row.
class RowReader {
 public:
  // The text of member `column` by `value_text` ("" when the row lacks it); a text built
  // for the answer may be kept in `storage`.
  virtual std::string_view member_text(const std::string& column, std::string& storage) const = 0;
  // For a term: member "id", "name" or "type" when it is a string, else "".
  virtual std::string_view string_member(std::string_view key) const = 0;
  // The mark text of a mark column (Relation, Triggers, Shared, Public).
  virtual std::string mark_text(ColumnRule rule) const = 0;

 protected:
  ~RowReader() = default;
};

bool matches(const RowReader& row, const PreparedFilter& filter);
bool matches(const nlohmann::ordered_json& row, const PreparedFilter& filter);
bool matches(const nlohmann::ordered_json& row, const Filter& filter);

// Whether `pattern` (Python syntax, ignoring case) matches `text`; with `anchored` the
// match must begin at the first byte. A pattern that does not compile is looked for as a
// plain substring, ignoring ASCII case. Compiles on every call.
bool regex_matches(std::string_view pattern, std::string_view text, bool anchored);

// The text a member is compared by: "" for null, "true"/"false", numbers as JSON writes
// them, strings as they are, arrays element by element joined by " ", objects as JSON.
std::string value_text(const nlohmann::ordered_json& value);

// "M S A C" marks of a space-separated list of trigger names or a string of trigger letters.
std::string trigger_marks(std::string_view text);

// --- Row helpers for the owners of rows --------------------------------------------------

// The `shared` member of a row: "public" first when public, then the share targets.
std::vector<std::string> share_names(bool is_public, std::span<const std::string> targets);
nlohmann::ordered_json json_string_array(std::span<const std::string> items);
// "*" for a "fav" tag, "+" for a "like" tag, "*+" for both, "" otherwise.
std::string social_marks(std::span<const std::string> tags);

// --- Filtering a listing -----------------------------------------------------------------

// Every expression parsed and prepared, in order; fails like `retain_matching` (the first
// expression that does not parse, or the first term whose pattern does not compile).
std::expected<std::vector<PreparedFilter>, std::string> prepare_all(std::span<const std::string> expressions);

// Whether the row passes every filter (tested in order, stopping at the first that fails).
bool matches_all(const RowReader& row, std::span<const PreparedFilter> filters);

// Keeps, in order, the rows that pass every expression. Fails, before any row is looked at,
// with the first expression that does not parse or the first term whose pattern does not
// compile ("Oniguruma error: {}").
std::expected<std::vector<nlohmann::ordered_json>, std::string> retain_matching(
    std::vector<nlohmann::ordered_json> rows, std::span<const std::string> expressions);

}  // namespace kavro::services::filter
