/*
 * Turns a partly typed path into candidates by filtering the latest listing of its folder, which a
 * detached thread reads. A query leaves through candidates, the thread sends back a sorted listing
 * and notifies the wake handle if it has one, and poll_listing stores it. The first call for a
 * folder therefore returns nothing, and the caller asks again once poll_listing gives true. Only
 * the two channels and the wake handle link the threads; the worker's members carry no lock and
 * belong to the calling thread.
 */
#include "apps/assistant/file_completion.hpp"

#include <pthread.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <thread>

#include "platform/text/chars.hpp"
#include "platform/text/utf8.hpp"

namespace kavro::apps::assistant {
namespace {

namespace fs = std::filesystem;

bool is_separator(char c) { return c == '/' || c == '\\'; }

// Empty parts are dropped, so "/a//b/" gives "a" and "b". The views point into path, which must
// outlive them.
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && is_separator(path[i])) ++i;
    std::size_t j = i;
    while (j < path.size() && !is_separator(path[j])) ++j;
    if (j > i) out.push_back(path.substr(i, j - i));
    i = j;
  }
  return out;
}

// Tests decoded characters, not bytes: 0x80 to 0x9F are controls as characters but also occur as
// continuation bytes of ordinary ones. The name must already be valid UTF-8.
bool has_control(std::string_view name) {
  for (std::size_t i = 0; i < name.size();) {
    const auto d = platform::text::decode_at(name, i);
    if (d.ch < 0x20 || (d.ch >= 0x7F && d.ch <= 0x9F)) return true;
    i += d.len;
  }
  return false;
}

// The query's file name part as typed: a leading double quote opens a quoted name whose
// escapes are resolved.
std::string unquoted_token(std::string_view query) {
  if (query.empty() || query.front() != '"') return std::string(query);
  std::string token;
  for (std::size_t i = 1; i < query.size(); ++i) {
    const char c = query[i];
    if (c == '"') break;
    if (c == '\\' && i + 1 < query.size() && (query[i + 1] == '"' || query[i + 1] == '\\')) {
      token += query[++i];
      continue;
    }
    token += c;
  }
  return token;
}

void file_completion_main(platform::runtime::Receiver<std::string> queries,
                          platform::runtime::UnboundedSender<DirListing> results,
                          std::optional<platform::runtime::WakeHandle> wake) {
  while (auto dir = queries.blocking_receive()) {
    // Braces evaluate left to right, so the time is taken after the folder was read and a slow
    // read doesn't use up the listing's freshness.
    DirListing listing{*dir, list_directory(*dir), std::chrono::steady_clock::now()};
    if (!results.send(std::move(listing))) return;
    if (wake) wake->notify();
  }
}

}  // namespace

std::optional<std::string> profile_folder() {
  // An empty HOME counts as unset.
  if (const char* home = std::getenv("HOME"); home && *home) return std::string(home);
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir) return std::string(pw->pw_dir);
  return std::nullopt;
}

// Compares text only: "a/b/" equals "a//b", but "/a" differs from "a", and "./a" from "a", as dots
// and links aren't resolved.
bool same_directory(std::string_view a, std::string_view b) {
  const bool abs_a = !a.empty() && is_separator(a.front());
  const bool abs_b = !b.empty() && is_separator(b.front());
  return abs_a == abs_b && components(a) == components(b);
}

CompletionTarget completion_target(std::string_view query) {
  CompletionTarget t;
  const std::string token = unquoted_token(query);
  // "src/ma" splits into typed_dir "src/" and prefix "ma"; "main" has no separator, so the current
  // folder is listed and nothing is put in front of its candidates.
  const auto last = token.find_last_of("/\\");
  if (last == std::string::npos) {
    t.prefix = token;
    t.dir = ".";
    return t;
  }
  t.typed_dir = token.substr(0, last + 1);
  t.prefix = token.substr(last + 1);
  if (t.typed_dir.starts_with("~/")) {
    // Only dir is expanded; typed_dir keeps "~/" so that candidates read as the user typed them.
    t.dir = profile_folder().value_or(".") + "/" + t.typed_dir.substr(2);
  } else {
    t.dir = t.typed_dir;
  }
  return t;
}

