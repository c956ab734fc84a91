/*
 * Builds the request addresses for an owner's computers, one computer, a file on it and one of its
 * tags. Each public function starts a PathBuilder from the API root, appends segments that are
 * percent-encoded one by one, and turns the result into text at the end. A root that does not
 * parse or a refused segment comes back as an error string, and no partly built address is
 * returned.
 */
#include "apps/computers/domain/addresses.hpp"

#include <initializer_list>

#include <fmt/format.h>

#include "cli/client/url.hpp"

namespace kavro::apps::computers::backend {

namespace {

// Besides controls, space and non-ASCII bytes this covers '/', '\' and '%', so text inside a
// segment can neither split it nor pass as an escape already made: "a%2F" becomes "a%252F".
bool in_path_set(unsigned char c) {
  return c <= 0x20 || c >= 0x7F || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' || c == '`' ||
         c == '{' || c == '}' || c == '/' || c == '%' || c == '\\';
}

// A path being built from the API root, one segment at a time.
class PathBuilder {
 public:
  static std::expected<PathBuilder, std::string> from_root(std::string_view api_root) {
    auto url = cli::client::parse_url(api_root);
    if (!url) return std::unexpected(fmt::format("Invalid API root '{}': {}", api_root, url.error()));
    // The root's query and fragment are dropped because they would otherwise end up behind the
    // computer path.
    url->query.reset();
    url->fragment.reset();
    if (url->cannot_be_a_base) return std::unexpected(std::string("API root cannot contain computer paths"));
    // append() puts a slash before each segment, so one trailing slash must go: "/api/" then gives
    // "/api/users", not "/api//users".
    if (!url->path.empty() && url->path.back() == '/') url->path.pop_back();
    return PathBuilder(std::move(*url));
  }

  std::expected<void, std::string> append(std::string_view segment) {
    // Encoding leaves dots as they are, and URL handling resolves these two segments as steps in
    // the tree, so they are refused before anything is added.
    if (segment == "." || segment == "..") return std::unexpected(fmt::format("Invalid path segment `{}`", segment));
    url_.path += '/';
    for (char ch : segment) {
      const auto c = static_cast<unsigned char>(ch);
      if (in_path_set(c)) {
        url_.path += fmt::format("%{:02X}", c);
      } else {
        url_.path += ch;
      }
    }
    return {};
  }

  std::expected<void, std::string> append_all(std::initializer_list<std::string_view> segments) {
    for (std::string_view segment : segments) {
      // Stops at the first refused segment and leaves the earlier ones in place, so the builder
      // must be dropped after an error.
      if (auto added = append(segment); !added) return added;
    }
    return {};
  }

  std::string finish() const { return cli::client::to_string(url_); }

 private:
  explicit PathBuilder(cli::client::Url url) : url_(std::move(url)) {}
  cli::client::Url url_;
};

std::expected<PathBuilder, std::string> computer_path(std::string_view api_root, std::string_view owner,
                                                      std::string_view name) {
  auto path = PathBuilder::from_root(api_root);
  if (!path) return path;
  if (auto added = path->append_all({"users", owner, "code", "computers", name}); !added) {
    return std::unexpected(std::move(added.error()));
  }
  return path;
}

}  // namespace

std::expected<std::string, std::string> computer_url(std::string_view api_root, std::string_view owner,
                                                     std::string_view name) {
  auto path = computer_path(api_root, owner, name);
  if (!path) return std::unexpected(std::move(path.error()));
  return path->finish();
}

std::expected<std::string, std::string> computer_file_url(std::string_view api_root, std::string_view owner,
                                                          std::string_view name, std::string_view file) {
  auto path = computer_path(api_root, owner, name);
  if (!path) return std::unexpected(std::move(path.error()));
  std::size_t start = 0;
  while (start <= file.size()) {
    const auto slash = file.find('/', start);
    // The file is split at slashes first, since append() would encode them. Empty pieces are
    // skipped: "/etc//my file" adds "etc" and "my%20file", and an empty file leaves the computer's
    // own address.
    const std::string_view piece = file.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (!piece.empty()) {
      if (auto added = path->append(piece); !added) return std::unexpected(std::move(added.error()));
    }
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return path->finish();
}

std::expected<std::string, std::string> computer_tag_url(std::string_view api_root, std::string_view owner,
                                                         std::string_view name, std::string_view tag) {
  auto path = computer_path(api_root, owner, name);
  if (!path) return std::unexpected(std::move(path.error()));
  // The tag goes in as one segment, unlike a file path: "a/b" becomes "a%2Fb".
  if (auto added = path->append_all({"tags", tag}); !added) return std::unexpected(std::move(added.error()));
  return path->finish();
}

std::expected<std::string, std::string> owner_computers_url(std::string_view api_root, std::string_view owner) {
  auto path = PathBuilder::from_root(api_root);
  if (!path) return std::unexpected(std::move(path.error()));
  if (auto added = path->append_all({"users", owner, "code", "computers"}); !added) {
    return std::unexpected(std::move(added.error()));
  }
  return path->finish();
}

}  // namespace kavro::apps::computers::backend
