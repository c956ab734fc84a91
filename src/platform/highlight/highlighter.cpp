#include "platform/highlight/highlighter.hpp"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <functional>
#include <string>
#include <unordered_map>

#include "platform/highlight/grammar.hpp"
#include "platform/highlight/literals.hpp"
#include "platform/text/utf8.hpp"

namespace kavro::platform::highlight {
namespace {

using regex::Match;
using regex::SearchStatus;
constexpr std::size_t npos = std::string_view::npos;
const std::vector<std::string> kNoNeeds;

// The trial times the thread's own work: on a busy machine, wall time would charge a line
// with the time other processes ran, and one such line can decide the trial.
std::chrono::nanoseconds thread_cpu_time() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

// Deeper than any grammar nests on purpose; past it a begin pattern no longer opens a rule.
constexpr std::size_t kMaxStackDepth = 512;
// Captures whose patterns hold captures with patterns, and so on: deeper is not meant.
constexpr int kMaxCaptureDepth = 8;

struct Style {
  Rgb foreground;
  std::uint8_t font_style = 0;
  friend bool operator==(const Style&, const Style&) = default;
};

// What a rule's scope name changes, folded over its space-separated scopes.
struct Overlay {
  std::optional<Rgb> foreground;
  std::optional<std::uint8_t> font_style;
  Style over(Style base) const {
    if (foreground) base.foreground = *foreground;
    if (font_style) base.font_style = *font_style;
    return base;
  }
};

// A search's answer kept for the rest of the text: a later search from a position at or
// before the match (or anywhere, after a miss) must give the same answer.
struct Cached {
  std::size_t line = npos;
  std::size_t from = 0;
  bool found = false;
  std::vector<Match> groups;
};

// What one highlighter keeps per scanner when it searches the entries as a set: the set
// and its last answer.
struct ScannerState {
  std::unique_ptr<regex::RegexSet> set;
  bool set_asked = false;
  Cached set_answer;
  int set_index = -1;
};

struct Frame {
  const Rule* rule = nullptr;
  const regex::Regex* end = nullptr;
  std::shared_ptr<const regex::Regex> owned_end;
  Style name_style;
  Style content_style;
  std::size_t entered_line = npos;
  std::size_t entered_at = 0;
  Cached end_cache;
};

}  // namespace

struct HighlightState::Impl {
  const Syntax* syntax = nullptr;
  const Theme* theme = nullptr;
  std::vector<Frame> stack;
  std::size_t line_number = 0;
  // Which way of searching a scanner's entries is faster depends on the grammar: a set
  // stops at the leftmost match, which pays off where many costly patterns would each
  // scan the rest of the line; entries searched one by one keep their answers for the rest
  // of the line, which pays off where patterns are cheap and matches far apart. The first
  // lines alternate between the two and the faster one serves the rest.
  SearchWay way = SearchWay::Adaptive;
  bool use_sets = false;
  bool trial_over = false;
  std::chrono::nanoseconds trial_time[2]{};
  std::size_t trial_lines[2]{};
  std::size_t sets_asked = 0;
  // Every text searched (a line, or a capture's text) gets its own number, which keys the
  // cached answers: a capture's text, cut short where the capture ends, answers only for itself.
  std::size_t text_id = 0;
  std::unordered_map<const Scanner*, ScannerState> scanner_states;
  // The answers of patterns searched one by one, by slot: a rule held by several scanners
  // (a block's and the top level's) is searched once per text for all of them.
  std::vector<Cached> answers;
  // The last end pattern compiled for each rule whose end refers to its begin's text:
  // the same text opens the rule again and again (a heredoc's tag, a raw string's marker).
  std::unordered_map<const Rule*, std::pair<std::string, std::shared_ptr<const regex::Regex>>> backref_ends;
  std::unordered_map<const std::string*, Overlay> overlays;
  // The pieces of lines already highlighted, by the line's text and the rules open before
  // it, with the rules open after it: both depend on these alone, and code repeats its
  // lines (a closing brace, a return, the same line in every code block of a document, the
  // same statement in every function). 1 MiB of Markdown with 5,000 two-line Python
  // blocks, lines remembered at the top level only: 614M instructions for the blocks
  // without it, 236M with it (callgrind). Remembered inside open rules too (callgrind,
  // the benchmark's texts, highlighting alone): 32 KiB of C++ 1,222M -> 489M, whose
  // function bodies repeat; 128 KiB of JSON 228M -> 215M; 128 KiB of Python 329M -> 331M.
  // bench_highlight, 1 MiB of C++ on a loaded machine: 3,886-4,064 ms -> 1,553-1,602 ms,
  // beside bat's 2,095-2,245 ms.
  struct Remembered {
    std::vector<Piece> pieces;
    std::vector<Frame> after;
    // The end patterns compiled for the rules open before the line, which the key names
    // by address: kept alive, so that no other pattern can take that address.
    std::vector<std::shared_ptr<const regex::Regex>> ends_before;
  };
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  std::unordered_map<std::string, Remembered, TextHash, std::equal_to<>> remembered;
  std::string key;
  std::vector<std::shared_ptr<const regex::Regex>> ends_before;