std::vector<DirEntryInfo> list_directory(const std::string& dir) {
  std::vector<DirEntryInfo> entries;
  std::error_code ec;
  fs::directory_iterator it(fs::path(dir), fs::directory_options::skip_permission_denied, ec);
  if (ec) return entries;
  // increment with an error code is used because the plain ++ would throw. A failure partway keeps
  // the entries read so far.
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    if (name.empty() || !platform::text::is_valid_utf8(name) || has_control(name)) continue;
    std::error_code kind_ec;
    bool is_dir = false;
    if (it->is_symlink(kind_ec)) {
      std::error_code target_ec;
      is_dir = fs::is_directory(it->path(), target_ec) && !target_ec;  // a broken link is a file
    } else {
      is_dir = it->is_directory(kind_ec) && !kind_ec;
    }
    entries.push_back({name, platform::text::to_lower(name), is_dir});
  }
  std::stable_sort(entries.begin(), entries.end(), [](const DirEntryInfo& a, const DirEntryInfo& b) {
    if (a.is_dir != b.is_dir) return a.is_dir;
    if (a.lower != b.lower) return a.lower < b.lower;
    // Names that differ only in case tie on lower; this makes their order independent of the order
    // the file system returns.
    return a.name < b.name;
  });
  return entries;
}

void FileCompletionWorker::start() {
  auto [query_tx, query_rx] = platform::runtime::unbounded_channel<std::string>();
  auto [result_tx, result_rx] = platform::runtime::unbounded_channel<DirListing>();
  try {
    std::thread thread([queries = std::move(query_rx), results = std::move(result_tx), wake = wake_]() mutable {
      // Linux allows 15 characters in a thread name, which this one fills; a longer name would be
      // refused.
      pthread_setname_np(pthread_self(), "kavro-file-comp");
      file_completion_main(std::move(queries), std::move(results), std::move(wake));
    });
    thread.detach();
  } catch (const std::system_error&) {
    return;  // tried again on the next refresh
  }
  // Stored only once the thread exists, so started() stays false after a failed start.
  query_tx_ = std::move(query_tx);
  results_rx_ = std::move(result_rx);
}

std::vector<std::string> FileCompletionWorker::candidates(std::string_view query) {
  const CompletionTarget target = completion_target(query);
  const bool fresh = listing_ && same_directory(listing_->dir, target.dir) && now() - listing_->listed_at <= kListingFresh;
  // While one query is out, a change of folder sends nothing; the new folder is asked for by the
  // first call after poll_listing has cleared the flag.
  if (!query_pending_ && !fresh) {
    if (!query_tx_) start();
    query_pending_ = query_tx_ && query_tx_->send(target.dir);
  }
  std::vector<std::string> out;
  // A stale listing of the right folder is still filtered while its replacement is on the way; one
  // of another folder never is.
  if (!listing_ || !same_directory(listing_->dir, target.dir)) return out;
  const std::string lower_prefix = platform::text::to_lower(target.prefix);
  const bool show_hidden = !target.prefix.empty() && target.prefix.front() == '.';
  for (const auto& entry : listing_->entries) {
    if (entry.name.front() == '.' && !show_hidden) continue;
    if (!entry.lower.starts_with(lower_prefix)) continue;
    // The slash after a folder lets the accepted candidate serve as the next query's typed folder.
    out.push_back(target.typed_dir + entry.name + (entry.is_dir ? "/" : ""));
    if (out.size() >= kMaxFileCandidates) break;
  }
  return out;
}

bool FileCompletionWorker::poll_listing() {
  if (!query_tx_) return false;
  auto got = results_rx_.try_receive();
  if (got) {
    listing_ = std::move(*got);
    query_pending_ = false;
    return true;
  }
  // The thread is gone, so its answer will never come. Clearing the pending flag and the sender
  // lets the next candidates call start a new thread; the old listing stays usable.
  if (got.error() == platform::runtime::TryReceiveFailure::closed) {
    query_tx_.reset();
    results_rx_ = {};
    query_pending_ = false;
  }
  return false;
}

}  // namespace kavro::apps::assistant
