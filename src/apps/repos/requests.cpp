// The repository URLs and the single REST requests the write flows are made of.
#include <fmt/format.h>

#include "apps/repos/backend.hpp"
#include "services/service.hpp"
#include "services/client/segment_path.hpp"
#include "services/client/transport.hpp"
#include "platform/text/white_space.hpp"

namespace kavro::apps::repos::backend {
namespace {

using services::client::SegmentPath;
using platform::http::Request;

// Common start of the URLs that concern one repository: the segments users, owner, code, repos and
// id below the service root. The builder is returned unfinished so that callers can add their own
// segments before finish(). A failure at either step comes back as its error text.
std::expected<SegmentPath, std::string> repo_builder(std::string_view api_root, std::string_view owner,
                                                     std::string_view id) {
  auto builder = SegmentPath::from_root(api_root, "repository");
  if (!builder) return builder;
  if (auto appended = builder->append_all({"users", owner, "code", "repos", id}); !appended) {
    return std::unexpected(std::move(appended.error()));
  }
  return builder;
}


// One write: 2xx succeeds without reading the body; anything else is worded from
// `context`, a transport failure from `transport` and the client's text.
Fetch<void> send_write(const services::client::HttpClient& client, Request request, std::string transport,
                       std::string context) {
  // A caller's own Accept header wins. This has to happen before the request is moved into
  // execute.
  if (!request.headers.contains("Accept")) request.headers.set("Accept", "application/json");
  auto response = co_await services::client::execute(client, std::move(request));
  // No response means there is no status to check, so this test must come before the one below.
  if (!response) co_return std::unexpected(fmt::format("{}: {}", transport, response.error().text));
  if (!services::ok_status(response->status)) co_return std::unexpected(services::check_response(context, *response));
  co_return Outcome{};
}

}  // namespace

// Addresses the repository itself, with nothing after its id; delete_repo uses it as its target.
std::expected<std::string, std::string> repo_url(std::string_view api_root, std::string_view owner,
                                                 std::string_view id) {
  auto builder = repo_builder(api_root, owner, id);
  if (!builder) return std::unexpected(std::move(builder.error()));
  return builder->finish();
}

std::expected<std::string, std::string> repo_path_url(std::string_view api_root, std::string_view owner,
                                                      std::string_view id, std::string_view sub_path) {
  auto builder = repo_builder(api_root, owner, id);
  if (!builder) return std::unexpected(std::move(builder.error()));
  // The sub-path is split into segments, so "shared/public" adds two. Settings and visibility are
  // reached this way.
  auto appended = builder->append_split(sub_path);
  if (!appended) return std::unexpected(std::move(appended.error()));
  return builder->finish();
}

std::expected<std::string, std::string> repo_tag_url(std::string_view api_root, std::string_view owner,
                                                     std::string_view id, std::string_view tag) {
  auto builder = repo_builder(api_root, owner, id);
  if (!builder) return std::unexpected(std::move(builder.error()));
  auto appended = builder->append("tags");
  // Each step runs only if the one before succeeded, so the first error is the one reported. The
  // tag is appended whole, as a single segment.
  if (appended) appended = builder->append(tag);
  if (!appended) return std::unexpected(std::move(appended.error()));
  return builder->finish();
}

std::expected<std::string, std::string> owner_repos_url(std::string_view api_root, std::string_view owner) {
  // Built without repo_builder because the address of an owner's whole collection has no
  // repository id.
  auto builder = SegmentPath::from_root(api_root, "repository");
  if (!builder) return std::unexpected(std::move(builder.error()));
  if (auto appended = builder->append_all({"users", owner, "code", "repos"}); !appended) {
    return std::unexpected(std::move(appended.error()));
  }
  return builder->finish();
}

std::expected<std::string, std::string> git_files_url(std::string_view api_root, std::string_view owner,
                                                      std::string_view id, std::string_view commit,
                                                      std::string_view path) {
  auto builder = repo_builder(api_root, owner, id);
  if (!builder) return std::unexpected(std::move(builder.error()));
  // A branch named "feature/x" is one reference: split, it would name another path.
  auto appended = builder->append("commits");
  // The reference goes in whole but the path is split: "feature/x" with "src/main.cpp" adds
  // commits, feature/x, files, src and main.cpp.
  if (appended) appended = builder->append(commit);
  if (appended) appended = builder->append("files");
  if (appended) appended = builder->append_split(path);
  if (!appended) return std::unexpected(std::move(appended.error()));
  return builder->finish();
}

std::expected<std::string, std::string> commit_message_url(std::string_view api_root, std::string_view owner,
                                                           std::string_view id, std::string_view commit) {
  auto builder = repo_builder(api_root, owner, id);
  if (!builder) return std::unexpected(std::move(builder.error()));
  auto appended = builder->append("commits");
  // As in git_files_url, the reference stays one segment even when it contains a slash.
  if (appended) appended = builder->append(commit);
  if (appended) appended = builder->append("message");
  if (!appended) return std::unexpected(std::move(appended.error()));
  return builder->finish();
}

// The strings are taken by value so that the coroutine owns them while it is suspended. The client
// is only referenced and must outlive the task, which holds for the other requests below too.
Fetch<void> update_tag(const services::client::HttpClient& client, std::string api_root, std::string owner, std::string id,
                       std::string tag, bool add) {
  auto url = repo_tag_url(api_root, owner, id, tag);
  // A URL that cannot be built ends the call before anything is sent.
  if (!url) co_return std::unexpected(std::move(url.error()));
  const std::string label = fmt::format("@{}/{}", owner, id);
  Request request;
  // The tag is named by the URL alone, so the method decides between attaching and removing it,
  // and no body is set.
  request.method = add ? "PUT" : "DELETE";
  request.url = std::move(*url);
  std::string transport = fmt::format("Could not update tag `{}` on {}", tag, label);
  // Copied before transport is moved away below. The two start out equal, but send_write uses one
  // when no response arrives and the other when the status is not a success.
  std::string context = transport;
  co_return co_await send_write(client, std::move(request), std::move(transport), std::move(context));
}

// Stores one setting as text posted to a path below the repository. The file name also appears in
// the error, which tells a caller writing several settings which one failed.
Fetch<void> write_setting(const services::client::HttpClient& client, std::string api_root, std::string owner,
                          std::string id, std::string file, std::string text) {
  auto url = repo_path_url(api_root, owner, id, file);
  if (!url) co_return std::unexpected(std::move(url.error()));
  const std::string label = fmt::format("@{}/{}", owner, id);
  // The text is moved into the request, so it is no longer available after this line.
  Request request = services::text_post(std::move(*url), std::move(text));
  std::string context = fmt::format("Could not configure {} at {}", label, file);
  std::string transport = context;
  co_return co_await send_write(client, std::move(request), std::move(transport), std::move(context));
}

Fetch<void> set_visibility(const services::client::HttpClient& client, std::string api_root, std::string owner,
                           std::string id, bool is_public) {
  // Visibility is a resource below the repository: PUT on it makes the repository public, DELETE
  // makes it private. The current state is not read first.
  auto url = repo_path_url(api_root, owner, id, "shared/public");
  if (!url) co_return std::unexpected(std::move(url.error()));
  Request request;
  request.method = is_public ? "PUT" : "DELETE";
  request.url = std::move(*url);
  std::string context = fmt::format("Could not update visibility for @{}/{}", owner, id);
  std::string transport = context;
  co_return co_await send_write(client, std::move(request), std::move(transport), std::move(context));
}

// One DELETE on the repository's own URL. There is no question or check here, so confirmation has
// to be settled before the call.
Fetch<void> delete_repo(const services::client::HttpClient& client, std::string api_root, std::string owner,
                        std::string id) {
  auto url = repo_url(api_root, owner, id);
  if (!url) co_return std::unexpected(std::move(url.error()));
  Request request;
  request.method = "DELETE";
  request.url = std::move(*url);
  std::string context = fmt::format("Could not delete @{}/{}", owner, id);
  std::string transport = context;
  co_return co_await send_write(client, std::move(request), std::move(transport), std::move(context));
}

// Reads one setting as plain text. Unlike the writes it reports no error: a bad URL, a transport
// failure, a refused status and an empty value all give none, so a caller cannot tell them apart.
runtime::Task<std::optional<std::string>> read_setting(const services::client::HttpClient& client, std::string api_root,
                                                       std::string owner, std::string id, std::string file) {
  auto url = repo_path_url(api_root, owner, id, file);
  if (!url) co_return std::nullopt;
  Request request = services::text_get(std::move(*url));
  auto response = co_await services::client::execute(client, std::move(request));
  // The response is tested first, because its status may be read only when there is one.
  if (!response || !services::ok_status(response->status)) co_return std::nullopt;
  // text is a view into the response body, so the response must stay alive until the copy at the
  // end. Trimming first brings any quotes to the ends, where the loops below look for them.
  std::string_view text = platform::text::trim(response->body);
  while (!text.empty() && text.front() == '"') text.remove_prefix(1);
  while (!text.empty() && text.back() == '"') text.remove_suffix(1);
  // Spaces inside the quotes show only once these are gone: a body of "4g " in quotes plus a
  // newline becomes 4g followed by a space, then plain 4g.
  text = platform::text::trim(text);
  // A body of nothing but quotes and white space counts as no value.
  if (text.empty()) co_return std::nullopt;
  co_return std::string(text);
}

}  // namespace kavro::apps::repos::backend
