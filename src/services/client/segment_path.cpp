/*
 * Builds a URL path by escaping segments onto an API root. from_root fixes the base and whether
 * its scheme is special, the append calls extend path_ in place, and finish puts path_ into a copy
 * of the stored URL, so it can be called more than once. append_all and append_split both go
 * through append and stop at its first refusal; segments added before that stay in path_.
 */
#include "services/client/segment_path.hpp"

#include <fmt/format.h>

namespace kavro::services::client {
namespace {

// The backslash splits paths only under the special schemes, so only there is it escaped.
bool in_segment_set(unsigned char c, bool special) {
  // Escaping "%" as well keeps text that already looks encoded literal: "a%2Fb" becomes "a%252Fb",
  // so it is not later decoded into a slash.
  return c <= 0x20 || c >= 0x7F || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' || c == '`' ||
         c == '{' || c == '}' || c == '/' || c == '%' || (special && c == '\\');
}

}  // namespace

std::expected<SegmentPath, std::string> SegmentPath::from_root(std::string_view api_root, std::string_view what) {
  auto url = parse_url(api_root);
  if (!url) return std::unexpected(fmt::format("Invalid API root '{}': {}", api_root, url.error()));
  url->query.reset();
  url->fragment.reset();
  if (url->cannot_be_a_base) return std::unexpected(fmt::format("API root cannot contain {} paths", what));
  SegmentPath path;
  path.special_ = is_special_scheme(url->scheme);
  path.path_ = url->path.empty() ? "/" : url->path;
  // A lone "/" is kept, so append can tell the bare root from a path that needs a separator.
  if (path.path_.size() > 1 && path.path_.back() == '/') path.path_.pop_back();
  path.url_ = std::move(*url);
  return path;
}

std::expected<void, std::string> SegmentPath::append(std::string_view segment) {
  std::string kept;
  kept.reserve(segment.size());
  for (char ch : segment) {
    if (ch != '\t' && ch != '\n' && ch != '\r') kept += ch;
  }
  // Checked after the dropping above, so two dots with a tab between them are refused as well.
  if (kept == "." || kept == "..") return std::unexpected(fmt::format("Invalid path segment `{}`", kept));
  if (path_ != "/") path_ += '/';
  for (char ch : kept) {
    // The cast keeps bytes above 0x7F from turning negative where char is signed; "é" comes out as
    // "%C3%A9".
    const auto c = static_cast<unsigned char>(ch);
    if (in_segment_set(c, special_)) {
      path_ += fmt::format("%{:02X}", c);
    } else {
      path_ += ch;
    }
  }
  return {};
}

std::expected<void, std::string> SegmentPath::append_all(std::initializer_list<std::string_view> segments) {
  for (std::string_view segment : segments) {
    if (auto appended = append(segment); !appended) return appended;
  }
  return {};
}

std::expected<void, std::string> SegmentPath::append_split(std::string_view sub_path) {
  std::size_t at = 0;
  // With "a/b/" the last round starts at 4, equal to the size, finds an empty piece and skips it;
  // at then becomes 5 and the loop ends.
  while (at <= sub_path.size()) {
    std::size_t slash = sub_path.find('/', at);
    if (slash == std::string_view::npos) slash = sub_path.size();
    const std::string_view piece = sub_path.substr(at, slash - at);
    if (!piece.empty()) {
      if (auto appended = append(piece); !appended) return appended;
    }
    at = slash + 1;
  }
  return {};
}

std::string SegmentPath::finish() const {
  Url url = url_;
  url.path = path_;
  return to_string(url);
}

}  // namespace kavro::services::client
