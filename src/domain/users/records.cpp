/*
 * Reads the backend's JSON answers into Gql records and flattens those into the rows the view
 * shows. Each read_json overload opens a RecordReader with the record's field names, takes the
 * fields by name and lets finish hand back either the record or an error; the json::Tag parameter
 * picks the overload for a type. Records nest, from GqlData down to GqlId and from ResourceData
 * down to GqlTag. user_row and resource_row run afterwards on complete records, cannot report an
 * error, and replace most absent values with empty text or zero.
 */
#include "domain/users/records.hpp"

#include "platform/text/white_space.hpp"
#include "services/resource_catalog.hpp"

namespace kavro::domain::users::records {
namespace {

namespace json = platform::json;
using json::RecordForm;
using json::RecordReader;
using json::Value;

using platform::text::trimmed;
// Absent text and text of nothing but white space both come out empty, so the row no longer tells
// them apart.
std::string trimmed_or_empty(const std::optional<std::string>& text) {
  return text ? trimmed(std::string_view(*text)) : std::string();
}
// For values passed on exactly as received, surrounding white space included.
std::string or_empty(const std::optional<std::string>& text) { return text ? *text : std::string(); }

}  // namespace

// The pattern the other readers follow. The order of the names matters, because a record sent as
// an array is matched by position; the reads below go by name and may stand in any order.
std::expected<GqlRelationship, json::Error> read_json(const Value& value, json::Tag<GqlRelationship>) {
  auto r = RecordReader::open(value, "GqlRelationship",
                              {"orgs", "groups", "follower", "connected", "following", "ignoring"},
                              RecordForm::object_or_array);
  // A value that cannot be opened as this record ends here, before r is used as a reader.
  if (!r) return std::unexpected(std::move(r.error()));
  GqlRelationship out;
  out.orgs = r->defaulted<std::uint64_t>("orgs");
  out.groups = r->defaulted<std::uint64_t>("groups");
  out.follower = r->defaulted<bool>("follower");
  out.connected = r->defaulted<bool>("connected");
  out.following = r->defaulted<bool>("following");
  out.ignoring = r->defaulted<bool>("ignoring");
  // The reads above return plain values and not errors, so finish comes last and decides whether
  // out or an error is returned.
  return r->finish(out);
}

std::expected<GqlSocial, json::Error> read_json(const Value& value, json::Tag<GqlSocial>) {
  auto r = RecordReader::open(value, "GqlSocial", {"followers", "following", "connections"},
                              RecordForm::object_or_array);
  if (!r) return std::unexpected(std::move(r.error()));
  GqlSocial out;
  out.followers = r->defaulted<std::uint64_t>("followers");
  out.following = r->defaulted<std::uint64_t>("following");
  out.connections = r->defaulted<std::uint64_t>("connections");
  return r->finish(out);
}

std::expected<GqlId, json::Error> read_json(const Value& value, json::Tag<GqlId>) {
  auto r = RecordReader::open(value, "GqlId", {"id"}, RecordForm::object_or_array);
  if (!r) return std::unexpected(std::move(r.error()));
  GqlId out;
  // The one required field among these records: an entry without an id is an error, where a
  // missing field elsewhere takes its default.
  out.id = r->required<std::string>("id");
  return r->finish(std::move(out));
}

std::expected<GqlUser, json::Error> read_json(const Value& value, json::Tag<GqlUser>) {
  // In array order, so a new field has to go where the service puts it. The names from "plots" on
  // are resource lists, read by the loop below and not by name here.
  static constexpr std::string_view kFields[] = {"username", "name",   "type",  "bio",   "description", "public",
                                                 "joined",   "relationship", "social", "plots", "grids", "mails",
                                                 "docs",     "repos",  "jobs",  "spaces", "computers",  "images"};
  auto r = RecordReader::open(value, "GqlUser", std::span<const std::string_view>(kFields), RecordForm::object_or_array);
  if (!r) return std::unexpected(std::move(r.error()));
  GqlUser out;
  out.username = r->defaulted<std::string>("username");
  out.name = r->defaulted<std::optional<std::string>>("name");
  out.type = r->defaulted<std::optional<std::string>>("type");
  out.bio = r->defaulted<std::optional<std::string>>("bio");
  out.description = r->defaulted<std::optional<std::string>>("description");
  out.is_public = r->defaulted<bool>("public");
  out.joined = r->defaulted<std::string>("joined");
  // Optional, so a missing relationship stays distinct from one whose counts are all zero until
  // user_row flattens both to the same row.
  out.relationship = r->defaulted<std::optional<GqlRelationship>>("relationship");
  out.social = r->defaulted<std::optional<GqlSocial>>("social");
  // The field name comes from the catalogue's plural, so a new kind needs its plural in kFields
  // too. index_of has to stay below kKindCount, as the array access is not checked.
  for (const services::resource_catalog::ResourceKind& kind : services::resource_catalog::kResourceKinds) {
    out.lists[accounts::index_of(kind.kind)] = r->defaulted<std::vector<GqlId>>(kind.plural);
  }
  return r->finish(std::move(out));
}

std::expected<GqlData, json::Error> read_json(const Value& value, json::Tag<GqlData>) {
  auto r = RecordReader::open(value, "GqlData", {"users"}, RecordForm::object_or_array);
  if (!r) return std::unexpected(std::move(r.error()));
  GqlData out;
  // An answer without "users" gives an empty catalogue and not an error.
  out.users = r->defaulted<std::vector<GqlUser>>("users");
  return r->finish(std::move(out));
}

// Flattens the nested records into one row. Where relationship or social is absent, the row's own
// initial values stay in place.
UserRow user_row(const GqlUser& user) {
  UserRow row;
  row.username = trimmed(user.username);
  row.name = trimmed_or_empty(user.name);
  // Only an absent type becomes "REGULAR"; one sent as an empty string stays empty.
  row.type = user.type ? *user.type : std::string("REGULAR");
  row.bio = trimmed_or_empty(user.bio);
  row.description = trimmed_or_empty(user.description);
  row.joined = user.joined;
  row.is_public = user.is_public;
  if (user.relationship) {
    row.orgs = user.relationship->orgs;
    row.groups = user.relationship->groups;
    row.follower = user.relationship->follower;
    row.connected = user.relationship->connected;
    row.following = user.relationship->following;
    row.ignoring = user.relationship->ignoring;
  }
  if (user.social) {
    row.followers = user.social->followers;
    // The number of accounts followed. It has its own name in the row because row.following is the
    // flag taken from relationship above.
    row.following_count = user.social->following;
    row.connections = user.social->connections;
  }
  // Both arrays use the same kind number as index. Only the list sizes are kept: three ids under
  // one kind give a count of 3, repeats included.
  for (std::size_t k = 0; k < accounts::kKindCount; ++k) row.counts[k] = user.lists[k].size();
  return row;
}

std::expected<GqlTag, json::Error> read_json(const Value& value, json::Tag<GqlTag>) {
  auto r = RecordReader::open(value, "GqlTag", {"name"}, RecordForm::object_or_array);
  if (!r) return std::unexpected(std::move(r.error()));
  GqlTag out;
  // The name may be absent; resource_row leaves such tags out.
  out.name = r->defaulted<std::optional<std::string>>("name");
  return r->finish(std::move(out));
}

std::expected<GqlResourceSocial, json::Error> read_json(const Value& value, json::Tag<GqlResourceSocial>) {
  auto r = RecordReader::open(value, "GqlResourceSocial", {"likes", "favs", "views"}, RecordForm::object_or_array);
  if (!r) return std::unexpected(std::move(r.error()));
  GqlResourceSocial out;
  out.likes = r->defaulted<std::uint64_t>("likes");
  out.favs = r->defaulted<std::uint64_t>("favs");
  out.views = r->defaulted<std::uint64_t>("views");
  return r->finish(out);
}

std::expected<GqlRunStats, json::Error> read_json(const Value& value, json::Tag<GqlRunStats>) {
  auto r = RecordReader::open(value, "GqlRunStats", {"total"}, RecordForm::object_or_array);
  if (!r) return std::unexpected(std::move(r.error()));
  GqlRunStats out;
  out.total = r->defaulted<std::uint64_t>("total");
  return r->finish(out);
}

std::expected<GqlLastRun, json::Error> read_json(const Value& value, json::Tag<GqlLastRun>) {
  auto r = RecordReader::open(value, "GqlLastRun", {"status"}, RecordForm::object_or_array);
  if (!r) return std::unexpected(std::move(r.error()));
  GqlLastRun out;
  // A run sent without a status reads as empty text, which resource_row can then pass on as the
  // resource's status.
  out.status = r->defaulted<std::string>("status");
  return r->finish(std::move(out));
}

std::expected<GqlResource, json::Error> read_json(const Value& value, json::Tag<GqlResource>) {
  // One record serves all the resource kinds, so most fields are optional and a kind simply leaves
  // out those it does not have. As in GqlUser, the order here is the array order.
  static constexpr std::string_view kFields[] = {
      "id",       "name",     "type",    "summary",  "description", "url",       "public",        "created", "updated",
      "tags",     "social",   "status",  "subject",  "title",       "schedule",  "triggers",      "run_stats",
      "last_run", "job_steps", "computer_type", "image_ref", "cpu",  "memory",    "disk",          "repo",    "labels"};
  auto r = RecordReader::open(value, "GqlResource", std::span<const std::string_view>(kFields),
                              RecordForm::object_or_array);
  if (!r) return std::unexpected(std::move(r.error()));
  GqlResource out;
  out.id = r->defaulted<std::string>("id");
  out.name = r->defaulted<std::optional<std::string>>("name");
  out.type = r->defaulted<std::optional<std::string>>("type");
  out.summary = r->defaulted<std::optional<std::string>>("summary");
  out.description = r->defaulted<std::optional<std::string>>("description");
  out.url = r->defaulted<std::optional<std::string>>("url");
  out.is_public = r->defaulted<bool>("public");
  out.created = r->defaulted<std::string>("created");
  out.updated = r->defaulted<std::string>("updated");
  out.tags = r->defaulted<std::vector<GqlTag>>("tags");
  out.social = r->defaulted<std::optional<GqlResourceSocial>>("social");
  out.status = r->defaulted<std::optional<std::string>>("status");
  out.subject = r->defaulted<std::optional<std::string>>("subject");
  out.title = r->defaulted<std::optional<std::string>>("title");
  out.schedule = r->defaulted<std::optional<std::string>>("schedule");
  out.triggers = r->defaulted<std::vector<std::string>>("triggers");
  out.run_stats = r->defaulted<std::optional<GqlRunStats>>("run_stats");
  out.last_run = r->defaulted<std::optional<GqlLastRun>>("last_run");
  // A count, so a negative or fractional number fails the read, while cpu below may be fractional.
  out.job_steps = r->defaulted<std::optional<std::uint64_t>>("job_steps");
  out.computer_type = r->defaulted<std::optional<std::string>>("computer_type");
  out.image_ref = r->defaulted<std::optional<std::string>>("image_ref");
  out.cpu = r->defaulted<std::optional<double>>("cpu");
  // Memory and disk are read as text, unlike cpu; a bare number here would be a wrong type and
  // fail the answer.
  out.memory = r->defaulted<std::optional<std::string>>("memory");
  out.disk = r->defaulted<std::optional<std::string>>("disk");
  out.repo = r->defaulted<std::optional<std::string>>("repo");
  out.labels = r->defaulted<std::vector<std::string>>("labels");
  return r->finish(std::move(out));
}

std::expected<ResourceData, json::Error> read_json(const Value& value, json::Tag<ResourceData>) {
  auto r = RecordReader::open(value, "ResourceData", {"resources"}, RecordForm::object_or_array);
  if (!r) return std::unexpected(std::move(r.error()));
  ResourceData out;
  out.resources = r->defaulted<std::vector<GqlResource>>("resources");
  return r->finish(std::move(out));
}

// Makes a flat row from one resource of any kind. Fields the kind does not have end up empty or
// zero, apart from cpu, which stays optional.
UserResource resource_row(const GqlResource& resource) {
  UserResource row;
  row.id = trimmed(resource.id);
  row.name = trimmed_or_empty(resource.name);
  row.type = or_empty(resource.type);
  row.summary = trimmed_or_empty(resource.summary);
  row.description = trimmed_or_empty(resource.description);
  row.url = or_empty(resource.url);
  row.created = resource.created;
  row.updated = resource.updated;
  for (const GqlTag& tag : resource.tags) {
    // Nameless tags are skipped, so tags named "a", none and "b" give a row with "a" and "b", and
    // positions need not match the received list.
    if (tag.name) row.tags.push_back(*tag.name);
  }
  // The resource's own status wins even when it is empty text; the last run's status is used only
  // when the field is absent. With neither, the row keeps its initial status.
  if (resource.status) {
    row.status = *resource.status;
  } else if (resource.last_run) {
    row.status = resource.last_run->status;
  }
  row.subject = or_empty(resource.subject);
  row.title = or_empty(resource.title);
  row.schedule = or_empty(resource.schedule);
  row.triggers = resource.triggers;
  row.computer_type = or_empty(resource.computer_type);
  row.image_ref = or_empty(resource.image_ref);
  // Copied with its absence intact, so an unstated cpu does not turn into 0.
  row.cpu = resource.cpu;
  row.memory = or_empty(resource.memory);
  row.disk = or_empty(resource.disk);
  row.repo = or_empty(resource.repo);
  row.labels = resource.labels;
  if (resource.social) {
    row.views = resource.social->views;
    row.likes = resource.social->likes;
    row.favs = resource.social->favs;
  }
  // Without run statistics the row keeps its initial run count.
  if (resource.run_stats) row.runs = resource.run_stats->total;
  // An absent step count and a count of 0 look the same in the row.
  row.steps = resource.job_steps.value_or(0);
  row.is_public = resource.is_public;
  return row;
}

}  // namespace kavro::domain::users::records
