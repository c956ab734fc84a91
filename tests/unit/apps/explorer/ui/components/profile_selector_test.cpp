/*
 * Drives the profile selector as a user would: create() fills the rows and picks the default,
 * handle_event() turns keys and pastes into filter edits, moves or a final outcome, and render()
 * draws the result. The selector is plain state passed by reference, so the steps within a test
 * build on each other and their order matters. Key names go through the same binding table that
 * the application config yields, so the tests cover the default bindings as well as the selector.
 */
#include "apps/explorer/ui/components/profile_selector.hpp"

#include <gtest/gtest.h>

#include "apps/explorer/worker/config.hpp"
#include "platform/tui/buffer.hpp"
#include "support/keys.hpp"

namespace kavro::apps::explorer::ui::components::profile_selector {
namespace {

using kavro::test::key;

namespace tui = platform::tui;
using Lines = std::vector<std::string>;

// An empty config file leaves just the built-in bindings. They are loaded once, on the first call,
// and the static keeps the returned reference valid for later tests.
const apps::explorer::worker::bindings::ExplorerBindings& table() {
  static const auto loaded = apps::explorer::worker::config::load_app_config(services::config::ConfigFile{}).value();
  return loaded;
}

// Uses the first chord of the parsed spec, so a spec of several chords would lose the rest. The
// chord is copied by auto because the parse result is a temporary that ends with the statement.
tui::Event press(std::string_view spec) {
  const auto chord = common::key_sequence::parse_key_spec(spec).value().front();
  return key(chord.code, chord.modifiers);
}
tui::Event typed(char32_t ch) { return key(ch); }

// The label is what gets filtered and drawn; the name is what identifies the profile when it is
// chosen.
ProfileEntry entry(std::string name, std::string label) { return ProfileEntry{name, "", "https://x/v1/", label}; }

std::vector<ProfileEntry> profiles(int n) {
  std::vector<ProfileEntry> out;
  for (int i = 0; i < n; ++i) out.push_back(entry("p" + std::to_string(i), "x: p" + std::to_string(i)));
  return out;
}

Lines names(const ProfileSelector& s) {
  Lines out;
  for (const auto& row : s.rows) out.push_back(row.entry.name);
  return out;
}

// The dash stands for an empty list, where indexing the rows would be out of bounds.
std::string selected(const ProfileSelector& s) { return s.rows.empty() ? "-" : s.rows[s.selected_index].entry.name; }

TEST(ExplorerProfileSelector, InlineHeight) {
  struct Case {
    std::size_t profiles;
    std::uint16_t rows;
    std::uint16_t want;
  };
  // The list part is held between 3 and 12 rows, and 7 more go to the outer border (2), the filter
  // box (3) and the hint (2): 4 profiles give 11, and 30 give 19. The result then stays one below
  // the terminal rows, so 6 rows allow 5, but never drops under 1, even for 0 rows.
  const Case cases[] = {{0, 40, 10}, {2, 40, 10}, {3, 40, 10}, {4, 40, 11}, {8, 40, 15},
                        {11, 40, 18}, {12, 40, 19}, {30, 40, 19}, {2, 6, 5}, {30, 1, 1}, {30, 0, 1}};
  for (const Case& c : cases) EXPECT_EQ(inline_height(c.profiles, c.rows), c.want) << c.profiles << " " << c.rows;
}

TEST(ExplorerProfileSelector, FilteringRanksAndReselects) {
  // The second argument names the default profile, which starts out selected although it is not
  // the first row.
  ProfileSelector s = create({entry("work", "api.io: work (@ann)"), entry("home", "api.io: home"),
                              entry("wo", "api.io: wo"), entry("staging", "stage.io: staging")},
                             "home");
  EXPECT_EQ(names(s), (Lines{"work", "home", "wo", "staging"}));
  EXPECT_EQ(selected(s), "home");

  handle_event(s, {}, typed(U'w'));  // an empty table takes no key
  EXPECT_EQ(s.filter.text, "");
  for (char32_t c : std::u32string(U"wo")) handle_event(s, table().bindings, typed(c));
  EXPECT_EQ(names(s), (Lines{"wo", "work"}));  // same score: the shorter label first
  EXPECT_EQ(selected(s), "wo");
  // Positions index into the label, not the name: "api.io: " takes 0 to 7, so w and o sit at 8 and
  // 9.
  EXPECT_EQ(s.rows[0].positions, (std::vector<std::size_t>{8, 9}));

  // No label matches "woq". Return must then keep the selector open, since there is no row to hand
  // back.
  handle_event(s, table().bindings, typed(U'q'));
  EXPECT_TRUE(s.rows.empty());
  EXPECT_TRUE(std::holds_alternative<Continue>(handle_event(s, table().bindings, press("<Return>"))));

  // One backspace for each letter of "woq". With the filter empty again the four rows return and
  // the selection goes back to the default, not to the first row.
  for (int i = 0; i < 3; ++i) handle_event(s, table().bindings, press("<Backspace>"));
  EXPECT_EQ(s.filter.text, "");
  EXPECT_EQ(names(s).size(), 4u);
  EXPECT_EQ(selected(s), "home");

  // The tab is dropped from the paste, so the filter becomes "stag" and still matches.
  handle_event(s, table().bindings, tui::Paste{"st\tag"});
  EXPECT_EQ(s.filter.text, "stag");
  EXPECT_EQ(names(s), (Lines{"staging"}));
  const SelectorOutcome chosen = handle_event(s, table().bindings, press("<Return>"));
  ASSERT_TRUE(std::holds_alternative<Selected>(chosen));
  EXPECT_EQ(std::get<Selected>(chosen).name, "staging");
  EXPECT_TRUE(std::holds_alternative<Cancelled>(handle_event(s, table().bindings, press("<Esc>"))));
}

TEST(ExplorerProfileSelector, NavigationKeys) {
  ProfileSelector s = create(profiles(8), "p1");
  struct Step {
    tui::Event event;
    std::string want;
  };
  // Each step starts where the one before ended, so inserting or moving one shifts the rest. A
  // page is three rows here: p1 goes to p4, then p7, and a further page stays on p7; going up, p1
  // stops at p0 instead of wrapping. Keys without a move, and the release of a bound key, leave
  // the selection alone.
  const Step steps[] = {
      {press("<Down>"), "p2"},     {press("<C-j>"), "p3"},      {press("<C-k>"), "p2"},
      {press("<Up>"), "p1"},       {press("<PageDown>"), "p4"}, {press("<C-d>"), "p7"},
      {press("<C-d>"), "p7"},      {press("<Down>"), "p7"},     {press("<PageUp>"), "p4"},
      {press("<C-u>"), "p1"},      {press("<C-u>"), "p0"},      {press("<Up>"), "p0"},
      {press("<End>"), "p7"},      {press("<Home>"), "p0"},     {press("<Right>"), "p0"},
      {press("<F5>"), "p0"},
      {key(tui::Key::Down, tui::key_mod::NONE, tui::KeyEventKind::Release), "p0"},
  };
  int i = 0;
  for (const Step& step : steps) {
    EXPECT_TRUE(std::holds_alternative<Continue>(handle_event(s, table().bindings, step.event))) << i;
    EXPECT_EQ(selected(s), step.want) << "step " << i;
    // The drawing state holds its own copy of the selection, and both must agree or the highlight
    // would sit on a row other than the one Return picks.
    EXPECT_EQ(s.list.selected, s.selected_index) << "step " << i;
    ++i;
  }
  // Chords such as Ctrl+j must move the selection without also typing their letter into the
  // filter.
  EXPECT_EQ(s.filter.text, "");
}

Lines draw(ProfileSelector& s, tui::Rect area) {
  tui::Buffer buf(area);
  tui::Frame frame(buf, area);
  render(s, frame, area);
  return tui::to_styled_lines(buf);
}

TEST(ExplorerProfileSelector, DrawsSmallest) {
  ProfileSelector s = create({entry("work", "api.io: work (@ann)"), entry("home", "api.io: home")}, "home");
  // Both labels match at index 5, the o of "api.io", and the shorter one comes first. The match is
  // underlined, and on the selected row the reversed style runs on to the border. The hint is cut
  // at 38 cells, not wrapped.
  handle_event(s, table().bindings, typed(U'o'));
  EXPECT_EQ(draw(s, {0, 0, 40, 10}),
            (Lines{
              "┌Select Default Profile────────────────┐",
              "│{fg=#6482aa}┌Filter profiles─────────────────────┐{}│",
              "│{fg=#6482aa}│{}o                                   {fg=#6482aa}│{}│",
              "│{fg=#6482aa}└────────────────────────────────────┘{}│",
              "│{+bold|reversed}api.i{+bold|underlined|reversed}o{+bold|reversed}: home{+reversed}                          {}│",
              "│api.i{+underlined}o{}: work (@ann)                   │",
              "│                                      │",
              "│{fg=darkgray}Type to filter • ↑/↓ or Ctrl+k/j: Navi{}│",
              "│{fg=darkgray}                                      {}│",
              "└──────────────────────────────────────┘",
            }));
  // With no match for "oz" the notice is centred in the list area: 30 characters in 38 cells leave
  // 4 on each side. The box keeps its size.
  handle_event(s, table().bindings, typed(U'z'));
  EXPECT_EQ(draw(s, {0, 0, 40, 10}),
            (Lines{
              "┌Select Default Profile────────────────┐",
              "│{fg=#6482aa}┌Filter profiles─────────────────────┐{}│",
              "│{fg=#6482aa}│{}oz                                  {fg=#6482aa}│{}│",
              "│{fg=#6482aa}└────────────────────────────────────┘{}│",
              "│{fg=darkgray}    No profile matches this filter    {}│",
              "│{fg=darkgray}                                      {}│",
              "│{fg=darkgray}                                      {}│",
              "│{fg=darkgray}Type to filter • ↑/↓ or Ctrl+k/j: Navi{}│",
              "│{fg=darkgray}                                      {}│",
              "└──────────────────────────────────────┘",
            }));
}

TEST(ExplorerProfileSelector, DrawsLarge) {
  // Twelve profiles are the most that inline_height() makes room for, and 19 rows is its answer
  // for them, so the whole list shows without scrolling. The empty filter leaves the order as
  // given and underlines nothing.
  ProfileSelector s = create(profiles(12), "p3");
  EXPECT_EQ(draw(s, {0, 0, 100, 19}),
            (Lines{
              "┌Select Default Profile────────────────────────────────────────────────────────────────────────────┐",
              "│{fg=#6482aa}┌Filter profiles─────────────────────────────────────────────────────────────────────────────────┐{}│",
              "│{fg=#6482aa}│{}                                                                                                {fg=#6482aa}│{}│",
              "│{fg=#6482aa}└────────────────────────────────────────────────────────────────────────────────────────────────┘{}│",
              "│x: p0                                                                                             │",
              "│x: p1                                                                                             │",
              "│x: p2                                                                                             │",
              "│{+bold|reversed}x: p3{+reversed}                                                                                             {}│",
              "│x: p4                                                                                             │",
              "│x: p5                                                                                             │",
              "│x: p6                                                                                             │",
              "│x: p7                                                                                             │",
              "│x: p8                                                                                             │",
              "│x: p9                                                                                             │",
              "│x: p10                                                                                            │",
              "│x: p11                                                                                            │",
              "│{fg=darkgray}    Type to filter • ↑/↓ or Ctrl+k/j: Navigate • Ctrl+u/d: Page • Enter: Select • Esc: Cancel     {}│",
              "│{fg=darkgray}                                                                                                  {}│",
              "└──────────────────────────────────────────────────────────────────────────────────────────────────┘",
            }));
}

}  // namespace
}  // namespace kavro::apps::explorer::ui::components::profile_selector