  // The line's text and, for each open rule, what decides how the line is read: the rule,
  // its end pattern and the styles it gives. Where and on which line a rule opened only
  // matters on that same line.
  void make_key(std::string_view line) {
    key.assign(line);
    key += '\0';
    ends_before.clear();
    for (const Frame& f : stack) {
      if (f.owned_end) ends_before.push_back(f.owned_end);
      const void* parts[2] = {f.rule, f.end};
      key.append(reinterpret_cast<const char*>(parts), sizeof parts);
      for (const Style& style : {f.name_style, f.content_style}) {
        const char bytes[4] = {static_cast<char>(style.foreground.r), static_cast<char>(style.foreground.g),
                               static_cast<char>(style.foreground.b), static_cast<char>(style.font_style)};
        key.append(bytes, sizeof bytes);
      }
    }
  }
  std::vector<Piece> pieces;
  std::vector<Match> groups;

  ~Impl() {
    for (auto& [scanner, state] : scanner_states) give_back_set(*scanner, std::move(state.set));
  }

  ScannerState& state_of(const Scanner& scanner) {
    ScannerState& st = scanner_states[&scanner];
    if (answers.size() < scanner.slots_end) answers.resize(scanner.slots_end);
    if (use_sets && !st.set_asked) {
      st.set_asked = true;
      ++sets_asked;
      // One entry gains nothing from a set.
      if (scanner.unanchored.size() > 1) st.set = borrow_set(scanner);
    }
    return st;
  }

  Overlay overlay_of(std::string_view name) const {
    Overlay out;
    std::size_t start = 0;
    while (start < name.size()) {
      std::size_t space = name.find(' ', start);
      std::string_view scope = name.substr(start, space == npos ? npos : space - start);
      if (!scope.empty()) {
        ScopeStyle s = theme->match(scope);
        if (s.foreground) out.foreground = s.foreground;
        if (s.font_style) out.font_style = s.font_style;
      }
      if (space == npos) break;
      start = space + 1;
    }
    return out;
  }

  // Names may hold "$1" or "${1:/downcase}" for captured text; those are resolved per match.
  Style apply(const std::string& name, Style base, std::string_view line, const std::vector<Match>* captured) {
    if (name.empty()) return base;
    if (name.find('$') != std::string::npos && captured) {
      return overlay_of(substitute(name, line, *captured)).over(base);
    }
    auto it = overlays.find(&name);
    if (it == overlays.end()) it = overlays.emplace(&name, overlay_of(name)).first;
    return it->second.over(base);
  }

  static std::string substitute(const std::string& name, std::string_view line, const std::vector<Match>& groups) {
    std::string out;
    for (std::size_t i = 0; i < name.size(); ++i) {
      std::size_t index = npos, next = i;
      if (name[i] == '$' && i + 1 < name.size() && name[i + 1] >= '0' && name[i + 1] <= '9') {
        index = static_cast<std::size_t>(name[i + 1] - '0');
        next = i + 1;
      } else if (name[i] == '$' && i + 2 < name.size() && name[i + 1] == '{') {
        std::size_t close = name.find('}', i);
        if (close != std::string::npos && name[i + 2] >= '0' && name[i + 2] <= '9') {
          index = static_cast<std::size_t>(name[i + 2] - '0');
          next = close;
        }
      }
      if (index == npos) {
        out += name[i];
        continue;
      }
      if (index < groups.size() && groups[index].begin != npos) {
        out.append(line.substr(groups[index].begin, groups[index].end - groups[index].begin));
      }
      i = next;
    }
    return out;
  }

