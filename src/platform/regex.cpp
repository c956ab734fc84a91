#include "platform/regex.hpp"

#include <mutex>

#include <oniguruma.h>

namespace kavro::platform::regex {
namespace {

void ensure_initialized() {
  static std::once_flag once;
  std::call_once(once, [] {
    OnigEncoding encodings[] = {ONIG_ENCODING_UTF8};
    onig_initialize(encodings, 1);
  });
}

OnigSyntaxType* syntax_of(Syntax syntax) {
  switch (syntax) {
    case Syntax::Ruby: return ONIG_SYNTAX_RUBY;
    case Syntax::Python: break;
  }
  return ONIG_SYNTAX_PYTHON;
}

const OnigUChar* bytes(std::string_view text) {
  // Oniguruma wants a non-null start even for an empty range.
  static const OnigUChar empty = 0;
  return text.empty() ? &empty : reinterpret_cast<const OnigUChar*>(text.data());
}

SearchResult failure(int code) {
  return {code == ONIG_MISMATCH ? SearchStatus::NotFound : SearchStatus::Failed, {}};
}

// One match region per thread, reused by every search so that a search allocates nothing.
struct ThreadRegion {
  OnigRegion* region = onig_region_new();
  ~ThreadRegion() {
    if (region) onig_region_free(region, 1);
  }
};

OnigRegion* thread_region() {
  thread_local ThreadRegion holder;
  return holder.region;
}

// Texts from outside (arguments, files) may hold bytes that are not UTF-8; the engine
// must reject those rather than read past a truncated sequence.
constexpr OnigOptionType kSearchOptions = ONIG_OPTION_CHECK_VALIDITY_OF_STRING;

}  // namespace

Regex::Regex(Regex&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }

Regex& Regex::operator=(Regex&& other) noexcept {
  if (this != &other) {
    if (handle_) onig_free(static_cast<OnigRegex>(handle_));
    handle_ = other.handle_;
    other.handle_ = nullptr;
  }
  return *this;
}

Regex::~Regex() {
  if (handle_) onig_free(static_cast<OnigRegex>(handle_));
}

SearchResult Regex::search(std::string_view text, std::size_t from) const {
  if (!handle_ || from > text.size()) return {SearchStatus::Failed, {}};
  OnigRegion* region = thread_region();
  if (!region) return {SearchStatus::Failed, {}};
  const OnigUChar* start = bytes(text);
  const OnigUChar* end = start + text.size();
  int code = onig_search(static_cast<OnigRegex>(handle_), start, end, start + from, end, region, kSearchOptions);
  if (code < 0 || region->num_regs < 1) return failure(code);
  return {SearchStatus::Found,
          Match{static_cast<std::size_t>(region->beg[0]), static_cast<std::size_t>(region->end[0])}};
}

SearchResult Regex::match_at(std::string_view text, std::size_t at) const {
  if (!handle_ || at > text.size()) return {SearchStatus::Failed, {}};
  const OnigUChar* start = bytes(text);
  const OnigUChar* end = start + text.size();
  // Without a region the engine returns the length of the match.
  int code = onig_match(static_cast<OnigRegex>(handle_), start, end, start + at, nullptr, kSearchOptions);
  if (code < 0) return failure(code);
  return {SearchStatus::Found, Match{at, at + static_cast<std::size_t>(code)}};
}

std::expected<Regex, CompileError> compile(std::string_view pattern, CompileOptions options) {
  ensure_initialized();
  OnigRegex handle = nullptr;
  OnigErrorInfo info{};
  const OnigUChar* start = bytes(pattern);
  OnigOptionType flags = options.ignore_case ? ONIG_OPTION_IGNORECASE : ONIG_OPTION_NONE;
  int code = onig_new(&handle, start, start + pattern.size(), flags, ONIG_ENCODING_UTF8,
                      syntax_of(options.syntax), &info);
  if (code != ONIG_NORMAL) {
    // The error info points into the pattern, which is still alive here.
    OnigUChar buffer[ONIG_MAX_ERROR_MESSAGE_LEN + 1] = {};
    int length = onig_error_code_to_str(buffer, code, &info);
    if (handle) onig_free(handle);
    std::string message(reinterpret_cast<const char*>(buffer),
                        length > 0 ? static_cast<std::size_t>(length) : 0);
    return std::unexpected(CompileError{code, std::move(message)});
  }
  Regex regex;
  regex.handle_ = handle;
  return regex;
}

}  // namespace kavro::platform::regex
