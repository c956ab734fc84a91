// The session preview beside the conversation: what each block says for the states a
// conversation can be in, drawn into a 30-column panel as the pane gives it.
#include "apps/assistant/context_panel.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "apps/assistant/fixed_time.hpp"
#include "support/screen.hpp"

namespace kavro::apps::assistant::context_panel_tests {
namespace {

using platform::tui::Buffer;
using platform::tui::Color;
using platform::tui::Rect;
using namespace std::chrono_literals;
using ::testing::HasSubstr;

// The border and a space take two columns and the padded label nine, so a value has 19 columns
// left.
constexpr std::uint16_t kPanelWidth = 30;

// The plain case the tests start from, each setting the fields it is about: connected, runtime
// ready, and no Spaces, files or machine data.
ConversationView connected_conversation() {
  ConversationView c;
  c.connected = true;
  c.session_state = "ready";
  return c;
}

// The conversation is stored under key 1 and the panel draws the one that active_conversation
// names, so a test that leaves that field alone gets this one.
AssistantState holding(ConversationView c) {
  AssistantState s;
  s.username = "ada";
  s.conversations.emplace(1, std::move(c));
  return s;
}

// Keeps the drawing twice: the buffer with its cells and colours, and its rows as text without
// trailing blanks. Row index and buffer line agree because the area starts at 0, 0.
struct Panel {
  Buffer buf;
  std::vector<std::string> rows;

