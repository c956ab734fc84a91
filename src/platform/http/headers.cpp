/*
 * Stores headers as a vector in insertion order and finds them by a linear scan that ignores ASCII
 * case. Adding never merges entries, so a name can occur several times until a set or remove
 * collapses them. Storing does not check the text; the validity checks are separate calls.
 */
#include "platform/http/headers.hpp"

#include <algorithm>

#include "platform/text/ascii.hpp"

namespace kavro::platform::http {

namespace {

bool is_tchar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

}  // namespace

bool iequals(std::string_view a, std::string_view b) {
  return platform::text::equals_ignoring_ascii_case(a, b);
}

void Headers::add(std::string name, std::string value, bool sensitive) {
  entries_.push_back(Header{std::move(name), std::move(value), sensitive});
}

void Headers::set(std::string name, std::string value, bool sensitive) {
  auto first = std::find_if(entries_.begin(), entries_.end(), [&](const Header& h) { return iequals(h.name, name); });
  if (first == entries_.end()) {
    add(std::move(name), std::move(value), sensitive);
    return;
  }
  *first = Header{std::move(name), std::move(value), sensitive};
  const std::string kept = first->name;
  for (auto it = first + 1; it != entries_.end();) {
    it = iequals(it->name, kept) ? entries_.erase(it) : it + 1;
  }
}

void Headers::remove(std::string_view name) {
  std::erase_if(entries_, [&](const Header& h) { return iequals(h.name, name); });
}

// The view points into the stored entry, so it holds only until the list is changed or destroyed.
std::optional<std::string_view> Headers::get(std::string_view name) const {
  for (const auto& h : entries_) {
    if (iequals(h.name, name)) return std::string_view(h.value);
  }
  return std::nullopt;
}

std::vector<std::string_view> Headers::get_all(std::string_view name) const {
  std::vector<std::string_view> out;
  for (const auto& h : entries_) {
    if (iequals(h.name, name)) out.emplace_back(h.value);
  }
  return out;
}

std::string to_debug_string(const Headers& headers) {
  std::string out;
  for (const auto& h : headers) {
    out += h.name;
    out += ": ";
    out += h.sensitive ? "<redacted>" : h.value;
    out += '\n';
  }
  return out;
}

bool valid_header_name(std::string_view name) { return !name.empty() && std::all_of(name.begin(), name.end(), is_tchar); }

bool valid_header_value(std::string_view value) {
  // The explicit length 3 keeps the NUL in the search set; an empty value passes.
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

}  // namespace kavro::platform::http
