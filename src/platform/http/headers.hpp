#pragma once
// Ordered HTTP header lists with case-insensitive lookup. A header may be
// marked sensitive (credentials): its value is then never written to a log,
// an error text or debug output.
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavro::platform::http {

struct Header {
  std::string name;
  std::string value;
  bool sensitive = false;
};

bool iequals(std::string_view a, std::string_view b);

class Headers {
 public:
  Headers() = default;
  Headers(std::initializer_list<Header> headers) : entries_(headers) {}

  // Appends, keeping any earlier header of the same name.
  void add(std::string name, std::string value, bool sensitive = false);
  // Replaces every header of that name (in the place of the first).
  void set(std::string name, std::string value, bool sensitive = false);
  void remove(std::string_view name);

  // The first value of that name.
  std::optional<std::string_view> get(std::string_view name) const;
  std::vector<std::string_view> get_all(std::string_view name) const;
  bool contains(std::string_view name) const { return get(name).has_value(); }

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }
  const std::vector<Header>& entries() const { return entries_; }

 private:
  std::vector<Header> entries_;
};

// One "Name: value" line per header, sensitive values as "<redacted>".
std::string to_debug_string(const Headers& headers);

// A name must be an HTTP token; a value must not hold CR, LF or NUL, which
// would let it end the header and start another.
bool valid_header_name(std::string_view name);
bool valid_header_value(std::string_view value);

}  // namespace kavro::platform::http
