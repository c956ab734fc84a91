/*
 * Checks how organisation answers in JSON become typed records, and the exact error text when they
 * do not. Each test parses a text or builds a value, passes it to json::read for one record type,
 * and looks at the result or its error. Records are read from an object by member name or from an
 * array by position, and both forms are covered. The tests also keep apart a member that is unset
 * and one that is set but empty.
 */
#include "domain/organisations/records.hpp"

#include <gtest/gtest.h>

namespace kavro::domain::organisations::records {
namespace {

// Success gives "ok", which matches none of the expected texts, so an input that is wrongly
// accepted fails its case like a wrong message does. The text itself must be valid JSON, since
// only the reading step reports through the returned error.
template <class T>
std::string failure(std::string_view text) {
  auto read = json::read<T>(json::Value::parse(text));
  return read ? std::string("ok") : json::to_string(read.error());
}

// The function pointer holds one instantiation of failure, which lets a single table mix record
// types.
struct FailureCase {
  std::string_view what;
  std::string (*read)(std::string_view);
  std::string_view json;
  std::string_view text;
};

TEST(OrganisationRecords, FailuresCarryTheReadersTextsWithTheRecordNames) {
  // A number of the right kind but outside the range is an "invalid value" (-1 for usize), while
  // another kind is an "invalid type" (2.5 for usize). An array that is too short names the record
  // and its full element count; one that is too long says only that fewer were expected. Elements
  // are read before the count is judged, so [1] for InvitedRaw complains about the 1, while [[]]
  // has a good first element and complains about the length.
  const FailureCase cases[] = {
      {"null element in founders", &failure<OrgDetailRaw>, R"({"founders":[null]})",
       "invalid type: null, expected struct UserRaw"},
      {"cpu as a string", &failure<ResourceRaw>, R"({"cpu":"2"})", "invalid type: string \"2\", expected f64"},
      {"memory as a number", &failure<ResourceRaw>, R"({"memory":512})", "invalid type: integer `512`, expected a string"},
      {"id as a number", &failure<ResourceRaw>, R"({"id":7})", "invalid type: integer `7`, expected a string"},
      {"negative run count", &failure<ResourceRaw>, R"({"run_count":-1})",
       "invalid value: integer `-1`, expected usize"},
      {"fractional run count", &failure<ResourceRaw>, R"({"run_count":2.5})",
       "invalid type: floating point `2.5`, expected usize"},
      {"public as a string", &failure<ResourceRaw>, R"({"public":"true"})",
       "invalid type: string \"true\", expected a boolean"},
      {"labels with a number", &failure<ResourceRaw>, R"({"labels":["a",3]})",
       "invalid type: integer `3`, expected a string"},
      {"user of one element", &failure<UserRaw>, R"(["ann"])", "invalid length 1, expected struct UserRaw with 4 elements"},
      {"user of five elements", &failure<UserRaw>, R"(["ann",null,null,null,1])",
       "invalid length 5, expected fewer elements in array"},
      {"founder as an object", &failure<MeOrgs>, R"({"founder":{}})", "invalid type: map, expected a sequence"},
      {"null organisation", &failure<MeOrgs>, R"({"founder":[null]})", "invalid type: null, expected struct OrgRaw"},
      {"is_open as a string", &failure<OrgRaw>, R"({"is_open":"true"})",
       "invalid type: string \"true\", expected a boolean"},
      {"group as a number", &failure<OrgGroupRaw>, "3", "invalid type: integer `3`, expected struct OrgGroupRaw"},
      {"short group", &failure<OrgGroupRaw>, R"(["g"])", "invalid length 1, expected struct OrgGroupRaw with 24 elements"},
      {"short resource", &failure<ResourceRaw>, "[]", "invalid length 0, expected struct ResourceRaw with 23 elements"},
      {"detail data as a string", &failure<OrgDetailData>, R"("x")",
       "invalid type: string \"x\", expected struct OrgDetailData"},
      {"short content", &failure<GroupContentRaw>, "[[]]",
       "invalid length 1, expected struct GroupContentRaw with 9 elements"},
      {"short org", &failure<OrgRaw>, "[]", "invalid length 0, expected struct OrgRaw with 15 elements"},
      {"invited as a short list", &failure<InvitedRaw>, "[[]]", "invalid length 1, expected struct InvitedRaw with 3 elements"},
      {"a positional element is read before the length", &failure<InvitedRaw>, "[1]",
       "invalid type: integer `1`, expected a sequence"},
      {"list data as true", &failure<ListOrgsData>, "true", "invalid type: boolean `true`, expected struct ListOrgsData"},
  };
  for (const FailureCase& c : cases) EXPECT_EQ(c.read(c.json), c.text) << c.what;
}

// Absent and null both leave a member unset, while [] gives a list that is set and empty, so a
// caller can tell "not sent" from "none".
TEST(OrganisationRecords, AbsentAndNullLeaveMembersUnsetAndEmptyArraysStayEmpty) {
  auto detail = json::read<OrgDetailData>(json::Value::parse(R"({"groups":null})"));
  ASSERT_TRUE(detail);
  EXPECT_FALSE(detail->groups);
  detail = json::read<OrgDetailData>(json::Value::parse(R"({})"));
  ASSERT_TRUE(detail);
  EXPECT_FALSE(detail->groups);
  detail = json::read<OrgDetailData>(json::Value::parse(R"({"groups":[]})"));
  ASSERT_TRUE(detail && detail->groups);
  EXPECT_TRUE(detail->groups->empty());

  // Member names are case-sensitive: "Founders" is passed over as unknown, so its bad element 1
  // raises no error. Under "founders" that element would fail, as null does in the failure table.
  auto org = json::read<OrgDetailRaw>(json::Value::parse(R"({"id":"acme","name":"Acme","Founders":[1]})"));
  ASSERT_TRUE(org);
  EXPECT_FALSE(org->founders || org->admins || org->superusers || org->members || org->invited || org->groups);

  // An empty object still makes a record: invited is set while its three lists are unset.
  org = json::read<OrgDetailRaw>(json::Value::parse(R"({"founders":null,"invited":{}})"));
  ASSERT_TRUE(org && org->invited);
  EXPECT_FALSE(org->founders);
  EXPECT_FALSE(org->invited->admins || org->invited->superusers || org->invited->members);
}

TEST(OrganisationRecords, ResourcesKeepTheirKindsNumbersAndAuthors) {
  // A whole number is accepted for cpu although a string is not, and "Name" with a capital does
  // not fill name.
  auto resource = json::read<ResourceRaw>(json::Value::parse(
      R"({"id":"j","cpu":2,"author":{},"last_run_status":"ok","current_step":3,"Name":"x","run_count":4})"));
  ASSERT_TRUE(resource);
  ASSERT_TRUE(resource->cpu);
  EXPECT_DOUBLE_EQ(*resource->cpu, 2.0);
  // An empty author object counts as an author without names; only null or absence, as below,
  // means there is none.
  ASSERT_TRUE(resource->author);
  EXPECT_FALSE(resource->author->username || resource->author->name);
  EXPECT_FALSE(resource->name);
  EXPECT_EQ(resource->run_count, 4u);

  resource = json::read<ResourceRaw>(json::Value::parse(R"({"author":null})"));
  ASSERT_TRUE(resource);
  EXPECT_FALSE(resource->author);

  // The answer's names file each list under its catalogue kind.
  auto content = json::read<GroupContentRaw>(
      json::Value::parse(R"({"id":"g","docs":[{"id":"d"}],"mails":[],"computers":[{"id":"c"}]})"));
  ASSERT_TRUE(content);
  // The lists sit in one array indexed by Kind, each slot being optional: Mail was sent empty and
  // is set, Plot was not sent and stays unset.
  ASSERT_TRUE(content->resources[static_cast<std::size_t>(Kind::Doc)]);
  EXPECT_EQ(content->resources[static_cast<std::size_t>(Kind::Doc)]->front().id, "d");
  EXPECT_EQ(content->resources[static_cast<std::size_t>(Kind::Computer)]->front().id, "c");
  EXPECT_TRUE(content->resources[static_cast<std::size_t>(Kind::Mail)]->empty());
  EXPECT_FALSE(content->resources[static_cast<std::size_t>(Kind::Plot)]);
}

// Without names, the position alone decides the member, so a null must hold the place of an unset
// one: here it stands for type and keeps true in the place of is_public.
TEST(OrganisationRecords, PositionalRecordsReadInTableOrder) {
  auto user = json::read<UserRaw>(json::Value::parse(R"(["ann","Ann",null,true])"));
  ASSERT_TRUE(user);
  EXPECT_EQ(user->username, "ann");
  EXPECT_EQ(user->name, "Ann");
  EXPECT_FALSE(user->type);
  EXPECT_EQ(user->is_public, true);

  // The group's positional form has created and updated after the nine resource lists.
  json::Value group = json::Value::array();
  // All 24 places are needed because a shorter array is refused; null leaves a member unset, so
  // only the three places filled below carry data.
  for (int i = 0; i < 24; ++i) group.push_back(nullptr);
  group[0] = "g";
  // The resource inside is an object although the group is an array: the two forms can be mixed
  // between levels. The place is counted from zero, so the 17th member is index 16.
  group[16] = json::Value::array({json::Value::object({{"id", "m1"}})});  // mails, the 17th member
  // With 24 places, index 22 is created and the last one, 23, is left to updated.
  group[22] = "2025-01-01T00:00:00Z";
  auto read = json::read<OrgGroupRaw>(group);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->id, "g");
  EXPECT_EQ(read->created, "2025-01-01T00:00:00Z");
  ASSERT_TRUE(read->resources[static_cast<std::size_t>(Kind::Mail)]);
  EXPECT_EQ(read->resources[static_cast<std::size_t>(Kind::Mail)]->front().id, "m1");
}

}  // namespace
}  // namespace kavro::domain::organisations::records
