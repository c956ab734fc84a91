#pragma once
// The hidden "__complete" protocol from both ends: the request the completion scripts
// send (options, then the words typed so far), the answer layouts, the sanitising of
// printed fields, the refresh marker line that hands a stale cache file back to the
// script, and the two forms in which the script hands it on again on standard input.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/completion/record.hpp"

namespace kavro::cli::completion {

enum class CompletionShell : std::uint8_t { None, Bash, Zsh, Fish, PowerShell };
enum class CompletionFormat : std::uint8_t { Values, Tsv, Zsh, Fish, PowerShell, Json };
enum class RefreshInput : std::uint8_t { None, Nul, Json };

struct CompleteArgs {
  std::vector<std::string> words;
  RefreshInput refresh_input = RefreshInput::None;
  CompletionShell shell = CompletionShell::None;
  CompletionFormat format = CompletionFormat::Values;
  std::uint8_t protocol = 1;
  friend bool operator==(const CompleteArgs&, const CompleteArgs&) = default;
};

inline constexpr std::string_view kMarkerPrefix = "\x1e" "KAVRO_REFRESH_V1:";
static_assert(kMarkerPrefix.size() == 18);
inline constexpr std::size_t kMaxRefreshInput = 1u << 20;

CompletionFormat parse_format(std::string_view text);
CompletionShell parse_shell(std::string_view text);
// An unsigned 8-bit decimal with an optional "+"; 0 for anything else.
std::uint8_t parse_protocol(std::string_view text);

// The words after "__complete".
CompleteArgs parse_complete_args(const std::vector<std::string>& args);

// A word as bash hands it over, quotes and backslashes removed the way the shell would.
std::string unquote_bash_word(std::string_view word);
// The words the engine sees: bash words unquoted, every other shell's as they came.
std::vector<std::string> convert_words(const std::vector<std::string>& words, CompletionShell shell);

// Control characters (U+0000-U+001F, U+007F-U+009F) become spaces.
std::string sanitize_field(std::string_view text);
// The same, appended to `out`.
void append_sanitized(std::string& out, std::string_view text);

// The answer lines of the candidates in one format; nothing for an empty list.
std::string format_answer(const std::vector<Candidate>& candidates, CompletionFormat format);
// The same for viewed candidates, each value behind `value_prefix`.
std::string format_viewed_answer(std::span<const CandidateView> candidates, CompletionFormat format,
                                 std::string_view value_prefix = {});
// The same lines appended to `out`: an answer written a batch at a time.
void append_viewed_answer(std::string& out, std::span<const CandidateView> candidates, CompletionFormat format,
                          std::string_view value_prefix = {});
// The marker line of a cache file, line feed included.
std::string refresh_marker_line(const std::filesystem::path& record);

std::expected<std::vector<std::string>, std::string> parse_refresh_input_nul(std::string_view bytes);
std::expected<std::vector<std::string>, std::string> parse_refresh_input_json(std::string_view bytes);

struct RefreshHandoff {
  std::filesystem::path record;
  std::vector<std::string> words;
};

// The first field must be the marker of a cache file inside "<base>/kavro/completion-v1".
std::expected<RefreshHandoff, std::string> parse_refresh_marker(const std::vector<std::string>& fields,
                                                                const std::filesystem::path& cache_base);

}  // namespace kavro::cli::completion
