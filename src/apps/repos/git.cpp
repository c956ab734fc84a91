// The Git surface below a repository: listings (branches, commits, folders) and blobs.
#include <fmt/format.h>

#include "apps/repos/backend.hpp"
#include "services/service.hpp"
#include "services/client/transport.hpp"

namespace kavro::apps::repos::backend {
namespace {

// Whether `byte` starts a UTF-8 character (is not a continuation byte).
bool starts_character(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) != 0x80; }

}  // namespace

// The strings are taken by value so that the coroutine owns them while it is suspended on the
// request. The client is only referenced and must outlive the fetch.
Fetch<std::vector<RawGitEntry>> git_list(const services::client::HttpClient& client, std::string url, std::string context,
                                         bool empty_on_502) {
  platform::http::Request request;
  request.url = std::move(url);
  request.headers.set("Accept", "application/json");
  auto response = co_await services::client::execute(client, std::move(request));
  if (!response) co_return std::unexpected(fmt::format("{}: {}", context, response.error().text));
  // This has to come before the general status check, which would turn the 502 into an error.
  // Callers that pass the flag get an empty list instead.
  if (response->status == 502 && empty_on_502) co_return std::vector<RawGitEntry>{};
  if (!services::ok_status(response->status)) co_return std::unexpected(services::check_response(context, *response));
  auto rows = read_git_entries(response->body);
  if (!rows) co_return std::unexpected(fmt::format("{}: invalid response: {}", context, rows.error()));
  co_return std::move(*rows);
}

// Cuts after eight bytes, but only where the ninth byte starts a character, so a UTF-8 sequence is
// never split. A 40-digit hash gives its first 8 digits; a text of 8 bytes or fewer comes back
// whole, as does one whose ninth byte continues a character.
std::string short_commit(std::string_view commit) {
  if (commit.size() > 8 && starts_character(commit[8])) return std::string(commit.substr(0, 8));
  return std::string(commit);
}

Fetch<std::vector<TreeEntry>> list_directory(const services::client::HttpClient& client, std::string api_root,
                                             std::string owner, std::string id, std::string commit, std::string path) {
  const std::string short_id = short_commit(commit);
  std::string context = path.empty() ? fmt::format("Could not load @{}/{} at {}", owner, id, short_id)
                                     : fmt::format("Could not load {} at {}", path, short_id);
  auto url = git_files_url(api_root, owner, id, commit, path);
  if (!url) co_return std::unexpected(std::move(url.error()));
  // With false, a 502 is reported as a failure here, so it can't pass for an empty folder.
  auto rows = co_await git_list(client, std::move(*url), std::move(context), false);
  if (!rows) co_return std::unexpected(std::move(rows.error()));
  std::vector<TreeEntry> entries;
  entries.reserve(rows->size());
  for (const RawGitEntry& row : *rows) {
    // Rows that give no tree entry are left out, so the result can be shorter than the listing.
    if (auto entry = tree_entry(row)) entries.push_back(std::move(*entry));
  }
  co_return entries;
}

FilePreview file_preview(std::string owner, std::string id, std::string commit, std::string requested_path,
                         RawBlob blob) {
  FilePreview preview;
  preview.owner = std::move(owner);
  preview.id = std::move(id);
  preview.commit = std::move(commit);
  preview.path = blob.path.empty() ? std::move(requested_path) : std::move(blob.path);
  // Set before the truncation test below, which measures this text: a size of 5000 with 1000 bytes
  // of content counts as truncated. Missing content becomes an empty text.
  preview.content = blob.content ? std::move(*blob.content) : std::string();
  preview.mode = json_value_text(blob.mode);
  preview.size = blob.size;
  preview.binary = blob.binary;
  // The service sends at most a part of a large file; its size tells.
  preview.truncated = !blob.binary && blob.size > preview.content.size();
  return preview;
}

}  // namespace kavro::apps::repos::backend
