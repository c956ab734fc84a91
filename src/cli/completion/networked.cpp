#include "cli/completion/networked.hpp"

#include <mutex>

#include <fmt/format.h>

#include "cli/completion/cache.hpp"
#include "cli/completion/refresh_locks.hpp"
#include "cli/completion/tree.hpp"
#include "cli/feature_cache.hpp"
#include "cli/resource_catalog.hpp"
#include "common/env_snapshot.hpp"

namespace kavro::cli::completion {
namespace {

using platform::runtime::Task;

struct WorkerToken {
  std::mutex lock;
  std::optional<std::string> token;
};

WorkerToken& worker_token() {
  static WorkerToken t;
  return t;
}

std::expected<client::ApiClient, client::ApiFailure> make_client(const config::Profile& profile) {
  return client::ApiClient::create(profile, false, kConnectSeconds, kFetchLimit);
}

// The loader's list, or nothing after a failure or the end of the time limit.
Task<std::optional<std::vector<Candidate>>> bounded(const client::ApiClient& client, const Loader& loader) {
  auto outcome = co_await platform::runtime::timeout(kFetchLimit, loader(client));
  if (!outcome || !*outcome) co_return std::nullopt;
  co_return std::move(**outcome);
}

// Which flag a kind needs, if any.
std::optional<std::string_view> kind_flag(std::size_t kind) {
  switch (kind) {
    case resource_catalog::kImage: return "f_images";
    case resource_catalog::kJob: return "f_jobs";
    case resource_catalog::kSpace: return "f_spaces";
    case resource_catalog::kRepo: return "f_repos";
    default: return std::nullopt;
  }
}

bool flags_allow(const CompletionContext& context, const features::FlagSet& flags) {
  auto has = [&](std::string_view flag) { return flags.contains(std::string(flag)); };
  if (context.slot == Slot::ImageReference && !has("f_images")) return false;
  if (context.kind) {
    if (auto flag = kind_flag(*context.kind); flag && !has(*flag)) return false;
  }
  if (context.slot == Slot::SettingsValue) {
    std::string_view path = context.settings_path;
    while (path.starts_with('/')) path.remove_prefix(1);
    if (path == "config/image" && !has("f_images")) return false;
    if (path == "config/spaces" && !has("f_spaces")) return false;
  }
  return true;
}

std::vector<Candidate> fixed(std::initializer_list<std::pair<std::string_view, std::string_view>> rows) {
  std::vector<Candidate> out;
  for (auto [value, description] : rows) out.push_back(Candidate::make(std::string(value), std::string(description), "value"));
  return out;
}

Task<std::vector<Candidate>> settings_values(const CompletionContext& context) {
  std::string_view path = context.settings_path;
  while (path.starts_with('/')) path.remove_prefix(1);
  if (path == "status" && context.kind == resource_catalog::kComputer) {
    co_return fixed({{"online", "start computer"}, {"offline", "shut down computer"}, {"reboot", "restart computer"}});
  }
  if (path == "config/cpu") {
    co_return fixed({{"1", "one virtual CPU"}, {"2", "two virtual CPUs"}, {"4", "four virtual CPUs"}, {"8", "eight virtual CPUs"}});
  }
  if (path == "config/memory") {
    co_return fixed({{"1Gi", "1 GiB memory"}, {"2Gi", "2 GiB memory"}, {"4Gi", "4 GiB memory"}, {"8Gi", "8 GiB memory"},
                     {"16Gi", "16 GiB memory"}});
  }
  if (path == "config/disk") {
    co_return fixed({{"10Gi", "10 GiB disk"}, {"20Gi", "20 GiB disk"}, {"50Gi", "50 GiB disk"}, {"100Gi", "100 GiB disk"}});
  }
  if (path == "config/idle" || path == "config/ttl") {
    co_return fixed({{"off", "no automatic timeout"}, {"5m", "five minutes"}, {"15m", "fifteen minutes"}, {"1h", "one hour"},
                     {"1d", "one day"}});
  }
  if (path == "config/network") co_return fixed({{"off", "network disabled"}, {"egress", "outbound network access"}});
  if (path == "config/enabled") co_return fixed({{"true", "enable scheduled runs"}, {"false", "disable scheduled runs"}});
  if (path == "config/image") co_return co_await cached_image_reference_candidates(context.scope);
  if (path == "config/spaces") {
    co_return co_await cached_source("mountable-spaces", context.scope,
                                     [](const client::ApiClient& c) { return load_accessible_space_candidates(c); });
  }
  // Local files after "@" and the type table are the local sources' answer.
  co_return std::vector<Candidate>{};
}

// "/u/USER/KIND/" split into the user and the kind's row, when the text names both.
std::optional<std::pair<std::string, std::size_t>> pattern_user_kind(std::string_view text) {
  if (!text.starts_with("/u/")) return std::nullopt;
  text.remove_prefix(3);
  const auto slash = text.find('/');
  if (slash == std::string_view::npos || slash == 0) return std::nullopt;
  const std::string user(text.substr(0, slash));
  std::string_view rest = text.substr(slash + 1);
  const auto end = rest.find('/');
  if (end == std::string_view::npos) return std::nullopt;
  const std::string_view kind_name = rest.substr(0, end);
  for (const auto& kind : resource_catalog::kResourceKinds) {
    if (kind.plural == kind_name) return std::pair{user, kind.index};
  }
  return std::nullopt;
}

Task<std::vector<Candidate>> event_patterns(const CompletionContext& context) {
  std::vector<Candidate> out;
  const std::string_view typed = context.typed;
  if (auto user_kind = pattern_user_kind(typed)) {
    // A pattern already past the resource name needs nothing from the service.
    std::string_view rest = typed.substr(3 + user_kind->first.size() + 1);
    rest.remove_prefix(rest.find('/') + 1);
    if (rest.find('/') != std::string_view::npos) co_return out;
    CompletionScope scope = context.scope;
    scope.user = user_kind->first;
    const std::string_view plural = resource_catalog::kResourceKinds[user_kind->second].plural;
    for (auto& c : co_await cached_resource_candidates(user_kind->second, scope)) {
      out.push_back(Candidate::make(fmt::format("/u/{}/{}/{}/e/", user_kind->first, plural, c.value), c.description,
                                    c.kind));
    }
    co_return out;
  }
  if (typed.starts_with("/u/") && typed.find('/', 3) == std::string_view::npos && typed.substr(3) != "*") {
    for (auto& c : co_await cached_user_candidates(context.scope)) {
      out.push_back(Candidate::make(fmt::format("/u/{}/", c.value), c.description, c.kind));
    }
  }
  co_return out;
}

}  // namespace

void set_worker_token(std::optional<std::string> token) {
  auto& t = worker_token();
  std::lock_guard guard(t.lock);
  t.token = std::move(token);
}

std::expected<config::Profile, std::string> load_profile(const CompletionScope& scope) {
  config::ProfileRequest request;
  request.api_url = scope.api_url;
  if (scope.ca_bundle) request.ca_bundle = fs::path(*scope.ca_bundle);
  if (scope.config_path) request.config_path = fs::path(*scope.config_path);
  request.profile = scope.profile;
  if (scope.token.is_bare()) request.token = config::BareToken{};
  if (scope.token.has_value()) request.token = scope.token.value;
  if (is_refresh_worker()) {
    std::optional<std::string> handed;
    {
      auto& t = worker_token();
      std::lock_guard guard(t.lock);
      handed = t.token;
    }
    if (!handed) {
      if (const char* env = std::getenv(kTokenVar)) handed = std::string(env);
    }
    if (handed) request.token = *handed;
  }
  return config::resolve_profile(request, common::EnvSnapshot::capture());
}

Task<std::vector<Candidate>> cached_source(std::string key, CompletionScope scope, Loader loader) {
  auto profile = load_profile(scope);
  if (!profile) co_return std::vector<Candidate>{};
  auto path = cache::path_for_key(key, scope.key_scope(), *profile);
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
    if (age <= cache::kUsableSeconds) stale = std::move(record->candidates);
  }
  const std::uint64_t generation = cache::read_generation(*path);
  auto client = make_client(*profile);
  if (!client) co_return stale.value_or(std::vector<Candidate>{});
  auto got = co_await bounded(*client, loader);
  if (got) {
    cache::store_candidates(*path, *got, generation);
    co_return std::move(*got);
  }
  cache::record_failure(*path, generation);
  co_return stale.value_or(std::vector<Candidate>{});
}

