#pragma once
// Candidates for an "@" file reference being typed: the wanted folder is listed on a
// thread of its own ("kavro-file-completion"), the last listing is kept for 5 s, and
// each keystroke only filters it. The UI thread never touches the file system.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/runtime/channel.hpp"
#include "platform/runtime/wake.hpp"

namespace kavro::apps::assistant {

struct DirEntryInfo {
  std::string name;
  std::string lower;  // full Unicode lower case
  bool is_dir = false;
};

struct DirListing {
  std::string dir;  // as asked for
  std::vector<DirEntryInfo> entries;
  std::chrono::steady_clock::time_point listed_at;
};

inline constexpr std::size_t kMaxFileCandidates = 300;
inline constexpr std::chrono::seconds kListingFresh{5};

class FileCompletionWorker {
 public:
  explicit FileCompletionWorker(std::optional<platform::runtime::WakeHandle> wake = std::nullopt)
      : wake_(std::move(wake)) {}

  // Asks for a listing when the wanted folder's is missing or stale (one query at a
  // time), and filters the one it has.
  std::vector<std::string> candidates(std::string_view query);
  // Takes one listing without waiting; true when one arrived (the caller refreshes).
  bool poll_listing();

  bool started() const { return query_tx_.has_value(); }
  bool query_pending() const { return query_pending_; }
  const std::optional<DirListing>& listing() const { return listing_; }

  // For tests: the clock that ages listings.
  std::chrono::steady_clock::time_point (*now)() = [] { return std::chrono::steady_clock::now(); };

 private:
  void start();

  std::optional<platform::runtime::UnboundedSender<std::string>> query_tx_;
  platform::runtime::Receiver<DirListing> results_rx_;
  std::optional<DirListing> listing_;
  std::optional<platform::runtime::WakeHandle> wake_;
  bool query_pending_ = false;
};

// The folder, the typed folder part and the prefix of a query (see candidates).
struct CompletionTarget {
  std::string dir;        // to list
  std::string typed_dir;  // written in front of each candidate
  std::string prefix;
};
CompletionTarget completion_target(std::string_view query);

// One folder read and sorted as the worker does (directories first, then by lower-case
// name, then by name); an unreadable folder gives nothing.
std::vector<DirEntryInfo> list_directory(const std::string& dir);

// Paths compared component by component: "/" and "\", repeated and trailing separators
// make no difference.
bool same_directory(std::string_view a, std::string_view b);

// The user's profile folder: $HOME, else the password database's, else none.
std::optional<std::string> profile_folder();

}  // namespace kavro::apps::assistant
