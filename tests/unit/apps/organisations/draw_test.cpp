/*
 * Checks the organisation screen as text: what the list, the profile blocks and the small cell
 * helpers put on a terminal of a given size. List tests fill an `OrgsState`, render it into an
 * in-memory buffer and compare the rows; profile tests call the block builders and join the spans
 * of a line. Widths matter throughout, since columns shrink or vanish as the screen narrows.
 * Rendering also writes the viewport and scroll back into the state, which the scrolling test
 * reads after each draw.
 */
#include "apps/organisations/draw.hpp"

#include <gtest/gtest.h>

#include "platform/timefmt.hpp"
#include "support/screen.hpp"
#include "view_contract/palette.hpp"

namespace kavro::apps::organisations::draw {
namespace {

using platform::tui::Buffer;
using platform::tui::Rect;
namespace pal = view_contract::palette;

// The state is taken by mutable reference because `render` updates the list's viewport and scroll;
// a second call therefore starts from what the first one left.
std::vector<std::string> drawn(OrgsState& state, std::uint16_t width, std::uint16_t height) {
  Buffer buf(Rect{0, 0, width, height});
  render(buf, buf.area(), state, {});
  return kavro::test::rows_of(buf);
}

// Joins the contents of the spans and drops their styles, so colours are not covered by checks
// that use it.
std::string text_of(const platform::tui::Line& line) {
  std::string out;
  for (const auto& span : line.spans) out += span.content;
  return out;
}

TEST(OrganisationsDraw, IdenticonsAreStableAndMirrored) {
  const Identicon a = identicon("/o/acme");
  const Identicon b = identicon("/o/acme");
  EXPECT_EQ(a.colour, b.colour);
  EXPECT_EQ(a.on, b.on);
  // Two paths may happen to share a pattern, so it is enough that one of the four differs from the
  // first icon. Only the cells are compared here, not the colour.
  bool differs = false;
  for (std::string path : {"/o/a", "/o/b", "/o/c", "/o/acme/g/team"}) {
    const Identicon icon = identicon(path);
    for (const auto& row : icon.on) {
      // The grid is five columns wide and mirrored about the middle one, which is free to take any
      // value.
      EXPECT_EQ(row[0], row[4]) << path;
      EXPECT_EQ(row[1], row[3]) << path;
    }
    differs = differs || icon.on != a.on;
  }
  EXPECT_TRUE(differs);
}

TEST(OrganisationsDraw, CellsCountCharactersAndRolesHaveTheirColours) {
  // "née" is four bytes but three characters, so it gets two blanks; padding by bytes would leave
  // the column one cell short. A cut text gives its last cell to the ellipsis.
  EXPECT_EQ(cell("née", 5), "née  ");
  EXPECT_EQ(cell("abcdef", 4), "abc…");
  EXPECT_EQ(number_cell("42", 5), "   42");
  EXPECT_EQ(role_colour("admin?"), pal::kDanger);
  EXPECT_EQ(role_colour("FOUNDER"), pal::kWarning);
  EXPECT_EQ(role_colour("superuser"), pal::kCyan);
  EXPECT_EQ(role_colour("member"), pal::kMuted);
}

TEST(OrganisationsDraw, AgeTextsRoundDown) {
  using namespace std::chrono;
  // A fixed noon in UTC keeps the ages independent of the machine's clock and time zone.
  const auto now = Clock::time_point(sys_days(year(2025) / 6 / 15)) + hours(12);
  // Each unit is cut, not rounded: 3599 seconds are 59 whole minutes. A negative age is a stamp in
  // the future and reads "now".
  const std::pair<seconds, std::string_view> cases[] = {
      {seconds(59), "now"}, {seconds(60), "1m ago"}, {seconds(3599), "59m ago"}, {seconds(3600), "1h ago"},
      {seconds(86400), "1d ago"}, {seconds(-500), "now"}};
  for (const auto& [age, text] : cases) {
    const auto at = time_point_cast<seconds>(now - age);
    const std::string stamp = platform::timefmt::format(at, platform::timefmt::TimeZone::utc(), "%Y-%m-%dT%H:%M:%SZ");
    EXPECT_EQ(age_text(stamp, now), text) << stamp;
  }
  // Dates written with day and month names are read too, and a text that is no date gives a dash.
  EXPECT_EQ(age_text("Sun, 15 Jun 2025 11:00:00 UTC", now), "1h ago");
  EXPECT_EQ(age_text("not a time", now), "—");
}

TEST(OrganisationsDraw, ProfileSummariesEndAtTheBlocksEdgeAndBoxesAreExact) {
  // The member count of 1 differs from the people count of 3 on purpose: the summary must show the
  // latter.
  OrgRow org{.id = "acme", .name = "Acme", .group_count = 2, .people_count = 3, .member_count = 1};
  org.kind_counts[kind_index(Kind::Plot)] = 4;
  const Lines wide = org_profile_block(org, 80);
  ASSERT_EQ(wide.size(), 7u);
  const std::string first = text_of(wide[0]);
  EXPECT_TRUE(first.ends_with("2 GROUPS   3 MEMBERS   4 SHARED")) << first;
  EXPECT_EQ(platform::tui::width(wide[0]), 80u);
  // Narrower than 25 columns: no values, but the labels stay.
  const Lines narrow = org_profile_block(org, 20);
  EXPECT_TRUE(text_of(narrow[1]).find("ROLE") != std::string::npos);
  // The lines were laid out for 80 columns and must be cut to fit a box of 40. The two borders
  // bring seven lines to nine.
  const Lines box = boxed_lines(wide, " PROFILE · +acme ", 40, true);
  ASSERT_EQ(box.size(), 9u);
  for (const auto& line : box) EXPECT_EQ(platform::tui::width(line), 40u) << text_of(line);
  EXPECT_TRUE(text_of(box.front()).starts_with("╭ PROFILE · +acme ─"));
}

// Members are every person holding a role, one number wherever it shows: the list's MEM
// column, the profile's PEOPLE line and its summary (the other roles say how many of them
// rank higher).
TEST(OrganisationsDraw, EveryMemberCountIsThePeopleHoldingARole) {
  OrgsState state;
  set_list_loading(state, false);
  state.orgs = {OrgRow{.id = "acme", .name = "Acme", .role = "founder", .group_count = 2, .people_count = 3,
                       .founder_count = 1, .admin_count = 1, .superuser_count = 0, .member_count = 1}};
  const std::vector<std::string> rows = drawn(state, 60, 4);
  EXPECT_NE(rows[1].find("founder    2    3"), std::string::npos) << rows[1];
  const Lines block = org_profile_block(state.orgs[0], 100);
  EXPECT_TRUE(text_of(block[0]).ends_with("2 GROUPS   3 MEMBERS   0 SHARED")) << text_of(block[0]);
  // The three people are one founder, one admin and one plain member; the line names only the
  // ranks above member, so its parts need not add up to the total.
  EXPECT_NE(text_of(block[3]).find("3 members · 1 founder · 1 admin · 0 superusers"), std::string::npos)
      << text_of(block[3]);
}

TEST(OrganisationsDraw, TheOrganisationListFitsItsColumnsAndShowsStateLetters) {
  OrgsState state;
  set_list_loading(state, false);
  std::vector<std::string> rows = drawn(state, 80, 6);
  // The slack widens the gap before JOINED, which ends at the scrollbar column.
  EXPECT_EQ(rows[0], "  ORG ID  NAME  ROLE  GRP  MEM  STATE  P G M D R J                       JOINED");
  EXPECT_NE(kavro::test::joined(rows).find("No organisations available"), std::string::npos);

  OrgRow org{.id = "acme", .name = "A very long organisation name indeed", .role = "admin", .is_public = true,
             .enable_subdomain = true};
  org.kind_counts[kind_index(Kind::Repo)] = 12;
  state.orgs = {org};
  rows = drawn(state, 100, 6);
  // The slack widens the gap before JOINED, which ends at the scrollbar column.
  EXPECT_EQ(rows[0].size(), 99u) << rows[0];
  EXPECT_TRUE(rows[0].ends_with("JOINED")) << rows[0];
  // Counts follow the header's letters P G M D R J, so the 12 repos stand fifth; a zero shows as a
  // dash.
  EXPECT_NE(rows[1].find("- - - - 12 -"), std::string::npos) << rows[1];
  // The 59 usable cells hold the two-cell cursor mark, 6 for the id, 25 for the name, 5 for the
  // role, 3, 3 and 5 for the rest, and five gaps of two.
  rows = drawn(state, 60, 6);
  // Narrower: JOINED and the counts go whole, then the name gives what is left; the id
  // stays whole.
  EXPECT_EQ(rows[0], "  ORG ID  NAME                       ROLE   GRP  MEM  STATE") << rows[0];
  EXPECT_EQ(rows[1], "› acme    A very long organisation…  admin    0    0  P - S") << rows[1];
  rows = drawn(state, 16, 6);
  // Narrower still the name and the role are cut to a few cells before the id gives.
  EXPECT_EQ(rows[1], "› acme  A …  a…") << rows[1];

  // The organisation is still in the state, so a search without matches must give another message
  // than an empty list.
  current_list(state).search.query = "zzz";
  EXPECT_NE(kavro::test::joined(drawn(state, 60, 6)).find("No organisations match this search"), std::string::npos);
}

// An opened row is scrolled into view whole where it fits, and from its own line where it
// is taller than the list: the cursor's line stays in sight.
TEST(OrganisationsDraw, AnExpandedRowIsScrolledIntoView) {
  struct Case {
    std::uint16_t height;  // the list's, under its header line
    std::uint64_t scroll;
  };
  // Six rows and nine lines of the opened one make 15. A height of 12 holds the ten lines of
  // "org5", so the list scrolls by 3 to its end; a height of 7 does not, so it scrolls by 5 to put
  // that row first.
  const Case cases[] = {{12, 15 - 12}, {7, 5}};
  for (const Case& c : cases) {
    OrgsState state;
    set_list_loading(state, false);
    for (int i = 0; i < 6; ++i) state.orgs.push_back(OrgRow{.id = fmt::format("org{}", i)});
    view_contract::ListModel& list = current_list(state);
    list.expanded.insert("org5");
    list.selected = 5;
    const std::vector<std::string> rows = drawn(state, 80, c.height + 1);  // org5 takes 1 + 9 lines of 15
    EXPECT_EQ(list.viewport, c.height);
    EXPECT_EQ(list.scroll, c.scroll) << c.height;
    // One header line plus row 5 less the scroll: screen row 3 in the first case and row 1 in the
    // second.
    EXPECT_TRUE(rows[1 + 5 - c.scroll].starts_with("› org5")) << kavro::test::joined(rows);
    // The last line shows the box's bottom border when the ten lines fit, and only its side when
    // they are cut.
    EXPECT_TRUE(rows.back().starts_with(c.height >= 10 ? "╰" : "│")) << kavro::test::joined(rows);
    list.selected = 0;
    drawn(state, 80, c.height + 1);
    EXPECT_EQ(list.scroll, 0u) << c.height;
  }
}

TEST(OrganisationsDraw, ListSnapshotsAt80And100Columns) {
  OrgsState state;
  set_list_loading(state, false);
  OrgRow acme{.id = "acme", .name = "Acme Corp", .role = "founder", .is_open = true, .enable_subdomain = true};
  acme.group_count = 2;
  acme.people_count = 3;
  acme.kind_counts[kind_index(Kind::Plot)] = 3;
  acme.kind_counts[kind_index(Kind::Repo)] = 1;
  // This name tests cell widths: the escape sequences must not reach the screen, and each of the
  // three ideographs takes two cells.
  OrgRow zeta{.id = "zeta-laboratories-international", .name = "Zeta 研究所 \x1b[1mLabs\x1b[0m of the North",
              .role = "member", .is_public = true};
  zeta.people_count = 1;
  state.orgs = {acme, zeta};
  // The id of 31 cells stays whole and the name takes what is left. At 80 columns the counts and
  // JOINED are gone and the name has 18 cells; at 100 they are back and it has 17. Either way one
  // column stays free for the scrollbar.
  const std::pair<std::uint16_t, std::vector<std::string>> cases[] = {
      {80,
       {
           "  ORG ID                           NAME                ROLE     GRP  MEM  STATE",
           "› acme                             Acme Corp           founder    2    3  - O S",
           "  zeta-laboratories-international  Zeta 研究所 Labs …  member     0    1  P - -",
           ""}},
      {100,
       {
           "  ORG ID                           NAME               ROLE     GRP  MEM  STATE  P G M D R J  JOINED",
           "› acme                             Acme Corp          founder    2    3  - O S  3 - - - 1 -",
           "  zeta-laboratories-international  Zeta 研究所 Labs…  member     0    1  P - -  - - - - - -",
           ""}},
  };
  for (const auto& [width, expected] : cases) {
    EXPECT_EQ(drawn(state, width, 4), expected) << width << "\n" << kavro::test::joined(drawn(state, width, 4));
  }
}

// The profile's count line reads in the singular for one.
TEST(OrganisationsDraw, ProfileCountsOfOneAreSingular) {
  struct Case {
    std::size_t groups, members;
    const char* counts;
  };
  for (const Case& c : {Case{1, 1, "1 GROUP   1 MEMBER   0 SHARED"}, Case{2, 3, "2 GROUPS   3 MEMBERS   0 SHARED"}}) {
    const OrgRow org{.id = "acme", .name = "Acme", .group_count = c.groups, .people_count = c.members};
    const std::string first = text_of(org_profile_block(org, 80)[0]);
    EXPECT_TRUE(first.ends_with(c.counts)) << first;
  }
  const OrgRow org{.id = "acme", .name = "Acme"};
  GroupRecord group;
  group.id = "ops";
  // The member has no user name and is still counted, as the group's summary goes by the number of
  // rows.
  group.members.push_back(MemberRow{});
  const std::string first = text_of(group_profile_block(org, group, 80, {})[0]);
  EXPECT_TRUE(first.ends_with("1 USER   0 SHARED")) << first;
}

}  // namespace
}  // namespace kavro::apps::organisations::draw
