#pragma once
// A resource's address below the API root, built one path segment at a time: the root
// without its query and fragment and with one trailing "/" dropped, then each name typed
// by a user or sent by the service as exactly one percent-encoded segment.
#include <expected>
#include <initializer_list>
#include <string>
#include <string_view>

#include "services/client/url.hpp"

namespace kavro::services::client {

class SegmentPath {
 public:
  // Fails with "Invalid API root '{root}': {reason}", or "API root cannot contain {what}
  // paths" for a root that cannot be a base ("mailto:x").
  static std::expected<SegmentPath, std::string> from_root(std::string_view api_root, std::string_view what);

  // The segment as the URL parser would see it: tab, line feed and carriage return
  // dropped, everything that could end or split it escaped. "." and ".." are refused
  // ("Invalid path segment `..`"): the parser would drop them and aim the request one
  // level up.
  std::expected<void, std::string> append(std::string_view segment);
  // Each of them in order; the first refusal stops.
  std::expected<void, std::string> append_all(std::initializer_list<std::string_view> segments);
  // Each non-empty piece between "/" as one segment: "a/b", "/a//b/" and "a/b/" are alike.
  std::expected<void, std::string> append_split(std::string_view sub_path);

  std::string finish() const;

 private:
  SegmentPath() = default;
  Url url_;
  std::string path_;
  bool special_ = false;
};

}  // namespace kavro::services::client