  static void emit(std::vector<Piece>& out, std::size_t begin, std::size_t end, Style style) {
    if (begin >= end) return;
    if (!out.empty() && out.back().end == begin && out.back().foreground == style.foreground &&
        out.back().font_style == style.font_style) {
      out.back().end = end;
      return;
    }
    out.push_back({begin, end, style.foreground, style.font_style});
  }

  void emit_captures(std::vector<Piece>& out, std::string_view line, const std::vector<Match>& g,
                     const Captures& captures, Style base, int depth) {
    std::size_t begin = g[0].begin, end = g[0].end;
    if (captures.empty()) {
      emit(out, begin, end, base);
      return;
    }
    // Disjoint segments covering the match; each capture paints over the ones it covers,
    // so an inner group (a higher number) lands on top of the outer one. A capture with
    // patterns is tokenized again by them, within its own text.
    struct Segment {
      std::size_t begin, end;
      Style style;
    };
    std::vector<Segment> segments{{begin, end, base}};
    for (std::size_t i = 0; i < captures.size() && i < g.size(); ++i) {
      if (!captures[i] || g[i].begin == npos) continue;
      const CaptureRule& capture = *captures[i];
      if (capture.name.empty() && !capture.rule) continue;
      std::size_t b = std::max(g[i].begin, begin), e = std::min(g[i].end, end);
      if (b >= e) continue;
      std::vector<Segment> next;
      next.reserve(segments.size() + 4);
      Style outer = base;
      for (const Segment& s : segments) {
        if (s.begin <= b && b < s.end) outer = s.style;
      }
      std::vector<Piece> inner;
      bool retokenize = capture.rule && depth < kMaxCaptureDepth;
      if (retokenize) {
        std::vector<Frame> sub;
        Frame f;
        f.rule = capture.rule;
        f.name_style = apply(capture.name, outer, line, &g);
        f.content_style = f.name_style;
        f.entered_line = line_number;
        f.entered_at = b;
        sub.push_back(std::move(f));
        run(sub, line.substr(0, e), b, inner, depth + 1);
      }
      for (const Segment& s : segments) {
        if (s.end <= b || s.begin >= e) {
          next.push_back(s);
          continue;
        }
        if (s.begin < b) next.push_back({s.begin, b, s.style});
        if (!retokenize) next.push_back({std::max(s.begin, b), std::min(s.end, e), apply(capture.name, s.style, line, &g)});
        if (s.end > e) next.push_back({e, s.end, s.style});
      }
      if (retokenize) {
        auto at = std::find_if(next.begin(), next.end(), [&](const Segment& s) { return s.begin >= e; });
        std::vector<Segment> pieces_as_segments;
        for (const Piece& p : inner) pieces_as_segments.push_back({p.begin, p.end, Style{p.foreground, p.font_style}});
        next.insert(at, pieces_as_segments.begin(), pieces_as_segments.end());
      }
      segments = std::move(next);
    }
    for (const Segment& s : segments) emit(out, s.begin, s.end, s.style);
  }

  // Whether `regex` has a match from `pos` that begins before `before` (the best start so
  // far, which a later match cannot beat), its groups then in the cache. Patterns with \G
  // answer for their start alone and are searched every time.
  // The bytes of the text being searched, gathered when a pattern with required texts
  // first asks on it.
  std::size_t bytes_text = npos;
  ByteSet text_bytes;

  bool search(const regex::Regex& regex, bool anchored, const std::vector<std::string>& needs, Cached& cache,
              std::size_t text, std::string_view line, std::size_t pos, std::size_t before) {
    if (before <= pos) return false;
    if (!anchored && cache.line == text && cache.from <= pos && (!cache.found || cache.groups[0].begin >= pos)) {
      return cache.found && cache.groups[0].begin < before;
    }
    cache.line = text;
    cache.from = pos;
    // A text without any of the pattern's required texts has no match from anywhere in it.
    // Callgrind, highlighting alone (grammar loading taken out), each way searching every
    // line: 32 KiB of C++ one by one 2,020M -> 1,493M instructions, as a set 1,631M ->
    // 1,528M; 64 KiB of Python one by one 464M -> 349M.
    if (!needs.empty() && bytes_text != text) {
      text_bytes.assign(line);
      bytes_text = text;
    }
    if (!needs.empty() && !holds_any(line, text_bytes, needs)) {
      cache.from = 0;
      cache.found = false;
      return false;
    }
    cache.found = regex.search_groups(line, pos, cache.groups) == SearchStatus::Found;
    return cache.found && cache.groups[0].begin < before;
  }

