#pragma once
// The one step every candidate list passes before it is printed: which candidates the
// account may see (feature gates), which fit the text being completed, in which order
// they come, which duplicates go, and what text the shell inserts.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/completion/context.hpp"
#include "cli/completion/protocol.hpp"
#include "cli/completion/record.hpp"
#include "cli/completion/sources.hpp"
#include "services/features.hpp"

namespace kavro::cli::completion {

using MaybeFlags = std::optional<services::features::FlagSet>;

// May this context offer anything at all? Without a flag set every gate lets it through.
bool feature_allows(const CompletionContext& context, const MaybeFlags& flags);
// Whether candidate_allowed can refuse anything in this slot.
bool gates_each_candidate(Slot slot);
// May this one candidate be offered?
bool candidate_allowed(const CompletionContext& context, const MaybeFlags& flags, std::string_view value);

// The account's cached flags for the context's profile; outside a refresh worker a
// missing feature cache asks for its refresh (when the slot is empty and a token is set).
MaybeFlags context_flags(const CompletionContext& context);

// The text candidates are matched against: the typed word, after its last comma in a
// list value.
std::string_view finishing_item(const CompletionContext& context);
// Whether the match of the finishing step keeps a candidate (gates aside): bash wants the
// value to begin with the item as typed, the other shells take `candidate_matches`.
bool finishing_match(const CandidateView& candidate, std::string_view item, CompletionShell shell);
// The same, prepared once for an item and asked of every candidate. Keeps a view of `item`.
class FinishingMatcher {
 public:
  FinishingMatcher(std::string_view item, CompletionShell shell);
  bool operator()(const CandidateView& candidate) const;
  // Text every candidate this matcher accepts holds (see CandidateMatcher::held_text).
  std::string_view held_text() const { return matches_.held_text(); }

 private:
  std::string_view item_;
  bool bash_;
  CandidateMatcher matches_;
};

// Gates (with `flags`), matches, orders and de-duplicates the candidates; their values
// are then inserted behind `finishing_prefix`.
// `listing_order` says the candidates already stand in the empty word's order.
std::vector<CandidateView> finish_candidate_views(const CompletionContext& context,
                                                  std::vector<CandidateView> candidates, CompletionShell shell,
                                                  const MaybeFlags& flags, bool listing_order = false);
// What the shell inserts before each value: the option's own text ("--name=") and the list
// items typed before the last comma.
std::string finishing_prefix(const CompletionContext& context);

// Gates (with `flags`), matches, orders, de-duplicates and prefixes the candidates.
std::vector<Candidate> finish_candidates(const CompletionContext& context, std::vector<Candidate> candidates,
                                         CompletionShell shell, const MaybeFlags& flags);

// The whole step: flags looked up, the list finished, and inside a refresh worker its
// locks given back.
std::vector<Candidate> complete_list_value(const CompletionContext& context, std::vector<Candidate> candidates,
                                           CompletionShell shell);

// Whether a is offered before b against the current item.
bool completion_order_less(const Candidate& a, const Candidate& b, std::string_view item);
bool completion_order_less(const CandidateView& a, const CandidateView& b, std::string_view item);

}  // namespace kavro::cli::completion
