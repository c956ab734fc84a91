/*
 * Turns a grammar's JSON into a graph of rules, then builds on demand the flat pattern lists and
 * compiled regexes the tokenizer searches. Loading leaves includes as names; they are followed
 * when scanner_of first needs a rule's list, so a grammar may refer to itself. Rules, scanners and
 * regexes live in the grammar's deques, whose elements keep their address as more are appended, so
 * plain pointers to them stay good. Lazy building runs under the set's mutex and publishes through
 * atomics; resolve, flatten and end_regex_locked expect that mutex to be held, and it must not be
 * locked twice.
 */
#include "platform/highlight/grammar.hpp"

#include "platform/highlight/literals.hpp"
#include "platform/highlight/lookbehind.hpp"

#include <unordered_set>

#include <nlohmann/json.hpp>

namespace kavro::platform::highlight {
namespace {

using Json = nlohmann::json;

// Includes that lead to includes: a grammar can nest them, but never this deep on purpose.
constexpr int kMaxIncludeDepth = 64;

std::string string_field(const Json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Tells a present but empty string from a missing one, which string_field cannot: a rule with an
// empty "match" is still a match rule.
bool has_string(const Json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string();
}

// Keys are group numbers in decimal. An object with the single key "2" gives three slots, 0 and 1
// empty and 2 filled; keys that are not numbers are skipped.
template <class MakeRule>
Captures read_captures(const Json& object, const char* key, MakeRule&& make_rule) {
  Captures out;
  auto it = object.find(key);
  if (it == object.end() || !it->is_object()) return out;
  for (const auto& [index_text, value] : it->items()) {
    std::size_t index = 0;
    // At most three digits, which keeps the vector to 1000 slots whatever number the grammar
    // names.
    bool digits = !index_text.empty() && index_text.size() < 4;
    for (char c : index_text) {
      if (c < '0' || c > '9') digits = false;
      else index = index * 10 + static_cast<std::size_t>(c - '0');
    }
    if (!digits || !value.is_object()) continue;
    if (out.size() <= index) out.resize(index + 1);
    const Rule* rule = nullptr;
    if (auto patterns = value.find("patterns"); patterns != value.end() && patterns->is_array()) {
      // Wrapped in an object with nothing but the patterns, so that rule() makes a container of
      // them. The capture's name stays in the CaptureRule and is not applied a second time by the
      // rule.
      rule = make_rule(Json{{"patterns", *patterns}});
    }
    out[index] = CaptureRule{string_field(value, "name"), rule};
  }
  return out;
}

// Reads escapes in pairs, so an escaped backslash followed by a digit does not count. \0 does
// count, as end_pattern_with replaces it too.
bool has_back_references(std::string_view pattern) {
  for (std::size_t i = 0; i + 1 < pattern.size(); ++i) {
    if (pattern[i] != '\\') continue;
    if (pattern[i + 1] >= '0' && pattern[i + 1] <= '9') return true;
    ++i;  // an escaped character, perhaps a backslash
  }
  return false;
}

class Loader {
 public:
  explicit Loader(Grammar& grammar) : g_(grammar) {}

  // Adds the rule and, recursively, its children to the grammar; null for a value that is not an
  // object. When several keys are present the first of match, begin and include decides the kind.
  const Rule* rule(const Json& object, const Repository* repository) {
    if (!object.is_object()) return nullptr;
    // Holds `repository` by reference: the captures are read after a nested repository has
    // replaced it, so their patterns see the inner names as well.
    auto read_captures = [&](const Json& o, const char* key) {
      return highlight::read_captures(o, key, [&](const Json& inner) { return rule(inner, repository); });
    };
    // The reference must survive the recursive calls below, which append to the same container; a
    // deque allows that, a vector would not.
    Rule& r = g_.rules.emplace_back();
    r.grammar = &g_;
    r.name = string_field(object, "name");
    r.content_name = string_field(object, "contentName");
    if (auto it = object.find("repository"); it != object.end() && it->is_object()) {
      repository = this->repository(*it, repository);
    }
    r.repository = repository;
    if (has_string(object, "match")) {
      r.kind = RuleKind::Match;
      r.match = spread_lookbehind_alternatives(string_field(object, "match"));
      r.captures = read_captures(object, "captures");
    } else if (has_string(object, "begin")) {
      r.match = spread_lookbehind_alternatives(string_field(object, "begin"));
      r.captures = read_captures(object, "beginCaptures");
      // "captures" serves both ends of a rule: it stands in for beginCaptures here, and for the
      // end or while captures below, wherever those give nothing.
      if (r.captures.empty()) r.captures = read_captures(object, "captures");
      if (has_string(object, "while")) {
        r.kind = RuleKind::BeginWhile;
        r.end = spread_lookbehind_alternatives(string_field(object, "while"));
        r.end_captures = read_captures(object, "whileCaptures");
      } else {
        r.kind = RuleKind::BeginEnd;
        // A begin without an end stays open to the end of the text.
        r.end = has_string(object, "end") ? spread_lookbehind_alternatives(string_field(object, "end")) : std::string("(?!)");
        r.end_captures = read_captures(object, "endCaptures");
        // Grammars write this flag either as the number 1 or as true.
        r.apply_end_last = object.value("applyEndPatternLast", 0) == 1 ||
                           (object.contains("applyEndPatternLast") && object["applyEndPatternLast"].is_boolean() &&
                            object["applyEndPatternLast"].get<bool>());
      }
      if (r.end_captures.empty()) r.end_captures = read_captures(object, "captures");
      // With back-references the end has no fixed pattern: it is put together by end_pattern_with
      // each time the rule opens.
      r.end_backrefs = has_back_references(r.end);
      r.end_anchored = uses_anchor(r.end);
    } else if (has_string(object, "include")) {
      r.kind = RuleKind::Include;
      r.include = string_field(object, "include");
    } else {
      r.kind = RuleKind::Container;
    }
    if (auto it = object.find("patterns"); it != object.end() && it->is_array()) {
      for (const Json& p : *it) {
        if (const Rule* child = rule(p, repository)) r.patterns.push_back(child);
      }
    }
    return &r;
  }

  // The children get this repository as their own, so they can name siblings not yet loaded; names
  // are looked up after loading. Outer names are reached through `parent`.
  const Repository* repository(const Json& object, const Repository* parent) {
    Repository& repo = g_.repositories.emplace_back();
    repo.parent = parent;
    for (const auto& [name, value] : object.items()) {
      if (const Rule* r = rule(value, &repo)) repo.rules.emplace(name, r);
    }
    return &repo;
  }

 private:
  Grammar& g_;
};

// The innermost repository wins, so a nested name hides the same name further out.
const Rule* find_in(const Repository* repo, const std::string& name) {
  for (; repo; repo = repo->parent) {
    if (auto it = repo->rules.find(name); it != repo->rules.end()) return it->second;
  }
  return nullptr;
}

// Where an include rule leads; none when it names nothing this set holds.
const Rule* resolve(const Rule& include) {
  const Grammar& g = *include.grammar;
  const std::string& target = include.include;
  if (target == "$self" || target == "$base") return g.root;
  if (!target.empty() && target[0] == '#') return find_in(include.repository, target.substr(1));
  std::string_view scope = target;
  std::string rule_name;
  // "source.cpp#strings" splits into the scope "source.cpp" and the rule "strings"; without a '#'
  // the whole target is a scope and leads to that grammar's root.
  if (auto hash = target.find('#'); hash != std::string::npos) {
    scope = std::string_view(target).substr(0, hash);
    rule_name = target.substr(hash + 1);
  }
  const Grammar* other = g.set ? g.set->grammar_for_scope_locked(scope) : nullptr;
  if (!other) return nullptr;
  return rule_name.empty() ? other->root : find_in(other->repository, rule_name);
}

// Appends the match and begin rules in the order the grammar lists them, which matters because
// ties between matches go to the earlier entry. `seen` keeps a rule reached twice at its first
// place, and ends the recursion when a container includes itself, as $self among the root's
// patterns does.
void flatten(const std::vector<const Rule*>& patterns, Scanner& out, std::unordered_set<const Rule*>& seen, int depth) {
  if (depth > kMaxIncludeDepth) return;
  for (const Rule* p : patterns) {
    const Rule* r = p;
    int hops = 0;
    while (r && r->kind == RuleKind::Include && hops++ < kMaxIncludeDepth) r = resolve(*r);
    // Still an include after the loop means a chain too long or running in a circle, such as #a to
    // #b to #a; it is dropped.
    if (!r || r->kind == RuleKind::Include || !seen.insert(r).second) continue;
    if (r->kind == RuleKind::Container) {
      flatten(r->patterns, out, seen, depth + 1);
      continue;
    }
    // A rule whose pattern does not compile is left out, as if it never matched; so is a
    // rule whose end cannot compile, which would otherwise never close.
    auto compiled = compile_grammar_pattern(r->match);
    if (!compiled) continue;
    // An end with back-references is let through unchecked, as it can be compiled only once the
    // begin has matched.
    if ((r->kind == RuleKind::BeginEnd || r->kind == RuleKind::BeginWhile) && !r->end_backrefs &&
        !end_regex_locked(*r)) {
      continue;
    }
    // Numbered once per rule: a second scanner holding the rule finds the slot set and shares the
    // answers kept under it.
    if (r->slot == std::string::npos) r->slot = r->grammar->set->pattern_slots++;
    out.entries.push_back(
        {r, std::move(*compiled), uses_anchor(r->match), r->slot, required_literals(r->match).value_or(std::vector<std::string>{})});
  }
}

// Makes captured text match literally inside a pattern: a.b becomes a\.b.
std::string escape_for_pattern(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 2);
  for (char c : text) {
    switch (c) {
      case '-': case '\\': case '{': case '}': case '*': case '+': case '?': case '|': case '^': case '$':
      case '.': case ',': case '[': case ']': case '(': case ')': case '#': case ' ': case '\t': case '\n':
        out += '\\';
        break;
      default:
        break;
    }
    out += c;
  }
  return out;
}

}  // namespace

// Steps over escapes in pairs, so an escaped backslash followed by G is not taken for the anchor.
bool uses_anchor(std::string_view pattern) {
  for (std::size_t i = 0; i + 1 < pattern.size(); ++i) {
    if (pattern[i] != '\\') continue;
    if (pattern[i + 1] == 'G') return true;
    ++i;
  }
  return false;
}

std::optional<regex::Regex> compile_grammar_pattern(std::string_view pattern) {
  regex::CompileOptions options;
  options.syntax = regex::Syntax::Ruby;
  // Captures are looked up by group number, so the groups have to be reported. borrow_set uses the
  // same options, so both ways of searching read a pattern alike.
  options.capture_groups = true;
  auto compiled = regex::compile(pattern, options);
  if (!compiled) return std::nullopt;
  return std::move(*compiled);
}

std::unique_ptr<Grammar> load_grammar(std::string_view json, const SyntaxSet::Impl* set) {
  // Without exceptions a syntax error gives a discarded value, which is no object and so returns
  // null below.
  Json document = Json::parse(json, nullptr, /*allow_exceptions=*/false);
  if (!document.is_object() || !has_string(document, "scopeName")) return nullptr;
  auto patterns = document.find("patterns");
  if (patterns == document.end() || !patterns->is_array()) return nullptr;
  auto grammar = std::make_unique<Grammar>();
  grammar->set = set;
  grammar->scope_name = string_field(document, "scopeName");
  Loader loader(*grammar);
  const Repository* top = nullptr;
  if (auto it = document.find("repository"); it != document.end() && it->is_object()) {
    top = loader.repository(*it, nullptr);
  }
  // A fresh object with only patterns and name makes the root a plain container and keeps rule()
  // from loading the top repository a second time.
  Json root = Json::object();
  root["patterns"] = std::move(*patterns);
  root["name"] = grammar->scope_name;
  grammar->repository = top;
  grammar->root = loader.rule(root, top);
  return grammar;
}

const Scanner& scanner_of(const Rule& rule) {
  if (const Scanner* ready = rule.scanner.load(std::memory_order_acquire)) return *ready;
  std::unique_lock lock(rule.grammar->set->mutex);
  // Another thread may have built it while this one waited for the lock.
  if (const Scanner* ready = rule.scanner.load(std::memory_order_acquire)) return *ready;
  Scanner& built = rule.grammar->scanners.emplace_back();
  std::unordered_set<const Rule*> seen;
  flatten(rule.patterns, built, seen, 0);
  for (std::size_t i = 0; i < built.entries.size(); ++i) {
    ScannerEntry& e = built.entries[i];
    e.in_set = !e.anchored && e.needs.empty();
    // These are positions in `entries`. If entries 1 and 3 are in the set, its pattern 0 is entry
    // 1 and its pattern 1 is entry 3; the highlighter maps the set's answer back this way.
    if (e.in_set) built.unanchored.push_back(i);
    // One past the highest slot, the size a table indexed by slot needs: slots 4 and 9 give 10.
    built.slots_end = std::max(built.slots_end, built.entries[i].slot + 1);
  }
  // Stored last, with release order, so that a thread which sees the pointer without locking also
  // sees the finished entries.
  rule.scanner.store(&built, std::memory_order_release);
  return built;
}

std::unique_ptr<regex::RegexSet> borrow_set(const Scanner& scanner) {
  if (scanner.set_failed.load(std::memory_order_acquire)) return nullptr;
  {
    std::lock_guard lock(scanner.sets_mutex);
    if (!scanner.spare_sets.empty()) {
      auto set = std::move(scanner.spare_sets.back());
      scanner.spare_sets.pop_back();
      return set;
    }
  }
  // Compiled outside the lock, so other highlighters can take or return sets meanwhile; two
  // threads may each compile one, and both are kept once given back.
  std::vector<std::string_view> patterns;
  patterns.reserve(scanner.entries.size());
  for (std::size_t i : scanner.unanchored) patterns.push_back(scanner.entries[i].rule->match);
  regex::CompileOptions options;
  options.syntax = regex::Syntax::Ruby;
  options.capture_groups = true;
  auto compiled = regex::compile_set(patterns, options);
  if (!compiled) {
    // Remembered for good, so the costly attempt is not repeated for each highlighter.
    scanner.set_failed.store(true, std::memory_order_release);
    return nullptr;
  }
  return std::make_unique<regex::RegexSet>(std::move(*compiled));
}

void give_back_set(const Scanner& scanner, std::unique_ptr<regex::RegexSet> set) {
  if (!set) return;
  std::lock_guard lock(scanner.sets_mutex);
  scanner.spare_sets.push_back(std::move(set));
}

// Takes the set's mutex when nothing is cached, so code already holding it must call
// end_regex_locked instead. Rules that come from a scanner had their end compiled by flatten and
// return at the first check.
const regex::Regex* end_regex_of(const Rule& rule) {
  if (const regex::Regex* ready = rule.end_regex.load(std::memory_order_acquire)) return ready;
  if (rule.end_failed.load(std::memory_order_acquire)) return nullptr;
  std::unique_lock lock(rule.grammar->set->mutex);
  return end_regex_locked(rule);
}

const regex::Regex* end_regex_locked(const Rule& rule) {
  if (const regex::Regex* ready = rule.end_regex.load(std::memory_order_acquire)) return ready;
  if (rule.end_failed.load(std::memory_order_acquire)) return nullptr;
  auto compiled = compile_grammar_pattern(rule.end);
  if (!compiled) {
    rule.end_failed.store(true, std::memory_order_release);
    return nullptr;
  }
  regex::Regex& kept = rule.grammar->regexes.emplace_back(std::move(*compiled));
  rule.end_regex.store(&kept, std::memory_order_release);
  return &kept;
}

// `line` must be the text the begin pattern matched in, as the groups are offsets into it. With
// the end ^\1$ and group 1 holding a.b, the result is ^a\.b$.
std::string end_pattern_with(const Rule& rule, std::string_view line, const std::vector<regex::Match>& begin_groups) {
  std::string pattern;
  const std::string& end = rule.end;
  for (std::size_t i = 0; i < end.size(); ++i) {
    if (end[i] == '\\' && i + 1 < end.size()) {
      char next = end[i + 1];
      // One digit is read, so \12 is group 1 followed by a literal 2. A group that is absent or
      // took no part in the match adds nothing.
      if (next >= '0' && next <= '9') {
        std::size_t group = static_cast<std::size_t>(next - '0');
        if (group < begin_groups.size() && begin_groups[group].begin != std::string_view::npos) {
          const regex::Match& m = begin_groups[group];
          pattern += escape_for_pattern(line.substr(m.begin, m.end - m.begin));
        }
        ++i;
        continue;
      }
      // Other escapes are copied as a pair, so the second half of an escaped backslash cannot
      // start a reference.
      pattern += end[i];
      pattern += next;
      ++i;
      continue;
    }
    pattern += end[i];
  }
  return pattern;
}

}  // namespace kavro::platform::highlight
