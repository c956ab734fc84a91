#include "cli/completion/driver.hpp"

#include "cli/completion/api_paths.hpp"
#include "cli/completion/cache.hpp"
#include "cli/completion/engine.hpp"
#include "cli/completion/events.hpp"
#include "cli/completion/finishing.hpp"
#include "cli/completion/loaders.hpp"
#include "cli/completion/lookups.hpp"
#include "cli/completion/options.hpp"
#include "cli/completion/refresh.hpp"
#include "cli/completion/sources.hpp"

namespace kavro::cli::completion {
namespace {

using List = std::vector<Candidate>;

CompletionContext with_slot(const CompletionContext& context, Slot slot) {
  CompletionContext out = context;
  out.slot = slot;
  return out;
}

// Each source below answers nothing (std::nullopt) when a cache it needs cannot answer:
// the whole answer then comes from the service at once (the slow path), never as an empty
// list that only a later Tab would fill.

std::optional<List> image_references(const CompletionContext& context) {
  auto cached = cache::cached_context_candidates(with_slot(context, Slot::ImageReference));
  if (!cached) return std::nullopt;
  List out;
  for (auto& c : *cached) {
    if (candidate_matches(c, context.typed)) out.push_back(std::move(c));
  }
  return out;
}

std::optional<List> event_patterns(const CompletionContext& context) {
  const std::string& typed = context.typed;
  List out = event_candidates(typed);
  if (resource_event_prefix(typed)) return out;
  if (auto user_kind = user_kind_path(typed)) {
    CompletionContext names = with_slot(context, Slot::ResourceName);
    names.kind = user_kind->second;
    names.scope.user = user_kind->first;
    auto cached = cache::cached_context_candidates(names);
    if (!cached) return std::nullopt;
    append_resource_event_candidates(out, user_kind->first, user_kind->second, std::move(*cached));
  } else if (is_partial_user_path(typed)) {
    auto cached = cache::cached_context_candidates(with_slot(context, Slot::UserName));
    if (!cached) return std::nullopt;
    append_user_namespace_candidates(out, std::move(*cached));
  }
  return out;
}

std::optional<List> setting_values(const CompletionContext& context) {
  if (auto fixed = setting_value_candidates(context.settings_path, context.kind)) return std::move(*fixed);
  std::string_view path = context.settings_path;
  while (path.starts_with('/')) path.remove_prefix(1);
  if (path == "config/image") return image_references(context);
  if (path == "config/spaces") {
    auto found = cache::cached_candidates("mountable-spaces", context.scope);
    if (!found) return std::nullopt;
    return mount_candidates(std::move(*found), context.typed);
  }
  if (context.typed.starts_with('@')) return local_path_candidates(context.typed);
  return List{};
}

// The batches with each value that repeats the one before it left out, as the finishing
// step leaves a list already in order.
CandidateBatches without_repeats(CandidateBatches from) {
  return [from = std::move(from), last = std::optional<std::string_view>()](std::span<CandidateView> out) mutable {
    while (const std::size_t n = from(out)) {
      std::size_t kept = 0;
      for (std::size_t i = 0; i < n; ++i) {
        if (last && out[i].value == *last) continue;
        last = out[i].value;
        out[kept++] = out[i];
      }
      if (kept != 0) return kept;
    }
    return std::size_t{0};
  };
}

}  // namespace

CompletionContext complete_words(const CompletionRequest& request) {
  return analyse_words(convert_words(request.words, request.shell));
}

std::optional<List> local_candidates(const CompletionContext& context) {
  switch (context.slot) {
    case Slot::OptionName: return option_candidates(context);
    case Slot::ProfileName: return profile_candidates(context.scope);
    case Slot::ResourceType: return type_value_candidates(context.kind);
    case Slot::FilterTerm: return filter_candidates(context.kind, context.typed);
    case Slot::OutputOption: return query_parameter_candidates(context.typed);
    case Slot::LocalFile: return local_path_candidates(context.typed);
    case Slot::AtFile: return at_file_candidates(context.typed);
    case Slot::FixedList: return fixed_value_candidates(context.fixed);
    case Slot::Nothing: return List{};
    case Slot::SettingsValue:
      if (auto fixed = setting_value_candidates(context.settings_path, context.kind)) return fixed;
      if (context.typed.starts_with('@')) {
        std::string_view path = context.settings_path;
        while (path.starts_with('/')) path.remove_prefix(1);
        if (path != "config/image" && path != "config/spaces") return local_path_candidates(context.typed);
      }
      return std::nullopt;
    default: return std::nullopt;
  }
}

FinishedAnswer foreground_answer(const CompletionContext& context, CompletionShell shell) {
  const MaybeFlags flags = context_flags(context);
  if (flags && !feature_allows(context, *flags)) return {};
  CandidateViews found;
  FinishedAnswer unavailable;
  unavailable.unavailable = true;
  // The list of a source, or the answer that sends the caller to the service.
  auto take = [&](std::optional<List> list) {
    if (!list) return false;
    found = CandidateViews::of(std::move(*list));
    return true;
  };
  switch (context.slot) {
    case Slot::ImageReference:
      if (!take(image_references(context))) return unavailable;
      break;
    case Slot::ShareTarget: {
      auto cached = cache::cached_context_candidates(context);
      if (!cached) return unavailable;
      found = CandidateViews::of(share_permission_candidates(std::move(*cached), context.typed));
      break;
    }
    case Slot::ApiPath:
    case Slot::ResourcePath: {
      auto cached = cache::api_path_candidates(context);
      found = CandidateViews::of(cached ? std::move(*cached) : api_path_catalogue(context));
      break;
    }
    case Slot::SettingsValue:
      if (!take(setting_values(context))) return unavailable;
      break;
    case Slot::EventPattern:
      if (!take(event_patterns(context))) return unavailable;
      break;
    default:
      if (auto local = local_candidates(context)) {
        found = CandidateViews::of(std::move(*local));
      } else {
        // Only what the finishing step would keep is read out of the cache, and only as
        // views into it: a Tab copies no candidate, whatever the word. The empty word
        // keeps them all, unasked. 10,000 cached users: 13.91M instructions and 576 page
        // faults for the whole list as strings, 7.23M and 346 as views.
        const std::string_view item = finishing_item(context);
        const FinishingMatcher matches(item, shell);
        cache::KeepCandidate keep;
        if (!item.empty()) keep = [&](const CandidateView& c) { return matches(c); };
        // A whole list that the finishing step keeps in place is read out in batches as
        // it is written, never laid out whole. 10,000 cached users, whole list: 360 page
        // faults and 2.75M instructions laid out, 222 and 2.47M so (the whole process;
        // `kavro --version` takes 178 and 0.46M).
        const bool in_place = item.empty() && !gates_each_candidate(context.slot);
        auto cached = cache::cached_context_views(context, keep, matches.held_text(), in_place);
        if (!cached) return unavailable;
        found = std::move(*cached);
        if (found.batches && in_place && found.listing_order && found.list.empty()) {
          FinishedAnswer answer;
          if (feature_allows(context, flags)) {
            // An index that vouches for its values spares the look at each one: 10,000
            // cached users, whole list, 0.36M instructions.
            answer.candidates.batches =
                found.distinct_values ? std::move(found.batches) : without_repeats(std::move(found.batches));
            answer.candidates.distinct_values = true;
          }
          answer.candidates.owner = std::move(found.owner);
          answer.candidates.listing_order = true;
          answer.value_prefix = finishing_prefix(context);
          return answer;
        }
        found.lay_out();
      }
      break;
  }
  FinishedAnswer answer;
  answer.candidates.list = finish_candidate_views(context, std::move(found.list), shell, flags, found.listing_order);
  answer.candidates.owner = std::move(found.owner);
  answer.value_prefix = finishing_prefix(context);
  return answer;
}

std::vector<Candidate> foreground_candidates(const CompletionContext& context, CompletionShell shell) {
  FinishedAnswer answer = foreground_answer(context, shell);
  answer.candidates.lay_out();
  return materialise(answer.candidates.list, answer.value_prefix);
}

}  // namespace kavro::cli::completion