  // The leftmost match of the scanner's entries from `pos`, ties to the first entry, as
  // searching them one by one gives, against the best so far (`best` -1: the end pattern,
  // which wins ties; -2: none): the best's index and groups are updated when an entry
  // wins. Entries without \G go through the set when there is one, whose answer then
  // holds for later starts up to its match as a single entry's does; entries with \G,
  // whose meaning moves with the start, are searched on their own each time.
  void search_entries(const Scanner& scanner, ScannerState& st, std::size_t text, std::string_view line,
                      std::size_t pos, std::size_t& best_begin, int& best, const std::vector<Match>*& best_groups) {
    auto consider = [&](int index, const std::vector<Match>& g) {
      std::size_t begin = g[0].begin;
      if (begin < best_begin || (begin == best_begin && best >= 0 && index < best)) {
        best_begin = begin;
        best = index;
        best_groups = &g;
      }
    };
    bool set_answered = false;
    if (use_sets && st.set) {
      Cached& answer = st.set_answer;
      bool holds = answer.line == text && answer.from <= pos && (!answer.found || answer.groups[0].begin >= pos);
      if (!holds) {
        int index = st.set->search_groups(line, pos, answer.groups);
        if (index != regex::kSetFailed) {
          answer.line = text;
          answer.from = pos;
          answer.found = index >= 0;
          st.set_index = index >= 0 ? static_cast<int>(scanner.unanchored[static_cast<std::size_t>(index)]) : -1;
          holds = true;
        } else {
          answer.line = npos;
        }
      }
      if (holds) {
        set_answered = true;
        if (answer.found) consider(st.set_index, answer.groups);
      }
    }
    for (std::size_t i = 0; i < scanner.entries.size(); ++i) {
      const ScannerEntry& e = scanner.entries[i];
      if (set_answered && e.in_set) continue;
      const int index = static_cast<int>(i);
      // Only a start before the best's can win, or the best's own for an earlier entry.
      std::size_t before = best_begin == npos ? npos : best_begin + (best >= 0 && index < best ? 1 : 0);
      Cached& answer = answers[e.slot];
      if (search(e.regex, e.anchored, e.needs, answer, text, line, pos, before)) consider(index, answer.groups);
    }
  }

  std::shared_ptr<const regex::Regex> backref_end(const Rule& rule, std::string_view line, const std::vector<Match>& g) {
    std::string pattern = end_pattern_with(rule, line, g);
    auto& [last_pattern, last] = backref_ends[&rule];
    if (last && last_pattern == pattern) return last;
    auto compiled = compile_grammar_pattern(pattern);
    if (!compiled) return nullptr;
    last_pattern = std::move(pattern);
    last = std::make_shared<const regex::Regex>(std::move(*compiled));
    return last;
  }

  Frame make_frame(const Rule& rule, const Frame& parent, std::string_view line, const std::vector<Match>& g,
                   std::size_t at) {
    Frame f;
    f.rule = &rule;
    f.name_style = apply(rule.name, parent.content_style, line, &g);
    f.content_style = apply(rule.content_name, f.name_style, line, &g);
    f.entered_line = line_number;
    f.entered_at = at;
    if (rule.end_backrefs) {
      f.owned_end = backref_end(rule, line, g);
      f.end = f.owned_end.get();
    } else {
      f.end = end_regex_of(rule);
    }
    return f;
  }

  // Step over one character in the current style: the way out of a pattern that matches
  // nothing and would otherwise be tried at the same place for ever.
  static std::size_t skip_one(std::vector<Frame>& stack, std::vector<Piece>& out, std::string_view line,
                              std::size_t pos) {
    std::size_t next = pos + text::decode_at(line, pos).len;
    if (next <= pos || next > line.size()) next = line.size();
    emit(out, pos, next, stack.back().content_style);
    return next;
  }

