/*
 * Turns command line values into what a request sends. data_file_path asks data_path whether a
 * value names a file, then reads that file whole or passes the value through. The path returned
 * with the bytes is what content_type_for can derive a media type from. graphql_has_mutation scans
 * a document without building a syntax tree, and slug makes path identifiers.
 */
#include "cli/execute/request.hpp"

#include <cerrno>
#include <cstddef>
#include <cstdlib>

#include <fmt/format.h>

#include "cli/argv/os_text.hpp"
#include "common/env_snapshot.hpp"
#include "platform/mime_types.hpp"
#include "platform/os.hpp"
#include "platform/text/ascii.hpp"

namespace kavro::cli::execute {
namespace {

bool name_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool name_char(char c) { return name_start(c) || (c >= '0' && c <= '9'); }

}  // namespace

std::optional<std::filesystem::path> user_profile_folder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return std::filesystem::path(home);
  return common::account_home_dir();
}

std::optional<std::filesystem::path> data_path(std::string_view value,
                                               const std::optional<std::filesystem::path>& home) {
  if (!value.starts_with('@')) return std::nullopt;
  const std::string_view rest = value.substr(1);
  if (rest == "~") return home ? *home : std::filesystem::path("~");
  // Only "~" alone or before a slash stands for the home folder: with home /home/ada, "@~/q.json"
  // names /home/ada/q.json, while "@~bob/q.json" keeps its tilde as written.
  if (rest.starts_with("~/")) {
    if (home) return *home / std::filesystem::path(rest.substr(2));
    return std::filesystem::path(rest);
  }
  return std::filesystem::path(rest);
}

std::expected<RequestData, std::string> data_file_path(std::string_view value,
                                                       const std::optional<std::filesystem::path>& home) {
  auto path = data_path(value, home);
  // The missing path marks inline data, for which content_type_for has no extension to go by.
  if (!path) return RequestData{std::string(value), std::nullopt};
  auto bytes = platform::os::read_file(*path);
  if (!bytes) {
    if (bytes.error().code == ENOENT) {
      return std::unexpected(fmt::format("The supplied input file \"{}\" does not exist.", path->string()));
    }
    return std::unexpected(fmt::format("Could not read \"{}\": {}", path->string(), bytes.error().message));
  }
  return RequestData{std::move(*bytes), std::move(*path)};
}

std::expected<RequestData, std::string> data_file_path(std::string_view value) {
  // Settled before the home folder is looked up, so inline data needs no lookup.
  if (!value.starts_with('@')) return RequestData{std::string(value), std::nullopt};
  return data_file_path(value, user_profile_folder());
}

std::optional<std::string> file_extension(const std::filesystem::path& path) {
  std::string_view text = path.native();
  while (text.size() > 1 && text.ends_with('/')) text.remove_suffix(1);
  const std::size_t slash = text.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? text : text.substr(slash + 1);
  // The root path "/" ends here with an empty name, since the loop above keeps the last remaining
  // slash.
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return std::string(name.substr(dot + 1));
}

std::string content_type_for(const std::optional<std::string>& explicit_type,
                             const std::optional<std::filesystem::path>& path) {
  if (explicit_type && !explicit_type->empty()) return *explicit_type;
  if (path) {
    if (auto extension = file_extension(*path); extension && argv::is_utf8(*extension)) {
      if (auto type = platform::mime_types::type_for_extension(*extension)) return std::string(*type);
    }
  }
  return "text/plain";
}

bool graphql_has_mutation(std::string_view doc) {
  std::size_t depth = 0;
  bool expect_definition = true;
  std::size_t i = 0;
  const std::size_t n = doc.size();
  while (i < n) {
    const char c = doc[i];
    if (c == '{') {
      ++depth;
      expect_definition = false;
      ++i;
    } else if (c == '}') {
      // Closing the outermost brace makes the next name a definition's first word again: in "query
      // A { x } mutation B { y }" the second keyword is found. A stray "}" at depth 0 must not
      // decrement, as the unsigned depth would wrap.
      if (depth <= 1) expect_definition = true;
      if (depth > 0) --depth;
      ++i;
    } else if (c == '#') {
      while (i < n && doc[i] != '\n' && doc[i] != '\r') ++i;
      if (i >= n) return false;
    } else if (c == '"') {
      if (doc.substr(i, 3) == "\"\"\"") {
        i += 3;
        for (;;) {
          if (i >= n) return false;
          // An escaped triple quote is four characters long and does not end the block string.
          if (doc[i] == '\\' && doc.substr(i + 1, 3) == "\"\"\"") {
            i += 4;
          } else if (doc.substr(i, 3) == "\"\"\"") {
            i += 3;
            break;
          } else {
            ++i;
          }
        }
      } else {
        ++i;
        while (i < n && doc[i] != '"') i += doc[i] == '\\' ? 2 : 1;
        // A backslash skips the byte after it, so an escaped quote does not end the string. As the
        // last byte it takes i to n + 1, hence >= and not ==.
        if (i >= n) return false;
        ++i;
      }
    } else if (name_start(c)) {
      const std::size_t start = i;
      while (i < n && name_char(doc[i])) ++i;
      // The first word decides the definition; later names at depth 0, such as an operation called
      // "mutation", are passed over.
      if (depth == 0 && expect_definition) {
        if (doc.substr(start, i - start) == "mutation") return true;
        expect_definition = false;
      }
    } else {
      ++i;
    }
  }
  return false;
}

std::string slug(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    c = platform::text::ascii_lower(c);
    if (c == ' ' || c == '.' || c == '@') c = '-';
    const bool kept = c == '-' || c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z');
    if (!kept) continue;  // non-ASCII bytes are dropped along with the rest
    // Compares with the output, not the input, so dashes with only dropped characters between them
    // collapse too: "a-!-b" gives "a-b".
    if (c == '-' && !out.empty() && out.back() == '-') continue;
    out += c;
  }
  if (!out.empty() && out.front() == '-') out.erase(0, 1);
  if (!out.empty() && out.back() == '-') out.pop_back();
  return out;
}

}  // namespace kavro::cli::execute
