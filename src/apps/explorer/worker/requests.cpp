/*
 * Builds profile records and notices, and moves the focus within a snapshot when the content pane
 * is left or the tree is toggled. The two focus functions edit the snapshot in place and share its
 * mode, visibility flags and notice, so a notice set or cleared on leaving the content can decide
 * where a later toggle sends the focus.
 */
#include "apps/explorer/worker/requests.hpp"

namespace kavro::apps::explorer::worker {

namespace {

// FNV-1a over both texts with a separator byte between, so ("ab", "c") and
// ("a", "bc") differ.
std::uint64_t notice_hash(std::string_view title, std::string_view message) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  auto mix = [&](std::string_view text) {
    for (unsigned char c : text) {
      hash ^= c;
      hash *= 0x100000001b3ull;
    }
  };
  mix(title);
  hash ^= 0xff;
  hash *= 0x100000001b3ull;
  mix(message);
  return hash;
}

constexpr std::string_view kPlaceholder = "Navigate to some content to view.";

}  // namespace

ProfileRecord profile_record(const services::config::AppProfile& profile) {
  return ProfileRecord{profile.name, profile.username, profile.api_root, profile.token, profile.ca_bundle};
}

ExplorerNotice ExplorerNotice::make(std::string title, std::string message) {
  // The id must be computed before both texts are moved from.
  const std::uint64_t id = notice_hash(title, message);
  return ExplorerNotice{std::move(title), std::move(message), id};
}

void leave_content(ExplorerSnapshot& snapshot) {
  if (snapshot.mode == ExplorerMode::Content) {
    if (snapshot.tree_visible) {
      snapshot.mode = ExplorerMode::Tree;
    } else if (snapshot.log_visible) {
      snapshot.mode = ExplorerMode::Log;
    }
  }
  if (snapshot.tree_visible || snapshot.log_visible) {
    snapshot.notice.reset();
  } else {
    // With both panes hidden the mode stays as it was, and the placeholder becomes the notice.
    snapshot.notice = std::make_shared<const ExplorerNotice>(ExplorerNotice::error(std::string(kPlaceholder)));
  }
}

void toggle_tree(ExplorerSnapshot& snapshot) {
  if (!snapshot.tree_visible) {
    snapshot.tree_visible = true;
    snapshot.mode = ExplorerMode::Tree;
  } else if (snapshot.mode != ExplorerMode::Tree) {
    snapshot.tree_visible = false;
  } else {
    // A notice wins over the log, and the tree is hidden as the focus leaves it. With neither
    // present the tree stays visible and focused.
    if (snapshot.notice) {
      snapshot.mode = ExplorerMode::Content;
    } else if (snapshot.log_visible) {
      snapshot.mode = ExplorerMode::Log;
    }
    snapshot.tree_visible = !snapshot.notice && !snapshot.log_visible;
  }
}

}  // namespace kavro::apps::explorer::worker
