/*
 * Derives the GraphQL and tag addresses from the configured API root, words HTTP failures for
 * display and builds plain text requests. The URL functions parse the root and return an error
 * text when it is unusable. For a failure, check_response passes the body to error_message, which
 * picks the message out and has clean_message reduce it to one short line. The functions share no
 * state, so they can be called in any order.
 */
#include "services/service.hpp"

#include <fmt/format.h>

#include "platform/text.hpp"
#include "services/client/json_text.hpp"
#include "services/client/url.hpp"

namespace kavro::services {
namespace {

using client::parse_url;

// Returns a view into the caller's text, which must outlive it; text made only of slashes becomes
// empty.
std::string_view trim_trailing_slashes(std::string_view text) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return text;
}

// Accepts "v1" and "v10", but not "v", "V1" or "v1beta".
bool is_version_segment(std::string_view segment) {
  if (segment.size() < 2 || segment[0] != 'v') return false;
  return std::all_of(segment.begin() + 1, segment.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Covers the control characters, including DEL and 0x80 to 0x9F, besides white space, so line
// breaks and tabs in a body become plain spaces.
bool is_separator(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || platform::text::is_white_space(c);
}

// Escape sequences out, white space collapsed, at most 240 characters.
std::string clean_message(std::u32string_view text) {
  std::u32string out;
  // A space is only noted here and written before the next kept character, so runs shrink to one
  // space and none is left at either end.
  bool pending_space = false;
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n; ++i) {
    const char32_t c = text[i];
    if (c == 0x1B) {
      if (i + 1 >= n) break;
      const char32_t next = text[i + 1];
      // Steps onto the character after ESC. Unless it is '[' or ']', the sequence ends here and
      // just these two characters are dropped.
      i += 1;
      // Parameters are skipped up to a final character between '@' and '~': in ESC [ 3 1 m the
      // loop stops before 'm', and the step after it consumes the 'm'.
      if (next == '[') {
        while (i + 1 < n && !(text[i + 1] >= '@' && text[i + 1] <= '~')) ++i;
        ++i;  // the final character (or past the end when cut off)
      } else if (next == ']') {
        // This sequence runs to BEL or to ESC and a backslash; if neither comes, the rest of the
        // text is dropped with it.
        while (i + 1 < n) {
          ++i;
          if (text[i] == 0x07) break;
          if (text[i] == 0x1B && i + 1 < n && text[i + 1] == '\\') {
            ++i;
            break;
          }
        }
      }
      continue;
    }
    if (is_separator(c)) {
      if (!out.empty()) pending_space = true;
      continue;
    }
    if (pending_space) {
      out += U' ';
      pending_space = false;
    }
    out += c;
    // Text of exactly 240 characters stays whole. One more cuts it to 239 plus the ellipsis, so
    // the result never exceeds the limit, even when a space was added in the same round.
    if (out.size() > kErrorMessageLimit) {
      out.resize(kErrorMessageLimit - 1);
      out += U'\u2026';
      break;
    }
  }
  std::string utf8;
  for (char32_t c : out) platform::text::append_utf8(utf8, c);
  return utf8;
}

}  // namespace

// Replaces a final version segment with "gql": a path of "/api/v2/" gives "/api/gql". Other roots
// only lose their trailing slashes. The parse merely validates; the text itself is returned, not
// the parsed form.
std::expected<std::string, std::string> graphql_base(std::string_view api_root) {
  std::string_view r = trim_trailing_slashes(api_root);
  std::string base(r);
  if (auto slash = r.rfind('/'); slash != std::string_view::npos && is_version_segment(r.substr(slash + 1))) {
    base = fmt::format("{}/gql", r.substr(0, slash));
  }
  if (auto parsed = parse_url(base); !parsed) {
    return std::unexpected(fmt::format("Invalid API root: {}", parsed.error()));
  }
  return base;
}

std::expected<std::string, std::string> graphql_endpoint(std::string_view api_root) {
  auto base = graphql_base(api_root);
  if (!base) return std::unexpected(base.error());
  auto url = parse_url(*base);
  if (!url) return std::unexpected(fmt::format("Invalid API root: {}", url.error()));
  // Equal texts mean that no version segment was replaced, so the whole path becomes "/gql". A
  // root path of "/api" thus gives "/gql", while "/api/v1" gives "/api/gql".
  if (trim_trailing_slashes(*base) == trim_trailing_slashes(api_root)) url->path = "/gql";
  url->query.reset();
  url->fragment.reset();
  return client::to_string(*url);
}

// Unlike the GraphQL endpoint, this keeps the root's path, version included: "/v1" and "/v1/" both
// give "/v1/tags".
std::expected<std::string, std::string> tags_url(std::string_view api_root) {
  auto url = parse_url(api_root);
  if (!url) return std::unexpected(fmt::format("Invalid API root '{}': {}", api_root, url.error()));
  url->query.reset();
  url->fragment.reset();
  if (url->cannot_be_a_base) return std::unexpected("API root cannot contain tag paths");
  std::string path = url->path;
  // Without this, a root ending in a slash would get a double slash before "tags".
  if (!path.empty() && path.back() == '/') path.pop_back();
  url->path = path + "/tags";
  return client::to_string(*url);
}

// The number always comes first, so a code missing from the table can still be identified beside
// the placeholder.
std::string status_text(std::uint16_t status) {
  const char* reason = nullptr;
  switch (status) {
    case 100: reason = "Continue"; break;
    case 101: reason = "Switching Protocols"; break;
    case 102: reason = "Processing"; break;
    case 200: reason = "OK"; break;
    case 201: reason = "Created"; break;
    case 202: reason = "Accepted"; break;
    case 203: reason = "Non Authoritative Information"; break;
    case 204: reason = "No Content"; break;
    case 205: reason = "Reset Content"; break;
    case 206: reason = "Partial Content"; break;
    case 207: reason = "Multi-Status"; break;
    case 208: reason = "Already Reported"; break;
    case 226: reason = "IM Used"; break;
    case 300: reason = "Multiple Choices"; break;
    case 301: reason = "Moved Permanently"; break;
    case 302: reason = "Found"; break;
    case 303: reason = "See Other"; break;
    case 304: reason = "Not Modified"; break;
    case 305: reason = "Use Proxy"; break;
    case 307: reason = "Temporary Redirect"; break;
    case 308: reason = "Permanent Redirect"; break;
    case 400: reason = "Bad Request"; break;
    case 401: reason = "Unauthorized"; break;
    case 402: reason = "Payment Required"; break;
    case 403: reason = "Forbidden"; break;
    case 404: reason = "Not Found"; break;
    case 405: reason = "Method Not Allowed"; break;
    case 406: reason = "Not Acceptable"; break;
    case 407: reason = "Proxy Authentication Required"; break;
    case 408: reason = "Request Timeout"; break;
    case 409: reason = "Conflict"; break;
    case 410: reason = "Gone"; break;
    case 411: reason = "Length Required"; break;
    case 412: reason = "Precondition Failed"; break;
    case 413: reason = "Payload Too Large"; break;
    case 414: reason = "URI Too Long"; break;
    case 415: reason = "Unsupported Media Type"; break;
    case 416: reason = "Range Not Satisfiable"; break;
    case 417: reason = "Expectation Failed"; break;
    case 418: reason = "I'm a teapot"; break;
    case 421: reason = "Misdirected Request"; break;
    case 422: reason = "Unprocessable Entity"; break;
    case 423: reason = "Locked"; break;
    case 424: reason = "Failed Dependency"; break;
    case 426: reason = "Upgrade Required"; break;
    case 428: reason = "Precondition Required"; break;
    case 429: reason = "Too Many Requests"; break;
    case 431: reason = "Request Header Fields Too Large"; break;
    case 451: reason = "Unavailable For Legal Reasons"; break;
    case 500: reason = "Internal Server Error"; break;
    case 501: reason = "Not Implemented"; break;
    case 502: reason = "Bad Gateway"; break;
    case 503: reason = "Service Unavailable"; break;
    case 504: reason = "Gateway Timeout"; break;
    case 505: reason = "HTTP Version Not Supported"; break;
    case 506: reason = "Variant Also Negotiates"; break;
    case 507: reason = "Insufficient Storage"; break;
    case 508: reason = "Loop Detected"; break;
    case 510: reason = "Not Extended"; break;
    case 511: reason = "Network Authentication Required"; break;
    default: break;
  }
  return fmt::format("{} {}", status, reason != nullptr ? reason : "<unknown status code>");
}

std::string error_message(std::string_view body) {
  // The cut comes first to bound the decoding and parsing. It counts bytes and may split a
  // character, which the lossy decoding after it tolerates.
  if (body.size() > kErrorBodyLimit) body = body.substr(0, kErrorBodyLimit);
  const std::string text = platform::text::utf8_lossy(body);
  const auto picked = client::body_message(text, client::MessageMembers::FirstPresent);
  // When no message member is found, the whole decoded text serves as the message, so plain text
  // bodies are shown too.
  return clean_message(platform::text::utf8_code_points(picked ? *picked : text));
}

// Does not judge the status: it words whatever it is given, so the caller decides what counts as a
// failure. "Upload failed" with 404 and "no such plot" gives "Upload failed (HTTP 404 Not Found):
// no such plot"; an empty message drops the colon.
std::string check_response(std::string_view context, std::uint16_t status, std::string_view body) {
  const std::string message = error_message(body);
  if (message.empty()) return fmt::format("{} (HTTP {})", context, status_text(status));
  return fmt::format("{} (HTTP {}): {}", context, status_text(status), message);
}

std::string check_response(std::string_view context, const platform::http::Response& response) {
  // A status that does not fit 16 bits becomes 0; a bare cast would wrap 65940 to 404 and report a
  // false reason.
  const auto status = response.status < 0 || response.status > 65535 ? 0 : static_cast<std::uint16_t>(response.status);
  return check_response(context, status, response.body);
}

// The content type goes into the request's own field, not its header list; the url and text are
// moved in, so large bodies are not copied here.
platform::http::Request text_post(std::string url, std::string text, std::string_view content_type) {
  platform::http::Request request;
  request.method = "POST";
  request.url = std::move(url);
  request.headers.set("Accept", "application/json");
  request.content_type = std::string(content_type);
  request.body = std::move(text);
  return request;
}

// Sets no method, so the request keeps the default one of Request.
platform::http::Request text_get(std::string url) {
  platform::http::Request request;
  request.url = std::move(url);
  request.headers.set("Accept", "text/plain");
  return request;
}

}  // namespace kavro::services
