/*
 * Compiles patterns and searches text with Oniguruma, whose functions are looked up at run time.
 * compile and compile_set load the engine through engine() and hand out objects that own an engine
 * handle; a non-null handle therefore proves that the engine is loaded, which the searches and
 * destructors rely on. A search passes the text as byte pointers and turns the engine's offsets
 * and negative codes into Match values and a status. Searches with a single Regex that need
 * offsets share one region per thread, while a set keeps its regions inside itself.
 */
#include "platform/regex.hpp"

#include <mutex>
#include <string>
#include <type_traits>

#include <oniguruma.h>

#include "platform/dynlib.hpp"

namespace kavro::platform::regex {
namespace {

// The engine is loaded on the first compile, so that commands without patterns never
// load it. Its header gives the types and constants only.
struct Engine {
  // decltype uses the header's declarations for their types alone, so these fields create no
  // link-time reference to the library.
  decltype(&::onig_initialize) initialize;
  decltype(&::onig_new) new_regex;
  decltype(&::onig_free) free;
  decltype(&::onig_search) search;
  decltype(&::onig_match) match;
  decltype(&::onig_region_new) region_new;
  decltype(&::onig_region_free) region_free;
  decltype(&::onig_error_code_to_str) error_code_to_str;
  // Pattern sets came with the library's 6.9.4; without them patterns are searched one by one.
  decltype(&::onig_regset_new) regset_new;
  decltype(&::onig_regset_free) regset_free;
  decltype(&::onig_regset_search) regset_search;
  decltype(&::onig_regset_get_region) regset_get_region;
  OnigEncoding utf8;
  OnigSyntaxType* python;
  OnigSyntaxType* ruby;
};

std::expected<Engine, std::string> load_engine() {
  using dynlib::Library;
  Engine e{};
  dynlib::SymbolTable table(Library::onig);
  auto look = [&table](auto& slot, const char* name) { table.look(slot, name); };
  look(e.initialize, "onig_initialize");
  look(e.new_regex, "onig_new");
  look(e.free, "onig_free");
  look(e.search, "onig_search");
  look(e.match, "onig_match");
  look(e.region_new, "onig_region_new");
  look(e.region_free, "onig_region_free");
  look(e.error_code_to_str, "onig_error_code_to_str");
  look(e.utf8, "OnigEncodingUTF8");
  look(e.python, "OnigSyntaxPython");
  look(e.ruby, "OnigSyntaxRuby");
  // Checked before the optional names are looked up: a missing name up to here fails the load,
  // while one after it only turns pattern sets off.
  if (!table.missing().empty()) return std::unexpected(table.take_missing());
  look(e.regset_new, "onig_regset_new");
  look(e.regset_free, "onig_regset_free");
  look(e.regset_search, "onig_regset_search");
  look(e.regset_get_region, "onig_regset_get_region");
  // One missing set function disables all four, since compile_set tests only regset_new before it
  // makes a set.
  if (!table.missing().empty()) e.regset_new = nullptr;
  OnigEncoding encodings[] = {e.utf8};
  e.initialize(encodings, 1);
  return e;
}

// The loaded engine, or why it could not be loaded. Only compiled patterns reach the
// search functions, so those may take the engine as loaded.
const std::expected<Engine, std::string>& engine() {
  // A local static is initialised once even when several threads arrive together. A failed load is
  // kept too, so later compiles get the same reason without a new attempt.
  static const std::expected<Engine, std::string> loaded = load_engine();
  return loaded;
}

// Dereferences without a check, so call it only once a compile has succeeded, for instance behind
// a non-null handle.
const Engine& loaded_engine() { return *engine(); }

OnigSyntaxType* syntax_of(const Engine& e, Syntax syntax) {
  switch (syntax) {
    case Syntax::Ruby: return e.ruby;
    case Syntax::Python: break;
  }
  return e.python;
}

const OnigUChar* bytes(std::string_view text) {
  // Oniguruma wants a non-null start even for an empty range.
  static const OnigUChar empty = 0;
  return text.empty() ? &empty : reinterpret_cast<const OnigUChar*>(text.data());
}

// A mismatch is an ordinary answer; any other code counts as an engine failure. That includes a
// non-negative code, which arrives here when the region came back without groups.
SearchResult failure(int code) {
  return {code == ONIG_MISMATCH ? SearchStatus::NotFound : SearchStatus::Failed, {}};
}

// One match region per thread, reused by every search so that a search allocates nothing.
struct ThreadRegion {
  OnigRegion* region = loaded_engine().region_new();
  ~ThreadRegion() {
    // The second argument 1 frees the region itself along with its offset arrays.
    if (region) loaded_engine().region_free(region, 1);
  }
};

OnigRegion* thread_region() {
  thread_local ThreadRegion holder;
  return holder.region;
}

// Texts from outside (arguments, files) may hold bytes that are not UTF-8; the engine
// must reject those rather than read past a truncated sequence.
constexpr OnigOptionType kSearchOptions = ONIG_OPTION_CHECK_VALIDITY_OF_STRING;

// The engine marks a group that took no part with a negative begin. For (a)|(b) on "b", the
// offsets {0,1}, {-1,-1}, {0,1} become {0,1}, {npos,npos}, {0,1}.
void copy_groups(const OnigRegion& region, std::vector<Match>& groups) {
  groups.resize(static_cast<std::size_t>(region.num_regs));
  for (int i = 0; i < region.num_regs; ++i) {
    auto& g = groups[static_cast<std::size_t>(i)];
    if (region.beg[i] < 0) {
      g = {std::string_view::npos, std::string_view::npos};
    } else {
      g = {static_cast<std::size_t>(region.beg[i]), static_cast<std::size_t>(region.end[i])};
    }
  }
}

}  // namespace

// The source gives up its handle, so that only one object frees the pattern.
Regex::Regex(Regex&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }

Regex& Regex::operator=(Regex&& other) noexcept {
  // Without this test, assigning an object to itself would free the pattern and then keep the
  // dangling handle.
  if (this != &other) {
    if (handle_) loaded_engine().free(static_cast<OnigRegex>(handle_));
    handle_ = other.handle_;
    other.handle_ = nullptr;
  }
  return *this;
}

Regex::~Regex() {
  if (handle_) loaded_engine().free(static_cast<OnigRegex>(handle_));
}

SearchResult Regex::search(std::string_view text, std::size_t from) const {
  // `from` may equal the text's size, where an empty match is still possible; beyond it the start
  // pointer would lie outside the text.
  if (!handle_ || from > text.size()) return {SearchStatus::Failed, {}};
  OnigRegion* region = thread_region();
  if (!region) return {SearchStatus::Failed, {}};
  const OnigUChar* start = bytes(text);
  const OnigUChar* end = start + text.size();
  // The engine gets the whole text as well as the starting point, so look-behind can see the bytes
  // before `from` and offsets count from the beginning of the text: "b" in "abcb" from 2 gives
  // {3,4}.
  int code = loaded_engine().search(static_cast<OnigRegex>(handle_), start, end, start + from, end, region, kSearchOptions);
  if (code < 0 || region->num_regs < 1) return failure(code);
  return {SearchStatus::Found,
          Match{static_cast<std::size_t>(region->beg[0]), static_cast<std::size_t>(region->end[0])}};
}

SearchStatus Regex::search_groups(std::string_view text, std::size_t from, std::vector<Match>& groups) const {
  groups.clear();
  if (!handle_ || from > text.size()) return SearchStatus::Failed;
  OnigRegion* region = thread_region();
  if (!region) return SearchStatus::Failed;
  const OnigUChar* start = bytes(text);
  const OnigUChar* end = start + text.size();
  // No validity option here, unlike search: the caller vouches for the text, which saves checking
  // it on each call.
  int code = loaded_engine().search(static_cast<OnigRegex>(handle_), start, end, start + from, end, region, ONIG_OPTION_NONE);
  if (code < 0 || region->num_regs < 1) return failure(code).status;
  copy_groups(*region, groups);
  return SearchStatus::Found;
}

SearchResult Regex::match_at(std::string_view text, std::size_t at) const {
  if (!handle_ || at > text.size()) return {SearchStatus::Failed, {}};
  const OnigUChar* start = bytes(text);
  const OnigUChar* end = start + text.size();
  // Without a region the engine returns the length of the match.
  int code = loaded_engine().match(static_cast<OnigRegex>(handle_), start, end, start + at, nullptr, kSearchOptions);
  if (code < 0) return failure(code);
  // With `at` 3 and a returned length of 2 the match is {3,5}. Length 0 is a match too, with begin
  // equal to end.
  return {SearchStatus::Found, Match{at, at + static_cast<std::size_t>(code)}};
}

std::expected<Regex, CompileError> compile(std::string_view pattern, CompileOptions options) {
  const auto& loaded = engine();
  // A failed load is reported as a compile error that carries the loader's text, so callers have
  // one error path.
  if (!loaded) return std::unexpected(CompileError{ONIGERR_LIBRARY_IS_NOT_INITIALIZED, loaded.error()});
  const Engine& e = *loaded;
  OnigRegex handle = nullptr;
  OnigErrorInfo info{};
  const OnigUChar* start = bytes(pattern);
  OnigOptionType flags = options.ignore_case ? ONIG_OPTION_IGNORECASE : ONIG_OPTION_NONE;
  if (options.capture_groups) flags |= ONIG_OPTION_CAPTURE_GROUP;
  int code = e.new_regex(&handle, start, start + pattern.size(), flags, e.utf8, syntax_of(e, options.syntax), &info);
  if (code != ONIG_NORMAL) {
    // The error info points into the pattern, which is still alive here.
    OnigUChar buffer[ONIG_MAX_ERROR_MESSAGE_LEN + 1] = {};
    int length = e.error_code_to_str(buffer, code, &info);
    if (handle) e.free(handle);
    std::string message(reinterpret_cast<const char*>(buffer),
                        length > 0 ? static_cast<std::size_t>(length) : 0);
    return std::unexpected(CompileError{code, std::move(message)});
  }
  Regex regex;
  // From here the Regex owns the handle and frees it in its destructor.
  regex.handle_ = handle;
  return regex;
}

RegexSet::RegexSet(RegexSet&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }

RegexSet& RegexSet::operator=(RegexSet&& other) noexcept {
  if (this != &other) {
    if (handle_) loaded_engine().regset_free(static_cast<OnigRegSet*>(handle_));
    handle_ = other.handle_;
    other.handle_ = nullptr;
  }
  return *this;
}

RegexSet::~RegexSet() {
  // The set owns its patterns and frees them with itself.
  if (handle_) loaded_engine().regset_free(static_cast<OnigRegSet*>(handle_));
}

// Not const, as the engine writes its match state into the set. The groups are copied out because
// the region belongs to the set and the next search overwrites it.
int RegexSet::search_groups(std::string_view text, std::size_t from, std::vector<Match>& groups) {
  groups.clear();
  if (!handle_ || from > text.size()) return kSetFailed;
  const Engine& e = loaded_engine();
  auto* set = static_cast<OnigRegSet*>(handle_);
  const OnigUChar* start = bytes(text);
  const OnigUChar* end = start + text.size();
  int match_pos = 0;
  // The position-lead mode puts place before pattern order: with the patterns "b" and "ab" on the
  // text "ab", the second matches at byte 0 and the result is index 1, although "b" comes first in
  // the list.
  int index = e.regset_search(set, start, end, start + from, end, ONIG_REGSET_POSITION_LEAD, ONIG_OPTION_NONE, &match_pos);
  if (index == ONIG_MISMATCH) return -1;
  // Other negative codes are folded into kSetFailed, so that they are not taken for "no match" or
  // for an index.
  if (index < 0) return kSetFailed;
  OnigRegion* region = e.regset_get_region(set, index);
  if (!region || region->num_regs < 1) return kSetFailed;
  copy_groups(*region, groups);
  return index;
}

std::expected<RegexSet, CompileError> compile_set(const std::vector<std::string_view>& patterns,
                                                  CompileOptions options) {
  const auto& loaded = engine();
  if (!loaded) return std::unexpected(CompileError{ONIGERR_LIBRARY_IS_NOT_INITIALIZED, loaded.error()});
  const Engine& e = *loaded;
  if (!e.regset_new) return std::unexpected(CompileError{ONIGERR_LIBRARY_IS_NOT_INITIALIZED, "no pattern sets"});
  std::vector<OnigRegex> handles;
  handles.reserve(patterns.size());
  // Until the set exists, this function owns the raw handles, so each failure after the first
  // compile must free them.
  auto release = [&] {
    for (OnigRegex h : handles) e.free(h);
  };
  for (std::string_view pattern : patterns) {
    auto compiled = compile(pattern, options);
    if (!compiled) {
      release();
      return std::unexpected(std::move(compiled.error()));
    }
    handles.push_back(static_cast<OnigRegex>(compiled->handle_));
    // Takes the pattern away from `compiled`, whose destructor would otherwise free it at the end
    // of this turn while `handles` still points to it.
    compiled->handle_ = nullptr;
  }
  OnigRegSet* set = nullptr;
  // On success the patterns pass to the set, so release must not run after this point; RegexSet's
  // destructor frees them all.
  int code = e.regset_new(&set, static_cast<int>(handles.size()), handles.data());
  if (code != ONIG_NORMAL || !set) {
    release();
    return std::unexpected(CompileError{code, "the patterns cannot be searched as one set"});
  }
  RegexSet out;
  out.handle_ = set;
  return out;
}

}  // namespace kavro::platform::regex
