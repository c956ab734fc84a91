/*
 * Tests rows against filters in two stages: a `Filter` is worked out into a `PreparedFilter`,
 * which is then compared with as many rows as needed. Preparation settles by operator and column
 * whether a row meets a normalised value, a set of mark letters or a pattern, and evaluation picks
 * its comparison from those fields. JSON rows are wrapped in a `RowReader`, so they and records
 * kept in another form go through one evaluation.
 */
#include <string_view>

#include "platform/regex.hpp"
#include "platform/text/ascii.hpp"
#include "services/filter.hpp"
#include "services/filter/marks.hpp"

namespace kavro::services::filter {
namespace {

namespace rx = platform::regex;
using Json = nlohmann::ordered_json;

ColumnRule rule_of(std::string_view column) {
  if (column == "conn" || column == "relation") return ColumnRule::Relation;
  if (column == "triggers") return ColumnRule::Triggers;
  if (column == "shared") return ColumnRule::Shared;
  if (column == "public") return ColumnRule::Public;
  return ColumnRule::Member;
}

// Pads the term so that a match starting at byte 0 can still reach the value further in: "job"
// becomes ".*job.*", while "^job$" stays as it is. An empty value gives ".*.*", so `back` has a
// character to read.
std::string term_pattern(std::string_view value) {
  std::string pattern;
  pattern.reserve(value.size() + 4);
  if (value.empty() || value.front() != '^') pattern += ".*";
  pattern += value;
  if (pattern.back() != '$') pattern += ".*";
  return pattern;
}

// Printable ASCII without a pattern meaning in the Python dialect.
bool is_plain_pattern(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    return c >= 0x20 && c < 0x7F && std::string_view(".^$*+?{}[]\\|()").find(c) == std::string_view::npos;
  });
}

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Needs `pattern` filled in first, and leaves either `compiled` or `pattern_error` set. Copies of
// the filter share the compiled form.
void compile_pattern(PreparedFilter& filter) {
  auto compiled = rx::compile(filter.pattern, {rx::Syntax::Python, /*ignore_case=*/true});
  if (compiled) {
    filter.compiled = std::make_shared<const rx::Regex>(std::move(*compiled));
  } else {
    filter.pattern_error = std::move(compiled.error().message);
    filter.literal_lower = platform::text::to_ascii_lower(filter.pattern);
  }
}

bool all_in(std::string_view upper, std::string_view allowed) {
  return upper.find_first_not_of(allowed) == std::string_view::npos;
}

bool pattern_matches(const PreparedFilter& filter, std::string_view text, bool anchored) {
  // Limited to ASCII text because the engine's case folding may pair a plain letter with a
  // character beyond ASCII, which a byte comparison would miss.
  if (filter.plain_lower && is_ascii(text)) {
    // Anchored, the plain text sits between two ".*", which cannot cross a line feed.
    if (anchored) text = text.substr(0, text.find('\n'));
    return platform::text::contains_ignoring_ascii_case(text, *filter.plain_lower);
  }
  if (!filter.compiled) return platform::text::contains_ignoring_ascii_case(text, filter.literal_lower);
  // A search error (text that is not UTF-8, the backtracking limit) counts as no match.
  auto found = filter.compiled->search(text);
  return found && (!anchored || found.match.begin == 0);
}

std::string mark_text_of_json(const Json& row, ColumnRule rule) {
  switch (rule) {
    case ColumnRule::Relation: return marks::relation_of_row(row);
    case ColumnRule::Triggers: return marks::triggers_of_row(row);
    case ColumnRule::Shared: return marks::shared_of_row(row);
    case ColumnRule::Public: return marks::public_of_row(row);
    case ColumnRule::Member: break;
  }
  return {};
}

// Borrows the row, which must outlive it. A row that is not a JSON object has no members to find,
// so its member texts are empty.
class JsonRow final : public RowReader {
 public:
  explicit JsonRow(const Json& row) : row_(row) {}

  // The result points into the row for a string and into `storage` for other values, so it holds
  // only while both stay unchanged.
  std::string_view member_text(const std::string& column, std::string& storage) const override {
    auto it = row_.find(column);
    if (it == row_.end()) return {};
    if (it->is_string()) return it->get_ref<const std::string&>();
    storage = value_text(*it);
    return storage;
  }
  std::string_view string_member(std::string_view key) const override {
    auto it = row_.find(key);
    if (it == row_.end() || !it->is_string()) return {};
    return it->get_ref<const std::string&>();
  }
  std::string mark_text(ColumnRule rule) const override { return mark_text_of_json(row_, rule); }

 private:
  const Json& row_;
};

