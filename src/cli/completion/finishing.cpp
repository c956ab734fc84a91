#include "cli/completion/finishing.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "cli/completion/networked.hpp"
#include "cli/completion/refresh_locks.hpp"
#include "cli/completion/sources.hpp"
#include "platform/text/ascii.hpp"
#include "services/feature_cache.hpp"
#include "services/resource_catalog.hpp"

namespace kavro::cli::completion {
namespace {

namespace rc = services::resource_catalog;

// Without a flag set (no record, or one past its 300 seconds) there is no gate: the
// flags only ever narrow an answer, and an account whose record lapsed still has its
// computers and jobs. Reading a lapsed record as an empty set emptied every such answer
// for want of a session check that completion never makes itself.
bool allows_kind(const MaybeFlags& flags, services::resource_catalog::Kind kind) {
  return !flags || services::features::allows_kind(*flags, kind);
}
bool has_flag(const MaybeFlags& flags, std::string_view flag) { return !flags || flags->contains(std::string(flag)); }
bool allows_path(const MaybeFlags& flags, std::string_view path) {
  return !flags || services::features::allows_path(*flags, path);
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
  if (t.empty()) return v.empty() ? 0 : 1;  // the full list's common case, without the calls
  if (v.size() == t.size() && prefix_nocase(v, t)) return 0;
  if (prefix_nocase(v, t)) return 1;
  if (prefix_nocase(skip_marks(v), skip_marks(t))) return 2;
  return 3;
}

bool is_directory(const CandidateView& c) {
  return c.value.ends_with('/') || c.kind == std::string_view("directory");
}

int compare_nocase(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  std::size_t i = 0;
  // Equal bytes are equal either way: eight at a time are stepped over until the first that
  // differ, which the byte loop then judges with case set aside. The full list's order
  // check compares neighbours that share most of their text: with the gates and matches
  // the empty item skips, a whole list of 10,000 users went from 7.23M to 4.74M
  // instructions (callgrind, whole process).
  if constexpr (std::endian::native == std::endian::little) {
    while (i + 8 <= n) {
      std::uint64_t x, y;
      std::memcpy(&x, a.data() + i, sizeof x);
      std::memcpy(&y, b.data() + i, sizeof y);
      if (x != y) {
        i += static_cast<std::size_t>(std::countr_zero(x ^ y) >> 3);
        break;
      }
      i += 8;
    }
  }
  for (; i < n; ++i) {
    const auto x = static_cast<unsigned char>(ascii_lower(a[i])), y = static_cast<unsigned char>(ascii_lower(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}

}  // namespace

bool completion_order_less(const CandidateView& a, const CandidateView& b, std::string_view item) {
  const bool da = is_directory(a), db = is_directory(b);
  if (da != db) return da;
  const int ra = match_rank(a.value, item), rb = match_rank(b.value, item);
  if (ra != rb) return ra < rb;
  if (int c = compare_nocase(a.value, b.value); c != 0) return c < 0;
  return compare_nocase(a.description, b.description) < 0;
}

bool completion_order_less(const Candidate& a, const Candidate& b, std::string_view item) {
  return completion_order_less(CandidateView{a.value, a.description, a.kind},
                               CandidateView{b.value, b.description, b.kind}, item);
}

std::string_view finishing_item(const CompletionContext& context) {
  std::string_view item = context.typed;
  if (comma_list(context.slot)) {
    if (const auto comma = item.rfind(','); comma != std::string_view::npos) item = item.substr(comma + 1);
  }
  return item;
}

FinishingMatcher::FinishingMatcher(std::string_view item, CompletionShell shell)
    : item_(item), bash_(shell == CompletionShell::Bash), matches_(item) {}

bool FinishingMatcher::operator()(const CandidateView& candidate) const {
  if (bash_) return item_.empty() || candidate.value.starts_with(item_);
  return matches_(candidate);
}

bool finishing_match(const CandidateView& candidate, std::string_view item, CompletionShell shell) {
  return FinishingMatcher(item, shell)(candidate);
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

bool gates_each_candidate(Slot slot) {
  return slot == Slot::OptionName || slot == Slot::ApiPath || slot == Slot::EventPattern || slot == Slot::ResourcePath;
}

bool candidate_allowed(const CompletionContext& context, const MaybeFlags& flags, std::string_view value) {
  switch (context.slot) {
    case Slot::OptionName: {
      if (value == "-s" || value == "-r" || value == "-i") {
        if (context.selected_kind) return true;
        return allows_kind(flags, value == "-s" ? rc::Kind::Space : value == "-r" ? rc::Kind::Repo : rc::Kind::Image);
      }
      for (const auto& row : rc::kResourceKinds) {
        if (value == rc::offered_selector(row) || std::ranges::find(row.spellings, value) != row.spellings.end()) {
          return allows_kind(flags, row.kind);
        }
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
  const auto handle = services::feature_cache::handle_for_profile(*profile);
  if (auto flags = services::feature_cache::load(handle)) return flags;
  if (!is_refresh_worker() && profile->token && !profile->token->empty() && handle.path) {
    request_refresh_if_empty(*handle.path);
  }
  return std::nullopt;
}

std::string finishing_prefix(const CompletionContext& context) {
  const std::string_view item = finishing_item(context);
  return context.insert_prefix + context.typed.substr(0, context.typed.size() - item.size());
}

std::vector<CandidateView> finish_candidate_views(const CompletionContext& context,
                                                  std::vector<CandidateView> candidates, CompletionShell shell,
                                                  const MaybeFlags& flags, bool listing_order) {
  if (!feature_allows(context, flags)) return {};
  const std::string_view item = finishing_item(context);
  const FinishingMatcher matches(item, shell);
  // The empty item fits every candidate, and most slots gate none: the full list then
  // passes untouched.
  if (!item.empty() || gates_each_candidate(context.slot)) {
    std::erase_if(candidates, [&](const CandidateView& c) {
      return !candidate_allowed(context, flags, c.value) || !matches(c);
    });
  }
  // The empty word's order is the order of a record index, so a full list from one needs
  // no check: 10,000 cached users, whole list, 1.95M instructions to finish with the
  // check, 0.37M without (callgrind, release flags).
  const bool ordered =
      (listing_order && item.empty()) ||
      std::ranges::is_sorted(
          candidates, [&](const CandidateView& a, const CandidateView& b) { return completion_order_less(a, b, item); });
  if (ordered) {
    auto last = std::unique(candidates.begin(), candidates.end(),
                            [](const CandidateView& a, const CandidateView& b) { return a.value == b.value; });
    candidates.erase(last, candidates.end());
    return candidates;
  }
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
    const CandidateView& x = candidates[a.index];
    const CandidateView& y = candidates[b.index];
    if (int c = compare_nocase(x.value, y.value); c != 0) return c < 0;
    if (int c = compare_nocase(x.description, y.description); c != 0) return c < 0;
    return a.index < b.index;
  });
  std::vector<CandidateView> sorted;
  sorted.reserve(candidates.size());
  for (const Key& k : keys) {
    if (!sorted.empty() && sorted.back().value == candidates[k.index].value) continue;
    sorted.push_back(candidates[k.index]);
  }
  return sorted;
}

std::vector<Candidate> finish_candidates(const CompletionContext& context, std::vector<Candidate> candidates,
                                         CompletionShell shell, const MaybeFlags& flags) {
  std::vector<CandidateView> views;
  views.reserve(candidates.size());
  for (const auto& c : candidates) views.push_back(CandidateView{c.value, c.description, c.kind});
  return materialise(finish_candidate_views(context, std::move(views), shell, flags), finishing_prefix(context));
}

std::vector<Candidate> complete_list_value(const CompletionContext& context, std::vector<Candidate> candidates,
                                           CompletionShell shell) {
  const bool worker = is_refresh_worker();
  auto out = finish_candidates(context, std::move(candidates), shell, context_flags(context));
  if (worker) release_locks_named_by_env();
  return out;
}

}  // namespace kavro::cli::completion
