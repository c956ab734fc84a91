#pragma once
// A loaded TextMate grammar: its rules as parsed from the grammar's JSON, and the pattern
// lists ("scanners") the tokenizer searches, built and compiled when first needed.
// Internal to the highlighting module.
#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/highlight/syntax.hpp"
#include "platform/regex.hpp"

namespace kavro::platform::highlight {

struct Rule;

struct Repository {
  std::unordered_map<std::string, const Rule*> rules;
  const Repository* parent = nullptr;
};

struct CaptureRule {
  std::string name;
  const Rule* rule = nullptr;  // with patterns: the captured text is tokenized again by them
};
// Indexed by group number; groups without a rule are empty.
using Captures = std::vector<std::optional<CaptureRule>>;

enum class RuleKind : unsigned char { Match, BeginEnd, BeginWhile, Container, Include };

struct ScannerEntry {
  const Rule* rule = nullptr;
  regex::Regex regex;         // the rule's match or begin pattern
  bool anchored = false;      // uses \G, whose meaning depends on where a search starts
  // The rule's pattern's number in its syntax set: the answers a highlighter keeps for a
  // pattern on a line hold in every scanner that holds the rule.
  std::size_t slot = 0;
  // Texts one of which any match holds (empty: none known): a text without them is not searched.
  std::vector<std::string> needs;
  bool in_set = false;  // searched through the scanner's set, when the highlighter uses one
};

struct Scanner {
  std::vector<ScannerEntry> entries;
  // The entries the set holds: those without \G, whose meaning moves with the start, and
  // without required texts, which spare most lines a search when searched on their own.
  std::vector<std::size_t> unanchored;
  std::size_t slots_end = 0;  // past the entries' highest slot
  // The entries' patterns as one set, searched in a single pass. A set holds its match
  // state, so each one is lent to a single highlighter at a time and given back after.
  mutable std::mutex sets_mutex;
  mutable std::vector<std::unique_ptr<regex::RegexSet>> spare_sets;
  mutable std::atomic<bool> set_failed{false};
};

// A set of the scanner's patterns for one highlighter's own use; none when the patterns
// cannot be searched as a set, and the entries are then searched one by one.
std::unique_ptr<regex::RegexSet> borrow_set(const Scanner& scanner);
void give_back_set(const Scanner& scanner, std::unique_ptr<regex::RegexSet> set);

struct Rule {
  RuleKind kind = RuleKind::Container;
  std::string name;           // may hold "$1"-style references to captured text
  std::string content_name;
  std::string match;          // the match or begin pattern
  std::string end;            // the end or while pattern
  bool end_backrefs = false;  // `end` refers to groups of `match`
  bool end_anchored = false;
  bool apply_end_last = false;
  Captures captures;          // of a match rule, or of the begin pattern
  Captures end_captures;      // of the end or while pattern
  std::vector<const Rule*> patterns;
  std::string include;        // of an include rule
  const Repository* repository = nullptr;  // where "#name" includes are looked up
  const Grammar* grammar = nullptr;

  mutable std::atomic<const Scanner*> scanner{nullptr};
  // Set under the set's lock before the first scanner holding the rule is published.
  mutable std::size_t slot = std::string::npos;
  mutable std::atomic<const regex::Regex*> end_regex{nullptr};
  mutable std::atomic<bool> end_failed{false};
};

class Grammar {
 public:
  std::string scope_name;
  const Rule* root = nullptr;
  const Repository* repository = nullptr;
  const SyntaxSet::Impl* set = nullptr;

  // Which way of searching won the first trial on a text of this grammar (0: none yet,
  // 1: one by one, 2: sets): later highlighters start with it rather than try again, which
  // a short text (a code block) could not afford and would not finish.
  mutable std::atomic<unsigned char> chosen_way{0};

  // Filled while loading, and later, under the set's lock, with what the tokenizer compiles.
  mutable std::deque<Rule> rules;
  mutable std::deque<Repository> repositories;
  mutable std::deque<Scanner> scanners;
  mutable std::deque<regex::Regex> regexes;
};

// The grammar of a JSON text; none when it is not a grammar this engine can read.
std::unique_ptr<Grammar> load_grammar(std::string_view json, const SyntaxSet::Impl* set);

// The patterns to search while `rule` is the innermost open rule (for the root rule, its
// patterns), includes resolved.
const Scanner& scanner_of(const Rule& rule);
// The compiled end (or while) pattern of a rule whose pattern names no groups of its
// begin pattern; none when it does not compile.
const regex::Regex* end_regex_of(const Rule& rule);
// The same with the set's lock already held.
const regex::Regex* end_regex_locked(const Rule& rule);
// The end pattern with the begin pattern's captured texts put in for its back-references.
std::string end_pattern_with(const Rule& rule, std::string_view line, const std::vector<regex::Match>& begin_groups);
std::optional<regex::Regex> compile_grammar_pattern(std::string_view pattern);
bool uses_anchor(std::string_view pattern);

struct SyntaxEntry {
  const EmbeddedGrammar* source = nullptr;
  Syntax syntax;
  std::vector<std::string> aliases, extensions, file_names;
  std::optional<regex::Regex> first_line;
  enum class State : unsigned char { Unloaded, Loaded, Failed } state = State::Unloaded;
  std::unique_ptr<Grammar> grammar;
};

struct SyntaxSet::Impl {
  std::vector<EmbeddedGrammar> sources;
  mutable std::deque<SyntaxEntry> entries;
  Syntax plain{"Plain Text", nullptr};
  mutable std::mutex mutex;
  mutable std::size_t pattern_slots = 0;  // handed out to rules as their scanners are built

  // Both expect `mutex` to be held.
  const Grammar* load_locked(SyntaxEntry& entry) const;
  const Grammar* grammar_for_scope_locked(std::string_view scope_name) const;
  const Syntax* loaded(const SyntaxEntry& entry) const;
};

}  // namespace kavro::platform::highlight
