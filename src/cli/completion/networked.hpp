#pragma once
// The networked side of completion, which runs only inside a refresh worker: the profile
// completion uses, the cached sources (fresh file, else one bounded fetch that rewrites
// it, else the stale list and a failure record), and the driver that picks the one
// source a completion context needs.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cli/completion/context.hpp"
#include "cli/completion/loaders.hpp"
#include "services/client/send.hpp"
#include "services/config/profile.hpp"
#include "services/resource_catalog/kind.hpp"

namespace kavro::cli::completion {

// The profile for a completion's scope. Inside a worker the token it was handed wins.
std::expected<services::config::Profile, std::string> load_profile(const CompletionScope& scope);

// While one lives on this thread, load_profile resolves each scope once: one answer asks
// for the profile from several places, and each resolution reads the configuration file.
class ProfileMemo {
 public:
  struct Entry {
    CompletionScope scope;
    std::expected<services::config::Profile, std::string> profile;
  };
  ProfileMemo();
  ~ProfileMemo();
  ProfileMemo(const ProfileMemo&) = delete;
  ProfileMemo& operator=(const ProfileMemo&) = delete;

 private:
  std::vector<Entry>* previous_;
  std::vector<Entry> entries_;
};

// The token a started worker was handed over its private descriptor (set once at start).
void set_worker_token(std::optional<std::string> token);

// The budget of one fetch: connect 10 s, request 5 s, and 5 s for the whole loader call.
inline constexpr std::uint64_t kConnectSeconds = 10;
inline constexpr auto kFetchLimit = std::chrono::seconds(5);

using Loader = std::function<LoaderTask(const services::client::ApiClient&)>;

// One cached source: key, scope and loader.
platform::runtime::Task<std::vector<Candidate>> cached_source(std::string key, CompletionScope scope, Loader loader);

platform::runtime::Task<std::vector<Candidate>> cached_user_candidates(CompletionScope scope);
platform::runtime::Task<std::vector<Candidate>> cached_resource_candidates(services::resource_catalog::Kind kind, CompletionScope scope);
platform::runtime::Task<std::vector<Candidate>> cached_image_reference_candidates(CompletionScope scope);

// The raw candidates of a context, unsorted; never fails.
platform::runtime::Task<std::vector<Candidate>> networked_candidates(CompletionContext context);

}  // namespace kavro::cli::completion
