#pragma once
// Candidates computed without the service: built-in tables, the local file system, the
// configuration file, and reshapings of candidates another source already produced. Each
// source is a plain function; none sorts or matches unless its comment says so, and none
// reports an error (a failure is an empty list or a skipped entry).
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/completion/context.hpp"
#include "cli/completion/record.hpp"
#include "services/resource_catalog/kind.hpp"
#include "cli/completion/word_match.hpp"

namespace kavro::cli::completion {

inline constexpr std::size_t kMaxLocalPaths = 300;

// Whether `candidate` fits the typed word: a prefix of the value ignoring ASCII case, the
// same after leading "+", "/", "=" and "@" are set aside on both sides, or a prefix of a
// word of the description.
bool candidate_matches(const Candidate& candidate, std::string_view typed);
bool candidate_matches(const CandidateView& candidate, std::string_view typed);
// The text without its leading "+", "/", "=" and "@" marks.
std::string_view skip_marks(std::string_view text);

std::vector<Candidate> fixed_value_candidates(const std::vector<std::pair<std::string, std::string>>& pairs);
std::vector<Candidate> type_value_candidates(std::optional<services::resource_catalog::Kind> kind);
std::vector<Candidate> filter_candidates(std::optional<services::resource_catalog::Kind> kind, std::string_view typed);
std::vector<Candidate> query_parameter_candidates(std::string_view typed);
// At most 300, the smallest values; "~/" stands for the home directory.
std::vector<Candidate> local_path_candidates(std::string_view typed);
std::vector<Candidate> at_file_candidates(std::string_view typed);
std::vector<Candidate> profile_candidates(const CompletionScope& scope);
std::vector<Candidate> mount_candidates(std::vector<Candidate> cached, std::string_view typed);
std::vector<Candidate> share_permission_candidates(std::vector<Candidate> targets, std::string_view typed);

// The built-in values of a resource setting ("config/cpu", "status", ...) for a kind;
// nothing for a setting that has no built-in list.
std::optional<std::vector<Candidate>> setting_value_candidates(std::string_view path, std::optional<services::resource_catalog::Kind> kind);

}  // namespace kavro::cli::completion