// Appends to `out`, so nested arrays flatten: [["a","b"],"c"] gives "a b c". A null element adds
// no text but keeps its separator, so ["a",null,"b"] has two spaces between the letters.
void append_value_text(const Json& value, std::string& out) {
  switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded: return;
    case Json::value_t::string: out += value.get_ref<const std::string&>(); return;
    case Json::value_t::array: {
      bool first = true;
      for (const auto& element : value) {
        if (!first) out += ' ';
        first = false;
        append_value_text(element, out);
      }
      return;
    }
    default:
      // Booleans, numbers and objects as compact JSON; bad UTF-8 inside an object's
      // strings is replaced rather than thrown.
      out += value.dump(-1, ' ', false, Json::error_handler_t::replace);
      return;
  }
}

}  // namespace

std::string value_text(const Json& value) {
  std::string out;
  append_value_text(value, out);
  return out;
}

PreparedFilter prepare(const Filter& filter) {
  PreparedFilter prepared;
  prepared.op = filter.op;
  prepared.value = filter.value;
  if (filter.op == FilterOp::Term) {
    prepared.pattern = term_pattern(filter.value);
    compile_pattern(prepared);
    // Taken from the value before padding, since the padded pattern contains ".*" and would not
    // count as plain. The pattern is compiled all the same, for texts with non-ASCII bytes.
    if (is_plain_pattern(filter.value)) prepared.plain_lower = platform::text::to_ascii_lower(filter.value);
    return prepared;
  }
  prepared.column = filter.column.value_or(std::string());
  prepared.rule = rule_of(prepared.column);
  const std::string& value = filter.value;

  if (filter.op == FilterOp::Exact) {
    // The typed value takes the shape of the row's marks, because whole texts are compared:
    // "conn=cf" becomes "C F - -" and misses a row showing "C - F -".
    switch (prepared.rule) {
      case ColumnRule::Shared: prepared.expected = marks::shared_of_value(value); break;
      case ColumnRule::Public: prepared.expected = marks::public_of_value(value); break;
      case ColumnRule::Triggers: prepared.expected = trigger_marks(value); break;
      case ColumnRule::Relation: prepared.expected = marks::relation_of_value(value); break;
      case ColumnRule::Member: prepared.expected = value; break;
    }
    return prepared;
  }

  // Regex: the mark columns take a set of their letters as "all of these are shown".
  std::string upper = platform::text::to_ascii_upper(value);
  // "triggers~ma" is a letter set that a row showing "M S A -" passes, while "triggers~mail" has
  // letters outside MSAC and is searched for as a pattern in the mark text.
  switch (prepared.rule) {
    case ColumnRule::Shared:
      prepared.match_all = value.empty();
      prepared.letters = !value.empty() && all_in(upper, "PC@+");
      break;
    case ColumnRule::Triggers:
      prepared.match_all = value.empty();
      prepared.letters = !value.empty() && all_in(upper, "MSAC");
      break;
    case ColumnRule::Relation:
      // `all_in` is true for an empty value too, which becomes `match_all` rather than a letter
      // set. Repeating F asks for nothing more, since both F slots show the same letter: "ff"
      // passes "C F - -".
      if (all_in(upper, "CFI")) {
        prepared.match_all = value.empty();
        prepared.letters = !value.empty();
      }
      break;
    case ColumnRule::Public: prepared.letters = upper == "P"; break;
    case ColumnRule::Member: break;
  }
  if (prepared.letters) {
    prepared.expected = std::move(upper);
  } else if (!prepared.match_all) {
    prepared.pattern = value;
    compile_pattern(prepared);
    if (is_plain_pattern(value)) prepared.plain_lower = platform::text::to_ascii_lower(value);
  }
  return prepared;
}

bool matches(const RowReader& row, const PreparedFilter& filter) {
  if (filter.op == FilterOp::Term) {
    for (std::string_view key : {"id", "name", "type"}) {
      if (pattern_matches(filter, row.string_member(key), /*anchored=*/true)) return true;
    }
    return false;
  }
  if (filter.match_all) return true;

  std::string storage;
  std::string_view text;
  if (filter.rule == ColumnRule::Member) {
    text = row.member_text(filter.column, storage);
  } else {
    storage = row.mark_text(filter.rule);
    text = storage;
  }

  // A member the row lacks reads as "", so "name=" passes rows without a name.
  if (filter.op == FilterOp::Exact) return platform::text::equals_ignoring_ascii_case(text, filter.expected);
  if (filter.letters) {
    return std::all_of(filter.expected.begin(), filter.expected.end(),
                       [&](char letter) { return text.find(letter) != std::string_view::npos; });
  }
  return pattern_matches(filter, text, /*anchored=*/false);
}

bool matches(const Json& row, const PreparedFilter& filter) { return matches(JsonRow(row), filter); }

bool matches(const Json& row, const Filter& filter) { return matches(row, prepare(filter)); }

// The pattern is not padded and `plain_lower` stays unset, so the engine or the literal fallback
// decides: anchored, "job" is refused in "my job", where it begins at byte 3.
bool regex_matches(std::string_view pattern, std::string_view text, bool anchored) {
  PreparedFilter prepared;
  prepared.pattern = std::string(pattern);
  compile_pattern(prepared);
  return pattern_matches(prepared, text, anchored);
}

}  // namespace kavro::services::filter
