#pragma once
// What the two table forms of a listing share: the answer's parts they read, what they
// leave to the end of the process, and how they name a failed write.
#include <fmt/format.h>

#include <optional>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>
#include <vector>

#include "cli/listing.hpp"

namespace kavro::cli::listing::detail {

inline std::string io_error_text(const std::error_code& error) {
  if (error.category() == std::system_category() || error.category() == std::generic_category()) {
    return fmt::format("{} (os error {})", error.message(), error.value());
  }
  return error.message();
}

inline const Json& array_or_empty(const Json* value) {
  static const Json kEmpty = Json::array();
  return value && value->is_array() ? *value : kEmpty;
}

struct Answer {
  std::string username;
  std::optional<std::string> timezone;
  Json* items = nullptr;
  Json* images = nullptr;
};

// What a listing leaves to the end of the process (see ListingEnvironment::leave_to_exit).
// Held through a static pointer, so that it stays reachable and is never destroyed.
template <class T>
void leave_until_exit(T&& value) {
  struct Held {
    virtual ~Held() = default;
  };
  struct HeldValue : Held {
    explicit HeldValue(std::decay_t<T> v) : value(std::move(v)) {}
    std::decay_t<T> value;
  };
  static auto* const held = new std::vector<Held*>();
  held->push_back(new HeldValue(std::forward<T>(value)));
}

template <class T>
void release(T& value, const ListingEnvironment& env) {
  if (env.leave_to_exit) leave_until_exit(std::move(value));
}

}  // namespace kavro::cli::listing::detail
