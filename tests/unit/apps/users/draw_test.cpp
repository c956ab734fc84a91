/*
 * Checks the drawing of the users list, the profile card, the resource table and the resource
 * preview, without a terminal. Some tests call the width and cell helpers directly; others fill a
 * UsersState, render it into an in-memory Buffer and read the text back row by row. Drawing is not
 * read-only: it writes the viewport and scroll into the state, clamps the selection and can close
 * the profile, so tests that draw repeatedly depend on the order of their steps. Widths are
 * counted in terminal cells, not bytes or characters.
 */
#include "apps/users/draw.hpp"

#include <gtest/gtest.h>

#include "platform/tui/terminal.hpp"
#include "support/screen.hpp"
#include "view_contract/palette_accounts.hpp"

namespace kavro::apps::users::draw {
namespace {

namespace palette = view_contract::palette;
using platform::tui::Buffer;
using platform::tui::Rect;
using domain::users::state::Kind;
using domain::accounts::UserRow;

UserRow row(std::string name, std::string display = "") {
  UserRow r;
  r.username = std::move(name);
  r.name = std::move(display);
  return r;
}

// Joins the spans and drops their styles, so a search can match text that runs across a change of
// colour.
std::string text_of(const Line& line) {
  std::string out;
  for (const auto& s : line.spans) out += s.content;
  return out;
}

// The user name needs 20 cells, 19 letters and the "@", and the name 27. At 200 columns everything
// fits and the bio takes the rest, so wide.fixed() is the narrowest table that still shows every
// other column in full.
TEST(UsersDraw, ANarrowTableGivesUpTheBioCountsAndNameBeforeTheUserName) {
  const UserRow ann = row("annabelle-long-name", "Annabelle Long Display Name");
  const std::vector<const UserRow*> rows = {&ann};
  const std::map<std::string, std::string> no_roles;
  const UsersColumnWidths wide = column_widths(rows, no_roles, 200);
  EXPECT_EQ(wide.username, 20u);
  EXPECT_EQ(wide.name, 27u);
  EXPECT_EQ(wide.fixed() + wide.bio, 200u);
  const std::size_t without_bio = wide.fixed();
  struct Case {
    std::size_t width;
    std::size_t username, name;
    bool no_content, no_social, no_relation;
  };
  // Worked through: 15 cells short, the name shrinks from 27 to 12. 20 short would leave it 7,
  // under the limit of 12, so the content counts go and free 13 cells: 7 + 13 = 20. 30 short, that
  // gives only 10, so the social counts go too and free 8 more: 18. Once all three groups are gone
  // the name may fall below 12, as at 31 columns.
  const Case cases[] = {
      // The bio goes first; then the name, down to 12 cells when that is enough.
      {without_bio, 20, 27, false, false, false},
      {without_bio - 15, 20, 12, false, false, false},
      // Else whole columns go, the content counts first, and the name gives what is left.
      {without_bio - 20, 20, 20, true, false, false},
      {without_bio - 30, 20, 18, true, true, false},
      {40, 20, 13, true, true, true},
      {31, 20, 4, true, true, true},
      // The user name gives way only once nothing else can.
      {10, 2, 1, true, true, true},
  };
  for (const Case& c : cases) {
    const UsersColumnWidths w = column_widths(rows, no_roles, c.width);
    EXPECT_EQ(w.username, c.username) << c.width;
    EXPECT_EQ(w.name, c.name) << c.width;
    EXPECT_EQ(w.no_content, c.no_content) << c.width;
    EXPECT_EQ(w.no_social, c.no_social) << c.width;
    EXPECT_EQ(w.no_relation, c.no_relation) << c.width;
    // The sum must be exact, not merely small enough: a cell too many or too few would shift the
    // columns or leave a gap at the edge.
    EXPECT_EQ(w.fixed() + w.bio, c.width) << c.width;
    // The header and a line take the table's width exactly, whatever was left out.
    EXPECT_EQ(platform::tui::width(header_line(w, false)), c.width) << c.width;
    EXPECT_EQ(platform::tui::width(table_line(ann, w, false, false, "me", no_roles, false)), c.width) << c.width;
  }
}

// The drawn column (in cells) where `needle` starts on row `y`, or -1.
int column_of(const Buffer& buf, std::uint16_t y, std::string_view needle) {
  const Rect a = buf.area();
  for (std::uint16_t x = a.x; x < a.right(); ++x) {
    std::string text;
    // Gathers symbols until as many bytes as the needle has are collected. The second cell of a
    // wide character is marked as a continuation and adds no text, yet still counts as a column.
    for (std::uint16_t k = x; k < a.right() && text.size() < needle.size(); ++k) {
      const auto* cell = buf.cell(k, y);
      if (!cell->continuation) text += cell->symbol;
    }
    if (text == needle) return x - a.x;
  }
  return -1;
}

// Each name has a byte length that differs from its width on screen, or holds characters that must
// not reach the terminal. If one were measured wrongly, the RELATION cells of its row would no
// longer stand under their heading.
TEST(UsersDraw, WideCombiningAndControlCharactersNeverMoveAColumn) {
  struct Case {
    std::string_view what;
    std::string username;
    std::string name;
  };
  const Case cases[] = {
      {"plain", "ann", "Ann Plain"},
      {"wide characters", "wide", "李小龙 Lee"},
      {"an emoji with its selector", "sunny", "\u2600\ufe0f Sunny"},
      {"combining marks", "zoe", "Zoe\u0308 Zo\u0301e"},
      {"an escape sequence", "grace", "Grace \x1b[31mRed\x1b[0m"},
      {"a bell in the user name", "bad\auser", "Bell"},
      {"a wide name, cut when narrow", "long", "長い名前長い名前"},
  };
  // 66 columns: the name gives up cells, the wide one is cut between two characters.
  for (const std::uint16_t width : {140, 80, 66}) {
    state::UsersState s;
    std::vector<UserRow> rows;
    for (const Case& c : cases) rows.push_back(row(c.username, c.name));
    state::set_users(s, std::move(rows));
    Buffer buf(Rect{0, 0, width, 12});
    render_users_list(buf, buf.area(), s);
    const int relation = column_of(buf, 0, "RELATION");
    // column_of gives -1 for a heading that is not drawn, so this also makes sure that the column
    // survives at 66 cells.
    ASSERT_GT(relation, 0) << test::joined(test::rows_of(buf));
    for (std::uint16_t y = 1; y <= std::size(cases); ++y) {
      // Row 0 is the header, so row y shows users()[y - 1]; the state's own order is used because
      // it need not be that of the cases. The dash in column P is set off by two blanks, so the
      // leftmost match is the relation column and not P.
      EXPECT_EQ(column_of(buf, y, "- - - -"), relation) << width << ": " << s.users()[y - 1].name << "\n"
                                                       << test::joined(test::rows_of(buf));
    }
  }
}

// Account types and roles are matched without regard to case, and an ordinary account gets a blank
// marker so that the columns still line up.
TEST(UsersDraw, MarkersRolesAndRelationLetters) {
  EXPECT_EQ(type_marker("Org"), std::make_pair(std::string("+"), palette::kSuccess));
  EXPECT_EQ(type_marker("system").first, "◆");
  EXPECT_EQ(type_marker("VERIFIED").first, "*");
  EXPECT_EQ(type_marker("REGULAR").first, " ");
  EXPECT_EQ(role_colour("admin?"), palette::kDanger);
  EXPECT_EQ(role_colour("SuperUser"), palette::kPurple);
  EXPECT_EQ(role_colour("guest"), palette::kMuted);

  UserRow me = row("Demo");
  const std::map<std::string, std::string> roles = {{"demo", "admin?"}};
  const std::vector<const UserRow*> rows = {&me};
  const auto widths = column_widths(rows, roles, 120);
  // Six cells for "ADMIN?", which is wider than the heading ROLE. The account is "Demo" and the
  // map's key "demo", so the lookup must ignore case.
  EXPECT_EQ(widths.role, 6u);
  const Line line = table_line(me, widths, true, false, "demo", roles, true);
  EXPECT_EQ(line.spans[1].content, ">");  // own account, whatever its case
  EXPECT_EQ(line.spans[1].style.fg, platform::tui::Color::White);
  EXPECT_NE(text_of(line).find("ADMIN?"), std::string::npos);
  EXPECT_EQ(text_of(line).find("- - - -") != std::string::npos, true);
  EXPECT_EQ(line.spans[0].content, "›");
  EXPECT_EQ(line.spans[0].style.bg, palette::kCursorBg);

  UserRow related = row("bob");
  related.connected = true;
  related.ignoring = true;
  std::string letters;
  for (const auto& s : relation_spans(related, 8)) letters += s.content;
  // Each relation has its own slot and a dash when absent: connected is first and ignoring fourth.
  // The seven cells are padded to the eight asked for.
  EXPECT_EQ(letters, "C - - I ");
  // Without roles in the visible rows the column is absent even with a role map.
  const auto no_role = column_widths({&related}, roles, 120);
  EXPECT_EQ(no_role.role, 0u);
}

// The avatar depends on the exact spelling, so "ada" and "Ada" must differ in pattern or colour;
// either one may coincide. Every row mirrors around its middle cell.
TEST(UsersDraw, AvatarsAreFixedPerExactName) {
  const Avatar a = avatar("ada");
  const Avatar again = avatar("ada");
  const Avatar upper = avatar("Ada");
  EXPECT_EQ(a.cells, again.cells);
  EXPECT_EQ(a.colour, again.colour);
  EXPECT_TRUE(a.cells != upper.cells || a.colour != upper.colour);
  for (const auto& cells : a.cells) {
    EXPECT_EQ(cells[0], cells[4]);
    EXPECT_EQ(cells[1], cells[3]);
  }
}

TEST(UsersDraw, ProfileCardShapes) {
  UserRow r = row("ann", "Ann");
  // The last argument adds one line. The nine-line card is the height the list test below counts
  // on, the eight-line one that of the profile screen.
  EXPECT_EQ(profile_lines(r, 80, true, true).size(), 9u);
  EXPECT_EQ(profile_lines(r, 80, true, false).size(), 8u);
  // 15 columns: the card's inner width is 13, too narrow for the avatar.
  const auto narrow = profile_lines(r, 15, false, true);
  const std::string first_row = text_of(narrow[1]);
  EXPECT_TRUE(first_row.starts_with("  │")) << first_row;
  EXPECT_TRUE(first_row.ends_with("│")) << first_row;
  const auto counts = text_of(profile_lines(r, 120, false, false)[5]);
  EXPECT_NE(counts.find("0 plots"), std::string::npos) << counts;
}

TEST(UsersDraw, ResourceCells) {
  domain::users::state::UserResource job;
  job.triggers = {"Mail", "commit"};
  job.runs = 4;
  job.steps = 2;
  // Runs, steps, then one slot per trigger: mail first and commit fourth, whatever their case.
  // Without triggers the four dashes remain.
  EXPECT_EQ(resource_summary_cell(job, Kind::Job), "4 / 2 / M - - C");
  job.triggers.clear();
  EXPECT_EQ(resource_summary_cell(job, Kind::Job), "4 / 2 / - - - -");
  domain::users::state::UserResource machine;
  machine.computer_type = "vm";
  machine.cpu = 0.5;
  // Missing values show a long dash, but a missing cpu shows a short one. Whole numbers lose their
  // decimals, so 2.0 reads 2c while 0.5 stays 0.5c.
  EXPECT_EQ(resource_summary_cell(machine, Kind::Computer), "vm / — / 0.5c / — / —");
  machine.cpu = 2.0;
  EXPECT_EQ(resource_summary_cell(machine, Kind::Computer), "vm / — / 2c / — / —");
  machine.cpu.reset();
  EXPECT_EQ(resource_summary_cell(machine, Kind::Computer), "vm / — / - / — / —");
  EXPECT_EQ(updated_cell("2026-01-02T03:04:05Z"), "2026-01-02T03:04");
  EXPECT_EQ(updated_cell(""), "—");
  EXPECT_EQ(status_color("RUNNING"), palette::kBlue);
  EXPECT_EQ(status_color("ready-soon"), palette::kWarning);
  EXPECT_EQ(status_color("paused"), palette::kCyan);
  EXPECT_EQ(status_color(""), palette::kCyan);
}

// The summary goes first, while the name keeps its full 20 cells. The 11 in the sum is what the
// row uses besides its six columns.
TEST(UsersDraw, ResourceColumnsShrinkInOrder) {
  domain::users::state::UserResource r;
  r.id = "a-very-long-resource-id";
  r.name = "A long resource name";
  r.summary = std::string(50, 's');
  const std::vector<domain::users::state::UserResource> rows = {r};
  const ResourceWidths wide = resource_widths(rows, "ann", Kind::Plot, 200);
  EXPECT_EQ(wide.summary + wide.resource + wide.state + wide.name + wide.kind + wide.updated + 11, 200u);
  const ResourceWidths no_summary = resource_widths(rows, "ann", Kind::Plot, 78);
  EXPECT_EQ(no_summary.summary, 0u);
  EXPECT_EQ(no_summary.name, 20u);
  // The minimums alone add up to 31 cells, more than the 10 offered. Unlike the users table, these
  // widths stop at their lower limits and do not promise to fit.
  const ResourceWidths minimums = resource_widths(rows, "ann", Kind::Plot, 10);
  EXPECT_EQ(minimums.summary, 0u);
  EXPECT_EQ(minimums.kind, 8u);
  EXPECT_EQ(minimums.name, 4u);
  EXPECT_EQ(minimums.resource, 8u);
  EXPECT_EQ(minimums.state, 4u);
  EXPECT_EQ(minimums.updated, 7u);
}

TEST(UsersDraw, TheResourceTableScrollsTheSelectionIntoView) {
  state::UsersState s;
  UserRow bob = row("bob");
  bob.counts[services::resource_catalog::index_of(Kind::Plot)] = 30;
  state::set_users(s, {bob});
  s.profile.emplace();
  s.profile->username = "bob";
  // A reference into the profile, so it must not be used after the last drawing below, which
  // closes that profile.
  auto& section = s.profile->section();
  for (int i = 0; i < 30; ++i) {
    domain::users::state::UserResource r;
    r.id = "r" + std::to_string(i);
    section.resources.push_back(r);
  }
  section.loaded = true;
  auto& list = s.section_list();
  // 8 card rows, the tab row, the header row and 10 body rows.
  Buffer buf(Rect{0, 0, 100, 20});
  platform::tui::Frame frame(buf, buf.area());
  list.selected = 25;
  render_profile_screen(frame, buf.area(), s, nullptr, buf.area());
  EXPECT_EQ(list.viewport, 10u);
  // With ten rows in view, row 25 becomes the bottom one: 25 - 10 + 1 = 16. Row 12 then lies above
  // the view, so the scroll moves up just far enough to make it the top row. A selection of 99 is
  // pulled back to the last of 30 rows, 29.
  EXPECT_EQ(list.scroll, 16u);
  list.selected = 12;
  render_profile_screen(frame, buf.area(), s, nullptr, buf.area());
  EXPECT_EQ(list.scroll, 12u);
  list.selected = 99;
  render_profile_screen(frame, buf.area(), s, nullptr, buf.area());
  EXPECT_EQ(list.selected, 29u);
  // A profile whose account left the list is closed by the next drawing.
  s.list.rows().clear();
  // The rows were emptied directly and not through set_users, so the version that marks a change
  // is raised by hand.
  ++s.rows_version;
  render_profile_screen(frame, buf.area(), s, nullptr, buf.area());
  EXPECT_FALSE(s.profile.has_value());
}

// A fresh state counts as loading. Once that ends with no rows, the empty message and the failure
// text must both show, as the message alone would hide the reason.
TEST(UsersDraw, TheListShowsItsMessagesAndKeepsTheSelectionInView) {
  state::UsersState s;
  Buffer buf(Rect{0, 0, 120, 12});
  render_users_list(buf, buf.area(), s);
  EXPECT_NE(test::joined(test::rows_of(buf)).find("Loading users…"), std::string::npos);
  s.model().loading = false;
  s.status() = "User catalog failed (HTTP 401 Unauthorized): no";
  buf.reset();
  render_users_list(buf, buf.area(), s);
  const std::string empty = test::joined(test::rows_of(buf));
  EXPECT_NE(empty.find("No visible user profiles were found"), std::string::npos) << empty;
  EXPECT_NE(empty.find("HTTP 401"), std::string::npos) << empty;
  std::vector<UserRow> rows;
  // Counting from 100 keeps every number at three digits, so text order equals numeric order and
  // row 29 is user129.
  for (int i = 0; i < 30; ++i) rows.push_back(row("user" + std::to_string(100 + i)));
  state::set_users(s, std::move(rows));
  s.model().selected = 29;
  s.model().expanded = {"user129"};
  // Clears the previous drawing, so that a search cannot succeed on text left over from it.
  buf.reset();
  render_users_list(buf, buf.area(), s);
  // 11 body rows: the last account's line and its 9-line card end at the bottom.
  EXPECT_EQ(s.model().viewport, 11u);
  EXPECT_EQ(s.model().scroll, 39u - 11u);  // 30 lines and one card of 9
  const auto lines = test::rows_of(buf);
  EXPECT_NE(lines[2].find("@user129"), std::string::npos) << test::joined(lines);
  EXPECT_NE(lines[11].find("╰"), std::string::npos) << test::joined(lines);
}

// A member list as an organisation shows it, drawn at the two widths a terminal most
// often has: at 80 columns the bio and then the counts give way, never the user name.
void fill_member_list(state::UsersState& s) {
  s.me = "demo";
  UserRow demo = row("demo", "Demo User");
  demo.is_public = true;
  demo.bio = "Runs the demo";
  demo.counts[services::resource_catalog::index_of(Kind::Plot)] = 2;
  demo.counts[services::resource_catalog::index_of(Kind::Job)] = 1;
  UserRow ada = row("ada", "Ada Example");
  ada.type = "verified";
  ada.connected = ada.follower = ada.following = true;
  ada.orgs = 1;
  ada.groups = 2;
  ada.connections = 12;
  ada.followers = 120;
  ada.following_count = 3;
  ada.bio = "Analytical engines";
  // The escape sequences must vanish from the drawn name, which leaves 19 cells, six of them for
  // the three wide characters.
  UserRow grace = row("grace-hopper-the-admiral", "Grace 李小龙 \x1b[31mHopper\x1b[0m");
  grace.type = "org";
  grace.groups = 3;
  UserRow linus = row("linus", "Linus Example");
  linus.ignoring = true;
  linus.bio = "Kernels, and a long bio that runs past any width";
  // Handed over in the reverse of the order drawn: the user's own account comes first, then the
  // others by name. linus has no role, so his cell shows a dash.
  state::set_users(s, {linus, grace, ada, demo});
  s.member_roles = {{"demo", "founder"}, {"ada", "admin"}, {"grace-hopper-the-admiral", "admin?"}};
}

TEST(UsersDraw, MemberListSnapshotsAt80And100Columns) {
  // At 80 columns both groups of counts are gone, so the name column has its full 19 cells. At 100
  // they fit once the name gives up two, so Hopper is cut there and not in the narrower table. The
  // sixth row is blank, which shows that rows_of leaves out trailing spaces.
  const std::pair<std::uint16_t, std::vector<std::string>> cases[] = {
      {80,
       {
           "   USERNAME                    ROLE    NAME                 P  RELATION  O G",
           "›> @demo                      FOUNDER  Demo User            P  - - - -   - -",
           " * @ada                       ADMIN    Ada Example          -  C F F -   1 2",
           " + @grace-hopper-the-admiral  ADMIN?   Grace 李小龙 Hopper  -  - - - -   - 3",
           "   @linus                     —        Linus Example        -  - - - I   - -",
           ""}},
      {100,
       {
           "   USERNAME                    ROLE    NAME               P  RELATION  O G   SOCIAL     CONTENT",
           "›> @demo                      FOUNDER  Demo User          P  - - - -   - -   -   - -  2 - - - - 1",
           " * @ada                       ADMIN    Ada Example        -  C F F -   1 2  12 120 3  - - - - - -",
           " + @grace-hopper-the-admiral  ADMIN?   Grace 李小龙 Hop…  -  - - - -   - 3   -   - -  - - - - - -",
           "   @linus                     —        Linus Example      -  - - - I   - -   -   - -  - - - - - -",
           ""}},
  };
  for (const auto& [width, expected] : cases) {
    state::UsersState s;
    fill_member_list(s);
    Buffer buf(Rect{0, 0, width, 6});
    render_users_list(buf, buf.area(), s);
    EXPECT_EQ(test::rows_of(buf), expected) << width << "\n" << test::joined(test::rows_of(buf));
  }
}

// A resource's social counts read in the singular for one.
TEST(UsersDraw, ResourcePreviewCountsOneInTheSingular) {
  struct Case {
    std::uint64_t count;
    const char* social;
  };
  // The same count goes into views, likes and favourites, so each noun is checked in both forms.
  for (const Case& c : {Case{1, "1 view  ·  1 like  ·  1 favourite"}, Case{2, "2 views  ·  2 likes  ·  2 favourites"}}) {
    domain::users::state::ResourcePreview preview;
    preview.username = "ann";
    preview.kind = Kind::Plot;
    preview.resource.id = "p1";
    preview.resource.views = c.count;
    preview.resource.likes = c.count;
    preview.resource.favs = c.count;
    platform::tui::Buffer buf(platform::tui::Rect{0, 0, 120, 30});
    render_resource_preview(buf, buf.area(), preview, true);
    const std::string screen = kavro::test::joined(kavro::test::rows_of(buf));
    EXPECT_NE(screen.find(c.social), std::string::npos) << screen;
  }
}

}  // namespace
}  // namespace kavro::apps::users::draw
