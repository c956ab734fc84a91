#pragma once
// Regular expressions on Oniguruma. The rest of the program reaches the engine only
// through this module: compile a pattern once, then search with it as often as needed.
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavro::platform::regex {

enum class Syntax : unsigned char {
  Python,  // the user-facing dialect of record filters
  Ruby,    // Oniguruma's own dialect (TextMate grammars)
};

struct CompileOptions {
  Syntax syntax = Syntax::Python;
  bool ignore_case = false;
  // Numbered groups keep their numbers beside named ones (TextMate grammars count on it).
  bool capture_groups = false;
};

// A compile failure: the engine's own message text, e.g. "end pattern with unmatched parenthesis".
struct CompileError {
  int code = 0;
  std::string message;
};

struct Match {
  std::size_t begin = 0;  // byte offsets into the searched text
  std::size_t end = 0;
};

// The outcome of one search. `Failed` is an engine error other than a mismatch (text
// that is not valid UTF-8, a pattern past the backtracking limit, ...).
enum class SearchStatus : unsigned char { Found, NotFound, Failed };

struct SearchResult {
  SearchStatus status = SearchStatus::NotFound;
  Match match;
  explicit operator bool() const { return status == SearchStatus::Found; }
};

class RegexSet;
inline constexpr int kSetFailed = -2;

// A compiled pattern (UTF-8). Move-only; compile once and reuse it for every search.
class Regex {
 public:
  Regex() = default;
  Regex(Regex&& other) noexcept;
  Regex& operator=(Regex&& other) noexcept;
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;
  ~Regex();

  bool valid() const { return handle_ != nullptr; }

  // Leftmost match in `text`, starting the search at byte `from`.
  SearchResult search(std::string_view text, std::size_t from = 0) const;
  // A match that begins exactly at byte `at` (same answer as "search found a match
  // starting there", without scanning the rest of the text).
  SearchResult match_at(std::string_view text, std::size_t at = 0) const;
  // The leftmost match from byte `from` with every group, group 0 first; a group that
  // took no part in the match has begin == end == npos. The text must already be
  // known to be valid UTF-8: a tokenizer checks each line once rather than per search.
  SearchStatus search_groups(std::string_view text, std::size_t from, std::vector<Match>& groups) const;

 private:
  friend std::expected<Regex, CompileError> compile(std::string_view, CompileOptions);
  friend std::expected<RegexSet, CompileError> compile_set(const std::vector<std::string_view>&, CompileOptions);
  void* handle_ = nullptr;
};

std::expected<Regex, CompileError> compile(std::string_view pattern, CompileOptions options = {});

// Several patterns searched in one pass: at each position from the start, the patterns are
// tried in their order, so the answer is the leftmost match and, among matches that begin
// at one place, the first pattern's. A set keeps its match state inside, so only one
// thread at a time may search with it. Move-only.
class RegexSet {
 public:
  RegexSet() = default;
  RegexSet(RegexSet&& other) noexcept;
  RegexSet& operator=(RegexSet&& other) noexcept;
  RegexSet(const RegexSet&) = delete;
  RegexSet& operator=(const RegexSet&) = delete;
  ~RegexSet();

  bool valid() const { return handle_ != nullptr; }

  // The index of the pattern that matched, its groups filled as `Regex::search_groups`
  // fills them; -1 when none matches at or after `from`, kSetFailed when the engine fails
  // (a pattern past the backtracking limit: searching one by one tells which). The text
  // must already be known to be valid UTF-8.
  int search_groups(std::string_view text, std::size_t from, std::vector<Match>& groups);

 private:
  friend std::expected<RegexSet, CompileError> compile_set(const std::vector<std::string_view>&, CompileOptions);
  void* handle_ = nullptr;
};

// Fails when a pattern does not compile, or when the engine has no pattern sets (an old
// library): callers then search the patterns one by one.
std::expected<RegexSet, CompileError> compile_set(const std::vector<std::string_view>& patterns,
                                                  CompileOptions options = {});

}  // namespace kavro::platform::regex
