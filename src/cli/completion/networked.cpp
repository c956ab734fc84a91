/*
 * Produces completion candidates by asking the service, with the cache files in front of it.
 * networked_candidates checks the cached feature flags, picks the source for the context's slot
 * and awaits it; most service lists go through cached_source, which resolves the profile, tries
 * the file, and otherwise runs the loader under a time limit and records the outcome. Two pieces
 * of state are shared: the worker's token behind a mutex, which must be set before the first
 * profile is resolved, and a per-thread pointer to the active profile memo.
 */
#include "cli/completion/networked.hpp"

#include <mutex>

#include <fmt/format.h>

#include "cli/completion/cache.hpp"
#include "cli/completion/driver.hpp"
#include "cli/completion/events.hpp"
#include "cli/completion/finishing.hpp"
#include "cli/completion/sources.hpp"
#include "cli/completion/refresh_locks.hpp"
#include "cli/completion/tree.hpp"
#include "services/feature_cache.hpp"
#include "services/resource_catalog.hpp"
#include "common/env_snapshot.hpp"

namespace kavro::cli::completion {
namespace {

using platform::runtime::Task;

// Both set_worker_token and the profile resolution hold the lock while they touch the token, so a
// reader gets a whole value or none.
struct WorkerToken {
  std::mutex lock;
  std::optional<std::string> token;
};

// The static is built on first use, so the token can be set without depending on the order in
// which global objects are initialised.
WorkerToken& worker_token() {
  static WorkerToken t;
  return t;
}

std::expected<services::client::ApiClient, services::client::ApiFailure> make_client(const services::config::Profile& profile) {
  return services::client::ApiClient::create(profile, false, kConnectSeconds, kFetchLimit);
}

// The loader's list, or nothing after a failure or the end of the time limit.
Task<std::optional<std::vector<Candidate>>> bounded(const services::client::ApiClient& client, const Loader& loader) {
  // Two layers can fail: the outer one when the limit passes, the inner one when the loader
  // reports a failure. Both become an absent result, whereas a successful but empty list stays
  // present and is stored like any other.
  auto outcome = co_await platform::runtime::timeout(kFetchLimit, loader(client));
  if (!outcome || !*outcome) co_return std::nullopt;
  co_return std::move(**outcome);
}

// The context is taken by reference, which works because networked_candidates owns it in its own
// frame and awaits this task to the end.
Task<std::vector<Candidate>> settings_values(const CompletionContext& context) {
  // Local candidates settle the answer when there are any to give, so the service is asked only
  // for paths the local source does not handle.
  if (auto local = local_candidates(context)) co_return std::move(*local);
  std::string_view path = context.settings_path;
  while (path.starts_with('/')) path.remove_prefix(1);
  if (path == "config/image") co_return co_await cached_image_reference_candidates(context.scope);
  if (path == "config/spaces") {
    Loader loader = [](const services::client::ApiClient& c) { return load_accessible_space_candidates(c); };
    auto spaces = co_await cached_source("mountable-spaces", context.scope, std::move(loader));
    // What is cached is the plain list of spaces; the typed word shapes it only afterwards, so one
    // stored list serves every later word.
    co_return mount_candidates(std::move(spaces), context.typed);
  }
  co_return std::vector<Candidate>{};
}

Task<std::vector<Candidate>> load_event_patterns(const CompletionContext& context) {
  const std::string& typed = context.typed;
  std::vector<Candidate> out = event_candidates(typed);
  // A typed word that already has a resource event prefix needs no names from the service, so the
  // candidates made from the word alone are complete.
  if (resource_event_prefix(typed)) co_return out;
  if (auto user_kind = user_kind_path(typed)) {
    CompletionScope scope = context.scope;
    // The user named in the pattern replaces the one in a copy of the scope, so both the request
    // and the cache key concern that user, and the context stays as it was.
    scope.user = user_kind->first;
    auto names = co_await cached_resource_candidates(user_kind->second, scope);
    append_resource_event_candidates(out, user_kind->first, user_kind->second, std::move(names));
  } else if (is_partial_user_path(typed)) {
    append_user_namespace_candidates(out, co_await cached_user_candidates(context.scope));
  }
  co_return out;
}

}  // namespace

void set_worker_token(std::optional<std::string> token) {
  auto& t = worker_token();
  std::lock_guard guard(t.lock);
  t.token = std::move(token);
}

namespace {

using ProfileResult = std::expected<services::config::Profile, std::string>;

// Null means that no memo is alive on this thread, and load_profile then resolves the scope anew
// on each call.
thread_local std::vector<ProfileMemo::Entry>* active_memo = nullptr;

ProfileResult resolve_completion_profile(const CompletionScope& scope);

}  // namespace

// Memos nest: each remembers the one before it and its destructor puts that one back, so they must
// end in reverse order on the thread that made them. An inner memo starts empty and does not
// consult the outer one.
ProfileMemo::ProfileMemo() : previous_(active_memo) { active_memo = &entries_; }
ProfileMemo::~ProfileMemo() { active_memo = previous_; }

std::expected<services::config::Profile, std::string> load_profile(const CompletionScope& scope) {
  if (active_memo == nullptr) return resolve_completion_profile(scope);
  // Failures are remembered as well, since an entry holds the whole result: a scope that could not
  // be resolved fails again at once while the memo lives.
  for (const auto& entry : *active_memo) {
    if (entry.scope == scope) return entry.profile;
  }
  active_memo->push_back({scope, resolve_completion_profile(scope)});
  return active_memo->back().profile;
}

namespace {

ProfileResult resolve_completion_profile(const CompletionScope& scope) {
  services::config::ProfileRequest request;
  request.api_url = scope.api_url;
  if (scope.ca_bundle) request.ca_bundle = fs::path(*scope.ca_bundle);
  if (scope.config_path) request.config_path = fs::path(*scope.config_path);
  request.profile = scope.profile;
  // The order of these assignments sets the precedence: a token value replaces the bare marker,
  // and inside a worker the token found below replaces both.
  if (scope.token.is_bare()) request.token = services::config::BareToken{};
  if (scope.token.has_value()) request.token = scope.token.value;
  if (is_refresh_worker()) {
    std::optional<std::string> handed;
    {
      auto& t = worker_token();
      std::lock_guard guard(t.lock);
      // The token is copied under the lock, which is released before the environment is read and
      // the profile resolved.
      handed = t.token;
    }
    // The environment variable is consulted only when no token was handed over; outside a worker
    // this function looks at neither.
    if (!handed) {
      if (const char* env = std::getenv(kTokenVar)) handed = std::string(env);
    }
    if (handed) request.token = *handed;
  }
  return services::config::resolve_profile(request, common::EnvSnapshot::capture());
}

}  // namespace

// Key, scope and loader are taken by value because the coroutine frame must keep them across the
// awaits, after the caller's temporaries are gone.
Task<std::vector<Candidate>> cached_source(std::string key, CompletionScope scope, Loader loader) {
  auto profile = load_profile(scope);
  if (!profile) co_return std::vector<Candidate>{};
  auto path = cache::path_for_key(key, scope.key_scope(), *profile);
  // Without a cache path the loader still runs, but nothing is read or stored, and a failure gives
  // an empty list.
  if (!path) {
    auto client = make_client(*profile);
    if (!client) co_return std::vector<Candidate>{};
    auto got = co_await bounded(*client, loader);
    co_return got ? std::move(*got) : std::vector<Candidate>{};
  }
  const std::uint64_t now = cache::unix_now();
  std::optional<std::vector<Candidate>> stale;
  if (auto record = cache::read_record(*path, now)) {
    const std::uint64_t age = cache::record_age(*record, now);
    if (age <= cache::kFreshSeconds) co_return std::move(record->candidates);
    // A record past the usable age is not kept even as a fallback, so a failed fetch then gives an
    // empty list.
    if (age <= cache::kUsableSeconds) stale = std::move(record->candidates);
  }
  // The generation is read before the request starts, and both writes below carry it. Read
  // afterwards, it would hide a change made to the cache while the fetch was under way.
  const std::uint64_t generation = cache::read_generation(*path);
  auto client = make_client(*profile);
  if (!client) co_return stale.value_or(std::vector<Candidate>{});
  auto got = co_await bounded(*client, loader);
  if (got) {
    // Storing comes first, because the next line moves the list out.
    cache::store_candidates(*path, *got, generation);
    co_return std::move(*got);
  }
  cache::record_failure(*path, generation);
  co_return stale.value_or(std::vector<Candidate>{});
}

Task<std::vector<Candidate>> cached_user_candidates(CompletionScope scope) {
  return cached_source("users", std::move(scope), [](const services::client::ApiClient& c) { return load_user_candidates(c); });
}

Task<std::vector<Candidate>> cached_resource_candidates(services::resource_catalog::Kind kind, CompletionScope scope) {
  // The owner fields and the key are both taken from the scope before it is moved into the call
  // below. The loader captures its own copies, since it runs later than this function.
  ResourceScope resource{scope.user, scope.org, scope.group};
  std::string key = cache::resource_key(services::resource_catalog::kind_row(kind).plural, scope.key_scope());
  return cached_source(std::move(key), std::move(scope), [kind, resource](const services::client::ApiClient& c) {
    return load_resource_candidates(c, kind, resource);
  });
}

Task<std::vector<Candidate>> cached_image_reference_candidates(CompletionScope scope) {
  return cached_source("image-references", std::move(scope),
                       [](const services::client::ApiClient& c) { return load_image_reference_candidates(c); });
}

Task<std::vector<Candidate>> networked_candidates(CompletionContext context) {
  if (auto profile = load_profile(context.scope)) {
    // The feature check applies only when a profile resolves and flags are already cached;
    // otherwise the sources are tried anyway.
    if (auto flags = services::feature_cache::load(services::feature_cache::handle_for_profile(*profile))) {
      if (!feature_allows(context, flags)) co_return std::vector<Candidate>{};
    }
  }
  const CompletionScope& scope = context.scope;
  switch (context.slot) {
    case Slot::ResourceName:
      if (!context.kind) co_return std::vector<Candidate>{};
      co_return co_await cached_resource_candidates(*context.kind, scope);
    case Slot::ImageReference: co_return co_await cached_image_reference_candidates(scope);
    case Slot::UserName:
    case Slot::UserValue: co_return co_await cached_user_candidates(scope);
    // Every loader below is built before the co_await that takes it: g++ 12 destroys a
    // lambda (or any braced temporary) made inside a co_await expression twice, which freed
    // a captured group filter twice in the background worker.
    case Slot::Organisation: {
      Loader loader = [](const services::client::ApiClient& c) { return load_group_candidates(c, OrganisationsOnly{}); };
      co_return co_await cached_source("organisations", scope, std::move(loader));
    }
    case Slot::Group: {
      GroupFilter filter = UserGroupsOnly{};
      // An organisation given as an empty string counts as none, so the user's own groups are
      // listed.
      if (scope.org && !scope.org->empty()) filter = GroupsOfOrganisation{*scope.org};
      Loader loader = [filter = std::move(filter)](const services::client::ApiClient& c) {
        return load_group_candidates(c, filter);
      };
      co_return co_await cached_source("groups", scope, std::move(loader));
    }
    case Slot::Tag: {
      auto out = system_tag_candidates();
      Loader loader = [](const services::client::ApiClient& c) { return load_tag_candidates(c); };
      auto more = co_await cached_source("tags", scope, std::move(loader));
      out.insert(out.end(), more.begin(), more.end());
      co_return out;
    }
    case Slot::ShareTarget: {
      auto out = share_target_candidates();
      Loader loader = [](const services::client::ApiClient& c) { return load_share_candidates(c); };
      auto more = co_await cached_source("shares", scope, std::move(loader));
      out.insert(out.end(), more.begin(), more.end());
      // The permission step runs on the joined list, so it covers built-in and cached targets
      // alike.
      co_return share_permission_candidates(std::move(out), context.typed);
    }
    case Slot::Invitation: {
      Loader loader = [](const services::client::ApiClient& c) { return load_invitation_candidates(c); };
      co_return co_await cached_source("invites", scope, std::move(loader));
    }
    case Slot::ApiPath:
    // Moving the context also empties what the scope reference points to, so this must be the last
    // use of either.
    case Slot::ResourcePath: co_return co_await tree::load_api_tree_candidates(std::move(context));
    case Slot::SettingsValue: co_return co_await settings_values(context);
    case Slot::EventPattern: co_return co_await load_event_patterns(context);
    case Slot::FixedList: {
      std::vector<Candidate> out;
      for (const auto& [value, description] : context.fixed) out.push_back(Candidate::make(value, description, "value"));
      co_return out;
    }
    default:
      // Option names, profiles, types, filter terms, output options and local files are
      // answered by the local sources, without the service.
      co_return local_candidates(context).value_or(std::vector<Candidate>{});
  }
}

}  // namespace kavro::cli::completion
