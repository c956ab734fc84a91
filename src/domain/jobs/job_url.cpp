/*
 * Builds request URLs by appending encoded path segments to a parsed API root. base prepares the
 * root, pieces splits a caller's path at its slashes, and push_segment encodes and adds one
 * segment at a time. The two URL builders differ only in their fixed segments and refusal text.
 */
#include "domain/jobs/job_url.hpp"

#include <fmt/format.h>

#include <vector>

#include "services/client/url.hpp"

namespace kavro::domain::jobs {
namespace {

// Takes an unsigned byte so that the upper range test catches each byte of a multi-byte UTF-8
// character: "é" becomes "%C3%A9". "%" is in the set so that a name holding "%2F" goes out as
// "%252F" and still means those three characters.
bool encoded(unsigned char c) {
  return c <= 0x20 || c >= 0x7F || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' || c == '`' || c == '{' ||
         c == '}' || c == '/' || c == '%' || c == '\\';
}

void push_segment(std::string& path, std::string_view segment) {
  if (segment == "." || segment == "..") return;
  path += '/';
  path += encode_path_segment(segment);
}

// Empty pieces are dropped, so "runs//42/" gives "runs" and "42", and an empty path gives none.
// The views point into `path`, which must outlive them.
std::vector<std::string_view> pieces(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t slash = path.find('/', start);
    const std::string_view piece =
        path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (!piece.empty()) out.push_back(piece);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return out;
}

// The root's URL with its path ready for segments to be appended, or the failure text.
std::expected<services::client::Url, std::string> base(std::string_view api_root, std::string_view refusal) {
  auto url = services::client::parse_url(api_root);
  if (!url) return std::unexpected(fmt::format("Invalid API root '{}': {}", api_root, url.error()));
  url->query.reset();
  url->fragment.reset();
  if (url->cannot_be_a_base) return std::unexpected(std::string(refusal));
  // push_segment starts with a slash of its own, so "/api/" must become "/api" here or the result
  // would hold "/api//users".
  if (!url->path.empty() && url->path.back() == '/') url->path.pop_back();
  return url;
}

}  // namespace

std::string encode_path_segment(std::string_view segment) {
  std::string out;
  out.reserve(segment.size());
  for (char ch : segment) {
    const auto c = static_cast<unsigned char>(ch);
    // Has to come before the encoding test, which covers all bytes up to 0x20 and would turn a tab
    // into "%09".
    if (c == '\t' || c == '\n' || c == '\r') continue;
    if (encoded(c)) {
      out += fmt::format("%{:02X}", c);
    } else {
      out += ch;
    }
  }
  return out;
}

std::expected<std::string, std::string> job_url(std::string_view api_root, std::string_view owner,
                                                std::string_view name) {
  // An empty path has no pieces, so the URL ends at the job's name.
  return job_file_url(api_root, owner, name, "");
}

std::expected<std::string, std::string> job_file_url(std::string_view api_root, std::string_view owner,
                                                     std::string_view name, std::string_view path) {
  auto url = base(api_root, "API root cannot contain job paths");
  if (!url) return std::unexpected(std::move(url.error()));
  for (std::string_view segment : {std::string_view("users"), owner, std::string_view("code"), std::string_view("jobs"), name}) {
    push_segment(url->path, segment);
  }
  // The path is split before encoding; passed whole, its slashes would become "%2F" within one
  // segment.
  for (std::string_view piece : pieces(path)) push_segment(url->path, piece);
  return services::client::to_string(*url);
}

std::expected<std::string, std::string> space_content_url(std::string_view api_root, std::string_view owner,
                                                          std::string_view space, std::string_view path) {
  auto url = base(api_root, "API root cannot contain space paths");
  if (!url) return std::unexpected(std::move(url.error()));
  for (std::string_view segment : {std::string_view("users"), owner, std::string_view("code"), std::string_view("spaces"),
                                   space, std::string_view("content")}) {
    push_segment(url->path, segment);
  }
  for (std::string_view piece : pieces(path)) push_segment(url->path, piece);
  return services::client::to_string(*url);
}

}  // namespace kavro::domain::jobs
