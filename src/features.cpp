/*
 * Decides whether a view, a kind of resource or a path is allowed, by looking for a flag's name in
 * a set of enabled flags. A path is reduced to a kind letter or a leading word, a view to its
 * number, and what maps to no flag is allowed. FeatureFlags keeps the current set behind a
 * reader-writer lock: replace swaps it whole, while readers share the lock.
 */
#include "features.hpp"

#include <mutex>

#include "cli/resource_catalog.hpp"

namespace kavro::features {
namespace {

constexpr std::size_t kImageRow = 8;

bool has(const FlagSet& flags, std::string_view name) { return flags.find(name) != flags.end(); }

std::string_view first_segment(std::string_view rest) { return rest.substr(0, rest.find('/')); }

std::optional<std::size_t> row_of_letter(std::string_view segment) {
  static constexpr std::string_view kLetters = "pgmdjsrci";  // row order of the kind table
  if (segment.size() != 1) return std::nullopt;
  auto at = kLetters.find(segment[0]);
  if (at == std::string_view::npos) return std::nullopt;
  return at;
}

}  // namespace

std::optional<std::string_view> flag_for_view(std::uint8_t view_kind) {
  switch (view_kind) {
    case 0: return kVeltrin;
    case 1: return kImages;
    case 2: return kJobs;
    case 7: return kSpaces;
    case 8: return kRepos;
    default: return std::nullopt;
  }
}

bool allows_view(const FlagSet& flags, std::uint8_t view_kind) {
  auto flag = flag_for_view(view_kind);
  return !flag || has(flags, *flag);
}

bool allows_kind(const FlagSet& flags, const cli::resource_catalog::ResourceKind& row) {
  // Checked first because the image row goes by its own flag, whatever view_kind it carries.
  if (row.index == kImageRow) return has(flags, kImages);
  return allows_view(flags, row.view_kind);
}

// The letter form "u/ann/i/x" yields "i", row 8, and so the images flag; "/users/ann/jobs" is cut
// down to "jobs" and needs the jobs flag. A path that stops at the user's name is allowed.
bool allows_path(const FlagSet& flags, std::string_view path) {
  while (path.starts_with('/')) path.remove_prefix(1);

  if (path.starts_with("u/")) {
    std::string_view rest = path.substr(2);
    auto slash = rest.find('/');
    if (slash == std::string_view::npos) return true;
    auto row = row_of_letter(first_segment(rest.substr(slash + 1)));
    if (!row) return true;
    return allows_kind(flags, cli::resource_catalog::kind_row(*row));
  }

  if (path.starts_with("users/")) {
    std::string_view rest = path.substr(6);
    auto slash = rest.find('/');
    if (slash == std::string_view::npos) return true;
    path = rest.substr(slash + 1);
  }
  // Comes after the users/ step, so that "users/ann/code/repos" also ends as "repos".
  if (path.starts_with("code/")) path.remove_prefix(5);

  const std::string_view segment = first_segment(path);
  if (segment == "jobs") return has(flags, kJobs);
  if (segment == "repos") return has(flags, kRepos);
  if (segment == "spaces") return has(flags, kSpaces);
  if (segment == "images" || segment == "computers") return has(flags, kImages);
  if (segment == "sulvane" || segment == "veltrin") return has(flags, kVeltrin);
  return true;
}

FeatureFlags::FeatureFlags() : state_(std::make_shared<State>()) {}

bool FeatureFlags::allows_app(std::uint8_t view_kind) const {
  std::shared_lock lock(state_->lock);
  return allows_view(state_->flags, view_kind);
}

void FeatureFlags::replace(FlagSet flags) const {
  FlagSet old;
  {
    std::unique_lock lock(state_->lock);
    old.swap(state_->flags);
    state_->flags.swap(flags);
  }
  // `old` is released after the lock, so readers never wait on its destruction.
}

// Returns a copy, so a caller can ask several questions of one consistent set without holding the
// lock.
FlagSet FeatureFlags::snapshot() const {
  std::shared_lock lock(state_->lock);
  return state_->flags;
}

}  // namespace kavro::features
