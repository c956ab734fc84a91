#pragma once
// Parts of the product the service enables per account. The shared flag set answers
// whether a view may open, a resource kind may be offered and an API path followed.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "services/resource_catalog/kind.hpp"

namespace kavro::services::features {

// Flag names, compared byte for byte; names the program does not know stay and do nothing.
using FlagSet = std::set<std::string, std::less<>>;

inline constexpr std::string_view kVeltrin = "f_veltrin";
inline constexpr std::string_view kImages = "f_images";
inline constexpr std::string_view kJobs = "f_jobs";
inline constexpr std::string_view kSpaces = "f_spaces";
inline constexpr std::string_view kRepos = "f_repos";
inline constexpr std::array<std::string_view, 5> kKnownFlags = {kVeltrin, kImages, kJobs, kSpaces, kRepos};

// The flag the kind's catalogue row names: "f_images" for images and computers, the
// jobs', spaces' and repos' own, none for the visual kinds (for a kind with a window, the
// flag its view asks for: view_contract/resource_views.hpp checks it).
bool allows_kind(const FlagSet& flags, resource_catalog::Kind kind);

// A resource or API path, in the short form ("u/OWNER/j/NAME") or the long form
// ("users/OWNER/code/jobs/NAME", "code/repos", "sulvane/…"), leading slashes ignored.
bool allows_path(const FlagSet& flags, std::string_view path);

// The account's flag set shared by the full-screen application: empty until the first
// session answer, so until then every gated view, kind and path is refused. Copies
// share one set; readers run concurrently and a replacement is atomic for them.
class FeatureFlags {
 public:
  FeatureFlags();

  // Whether the account has the flag (byte for byte); the views' gate reads it through
  // view_contract/view_gate.hpp, which knows the flag each view asks for.
  bool has(std::string_view flag) const;
  void replace(FlagSet flags) const;
  FlagSet snapshot() const;

  // Whether two handles share one set.
  bool same_set(const FeatureFlags& other) const { return state_ == other.state_; }

 private:
  struct State {
    mutable std::shared_mutex lock;
    FlagSet flags;
  };
  std::shared_ptr<State> state_;
};

}  // namespace kavro::services::features
