/*
 * Reruns a completion against the service so that the caches get rewritten, in a process started
 * for it or in one that takes the work over itself. The hand-over claims the locks and puts their
 * paths and owners in the environment before it runs the job; a started worker expects them there
 * already and first reads its token. The job then looks at the lock's file name to choose between
 * feature flags and candidates.
 */
#include "cli/completion/refresh.hpp"

#include <cstdlib>

#include "cli/completion/finishing.hpp"
#include "cli/completion/networked.hpp"
#include "cli/completion/refresh_locks.hpp"
#include "platform/detached.hpp"
#include "platform/runtime.hpp"
#include "services/client/graphql.hpp"
#include "services/feature_cache.hpp"

namespace kavro::cli::completion {
namespace {

using platform::runtime::Task;

constexpr std::string_view kFeatureSuffix = "-f1a6509387154a298fca437f586f244c.refresh.lock";
constexpr std::size_t kMaxTokenBytes = 65536;

// The four-iterator form also compares lengths, so a path that is only a prefix of the other is
// unequal. Repeated separators don't matter, but dot-dot parts and symlinks are not resolved.
bool same_path_components(const fs::path& a, const fs::path& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

Task<void> refresh_features(const CompletionContext& context, const fs::path& lock) {
  auto profile = load_profile(context.scope);
  if (!profile) co_return;
  // The lock handed over must be the one beside this profile's own feature cache; a lock belonging
  // to another cache ends the job before any request.
  const auto handle = services::feature_cache::handle_for_profile(*profile);
  if (!handle.path || !same_path_components(cache::sibling(*handle.path, "refresh.lock"), lock)) co_return;
  // A cache that already loads needs no request.
  if (services::feature_cache::load(handle)) co_return;
  auto client = services::client::ApiClient::create(*profile, false, kConnectSeconds, kFetchLimit);
  if (!client) co_return;
  // The check stores what it learns in the feature cache itself.
  (void)co_await platform::runtime::timeout(kFetchLimit, services::client::check_tui_session(*client));
}

}  // namespace

Task<std::vector<Candidate>> run_refresh_job(CompletionRequest request) {
  if (request.protocol != 1) co_return std::vector<Candidate>{};
  CompletionContext context = complete_words(request);
  if (const char* lock = std::getenv(kLockVar)) {
    const fs::path path(lock);
    const std::string name = path.filename().string();
    if (name.ends_with(kFeatureSuffix)) {
      co_await refresh_features(context, path);
      // Every early return in refresh_features comes back here, so the locks are given up whether
      // or not anything was fetched.
      release_locks_named_by_env();
      co_return std::vector<Candidate>{};
    }
  }
  auto candidates = co_await networked_candidates(context);
  co_return complete_list_value(context, std::move(candidates), request.shell);
}

Task<void> run_refresh_handoff(fs::path record, CompletionRequest request) {
  // Setting kWorkerVar below makes this test true for the rest of the process, so a second
  // hand-over stops here.
  if (is_refresh_worker() || background_disabled()) co_return;
  auto claimed = claim_refresh_locks(record, cache::unix_now());
  if (!claimed) co_return;
  ::setenv(kWorkerVar, "1", 1);
  ::setenv(kLockVar, claimed->refresh.path.c_str(), 1);
  ::setenv(kLockOwnerVar, claimed->refresh.owner.c_str(), 1);
  ::setenv(kBudgetVar, claimed->slot.path.c_str(), 1);
  ::setenv(kBudgetOwnerVar, claimed->slot.owner.c_str(), 1);
  (void)co_await run_refresh_job(std::move(request));
  // Harmless after a release inside the job: a lock that is gone or names another owner is left
  // alone.
  release_lock(claimed->refresh.path, claimed->refresh.owner);
  release_lock(claimed->slot.path, claimed->slot.owner);
}

std::vector<Candidate> run_refresh_worker_blocking(const CompletionRequest& request) {
  if (std::getenv(kTokenFdVar) != nullptr) {
    set_worker_token(platform::detached::read_private_input(kMaxTokenBytes));
    ::unsetenv(kTokenFdVar);
  }
  try {
    auto runtime = platform::runtime::Runtime::current_thread();
    return platform::runtime::block_on(runtime, run_refresh_job(request));
  } catch (const std::exception&) {
    // A worker reports nothing; its locks lapse on their own.
  }
  // Reached only after a caught exception.
  return {};
}

}  // namespace kavro::cli::completion
