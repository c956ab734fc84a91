#pragma once
// What every catalogue answer says about a resource's audience and labels, read and
// interpreted once for all views: who it is shared with (`GqlShare`), its tags
// (`GqlTag`) and its author (`GqlAuthor`). The records around these (a job, a space, a
// computer) stay with their views.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/records/share_scope.hpp"
#include "platform/json/read.hpp"

namespace kavro::domain::records {

namespace json = platform::json;

// One party a resource is shared with; each member empty when absent.
struct GqlShare {
  std::string id, name, type;
};

// One tag: "id" empty when absent, "name" none when absent or null.
struct GqlTag {
  std::string id;
  std::optional<std::string> name;
};

struct GqlAuthor {
  std::string username;
};

std::expected<GqlShare, json::Error> read_json(const json::Value& value, json::Tag<GqlShare>);
std::expected<GqlTag, json::Error> read_json(const json::Value& value, json::Tag<GqlTag>);
// "username" empty when absent: an author without one is a row the catalogue skips,
// not an unreadable answer.
std::expected<GqlAuthor, json::Error> read_json(const json::Value& value, json::Tag<GqlAuthor>);
// The stricter form some queries keep: an author without "username" fails the answer
// ("missing field `username`").
std::expected<GqlAuthor, json::Error> read_named_author(const json::Value& value);

// ---- Labels -----------------------------------------------------------------------------

// The trimmed id, else the trimmed name; none when both are empty. Letter case kept.
std::optional<std::string> tag_label(const GqlTag& tag);
// The first non-empty of the trimmed id, name and type.
std::optional<std::string> share_label(const GqlShare& share);

// Whether a share with the owner's connections ("code", "connected") gets a mark of its
// own or is labelled like any other party.
enum class ConnectionShares : std::uint8_t { named, marked };

// A share as a list marks it: its kind is the type trimmed and lower-cased; "org" and
// "org_group" give "+", "user_group" gives "@", "code" and "connected" give "code" when
// `connections` marks them; any other share gives its trimmed id, else its trimmed name,
// else its kind; none when all are empty. Only these exact kinds count ("org-group"
// does not).
std::optional<std::string> share_mark(const GqlShare& share, ConnectionShares connections);

// The labels of a whole list, entries without one left out, sorted by bytes, repeats
// removed.
std::vector<std::string> tag_labels(const std::vector<GqlTag>& tags);
std::vector<std::string> share_labels(const std::vector<GqlShare>& shares);
std::vector<std::string> share_marks(const std::vector<GqlShare>& shares, ConnectionShares connections);

// The scope of a whole list of shares.
ShareScope share_scope(bool is_public, const std::vector<GqlShare>& shares);

}  // namespace kavro::domain::records
