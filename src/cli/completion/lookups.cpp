/*
 * Answers completions from cache files by weighing a record's age and any recent failure, and
 * requests background refreshes where they are due. cached_slot maps a context to a key; key,
 * scope and profile give the path; lookup then decides whether to serve the record, serve it and
 * ask for a refresh, or give nothing. Plain keys, keys joined with built-in candidates and API
 * tree paths treat a miss differently, so the two cached_context functions branch on the slot
 * before they read. Both functions must keep the same branches, as they differ only in the form of
 * the answer.
 */
#include "cli/completion/lookups.hpp"

#include <limits>

#include "cli/completion/cache.hpp"
#include "cli/completion/loaders.hpp"
#include "cli/completion/networked.hpp"
#include "cli/completion/refresh_locks.hpp"
#include "cli/completion/tree.hpp"
#include "services/resource_catalog.hpp"

namespace kavro::cli::completion::cache {

// The clock is read once here, so the record's age and the failure check in lookup are judged
// against the same second.
std::optional<std::vector<Candidate>> cached_candidates(std::string_view key, const CompletionScope& scope) {
  return cached_candidates_at(key, scope, unix_now());
}

namespace {

// The freshness decisions of every lookup, whatever form `read(path)` gives the record in.
template <class List, class Read>
std::optional<List> lookup(std::string_view key, const CompletionScope& scope, std::uint64_t now, Read&& read) {
  // Without a profile the empty list tells the caller to stop. A missing path only means that no
  // cache file can be named, so the absent result lets the caller try another way.
  auto profile = load_profile(scope);
  if (!profile) return List{};
  auto path = path_for_key(key, scope.key_scope(), *profile);
  if (!path) return std::nullopt;
  auto record = read(*path);
  // Without a record, an age no record reaches: never fresh, never usable.
  const std::uint64_t age = record ? record_age(*record, now) : std::numeric_limits<std::uint64_t>::max();
  // A fresh record wins before the worker and failure checks, so a worker accepts it too and no
  // refresh is requested.
  if (age <= kFreshSeconds) return std::move(record->candidates);
  const bool worker = is_refresh_worker();
  // A record read means its directories were just checked: a stale Tab then makes eight
  // system calls fewer.
  if (!worker && failure_is_recent(*path, now, record.has_value())) {
    if (age <= kUsableSeconds) return std::move(record->candidates);
    return List{};
  }
  // A worker gets nothing for a record that is no longer fresh, which sends it on to the fetch.
  // The foreground gets nothing only past the usable age, which includes the case of no record.
  if (age > kUsableSeconds || worker) return std::nullopt;
  // The refresh serves a later completion; this one answers with the stale list. The age test
  // above has already ruled out an absent record, so the access below is valid.
  request_refresh(*path);
  return std::move(record->candidates);
}

std::optional<std::vector<Candidate>> lookup_whole(std::string_view key, const CompletionScope& scope,
                                                   std::uint64_t now) {
  return lookup<std::vector<Candidate>>(key, scope, now, [&](const fs::path& path) { return read_record(path, now); });
}

std::optional<CandidateViews> lookup_views(std::string_view key, const CompletionScope& scope, std::uint64_t now,
                                           const KeepCandidate& keep, std::string_view held = {},
                                           bool in_batches = false) {
  return lookup<CandidateViews>(
      key, scope, now, [&](const fs::path& path) { return read_record_viewing(path, now, keep, held, in_batches); });
}

}  // namespace

std::optional<std::vector<Candidate>> cached_candidates_at(std::string_view key, const CompletionScope& scope,
                                                           std::uint64_t now) {
  return lookup_whole(key, scope, now);
}

std::optional<std::vector<Candidate>> cached_candidates_selecting(std::string_view key, const CompletionScope& scope,
                                                                  std::uint64_t now, const KeepCandidate& keep) {
  auto found = lookup_views(key, scope, now, keep);
  if (!found) return std::nullopt;
  // The views object ends with this function, so its entries are turned into candidates that stand
  // on their own.
  return materialise(found->list);
}

std::optional<std::vector<Candidate>> cached_or_static_candidates(std::string_view key,
                                                                  const CompletionContext& context,
                                                                  const std::vector<Candidate>& builtin) {
  auto cached = cached_candidates(key, context.scope);
  // An empty cached list still counts as an answer: after a recent failure or without a profile,
  // the built-in candidates are returned alone.
  if (cached) {
    std::vector<Candidate> out = builtin;
    out.insert(out.end(), std::make_move_iterator(cached->begin()), std::make_move_iterator(cached->end()));
    return out;
  }
  const std::string_view typed = context.typed;
  const auto comma = typed.rfind(',');
  // Only the part after the last comma is being completed: "red,bl" gives "bl", and "red," gives
  // an empty part, which every built-in candidate starts with.
  const std::string_view part = comma == std::string_view::npos ? typed : typed.substr(comma + 1);
  bool some = false;
  for (const auto& c : builtin) some |= c.value.starts_with(part);
  // When no built-in candidate can complete the part, the absent result leaves the answer to the
  // caller, and no refresh is requested here.
  if (!some) return std::nullopt;
  if (auto profile = load_profile(context.scope)) {
    auto path = path_for_key(key, context.scope.key_scope(), *profile);
    request_refresh(path.value_or(fs::path()));
  }
  return builtin;
}

std::optional<std::vector<Candidate>> api_path_candidates(const CompletionContext& context) {
  auto request = tree::split_tree_word(context);
  if (!request) return std::nullopt;
  auto profile = load_profile(context.scope);
  if (!profile) return std::nullopt;
  // The directory is part of the key, so each directory has its own listing: "/a/" is kept under
  // "api-tree:/a/".
  const std::string key = "api-tree:" + request->directory;
  auto path = path_for_key(key, {}, *profile);
  if (!path) return std::nullopt;
  auto prefixed = [&](std::vector<Candidate> list) {
    // The listing holds bare entry names, while the word to complete includes the directory typed
    // so far, so each name gets the prefix back.
    for (auto& c : list) c.value = request->prefix + c.value;
    return list;
  };
  const std::uint64_t now = unix_now();
  // This case is handled before lookup because lookup would answer a recent failure without a
  // usable record with an empty list. Here the result must be absent, so that the caller can fall
  // back to the built-in catalogue.
  if (!is_refresh_worker() && failure_is_recent(*path, now)) {
    auto record = read_record(*path, now);
    if (!record || record_age(*record, now) > kUsableSeconds) return std::nullopt;
    return prefixed(std::move(record->candidates));
  }
  auto found = cached_candidates_at(key, context.scope, now);
  // lookup requests a refresh only when it serves a stale list, so a miss has to make the request
  // here.
  if (!found) {
    request_refresh(*path);
    return std::nullopt;
  }
  return prefixed(std::move(*found));
}

// The keys must equal those networked_candidates gives to cached_source; otherwise the foreground
// would look for a different file from the one written there.
std::optional<CachedSlot> cached_slot(const CompletionContext& context) {
  switch (context.slot) {
    case Slot::ResourceName:
      // The key is built from the kind's plural, so without a kind there is no file to name.
      if (!context.kind) return std::nullopt;
      return CachedSlot{resource_key(services::resource_catalog::kind_row(*context.kind).plural, context.scope.key_scope()),
                        {}, false};
    case Slot::ImageReference: return CachedSlot{"image-references", {}, false};
    case Slot::UserName:
    case Slot::UserValue: return CachedSlot{"users", {}, false};
    case Slot::Organisation: return CachedSlot{"organisations", {}, false};
    case Slot::Group: return CachedSlot{"groups", {}, false};
    case Slot::Invitation: return CachedSlot{"invites", {}, false};
    case Slot::Tag: return CachedSlot{"tags", system_tag_candidates(), true};
    case Slot::ShareTarget: return CachedSlot{"shares", share_target_candidates(), true};
    default: return std::nullopt;
  }
}

void request_key_refresh(std::string_view key, const CompletionScope& scope) {
  if (auto profile = load_profile(scope)) {
    if (auto path = path_for_key(key, scope.key_scope(), *profile)) request_refresh(*path);
  }
}

std::optional<std::vector<Candidate>> cached_context_candidates(const CompletionContext& context) {
  if (context.slot == Slot::ApiPath || context.slot == Slot::ResourcePath) return api_path_candidates(context);
  auto slot = cached_slot(context);
  if (!slot) return std::nullopt;
  // The combined lookup makes its own refresh request, and only when a built-in candidate fits, so
  // a miss is returned without asking again.
  if (slot->combined) return cached_or_static_candidates(slot->key, context, slot->builtin);
  auto found = lookup_whole(slot->key, context.scope, unix_now());
  if (!found) {
    // Nothing usable on disk: the caller asks the service at once (the slow path), which
    // fills the file; the request stands for callers that cannot.
    request_key_refresh(slot->key, context.scope);
  }
  return found;
}

std::optional<CandidateViews> cached_context_views(const CompletionContext& context, const KeepCandidate& keep,
                                                   std::string_view held, bool in_batches) {
  if (context.slot == Slot::ApiPath || context.slot == Slot::ResourcePath) {
    auto found = api_path_candidates(context);
    if (!found) return std::nullopt;
    // The list is local to this function, so it is moved into the result instead of being viewed
    // in place.
    return CandidateViews::of(std::move(*found));
  }
  auto slot = cached_slot(context);
  if (!slot) return std::nullopt;
  if (slot->combined) {
    auto found = cached_or_static_candidates(slot->key, context, slot->builtin);
    if (!found) return std::nullopt;
    return CandidateViews::of(std::move(*found));
  }
  // Only a plain key is read in viewing form; the branches above join two lists or put a prefix on
  // each value, so their answers no longer match a stored record.
  auto found = lookup_views(slot->key, context.scope, unix_now(), keep, held, in_batches);
  if (!found) {
    // Nothing usable on disk: the caller asks the service at once (the slow path), which
    // fills the file; the request stands for callers that cannot.
    request_key_refresh(slot->key, context.scope);
  }
  return found;
}

}  // namespace kavro::cli::completion::cache