  std::size_t check_while_rules(std::string_view line) {
    std::size_t pos = 0;
    for (std::size_t i = 1; i < stack.size(); ++i) {
      Frame& f = stack[i];
      if (f.rule->kind != RuleKind::BeginWhile) continue;
      bool held = f.end && f.end->search_groups(line, pos, groups) == SearchStatus::Found && groups[0].begin == pos;
      if (!held) {
        stack.resize(i);
        break;
      }
      std::vector<Match> held_groups = groups;
      emit_captures(pieces, line, held_groups, f.rule->end_captures, f.name_style, 0);
      pos = held_groups[0].end;
    }
    return pos;
  }

  void tokenize(std::string_view line) { run(stack, line, check_while_rules(line), pieces, 0); }

  // Tokenizes `line` from `pos` with `stack` into `out`: the whole line, or (for a
  // capture's patterns) the captured text, which `line` then ends with.
  void run(std::vector<Frame>& stack, std::string_view line, std::size_t pos, std::vector<Piece>& out, int depth) {
    std::vector<Match> groups;
    const std::size_t text = ++text_id;
    std::size_t rounds = 0;
    const std::size_t max_rounds = line.size() * 4 + 1024;
    while (pos < line.size()) {
      if (++rounds > max_rounds) {
        emit(out, pos, line.size(), stack.back().content_style);
        return;
      }
      Frame& top = stack.back();
      const Scanner& scanner = scanner_of(*top.rule);
      ScannerState& st = state_of(scanner);

      std::size_t best_begin = npos;
      int best = -2;  // -1: the end pattern; >= 0: a scanner entry
      bool has_end = top.rule->kind == RuleKind::BeginEnd && top.end;
      // The end pattern wins only by matching earlier than what it is measured against.
      auto try_end = [&] {
        if (has_end && search(*top.end, top.rule->end_anchored, kNoNeeds, top.end_cache, text, line, pos, best_begin)) {
          best_begin = top.end_cache.groups[0].begin;
          best = -1;
        }
      };
      if (!top.rule->apply_end_last) try_end();
      const std::vector<Match>* entry_groups = nullptr;
      if (best_begin != pos) search_entries(scanner, st, text, line, pos, best_begin, best, entry_groups);
      // Tried last, the end pattern wins only by matching earlier: ties go to the patterns.
      if (top.rule->apply_end_last && best_begin != pos) try_end();
      if (best == -2 || best_begin == npos) {
        emit(out, pos, line.size(), top.content_style);
        return;
      }
      emit(out, pos, best_begin, top.content_style);

      if (best == -1) {
        groups = top.end_cache.groups;
        bool empty = groups[0].end == groups[0].begin;
        bool stuck = empty && top.entered_line == line_number && top.entered_at == groups[0].begin;
        emit_captures(out, line, groups, top.rule->end_captures, top.name_style, depth);
        pos = groups[0].end;
        if (stack.size() > 1) stack.pop_back();
        if (stuck && pos < line.size()) pos = skip_one(stack, out, line, pos);
        continue;
      }

      const ScannerEntry& entry = scanner.entries[static_cast<std::size_t>(best)];
      groups = *entry_groups;
      const Rule& rule = *entry.rule;
      bool empty = groups[0].end == groups[0].begin;
      if (rule.kind == RuleKind::Match || stack.size() >= kMaxStackDepth) {
        emit_captures(out, line, groups, rule.captures, apply(rule.name, top.content_style, line, &groups), depth);
        pos = groups[0].end;
        if (empty) pos = skip_one(stack, out, line, pos);
        continue;
      }
      // A begin pattern that matched nothing, at the place where the same rule opened.
      if (empty && top.rule == &rule && top.entered_line == line_number && top.entered_at == pos) {
        pos = skip_one(stack, out, line, pos);
        continue;
      }
      Frame frame = make_frame(rule, top, line, groups, groups[0].begin);
      emit_captures(out, line, groups, rule.captures, frame.name_style, depth);
      pos = groups[0].end;
      // An end that names the begin's text but does not compile with it could never
      // close the rule: the begin then counts as a match of its own.
      if (!frame.end) {
        if (empty) pos = skip_one(stack, out, line, pos);
        continue;
      }
      stack.push_back(std::move(frame));
    }
  }
};

HighlightState::HighlightState(const Syntax& syntax, const Theme& theme, SearchWay way)
    : impl_(std::make_unique<Impl>()) {
  impl_->way = way;
  impl_->syntax = &syntax;
  impl_->theme = &theme;
  if (syntax.grammar) {
    Frame root;
    root.rule = syntax.grammar->root;
    root.name_style = impl_->apply(syntax.grammar->root->name, Style{theme.foreground, 0}, {}, nullptr);
    root.content_style = root.name_style;
    impl_->stack.push_back(std::move(root));
    if (unsigned char chosen = syntax.grammar->chosen_way.load(std::memory_order_relaxed); chosen != 0) {
      impl_->trial_over = true;
      impl_->use_sets = chosen == 2;
    }
  }
}

HighlightState::~HighlightState() = default;
HighlightState::HighlightState(HighlightState&&) noexcept = default;
HighlightState& HighlightState::operator=(HighlightState&&) noexcept = default;

void HighlightState::restart() {
  // The root frame never changes once made. Line and text numbers go on counting: every
  // answer kept is keyed by them, so none from the last text can be taken for this one,
  // and a rule is only ever compared with the line it was entered on.
  if (impl_->stack.size() > 1) impl_->stack.resize(1);
}

std::expected<std::vector<Piece>, LineError> HighlightState::highlight_line(std::string_view line) {
  Impl& s = *impl_;
  if (!text::is_valid_utf8(line)) return std::unexpected(LineError::InvalidUtf8);
  ++s.line_number;
  s.pieces.clear();
  if (s.stack.empty()) {
    Impl::emit(s.pieces, 0, line.size(), Style{s.theme->foreground, 0});
  } else {
    constexpr std::size_t kMaxRememberedLines = 1024, kMaxRememberedLength = 256;
    // The ways tests pin search every line, which lets them check the remembered pieces.
    const bool remember = s.way == SearchWay::Adaptive && line.size() <= kMaxRememberedLength;
    if (remember) {
      s.make_key(line);
      if (auto it = s.remembered.find(s.key); it != s.remembered.end()) {
        s.pieces = it->second.pieces;
        s.stack = it->second.after;
        for (Frame& f : s.stack) f.entered_line = npos;
        return s.pieces;
      }
    }
    if (s.trial_over || s.way != SearchWay::Adaptive) {
      s.use_sets = s.way == SearchWay::Sets || (s.way == SearchWay::Adaptive && s.use_sets);
      s.tokenize(line);
    } else {
      // Scattered rather than alternating, so that a text repeating in an even number of
      // lines does not give each way its own kind of line.
      // A short text (a code block) never leaves the first way.
      constexpr std::size_t kFirstTrialLine = 8;
      s.use_sets = s.line_number > kFirstTrialLine && ((s.line_number * 0x9E3779B97F4A7C15ull) >> 63) != 0;
      std::size_t states = s.scanner_states.size(), sets = s.sets_asked;
      auto start = thread_cpu_time();
      s.tokenize(line);
      auto took = thread_cpu_time() - start;
      // A line that compiled patterns says nothing about searching.
      if (states == s.scanner_states.size() && sets == s.sets_asked) {
        s.trial_time[s.use_sets] += took;
        ++s.trial_lines[s.use_sets];
      }
      constexpr std::size_t kTrialLines = 16, kMaxTrialLines = 512;
      if ((s.trial_lines[0] >= kTrialLines && s.trial_lines[1] >= kTrialLines) || s.line_number >= kMaxTrialLines) {
        s.trial_over = true;
        // Per line, as the two counts may differ.
        auto per_line = [&](int i) {
          return s.trial_time[i].count() / static_cast<double>(std::max<std::size_t>(1, s.trial_lines[i]));
        };
        s.use_sets = s.trial_lines[1] > 0 && per_line(1) < per_line(0);
        s.syntax->grammar->chosen_way.store(s.use_sets ? 2 : 1, std::memory_order_relaxed);
      }
    }
    if (remember && s.remembered.size() < kMaxRememberedLines) {
      Impl::Remembered r{s.pieces, s.stack, std::move(s.ends_before)};
      for (Frame& f : r.after) f.end_cache = Cached{};
      s.remembered.emplace(std::move(s.key), std::move(r));
    }
  }
  return s.pieces;
}

}  // namespace kavro::platform::highlight
