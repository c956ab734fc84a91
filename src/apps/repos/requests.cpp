// The repository URLs and the single REST requests the write flows are made of.
#include <fmt/format.h>

#include "apps/repos/backend.hpp"
#include "apps/service.hpp"
#include "cli/client/transport.hpp"
#include "cli/client/url.hpp"
#include "platform/text/white_space.hpp"

namespace kavro::apps::repos::backend {
namespace {

using platform::http::Request;

bool in_segment_set(unsigned char c, bool special) {
  return c <= 0x20 || c >= 0x7F || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' || c == '`' ||
         c == '{' || c == '}' || c == '/' || c == '%' || (special && c == '\\');
}

// A URL being built segment by segment; the first refused segment is kept as the failure.
class PathBuilder {
 public:
  static std::expected<PathBuilder, std::string> from_root(std::string_view api_root) {
    auto url = cli::client::parse_url(api_root);
    if (!url) return std::unexpected(fmt::format("Invalid API root '{}': {}", api_root, url.error()));
    url->query.reset();
    url->fragment.reset();
    if (url->cannot_be_a_base) return std::unexpected(std::string("API root cannot contain repository paths"));
    PathBuilder builder;
    builder.special_ = url->scheme == "http" || url->scheme == "https";
    builder.path_ = url->path.empty() ? "/" : url->path;
    if (builder.path_.size() > 1 && builder.path_.back() == '/') builder.path_.pop_back();
    builder.url_ = std::move(*url);
    return builder;
  }

  // The segment as the URL parser would see it: tab, line feed and carriage return
  // dropped, everything that could end or split it escaped.
  std::expected<void, std::string> append(std::string_view segment) {
    std::string kept;
    kept.reserve(segment.size());
    for (char ch : segment) {
      if (ch != '\t' && ch != '\n' && ch != '\r') kept += ch;
    }
    // Dropping a dot segment would aim the request one level up (a DELETE of the
    // repository "..": the owner's whole listing), so the request is refused instead.
    if (kept == "." || kept == "..") return std::unexpected(fmt::format("Invalid path segment `{}`", kept));
    if (path_ != "/") path_ += '/';
    for (char ch : kept) {
      const auto c = static_cast<unsigned char>(ch);
      if (in_segment_set(c, special_)) {
        path_ += fmt::format("%{:02X}", c);
      } else {
        path_ += ch;
      }
    }
    return {};
  }
  // Each non-empty piece between "/" as one segment.
  std::expected<void, std::string> append_split(std::string_view sub_path) {
    std::size_t at = 0;
    while (at <= sub_path.size()) {
      std::size_t slash = sub_path.find('/', at);
      if (slash == std::string_view::npos) slash = sub_path.size();
      std::string_view piece = sub_path.substr(at, slash - at);
      if (!piece.empty()) {
        auto appended = append(piece);
        if (!appended) return appended;
      }
      at = slash + 1;
    }
    return {};
  }
  std::string finish() {
    url_.path = std::move(path_);
    return cli::client::to_string(url_);
  }

 private:
  cli::client::Url url_;
  std::string path_;
  bool special_ = false;
};

std::expected<PathBuilder, std::string> repo_builder(std::string_view api_root, std::string_view owner,
                                                     std::string_view id) {
  auto builder = PathBuilder::from_root(api_root);
  if (!builder) return builder;
  for (std::string_view segment : {std::string_view("users"), owner, std::string_view("code"),
                                   std::string_view("repos"), id}) {
    auto appended = builder->append(segment);
    if (!appended) return std::unexpected(std::move(appended.error()));
  }
  return builder;
}

bool ok_status(int status) { return status >= 200 && status <= 299; }

// One write: 2xx succeeds without reading the body; anything else is worded from
// `context`, a transport failure from `transport` and the client's text.
Fetch<void> send_write(const cli::client::HttpClient& client, Request request, std::string transport,
                       std::string context) {
  if (!request.headers.contains("Accept")) request.headers.set("Accept", "application/json");
  auto response = co_await cli::client::execute(client, std::move(request));
  if (!response) co_return std::unexpected(fmt::format("{}: {}", transport, response.error().text));
  if (!ok_status(response->status)) co_return std::unexpected(apps::service::check_response(context, *response));
  co_return Outcome{};
}

}  // namespace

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
  auto appended = builder->append_split(sub_path);
  if (!appended) return std::unexpected(std::move(appended.error()));
  return builder->finish();
}

std::expected<std::string, std::string> repo_tag_url(std::string_view api_root, std::string_view owner,
                                                     std::string_view id, std::string_view tag) {
  auto builder = repo_builder(api_root, owner, id);
  if (!builder) return std::unexpected(std::move(builder.error()));
  auto appended = builder->append("tags");
  if (appended) appended = builder->append(tag);
  if (!appended) return std::unexpected(std::move(appended.error()));
  return builder->finish();
}

std::expected<std::string, std::string> owner_repos_url(std::string_view api_root, std::string_view owner) {
  auto builder = PathBuilder::from_root(api_root);
  if (!builder) return std::unexpected(std::move(builder.error()));
  for (std::string_view segment : {std::string_view("users"), owner, std::string_view("code"), std::string_view("repos")}) {
    auto appended = builder->append(segment);
    if (!appended) return std::unexpected(std::move(appended.error()));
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
  if (appended) appended = builder->append(commit);
  if (appended) appended = builder->append("message");
  if (!appended) return std::unexpected(std::move(appended.error()));
  return builder->finish();
}

Fetch<void> update_tag(const cli::client::HttpClient& client, std::string api_root, std::string owner, std::string id,
                       std::string tag, bool add) {
  auto url = repo_tag_url(api_root, owner, id, tag);
  if (!url) co_return std::unexpected(std::move(url.error()));
  const std::string label = fmt::format("@{}/{}", owner, id);
  Request request;
  request.method = add ? "PUT" : "DELETE";
  request.url = std::move(*url);
  std::string transport = fmt::format("Could not update tag `{}` on {}", tag, label);
  std::string context = transport;
  co_return co_await send_write(client, std::move(request), std::move(transport), std::move(context));
}

Fetch<void> write_setting(const cli::client::HttpClient& client, std::string api_root, std::string owner,
                          std::string id, std::string file, std::string text) {
  auto url = repo_path_url(api_root, owner, id, file);
  if (!url) co_return std::unexpected(std::move(url.error()));
  const std::string label = fmt::format("@{}/{}", owner, id);
  Request request;
  request.method = "POST";
  request.url = std::move(*url);
  request.headers.set("Accept", "application/json");
  request.headers.set("Content-Type", "text/plain; charset=utf-8");
  request.body = std::move(text);
  std::string context = fmt::format("Could not configure {} at {}", label, file);
  std::string transport = context;
  co_return co_await send_write(client, std::move(request), std::move(transport), std::move(context));
}

Fetch<void> set_visibility(const cli::client::HttpClient& client, std::string api_root, std::string owner,
                           std::string id, bool is_public) {
  auto url = repo_path_url(api_root, owner, id, "shared/public");
  if (!url) co_return std::unexpected(std::move(url.error()));
  Request request;
  request.method = is_public ? "PUT" : "DELETE";
  request.url = std::move(*url);
  std::string context = fmt::format("Could not update visibility for @{}/{}", owner, id);
  std::string transport = context;
  co_return co_await send_write(client, std::move(request), std::move(transport), std::move(context));
}

Fetch<void> delete_repo(const cli::client::HttpClient& client, std::string api_root, std::string owner,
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

runtime::Task<std::optional<std::string>> read_setting(const cli::client::HttpClient& client, std::string api_root,
                                                       std::string owner, std::string id, std::string file) {
  auto url = repo_path_url(api_root, owner, id, file);
  if (!url) co_return std::nullopt;
  Request request;
  request.url = std::move(*url);
  request.headers.set("Accept", "text/plain");
  auto response = co_await cli::client::execute(client, std::move(request));
  if (!response || !ok_status(response->status)) co_return std::nullopt;
  std::string_view text = platform::text::trim(response->body);
  while (!text.empty() && text.front() == '"') text.remove_prefix(1);
  while (!text.empty() && text.back() == '"') text.remove_suffix(1);
  text = platform::text::trim(text);
  if (text.empty()) co_return std::nullopt;
  co_return std::string(text);
}

}  // namespace kavro::apps::repos::backend
