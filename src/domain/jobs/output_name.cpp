/*
 * Reads a file name out of a header value, cuts a suggested name down to one path component, and
 * finds a variant of a path at which nothing exists. The two header readers do not filter path
 * separators, so what they return has to pass final_component or plain_file_name before it is
 * joined to a folder. Those two refuse a bad name rather than repair it, which leaves the choice
 * of a fallback to the caller.
 */
#include "domain/jobs/output_name.hpp"

#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "platform/text.hpp"
#include "platform/text/utf8.hpp"

namespace kavro::domain::jobs {
namespace fs = std::filesystem;
namespace {

// Quotes are not looked at, so a semicolon inside them splits as well: a="x;y" gives a="x and y".
// An empty value gives one empty piece.
std::vector<std::string_view> semicolon_parts(std::string_view value) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t semicolon = value.find(';', start);
    out.push_back(platform::text::trim(value.substr(start, semicolon == std::string_view::npos ? semicolon : semicolon - start)));
    if (semicolon == std::string_view::npos) return out;
    start = semicolon + 1;
  }
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A broken escape is kept as it stands: "%41%4" gives "A%4". The decoded bytes need not be valid
// UTF-8.
std::string percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hex_value(text[i + 1]);
      const int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

bool taken(const fs::path& path) {
  std::error_code ec;
  // The link itself is looked at, so a dangling one counts as taken, and so does a path whose
  // status can't be read.
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found;
}

}  // namespace

std::optional<std::string> content_disposition_filename(std::optional<std::string_view> header) {
  if (!header) return std::nullopt;
  const auto parts = semicolon_parts(*header);
  // A full pass for the extended form comes first, so it wins even when it stands after the plain
  // one.
  for (std::string_view piece : parts) {
    const std::size_t equals = piece.find('=');
    if (equals == std::string_view::npos) continue;
    if (!platform::text::equals_ignoring_ascii_case(platform::text::trim(piece.substr(0, equals)), "filename*")) continue;
    std::string_view value = platform::text::trim(piece.substr(equals + 1));
    // Only an empty language tag is accepted: UTF-8''a%20b.txt gives "a b.txt", while
    // UTF-8'en'a.txt is passed over and the search goes on.
    if (value.size() < 7 || !platform::text::equals_ignoring_ascii_case(value.substr(0, 5), "utf-8") || value.substr(5, 2) != "''") continue;
    return platform::text::utf8_lossy(percent_decode(platform::text::trim(value.substr(7))));
  }
  for (std::string_view piece : parts) {
    const std::size_t equals = piece.find('=');
    if (equals == std::string_view::npos || platform::text::trim(piece.substr(0, equals)) != "filename") continue;
    std::string_view value = platform::text::trim(piece.substr(equals + 1));
    while (!value.empty() && value.front() == '"') value.remove_prefix(1);
    while (!value.empty() && value.back() == '"') value.remove_suffix(1);
    // A quote left inside ends the name: "a"b" is stripped to a"b and then cut to a.
    value = value.substr(0, value.find('"'));
    return std::string(platform::text::trim(value));
  }
  return std::nullopt;
}

std::optional<std::string> disposition_filename(std::string_view value) {
  for (unsigned char c : value) {
    // One byte outside the range rejects the whole value, even when it lies in another piece.
    if ((c < 0x20 && c != '\t') || c > 0x7E) return std::nullopt;
  }
  for (std::string_view piece : semicolon_parts(value)) {
    if (!piece.starts_with("filename=")) continue;
    std::string_view name = piece.substr(9);
    while (!name.empty() && (name.front() == '"' || name.front() == '\'')) name.remove_prefix(1);
    while (!name.empty() && (name.back() == '"' || name.back() == '\'')) name.remove_suffix(1);
    return std::string(name);
  }
  return std::nullopt;
}

// Trailing separators and "." pieces don't hide the name before them: "a/b/./" gives "b", where
// plain_file_name gives nothing. Only the chosen piece is checked for control characters.
std::optional<std::string> final_component(std::string_view path) {
  std::string_view last;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t cut = path.find_first_of("/\\", start);
    const std::string_view piece = path.substr(start, cut == std::string_view::npos ? std::string_view::npos : cut - start);
    if (!piece.empty() && piece != ".") last = piece;
    if (cut == std::string_view::npos) break;
    start = cut + 1;
  }
  if (last.empty() || last == "..") return std::nullopt;
  for (unsigned char c : last) {
    if (c < 0x20 || c == 0x7F) return std::nullopt;
  }
  return std::string(last);
}

std::optional<std::string> plain_file_name(std::string_view suggested) {
  for (unsigned char c : suggested) {
    if (c < 0x20 || c == 0x7F) return std::nullopt;
  }
  const std::size_t separator = suggested.find_last_of("/\\");
  if (separator != std::string_view::npos) suggested.remove_prefix(separator + 1);
  if (suggested.empty() || suggested == "." || suggested == "..") return std::nullopt;
  return std::string(suggested);
}

fs::path numbered_path(const fs::path& path, unsigned n) {
  const std::string name = path.filename().native();
  std::string stem = name;
  std::optional<std::string> extension;
  const std::size_t dot = name.rfind('.');
  // A leading dot starts no extension: ".profile" with n = 1 becomes ".profile (1)", while
  // "a.tar.gz" with n = 2 becomes "a.tar (2).gz".
  if (dot != std::string::npos && dot != 0) {
    stem = name.substr(0, dot);
    extension = name.substr(dot + 1);
  }
  // The numbered name has to be valid UTF-8, so a stem that isn't gives way to "output" and such
  // an extension is dropped, each on its own.
  if (name.empty() || !platform::text::is_valid_utf8(stem)) stem = "output";
  if (extension && !platform::text::is_valid_utf8(*extension)) extension.reset();
  const std::string numbered = extension ? fmt::format("{} ({}).{}", stem, n, *extension) : fmt::format("{} ({})", stem, n);
  return path.parent_path() / numbered;
}

fs::path free_output_path(const fs::path& path) {
  if (!taken(path)) return path;
  // Nothing is created here: the name is free as of the check, not reserved.
  for (unsigned n = 1;; ++n) {
    fs::path candidate = numbered_path(path, n);
    if (!taken(candidate)) return candidate;
  }
}

}  // namespace kavro::domain::jobs