  // The first row holding `text`, or "" when none does.
  std::string row_with(std::string_view text) const {
    for (const auto& row : rows) {
      if (row.find(text) != std::string::npos) return row;
    }
    return {};
  }
  bool ends_at_edge(std::string_view text) const {
    for (std::size_t y = 0; y < rows.size(); ++y) {
      if (rows[y].find(text) == std::string::npos) continue;
      // The row text has lost its trailing blanks, so it cannot show where the edge is; the cell
      // in the last column can.
      const auto last = static_cast<std::uint16_t>(buf.area().width - 1);
      return buf.cell(last, static_cast<std::uint16_t>(y))->symbol != " ";
    }
    return false;
  }
  // The foreground of the last cell drawn on the row holding `text`.
  Color last_colour(std::string_view text) const {
    for (std::size_t y = 0; y < rows.size(); ++y) {
      if (rows[y].find(text) == std::string::npos) continue;
      const auto row = static_cast<std::uint16_t>(y);
      // The comparison comes before the decrement, so the body runs from width - 1 down to 0 and
      // the unsigned counter still ends the loop after column 0.
      for (std::uint16_t x = buf.area().width; x-- > 0;) {
        if (buf.cell(x, row)->symbol != " ") return buf.cell(x, row)->fg;
      }
    }
    return Color::Reset;
  }
};

Panel draw(const AssistantState& s, std::uint16_t height = 40, WallTime now = testing::kNow,
           std::uint16_t width = kPanelWidth) {
  // The rows are read only after the drawing; `now` is passed in so that the spinner frame is the
  // same in every run.
  Panel p{Buffer(Rect{0, 0, width, height}), {}};
  render_context_panel(p.buf, p.buf.area(), s, now);
  p.rows = test::rows_of(p.buf);
  return p;
}

bool blank(const Panel& p) {
  for (const auto& row : p.rows) {
    if (!row.empty()) return false;
  }
  return true;
}

TEST(ContextPanel, NothingWithoutTheActiveConversationAndOnlyTheBorderAtWidthOne) {
  AssistantState other = holding(connected_conversation());
  other.active_conversation = 2;
  EXPECT_TRUE(blank(draw(other))) << "not even the border";

  const Panel narrow = draw(holding(connected_conversation()), 10, testing::kNow, 1);
  for (std::size_t y = 1; y < narrow.rows.size(); ++y) EXPECT_EQ(narrow.rows[y], "│") << y;

  const Panel whole = draw(holding(connected_conversation()));
  // The title is longer than the panel and stops at its 30th column, after the `i`.
  EXPECT_EQ(whole.rows[0], "│ SESSION PREVIEW ^B m mount i");
}

TEST(ContextPanel, MachineAndSpacesHeadersFollowTheConnectionAndStates) {
  // 85 ms into the third frame of the spinner (frames change every 85 ms).
  const WallTime now = WallTime{} + 85ms * 6000 + 85ms * 2 + 1ms;
  auto space = [](std::string state) {
    SessionSpaceDescriptor d;
    d.state = std::move(state);
    d.mount_name = "data";
    d.mount_path = "/mnt/data";
    d.mode = "ro";
    return d;
  };
  struct Case {
    bool connected;
    std::string session_state;
    std::vector<std::string> space_states;
    std::string machine;
    Color machine_colour;
    std::string spaces;
    Color spaces_colour;
  };
  const Color grey = Color::rgb(0x69, 0x77, 0x89), green = Color::rgb(0x4A, 0xBE, 0x8C),
              amber = Color::rgb(0xF5, 0xB9, 0x50);
  // A lost connection overrides both headers whatever the states say. Otherwise the Spaces header
  // goes by the Spaces: none gives a grey `0 MOUNTED`, all mounted green, one `mounting` the
  // spinner, and the mix with `attaching` reads `CONFIGURED`. The number is the length of the
  // list, so one mounted and one mounting read `2 MOUNTING`.
  const Case cases[] = {
      {false, "ready", {"mounted"}, "○ DISCONNECTED", grey, "○ DISCONNECTED", grey},
      {true, "ready", {}, "● READY", green, "○ 0 MOUNTED", grey},
      {true, "starting", {"mounted", "mounting"}, "⠸ STARTING", amber, "⠸ 2 MOUNTING", amber},
      {true, "none", {"mounted", "mounted"}, "○ NO RUNTIME", grey, "● 2 MOUNTED", green},
      {true, "stopped", {"mounted", "attaching"}, "○ NO RUNTIME", grey, "○ 2 CONFIGURED", grey},
  };
  for (const Case& c : cases) {
    ConversationView conv = connected_conversation();
    conv.connected = c.connected;
    conv.session_state = c.session_state;
    for (const auto& s : c.space_states) conv.spaces.push_back(space(s));
    const Panel p = draw(holding(std::move(conv)), 40, now);
    const std::string label = c.session_state + (c.connected ? "" : " (disconnected)");
    const std::string machine = p.row_with(" MACHINE");
    EXPECT_TRUE(machine.ends_with(c.machine)) << label << ": " << machine;
    EXPECT_TRUE(p.ends_at_edge(" MACHINE")) << "the value ends at the right edge";
    EXPECT_EQ(p.last_colour(" MACHINE"), c.machine_colour) << label;
    const std::string spaces = p.row_with(" SPACES");
    EXPECT_TRUE(spaces.ends_with(c.spaces)) << label << ": " << spaces;
    EXPECT_EQ(p.last_colour(" SPACES"), c.spaces_colour) << label;
  }
}

TEST(ContextPanel, MachineRowsShortenTheIdAndTakeEachFieldFromTheFirstRecordHavingIt) {
  struct Case {
    std::string name, id;
    std::string shown;
  };
  // The name goes first, then the id, then `waiting`. Shortening gives 8 + 1 + 9 = 18 columns, the
  // same length that is still shown whole. An escape sequence is removed entirely, not just its
  // first byte.
  const Case ids[] = {
      {"abcdefghijklmnopqrst", "", "abcdefgh…lmnopqrst"},  // 20 characters: 8, "…", the last 9
      {"abcdefghijklmnopqr", "", "abcdefghijklmnopqr"},    // 18 stay whole
      {"", "m-42", "m-42"},
      {"", "", "waiting"},
      {"büro-\x1b[31mrot", "", "büro-rot"},  // drawn clean
  };
  for (const Case& c : ids) {
    ConversationView conv = connected_conversation();
    conv.machine_name = c.name;
    conv.machine_id = c.id;
    EXPECT_EQ(draw(holding(std::move(conv))).row_with(" ID "), "│ ID       " + c.shown) << c.name << "/" << c.id;
  }

  ConversationView conv = connected_conversation();
  EXPECT_EQ(draw(holding(conv)).row_with(" MEMORY"), "│ MEMORY   —");
  EXPECT_EQ(draw(holding(conv)).row_with(" CORES"), "│ CORES    —");
  EXPECT_EQ(draw(holding(conv)).row_with(" NETWORK"), "│ NETWORK  —");
  // The telemetry's record wins where it has the field; the machine's fills the rest.
  conv.telemetry_capacity = ComputerCapacity{std::nullopt, 17179869184.0, std::nullopt, std::nullopt};
  // Memory is in both records, and the telemetry's 17179869184 bytes, 16 times 1024 cubed, beat
  // the machine's 1024. The telemetry has no cores and no network field, so 0.5 and `no` come from
  // the machine.
  conv.machine_capacity = ComputerCapacity{0.5, 1024.0, std::nullopt, false};
  const Panel p = draw(holding(conv));
  EXPECT_EQ(p.row_with(" MEMORY"), "│ MEMORY   16 GiB");
  EXPECT_EQ(p.row_with(" CORES"), "│ CORES    0.5 vCPU");
  EXPECT_EQ(p.row_with(" NETWORK"), "│ NETWORK  no");
  EXPECT_EQ(p.last_colour(" NETWORK"), Color::rgb(0xEB, 0x5C, 0x69));
  // Now the telemetry has the field as well, and its true replaces the machine's false.
  conv.telemetry_capacity->network_access = true;
  EXPECT_EQ(draw(holding(conv)).last_colour(" NETWORK"), Color::rgb(0x4A, 0xBE, 0x8C));
}

TEST(ContextPanel, MemoryAndCoresTexts) {
  // A negative size counts as 0. From 1024 on the size moves to a larger unit as long as there is
  // one, with one decimal below 10 and none from 10 on: 1536 / 1024 gives `1.5 KiB`, 10240 / 1024
  // gives `10 KiB`. Plain bytes have no decimal.
  const std::pair<double, std::string> memory[] = {
      {0, "0 B"},          {512, "512 B"},       {-5, "0 B"},
      {1023, "1023 B"},    {1024, "1.0 KiB"},    {1536, "1.5 KiB"},
      {10240, "10 KiB"},   {17179869184.0, "16 GiB"},
      {1.5 * 1024 * 1024 * 1024, "1.5 GiB"},  {4096.0 * 1024 * 1024 * 1024, "4096 GiB"},  // GiB is the largest unit
  };
  for (const auto& [bytes, text] : memory) EXPECT_EQ(format_memory(bytes), text) << bytes;
  const std::pair<double, std::string> cores[] = {{2, "2 vCPU"}, {0.5, "0.5 vCPU"}, {1.5, "1.5 vCPU"}, {16, "16 vCPU"}};
  for (const auto& [n, text] : cores) EXPECT_EQ(format_cores(n), text) << n;
}

TEST(ContextPanel, SpaceRowsLabelsAndOverflow) {
  auto space = [](std::string name, std::string path, std::string mode) {
    SessionSpaceDescriptor d;
    d.state = "mounted";
    d.mount_name = std::move(name);
    d.mount_path = std::move(path);
    d.mode = std::move(mode);
    return d;
  };
  ConversationView none = connected_conversation();
  EXPECT_EQ(draw(holding(none)).row_with(" COUNT"), "│ COUNT    No spaces mounted");

  ConversationView labelled = connected_conversation();
  // Without a mount name the label is the last part of the path, with a closing slash ignored;
  // without either it is `space`. A missing path shows as `—`, a missing mode as `?`.
  labelled.spaces = {space("", "/mnt/data/", "rw"), space("", "", "ro"), space("", "", ""),
                     space("averyverylongname", "/mnt/x", "ro")};
  const Panel p = draw(holding(labelled));
  EXPECT_EQ(p.row_with(" data "), "│ data     /mnt/data/ rw");
  EXPECT_EQ(p.row_with("— ro"), "│ space    — ro");
  EXPECT_EQ(p.row_with("— ?"), "│ space    — ?");
  EXPECT_EQ(p.row_with("/mnt/x"), "│ averyve… /mnt/x ro");  // cut to 8 characters
  EXPECT_EQ(p.row_with("more mount"), "");  // four fit

  ConversationView six = connected_conversation();
  // The Spaces get four rows. With six the last of those rows becomes the overflow line, so three
  // are shown and 6 - 3 = 3 are counted.
  for (int i = 0; i < 6; ++i) six.spaces.push_back(space("s" + std::to_string(i), "/m/" + std::to_string(i), "ro"));
  const Panel q = draw(holding(six));
  EXPECT_NE(q.row_with(" s2 "), "");
  EXPECT_EQ(q.row_with(" s3 "), "") << "three rows, then the overflow line";
  EXPECT_EQ(q.row_with("more mount"), "│          +3 more mount(s)");
}

TEST(ContextPanel, FilesAreListedOnceEachInNameOrder) {
  auto asking = [](std::vector<std::string> names) {
    TranscriptItem item;
    for (auto& n : names) item.attachments.push_back(FileReference{n, "/home/ada/" + n});
    item.created_at = testing::kNow;
    return item;
  };
  ConversationView empty = connected_conversation();
  const Panel none = draw(holding(empty));
  EXPECT_NE(none.row_with(" FILES 0"), "");
  EXPECT_NE(none.row_with(" No files uploaded"), "");
  EXPECT_NE(none.row_with(" Use @filename to attach"), "");

  ConversationView named = connected_conversation();
  // Five attachments over three questions hold three distinct names, as `report.csv` is in each of
  // them.
  named.items = {asking({"report.csv", "b.txt"}), asking({"report.csv"}), asking({"a.py", "report.csv"})};
  const Panel p = draw(holding(named));
  EXPECT_NE(p.row_with(" FILES 3"), "") << test::joined(p.rows);
  std::vector<std::string> listed;
  for (const auto& row : p.rows) {
    for (const char* n : {"a.py", "b.txt", "report.csv"}) {
      // The blanks on both sides keep a name from matching inside a longer one, and the last one
      // needs something drawn after the name, as trailing blanks are cut.
      if (row.find(std::string(" ") + n + " ") != std::string::npos) listed.push_back(n);
    }
  }
  EXPECT_EQ(listed, (std::vector<std::string>{"a.py", "b.txt", "report.csv"}));

  // Two rows for the files: the header and the overflow line, no file row.
  const std::uint16_t fixed_rows = 1 + 15 + 1;  // title, machine to spaces, the one space row
  // 17 fixed rows plus 2 give a height of 19. The header takes one, and since the three files do
  // not fit, the other goes to the overflow line, which then counts all of them.
  const Panel tight = draw(holding(named), fixed_rows + 2);
  EXPECT_NE(tight.row_with(" FILES 3"), "") << test::joined(tight.rows);
  EXPECT_NE(tight.row_with(" … 3 more"), "") << test::joined(tight.rows);
  EXPECT_EQ(tight.row_with("a.py"), "");
}

}  // namespace
}  // namespace kavro::apps::assistant::context_panel_tests
