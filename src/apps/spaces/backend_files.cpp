// The files of an open space: previews, loading a file for the external editor, creating
// empty files and folders, and saving edited text under an entity-tag check.
#include <fmt/format.h>

#include "services/service.hpp"
#include "apps/spaces/backend.hpp"
#include "apps/spaces/backend_http.hpp"
#include "platform/text/utf8.hpp"

namespace kavro::apps::spaces::backend {

using platform::http::Request;

namespace {

// Each coroutine builds the content URL first and returns that error before anything is sent. The
// two reads share this Accept value and call send directly because they need the body, turning a
// transport failure or a status outside 2xx into text themselves. The two writes need only success
// or failure, so they end in send_checked. The tag open_for_editing returns is the one save_file
// expects back, which ties a save to the content that was read. Nothing is kept between calls.
constexpr std::string_view kTextAccept = "text/plain, application/octet-stream";

// A header value made only of visible ASCII and tabs; anything else counts as absent.
std::optional<std::string_view> visible_header(const platform::http::Headers& headers, std::string_view name) {
  auto value = headers.get(name);
  if (!value) return std::nullopt;
  for (char ch : *value) {
    const auto c = static_cast<unsigned char>(ch);
    // One byte out of range rejects the whole value: a line break, DEL (127) or a UTF-8 byte from
    // 128 up. An empty value passes and counts as present.
    if (!(c == '\t' || (c >= 32 && c <= 126))) return std::nullopt;
  }
  return value;
}

}  // namespace

Fetch<Preview> preview_file(const HttpClient& client, std::string api_root, std::string owner, std::string space,
                            std::string path) {
  auto url = content_url(api_root, owner, space, path);
  if (!url) co_return std::unexpected(std::move(url.error()));
  auto response = co_await detail::send(client, detail::request("GET", std::move(*url), kTextAccept));
  if (!response) co_return std::unexpected(fmt::format("Could not preview {}: {}", path, response.error().text));
  if (!detail::ok_status(response->status)) {
    co_return std::unexpected(services::check_response(fmt::format("Could not preview {}", path), *response));
  }
  Preview preview;
  std::string& body = response->body;
  // Measured before the cut, which changes the size; a body of exactly kPreviewLimit bytes is not
  // truncated.
  preview.truncated = body.size() > kPreviewLimit;
  // The cut counts bytes and may split a multi-byte character, so the conversion to text has to
  // come after it.
  if (preview.truncated) body.resize(kPreviewLimit);
  preview.text = platform::text::utf8_lossy(std::move(body));
  co_return preview;
}

Fetch<EditorContent> open_for_editing(const HttpClient& client, std::string api_root, std::string owner,
                                      std::string space, std::string path, std::string etag,
                                      std::optional<std::string> content_type) {
  auto url = content_url(api_root, owner, space, path);
  if (!url) co_return std::unexpected(std::move(url.error()));
  auto response = co_await detail::send(client, detail::request("GET", std::move(*url), kTextAccept));
  if (!response) co_return std::unexpected(fmt::format("Could not open {} for editing: {}", path, response.error().text));
  if (!detail::ok_status(response->status)) {
    co_return std::unexpected(services::check_response(fmt::format("Could not open {}", path), *response));
  }
  EditorContent content;
  // The response's own tag wins because it came with these bytes; the caller's tag is only the
  // fallback.
  if (auto tag = visible_header(response->headers, "ETag")) {
    content.etag = std::string(*tag);
  } else {
    content.etag = std::move(etag);
  }
  if (auto type = visible_header(response->headers, "Content-Type")) {
    // Parameters are dropped: "text/html; charset=utf-8" becomes "text/html". Without a semicolon
    // find gives npos and substr keeps the whole value.
    content.content_type = std::string(type->substr(0, type->find(';')));
  } else if (content_type) {
    content.content_type = std::move(*content_type);
  } else {
    content.content_type = content_type_for(path);
  }
  // A body of exactly the limit is accepted. The shift turns bytes into MiB for the message:
  // 4194304 >> 20 is 4.
  if (response->body.size() > kEditorLimit) {
    co_return std::unexpected(fmt::format("{} is larger than the {} MiB editor safety limit", path, kEditorLimit >> 20));
  }
  // Refused, not converted as in a preview: replaced bytes would go back to the service with the
  // next save.
  if (!platform::text::is_valid_utf8(response->body)) {
    co_return std::unexpected(fmt::format("{} is not valid UTF-8 text", path));
  }
  content.content = std::move(response->body);
  co_return content;
}

Fetch<void> create_path(const HttpClient& client, std::string api_root, std::string owner, std::string space,
                        std::string path) {
  auto url = content_url(api_root, owner, space, path);
  if (!url) co_return std::unexpected(std::move(url.error()));
  Request request = detail::request("PUT", std::move(*url), "application/json");
  request.body = std::string();
  // The last character decides: "notes/a.txt" is a file, "notes/" a folder, sent without type or
  // condition. The empty test comes first because back() needs a character.
  if (path.empty() || path.back() != '/') {
    request.content_type = content_type_for(path);
    // An existing file is refused by the service, never emptied.
    request.headers.set("If-None-Match", "*");
  }
  co_return co_await detail::send_checked(client, std::move(request), fmt::format("Could not create {}", path),
                                          fmt::format("Could not create {}", path));
}

Fetch<void> save_file(const HttpClient& client, std::string api_root, std::string owner, std::string space,
                      std::string path, std::string content, std::string etag, std::string content_type) {
  auto url = content_url(api_root, owner, space, path);
  if (!url) co_return std::unexpected(std::move(url.error()));
  Request request = detail::request("POST", std::move(*url), "application/json");
  request.content_type = std::move(content_type);
  // The tag read when the file was opened: a file changed on the service meanwhile is
  // refused there (a failed status) and never overwritten.
  if (!etag.empty()) request.headers.set("If-Match", std::move(etag));
  request.body = std::move(content);
  // send_checked takes both texts as views of temporaries, which live until this full expression
  // ends, so the call has to be awaited right here.
  co_return co_await detail::send_checked(client, std::move(request), fmt::format("Could not save {}", path),
                                          fmt::format("Could not save {}", path));
}

}  // namespace kavro::apps::spaces::backend