Task<std::vector<Candidate>> cached_user_candidates(CompletionScope scope) {
  return cached_source("users", std::move(scope), [](const client::ApiClient& c) { return load_user_candidates(c); });
}

Task<std::vector<Candidate>> cached_resource_candidates(std::size_t kind, CompletionScope scope) {
  ResourceScope resource{scope.user, scope.org, scope.group};
  std::string key = cache::resource_key(resource_catalog::kResourceKinds[kind].plural, scope.key_scope());
  return cached_source(std::move(key), std::move(scope), [kind, resource](const client::ApiClient& c) {
    return load_resource_candidates(c, kind, resource);
  });
}

Task<std::vector<Candidate>> cached_image_reference_candidates(CompletionScope scope) {
  return cached_source("image-references", std::move(scope),
                       [](const client::ApiClient& c) { return load_image_reference_candidates(c); });
}

Task<std::vector<Candidate>> networked_candidates(CompletionContext context) {
  if (auto profile = load_profile(context.scope)) {
    if (auto flags = feature_cache::load(feature_cache::handle_for_profile(*profile))) {
      if (!flags_allow(context, *flags)) co_return std::vector<Candidate>{};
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
    case Slot::Organisation:
      co_return co_await cached_source("organisations", scope, [](const client::ApiClient& c) {
        return load_group_candidates(c, OrganisationsOnly{});
      });
    case Slot::Group: {
      GroupFilter filter = UserGroupsOnly{};
      if (scope.org && !scope.org->empty()) filter = GroupsOfOrganisation{*scope.org};
      co_return co_await cached_source("groups", scope, [filter](const client::ApiClient& c) {
        return load_group_candidates(c, filter);
      });
    }
    case Slot::Tag: {
      auto out = system_tag_candidates();
      auto more = co_await cached_source("tags", scope, [](const client::ApiClient& c) { return load_tag_candidates(c); });
      out.insert(out.end(), more.begin(), more.end());
      co_return out;
    }
    case Slot::ShareTarget: {
      auto out = share_target_candidates();
      auto more =
          co_await cached_source("shares", scope, [](const client::ApiClient& c) { return load_share_candidates(c); });
      out.insert(out.end(), more.begin(), more.end());
      co_return out;
    }
    case Slot::Invitation:
      co_return co_await cached_source("invites", scope,
                                       [](const client::ApiClient& c) { return load_invitation_candidates(c); });
    case Slot::ApiPath:
    case Slot::ResourcePath: co_return co_await tree::load_api_tree_candidates(std::move(context));
    case Slot::SettingsValue: co_return co_await settings_values(context);
    case Slot::EventPattern: co_return co_await event_patterns(context);
    case Slot::FixedList: {
      std::vector<Candidate> out;
      for (const auto& [value, description] : context.fixed) out.push_back(Candidate::make(value, description, "value"));
      co_return out;
    }
    default:
      // Option names, profiles, types, filter terms, output options and local files are
      // answered by the local sources, without the service.
      co_return std::vector<Candidate>{};
  }
}

}  // namespace kavro::cli::completion
