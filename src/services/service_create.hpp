#pragma once
// A look-up of a resource's URL made before creating it there. A create that went on
// over an existing resource would rewrite it, and a failed later step's roll-back would
// delete it: the views' creates go on only when the service said it is not there.
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "services/service.hpp"

namespace kavro::services {

// Nothing when the look-up answered 404; else why the create must not go on: "{subject}:
// a {noun} with that ID already exists", or the look-up's own failure.
inline std::optional<std::string> refuse_existing(std::string_view subject, std::string_view noun,
                                                  const platform::http::Response& probe) {
  if (probe.status == 404) return std::nullopt;
  if (ok_status(probe.status)) return fmt::format("{}: a {} with that ID already exists", subject, noun);
  return check_response(fmt::format("{}: could not check whether it exists", subject), probe);
}

}  // namespace kavro::services
