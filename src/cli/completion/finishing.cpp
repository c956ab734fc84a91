#include "cli/completion/finishing.hpp"

#include <algorithm>
#include <cstdlib>

#include "cli/completion/networked.hpp"
#include "cli/completion/refresh_locks.hpp"
#include "cli/completion/sources.hpp"
#include "cli/feature_cache.hpp"
#include "cli/resource_catalog.hpp"
#include "platform/text/ascii.hpp"

namespace kavro::cli::completion {
namespace {

namespace rc = resource_catalog;

// Without a flag set every gate answers as for an empty one.
bool allows_kind(const MaybeFlags& flags, resource_catalog::Kind kind) {
  return features::allows_kind(flags.value_or(features::FlagSet{}), kind);
}
bool has_flag(const MaybeFlags& flags, std::string_view flag) { return flags && flags->contains(std::string(flag)); }
bool allows_path(const MaybeFlags& flags, std::string_view path) {
  return features::allows_path(flags.value_or(features::FlagSet{}), path);
}

bool comma_list(Slot slot) { return slot == Slot::UserValue || slot == Slot::Tag || slot == Slot::OutputOption; }

using platform::text::ascii_lower;

bool prefix_nocase(std::string_view text, std::string_view prefix) {
  if (prefix.size() > text.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (ascii_lower(text[i]) != ascii_lower(prefix[i])) return false;
  }
  return true;
}

int match_rank(std::string_view v, std::string_view t) {
  if (v.size() == t.size() && prefix_nocase(v, t)) return 0;
  if (prefix_nocase(v, t)) return 1;
  if (prefix_nocase(skip_marks(v), skip_marks(t))) return 2;
  return 3;
}

bool is_directory(const Candidate& c) { return c.value.ends_with('/') || c.kind == "directory"; }

int compare_nocase(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto x = static_cast<unsigned char>(ascii_lower(a[i])), y = static_cast<unsigned char>(ascii_lower(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}

}  // namespace

bool completion_order_less(const Candidate& a, const Candidate& b, std::string_view item) {
  const bool da = is_directory(a), db = is_directory(b);
  if (da != db) return da;
  const int ra = match_rank(a.value, item), rb = match_rank(b.value, item);
  if (ra != rb) return ra < rb;
  if (int c = compare_nocase(a.value, b.value); c != 0) return c < 0;
  return compare_nocase(a.description, b.description) < 0;
}

std::string_view finishing_item(const CompletionContext& context) {
  std::string_view item = context.typed;
  if (comma_list(context.slot)) {
    if (const auto comma = item.rfind(','); comma != std::string_view::npos) item = item.substr(comma + 1);
  }
  return item;
}

bool finishing_match(const CandidateView& candidate, std::string_view item, CompletionShell shell) {
  if (shell == CompletionShell::Bash) return item.empty() || candidate.value.starts_with(item);
  return candidate_matches(candidate, item);
}

bool feature_allows(const CompletionContext& context, const MaybeFlags& flags) {
  if (context.selected_kind && !allows_kind(flags, *context.selected_kind)) return false;
  switch (context.slot) {
    case Slot::ResourceName: return !context.kind || allows_kind(flags, *context.kind);
    case Slot::ImageReference: return has_flag(flags, "f_images");
    case Slot::ResourcePath:
    case Slot::ResourceType:
    case Slot::FilterTerm: return !context.kind || allows_kind(flags, *context.kind);
    case Slot::SettingsValue: {
      std::string_view path = context.settings_path;
      while (path.starts_with('/')) path.remove_prefix(1);
      if (path == "config/image") return allows_kind(flags, rc::Kind::Image);
      if (path == "config/spaces") return allows_kind(flags, rc::Kind::Space);
      return true;
    }
    case Slot::EventPattern: return allows_path(flags, context.typed);
    default: return true;
  }
}

bool candidate_allowed(const CompletionContext& context, const MaybeFlags& flags, std::string_view value) {
  switch (context.slot) {
    case Slot::OptionName: {
      if (value == "-s" || value == "-r" || value == "-i") {
        if (context.selected_kind) return true;
        return allows_kind(flags, value == "-s" ? rc::Kind::Space : value == "-r" ? rc::Kind::Repo : rc::Kind::Image);
      }
      if (value == "--image") return allows_kind(flags, rc::Kind::Image);
      for (const auto& row : rc::kResourceKinds) {
        if (std::ranges::find(row.spellings, value) != row.spellings.end()) return allows_kind(flags, row.kind);
      }
      return true;
    }
    case Slot::ApiPath:
    case Slot::EventPattern: return allows_path(flags, value);
    case Slot::ResourcePath: {
      while (value.ends_with('/')) value.remove_suffix(1);
      if (value == "config/image") return has_flag(flags, "f_images");
      if (value == "config/spaces") return has_flag(flags, "f_spaces");
      return true;
    }
    default: return true;
  }
}

MaybeFlags context_flags(const CompletionContext& context) {
  auto profile = load_profile(context.scope);
  if (!profile) return std::nullopt;
  const auto handle = feature_cache::handle_for_profile(*profile);
  if (auto flags = feature_cache::load(handle)) return flags;
  if (!is_refresh_worker() && profile->token && !profile->token->empty() && handle.path) {
    request_refresh_if_empty(*handle.path);
  }
  return std::nullopt;
}

std::vector<Candidate> finish_candidates(const CompletionContext& context, std::vector<Candidate> candidates,
                                         CompletionShell shell, const MaybeFlags& flags) {
  if (!feature_allows(context, flags)) return {};
  std::erase_if(candidates, [&](const Candidate& c) { return !candidate_allowed(context, flags, c.value); });

  const std::string_view item = finishing_item(context);
  const std::string_view comma_prefix = std::string_view(context.typed).substr(0, context.typed.size() - item.size());
  std::erase_if(candidates, [&](const Candidate& c) {
    return !finishing_match(CandidateView{c.value, c.description, c.kind}, item, shell);
  });
  const bool ordered = std::ranges::is_sorted(
      candidates, [&](const Candidate& a, const Candidate& b) { return completion_order_less(a, b, item); });
  if (ordered) {
    auto last = std::unique(candidates.begin(), candidates.end(),
                            [](const Candidate& a, const Candidate& b) { return a.value == b.value; });
    candidates.erase(last, candidates.end());
  } else {
    // Each candidate's class and rank are worked out once, not on every comparison: a
    // warm cache hands over tens of thousands of candidates on every Tab.
    struct Key {
      bool directory;
      int rank;
      std::uint32_t index;
    };
    std::vector<Key> keys;
    keys.reserve(candidates.size());
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      keys.push_back({is_directory(candidates[i]), match_rank(candidates[i].value, item), static_cast<std::uint32_t>(i)});
    }
    std::ranges::sort(keys, [&](const Key& a, const Key& b) {
      if (a.directory != b.directory) return a.directory;
      if (a.rank != b.rank) return a.rank < b.rank;
      const Candidate& x = candidates[a.index];
      const Candidate& y = candidates[b.index];
      if (int c = compare_nocase(x.value, y.value); c != 0) return c < 0;
      if (int c = compare_nocase(x.description, y.description); c != 0) return c < 0;
      return a.index < b.index;
    });
    std::vector<Candidate> sorted;
    sorted.reserve(candidates.size());
    for (const Key& k : keys) {
      if (!sorted.empty() && sorted.back().value == candidates[k.index].value) continue;
      sorted.push_back(std::move(candidates[k.index]));
    }
    candidates = std::move(sorted);
  }
  if (!context.insert_prefix.empty() || !comma_prefix.empty()) {
    const std::string front = context.insert_prefix + std::string(comma_prefix);
    for (auto& c : candidates) c.value.insert(0, front);
  }
  return candidates;
}

std::vector<Candidate> complete_list_value(const CompletionContext& context, std::vector<Candidate> candidates,
                                           CompletionShell shell) {
  const bool worker = is_refresh_worker();
  auto out = finish_candidates(context, std::move(candidates), shell, context_flags(context));
  if (worker) release_locks_named_by_env();
  return out;
}

}  // namespace kavro::cli::completion
