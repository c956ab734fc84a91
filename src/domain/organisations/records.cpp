/*
 * Converts parsed JSON into the organisation records, with one read_json overload per record type.
 * Each overload opens a RecordReader with the record's name and member names, fills a local record
 * member by member, and lets finish produce the value or the error. Records nest, so reading
 * ListOrgsData or OrgDetailData leads through organisations and groups down to resources and
 * users. Two helpers read the role lists and the resource lists that several records share.
 */
#include "domain/organisations/records.hpp"

#include <string_view>

#include "services/resource_catalog.hpp"

namespace kavro::domain::organisations::records {
namespace {

using json::RecordForm;
using json::RecordReader;

// Each kind's list under its plural; the record's field list (its positional form) names
// them in the order of a group's tabs.
void read_resource_lists(RecordReader& r, ResourceLists& lists) {
  // The loop follows the catalogue, yet each list is stored by its kind's index, so the
  // catalogue's row order does not affect where a list ends up. The plurals asked for here must be
  // spelled as in the member lists of OrgGroupRaw and GroupContentRaw.
  for (const services::resource_catalog::ResourceKind& row : services::resource_catalog::kResourceKinds) {
    lists[services::resource_catalog::index_of(row.kind)] = r.optional<std::vector<ResourceRaw>>(row.plural);
  }
}

// The people of an organisation or a group, one list per role, under the same names.
template <class Record>
void read_role_lists(RecordReader& r, Record& out) {
  out.founders = r.optional<std::vector<UserRaw>>("founders");
  out.admins = r.optional<std::vector<UserRaw>>("admins");
  out.superusers = r.optional<std::vector<UserRaw>>("superusers");
  out.members = r.optional<std::vector<UserRaw>>("members");
}

}  // namespace

// Takes the plural from the same catalogue that read_resource_lists uses, so the name returned is
// the one the list was read under.
std::string_view kind_member(Kind kind) { return services::resource_catalog::kind_row(kind).plural; }

std::expected<UserRaw, json::Error> read_json(const json::Value& value, json::Tag<UserRaw>) {
  // The order of the names is part of the format: when the record comes as an array, username is
  // its first element and public its fourth. Reordering them would assign array elements to the
  // wrong members, while records that come as objects would still read correctly.
  auto r = RecordReader::open(value, "UserRaw", {"username", "name", "type", "public"}, RecordForm::object_or_array);
  // The error is moved into a new std::unexpected because the reader and the record are held in
  // different std::expected types. This test must precede the first use of r.
  if (!r) return std::unexpected(std::move(r.error()));
  UserRaw out;
  out.username = r->optional<std::string>("username");
  out.name = r->optional<std::string>("name");
  out.type = r->optional<std::string>("type");
  // The JSON name is a C++ keyword, hence the different member name.
  out.is_public = r->optional<bool>("public");
  // Nothing is checked between the member reads; the caller learns the outcome from finish alone,
  // so each path that fills a record has to end here.
  return r->finish(std::move(out));
}

// One record serves all resource kinds, so it carries members that only some of them use, and
// unset members are normal. The kind itself is not stored here; it follows from the list in which
// the record was found.
std::expected<ResourceRaw, json::Error> read_json(const json::Value& value, json::Tag<ResourceRaw>) {
  auto r = RecordReader::open(value, "ResourceRaw",
                              {"id", "name", "type", "summary", "description", "public", "created", "updated", "author",
                               "title", "subject", "status", "schedule", "triggers", "run_count", "job_steps",
                               "computer_type", "image_ref", "cpu", "memory", "disk", "repo", "labels"},
                              RecordForm::object_or_array);
  if (!r) return std::unexpected(std::move(r.error()));
  ResourceRaw out;
  out.id = r->optional<std::string>("id");
  out.name = r->optional<std::string>("name");
  out.type = r->optional<std::string>("type");
  out.summary = r->optional<std::string>("summary");
  out.description = r->optional<std::string>("description");
  out.is_public = r->optional<bool>("public");
  out.created = r->optional<std::string>("created");
  out.updated = r->optional<std::string>("updated");
  // A nested record, read by the UserRaw overload, so the author too may come as an object or as
  // an array.
  out.author = r->optional<UserRaw>("author");
  out.title = r->optional<std::string>("title");
  out.subject = r->optional<std::string>("subject");
  out.status = r->optional<std::string>("status");
  out.schedule = r->optional<std::string>("schedule");
  out.triggers = r->optional<std::vector<std::string>>("triggers");
  // Read as json::Usize but stored as a 64-bit unsigned number, as is job_steps below.
  out.run_count = r->optional<json::Usize>("run_count");
  out.job_steps = r->optional<json::Usize>("job_steps");
  out.computer_type = r->optional<std::string>("computer_type");
  out.image_ref = r->optional<std::string>("image_ref");
  // The processor figure is a number, whereas memory and disk are kept as text and need parsing
  // before any arithmetic.
  out.cpu = r->optional<double>("cpu");
  out.memory = r->optional<std::string>("memory");
  out.disk = r->optional<std::string>("disk");
  out.repo = r->optional<std::string>("repo");
  out.labels = r->optional<std::vector<std::string>>("labels");
  return r->finish(std::move(out));
}

// Invitations cover three roles; in the array form admins therefore comes first, not second as in
// the records that list founders.
std::expected<InvitedRaw, json::Error> read_json(const json::Value& value, json::Tag<InvitedRaw>) {
  auto r = RecordReader::open(value, "InvitedRaw", {"admins", "superusers", "members"}, RecordForm::object_or_array);
  if (!r) return std::unexpected(std::move(r.error()));
  InvitedRaw out;
  out.admins = r->optional<std::vector<UserRaw>>("admins");
  out.superusers = r->optional<std::vector<UserRaw>>("superusers");
  out.members = r->optional<std::vector<UserRaw>>("members");
  return r->finish(std::move(out));
}

std::expected<OrgGroupRaw, json::Error> read_json(const json::Value& value, json::Tag<OrgGroupRaw>) {
  // In the array form the role lists come before the nine resource lists, and the two dates close
  // the record. A new member inserted in the middle would shift the position of those after it.
  auto r = RecordReader::open(value, "OrgGroupRaw",
                              {"id", "name", "summary", "description", "public", "is_open", "allow_inbound_mail",
                               "mail_verify_spf", "mail_verify_dkim", "founders", "admins", "superusers", "members",
                               "plots", "grids", "docs", "mails", "spaces", "jobs", "computers", "repos", "images",
                               "created", "updated"},
                              RecordForm::object_or_array);
  if (!r) return std::unexpected(std::move(r.error()));
  OrgGroupRaw out;
  out.id = r->optional<std::string>("id");
  out.name = r->optional<std::string>("name");
  out.summary = r->optional<std::string>("summary");
  out.description = r->optional<std::string>("description");
  out.is_public = r->optional<bool>("public");
  out.is_open = r->optional<bool>("is_open");
  out.allow_inbound_mail = r->optional<bool>("allow_inbound_mail");
  out.mail_verify_spf = r->optional<bool>("mail_verify_spf");
  out.mail_verify_dkim = r->optional<bool>("mail_verify_dkim");
  read_role_lists(*r, out);
  // Fills the array by kind; a list that is absent stays unset, which differs from a list that
  // came empty.
  read_resource_lists(*r, out.resources);
  out.created = r->optional<std::string>("created");
  out.updated = r->optional<std::string>("updated");
  return r->finish(std::move(out));
}

std::expected<OrgDetailRaw, json::Error> read_json(const json::Value& value, json::Tag<OrgDetailRaw>) {
  auto r = RecordReader::open(value, "OrgDetailRaw", {"founders", "admins", "superusers", "members", "invited", "groups"},
                              RecordForm::object_or_array);
  if (!r) return std::unexpected(std::move(r.error()));
  OrgDetailRaw out;
  read_role_lists(*r, out);
  out.invited = r->optional<InvitedRaw>("invited");
  // These groups are full OrgGroupRaw records with names and settings, unlike the GroupContentRaw
  // groups of OrgRaw.
  out.groups = r->optional<std::vector<OrgGroupRaw>>("groups");
  return r->finish(std::move(out));
}

// The word "groups" appears at two levels: here it lists OrgDetailRaw records, and each of those
// has its own "groups" with the OrgGroupRaw records.
std::expected<OrgDetailData, json::Error> read_json(const json::Value& value, json::Tag<OrgDetailData>) {
  auto r = RecordReader::open(value, "OrgDetailData", {"groups"}, RecordForm::object_or_array);
  if (!r) return std::unexpected(std::move(r.error()));
  OrgDetailData out;
  out.groups = r->optional<std::vector<OrgDetailRaw>>("groups");
  return r->finish(std::move(out));
}

// Holds resource lists only, with no id or name, so a group in the list answer cannot be
// identified from this record.
std::expected<GroupContentRaw, json::Error> read_json(const json::Value& value, json::Tag<GroupContentRaw>) {
  auto r = RecordReader::open(value, "GroupContentRaw",
                              {"plots", "grids", "docs", "mails", "spaces", "jobs", "computers", "repos", "images"},
                              RecordForm::object_or_array);
  if (!r) return std::unexpected(std::move(r.error()));
  GroupContentRaw out;
  read_resource_lists(*r, out.resources);
  return r->finish(std::move(out));
}

std::expected<OrgRaw, json::Error> read_json(const json::Value& value, json::Tag<OrgRaw>) {
  // Here groups stands before the role lists, while OrgDetailRaw has it last; the two array forms
  // are not interchangeable.
  auto r = RecordReader::open(value, "OrgRaw",
                              {"id", "type", "name", "summary", "description", "public", "is_open", "enable_subdomain",
                               "groups", "founders", "admins", "superusers", "members", "created", "updated"},
                              RecordForm::object_or_array);
  if (!r) return std::unexpected(std::move(r.error()));
  OrgRaw out;
  out.id = r->optional<std::string>("id");
  out.type = r->optional<std::string>("type");
  out.name = r->optional<std::string>("name");
  out.summary = r->optional<std::string>("summary");
  out.description = r->optional<std::string>("description");
  out.is_public = r->optional<bool>("public");
  out.is_open = r->optional<bool>("is_open");
  out.enable_subdomain = r->optional<bool>("enable_subdomain");
  out.groups = r->optional<std::vector<GroupContentRaw>>("groups");
  read_role_lists(*r, out);
  out.created = r->optional<std::string>("created");
  out.updated = r->optional<std::string>("updated");
  return r->finish(std::move(out));
}

// Organisations are sorted by role, under singular names, whereas the people lists inside each
// organisation use plurals.
std::expected<MeOrgs, json::Error> read_json(const json::Value& value, json::Tag<MeOrgs>) {
  auto r = RecordReader::open(value, "MeOrgs", {"founder", "admin", "superuser", "member"}, RecordForm::object_or_array);
  if (!r) return std::unexpected(std::move(r.error()));
  MeOrgs out;
  out.founder = r->optional<std::vector<OrgRaw>>("founder");
  out.admin = r->optional<std::vector<OrgRaw>>("admin");
  out.superuser = r->optional<std::vector<OrgRaw>>("superuser");
  out.member = r->optional<std::vector<OrgRaw>>("member");
  return r->finish(std::move(out));
}

std::expected<ListOrgsData, json::Error> read_json(const json::Value& value, json::Tag<ListOrgsData>) {
  auto r = RecordReader::open(value, "ListOrgsData", {"me"}, RecordForm::object_or_array);
  if (!r) return std::unexpected(std::move(r.error()));
  ListOrgsData out;
  // An answer without "me" still reads successfully and leaves the member unset, so callers have
  // to test it before looking at the roles.
  out.me = r->optional<MeOrgs>("me");
  return r->finish(std::move(out));
}

}  // namespace kavro::domain::organisations::records
