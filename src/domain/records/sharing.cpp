/*
 * Reads share, tag and author records from JSON and reduces lists of shares and tags to display
 * labels or scope flags. A label function picks one text for each record or none, and
 * sorted_labels gathers these into a sorted list without repeats.
 */
#include "domain/records/sharing.hpp"

#include <algorithm>

#include "platform/text/ascii.hpp"
#include "platform/text/white_space.hpp"

namespace kavro::domain::records {

namespace {

using platform::text::trimmed;

// `label` returns an optional text for an entry, and entries without one are left out.
template <class T, class Label>
std::vector<std::string> sorted_labels(const std::vector<T>& entries, Label label) {
  std::vector<std::string> out;
  out.reserve(entries.size());
  for (const T& entry : entries) {
    if (auto text = label(entry)) out.push_back(std::move(*text));
  }
  // unique removes only neighbouring repeats, so the sort must come first. Two organisation shares
  // thus leave a single "+" in share_marks.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace

std::expected<GqlShare, json::Error> read_json(const json::Value& value, json::Tag<GqlShare>) {
  auto r = json::RecordReader::open(value, "GqlShare", {"id", "name", "type"});
  if (!r) return std::unexpected(std::move(r.error()));
  GqlShare share;
  share.id = r->defaulted<std::string>("id");
  share.name = r->defaulted<std::string>("name");
  share.type = r->defaulted<std::string>("type");
  return r->finish(std::move(share));
}

std::expected<GqlTag, json::Error> read_json(const json::Value& value, json::Tag<GqlTag>) {
  auto r = json::RecordReader::open(value, "GqlTag", {"id", "name"});
  if (!r) return std::unexpected(std::move(r.error()));
  GqlTag tag;
  tag.id = r->defaulted<std::string>("id");
  // Kept as an optional, unlike the id, so tag_label must check that it is there before trimming
  // it.
  tag.name = r->optional<std::string>("name");
  return r->finish(std::move(tag));
}

std::expected<GqlAuthor, json::Error> read_json(const json::Value& value, json::Tag<GqlAuthor>) {
  auto r = json::RecordReader::open(value, "GqlAuthor", {"username"});
  if (!r) return std::unexpected(std::move(r.error()));
  GqlAuthor author;
  author.username = r->defaulted<std::string>("username");
  return r->finish(std::move(author));
}

// Differs from the tagged reader only in requiring the username instead of defaulting it.
std::expected<GqlAuthor, json::Error> read_named_author(const json::Value& value) {
  auto r = json::RecordReader::open(value, "GqlAuthor", {"username"});
  if (!r) return std::unexpected(std::move(r.error()));
  GqlAuthor author;
  author.username = r->required<std::string>("username");
  return r->finish(std::move(author));
}

std::optional<std::string> tag_label(const GqlTag& tag) {
  // An id made only of white space counts as empty, so the name gets its turn.
  if (auto id = trimmed(tag.id); !id.empty()) return id;
  if (tag.name) {
    if (auto name = trimmed(*tag.name); !name.empty()) return name;
  }
  return std::nullopt;
}

std::optional<std::string> share_label(const GqlShare& share) {
  // The order of the list is the order of preference: the type is used only when id and name are
  // both blank.
  for (const std::string* part : {&share.id, &share.name, &share.type}) {
    if (auto text = trimmed(*part); !text.empty()) return text;
  }
  return std::nullopt;
}

std::optional<std::string> share_mark(const GqlShare& share, ConnectionShares connections) {
  // Trimming and folding the case come first, so " Org_Group " also gives "+".
  std::string kind = platform::text::to_ascii_lower(platform::text::trim(share.type));
  if (kind == "org" || kind == "org_group") return "+";
  if (kind == "user_group") return "@";
  // When connections are not marked, such a share goes on to its id, its name and last its type,
  // like any share of another kind.
  if (connections == ConnectionShares::marked && (kind == "code" || kind == "connected")) return "code";
  if (auto id = trimmed(share.id); !id.empty()) return id;
  if (auto name = trimmed(share.name); !name.empty()) return name;
  // This last resort returns the lower-cased type, whereas share_label keeps the case as sent.
  if (!kind.empty()) return kind;
  return std::nullopt;
}

std::vector<std::string> tag_labels(const std::vector<GqlTag>& tags) { return sorted_labels(tags, &tag_label); }

std::vector<std::string> share_labels(const std::vector<GqlShare>& shares) {
  return sorted_labels(shares, &share_label);
}

std::vector<std::string> share_marks(const std::vector<GqlShare>& shares, ConnectionShares connections) {
  return sorted_labels(shares, [connections](const GqlShare& share) { return share_mark(share, connections); });
}

ShareScope share_scope(bool is_public, const std::vector<GqlShare>& shares) {
  ShareScope scope;
  scope.is_public = is_public;
  // The type is passed on untrimmed, so one with blanks around it sets no flag here.
  for (const GqlShare& share : shares) add_share_type(scope, share.type);
  return scope;
}

}  // namespace kavro::domain::records
