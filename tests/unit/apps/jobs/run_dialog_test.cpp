/*
 * Tests the run dialog by putting it in a state, giving it keys or a submit, and reading its
 * public fields back. handle_event takes one terminal event and answers whether to close and which
 * held output to keep; submit checks the fields and returns the run's spec, or nothing with the
 * reason in error. Replacing an existing file takes a second submit on the same dialog, so the
 * order of calls matters there. The disk cases use real files in a temporary directory, and the
 * drawing cases render into a memory buffer that is searched as text.
 */
#include "apps/jobs/run_dialog.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "domain/jobs/saved_output.hpp"
#include "support/screen.hpp"
#include "support/temp_dir.hpp"
#include "view_contract/palette.hpp"

namespace kavro::apps::jobs::run_dialog {
namespace {

namespace tui = platform::tui;
using domain::jobs::records::OutputMode;

// Sets no character, so it suits named keys such as Tab or Esc; ch builds the printable ones.
tui::Event key(tui::Key k, tui::KeyModifiers mods = tui::key_mod::NONE) {
  tui::KeyEvent e;
  e.code.key = k;
  e.modifiers = mods;
  return e;
}
// A letter is Key::Char with its code point in code.ch and the modifiers kept apart, so Ctrl+Q is
// U'q' plus CONTROL, not a control character.
tui::Event ch(char32_t c, tui::KeyModifiers mods = tui::key_mod::NONE) {
  tui::KeyEvent e;
  e.code.key = tui::Key::Char;
  e.code.ch = c;
  e.modifiers = mods;
  return e;
}
// Sends one key per byte to whichever field has the focus, so the text must be ASCII: a multi-byte
// character would arrive as several wrong ones.
void type(RunDialog& d, std::string_view text) {
  for (char c : text) handle_event(d, ch(static_cast<char32_t>(c)));
}

TEST(RunDialog, QIsTypedOnTextFieldsAndClosesElsewhere) {
  RunDialog d = open("me", "job");
  d.focus = Arguments;
  EXPECT_FALSE(handle_event(d, ch(U'q')).close);
  EXPECT_EQ(d.arguments.text, "q");
  d.focus = RunButton;
  EXPECT_TRUE(handle_event(d, ch(U'q')).close);
  d.focus = Input;
  EXPECT_FALSE(handle_event(d, ch(U'q', tui::key_mod::CONTROL)).close) << "Ctrl+Q reaches the field";
}

TEST(RunDialog, InputsAddedOnLeavingAndRemovedByBackspace) {
  RunDialog d = open("me", "job");
  // A new dialog has its focus on Input, so the typing needs no focus set first.
  type(d, "a.csv");
  handle_event(d, key(tui::Key::Tab));
  EXPECT_EQ(d.inputs, (std::vector<std::string>{"a.csv"}));
  EXPECT_TRUE(d.input.text.empty());
  EXPECT_EQ(d.focus, Output);
  // Going back finds the field empty and adds nothing; the same path is then typed again to try a
  // duplicate.
  handle_event(d, key(tui::Key::BackTab));
  type(d, "a.csv");
  handle_event(d, key(tui::Key::Enter));
  EXPECT_EQ(d.inputs.size(), 1u) << "a path already listed only clears the field";
  EXPECT_TRUE(d.input.text.empty());
  // The field is empty, so Backspace has no character to delete and takes a path off the list
  // instead.
  handle_event(d, key(tui::Key::Backspace));
  EXPECT_TRUE(d.inputs.empty());
  // The names 0 to 32 all differ, so none is turned away as a duplicate: 0 to 31 fill the list and
  // 32 meets the limit.
  for (int i = 0; i < 33; ++i) {
    type(d, std::to_string(i));
    handle_event(d, key(tui::Key::Enter));
  }
  EXPECT_EQ(d.inputs.size(), kMaxInputs);
  EXPECT_EQ(d.input.text, "32") << "a 33rd path stays in the field";
}

TEST(RunDialog, OutputCycleAndIgnoreSkipsDestination) {
  RunDialog d = open("me", "job");
  d.focus = Output;
  // The default is Local, the first of the three modes, so one step left wraps round to Ignore.
  handle_event(d, key(tui::Key::Left));
  EXPECT_EQ(d.output, OutputMode::Ignore);
  // With Ignore there is no destination to fill in, so Tab passes over that field, and BackTab
  // must pass over it the same way.
  handle_event(d, key(tui::Key::Tab));
  EXPECT_EQ(d.focus, Arguments);
  handle_event(d, key(tui::Key::BackTab));
  EXPECT_EQ(d.focus, Output);
  // Space steps forward and wraps too, from Ignore back to Local.
  handle_event(d, ch(U' '));
  EXPECT_EQ(d.output, OutputMode::Local);
}

TEST(RunDialog, SubmitValidatesInOrder) {
  // One row per check. A failed check moves the focus to the field at fault, while a spec leaves
  // it on RunButton. Blanks around a destination do not count: two spaces are an empty one, and "
  // out/ " passes. "@/space" has the right shape but an empty owner, so it is refused like
  // "nospace".
  struct Case {
    OutputMode output;
    std::vector<std::string> inputs;
    const char* destination;
    std::optional<std::string> error;
    std::uint8_t focus;
  };
  const std::vector<Case> cases{
      {OutputMode::Ignore, {}, "", "Add at least one input file", Input},
      {OutputMode::Local, {"a"}, "  ", "Choose a local output file or directory", Destination},
      {OutputMode::Space, {"a"}, "nospace", "Use @owner/space or @owner/space/path", Destination},
      {OutputMode::Space, {"a"}, "@/space", "Use @owner/space or @owner/space/path", Destination},
      {OutputMode::Space, {"a"}, "@ann/space", std::nullopt, RunButton},
      {OutputMode::Local, {"a"}, " out/ ", std::nullopt, RunButton},
  };
  for (const Case& c : cases) {
    RunDialog d = open("me", "job");
    d.output = c.output;
    d.inputs = c.inputs;
    d.destination.replace(c.destination);
    // Padded on purpose: the spec must carry "-v" without the blanks.
    d.arguments.replace("  -v ");
    // Starts away from the fields that can fail, so a moved focus is seen to come from submit.
    d.focus = RunButton;
    auto spec = submit(d);
    EXPECT_EQ(d.error, c.error) << c.destination;
    EXPECT_EQ(d.focus, c.focus) << c.destination;
    // A spec and an error exclude each other: exactly one of them is there after submit.
    EXPECT_EQ(spec.has_value(), !c.error);
    if (spec) {
      // submit itself marks the dialog as running, before any answer from the run, so later keys
      // are ignored from that moment.
      EXPECT_TRUE(d.running);
      EXPECT_EQ(spec->args, "-v");
      EXPECT_EQ(spec->name, "job");
    }
  }
}

// A DISK output onto a file that is there names it before it replaces it: the first RUN
// says so, the second runs. A folder, a new name and a link to a folder replace nothing.
TEST(RunDialog, ADiskOutputOntoAnExistingFileIsNamedFirst) {
  testing::TempDir dir;
  const auto at = [&](const char* name) { return (dir.path() / name).string(); };
  testing::write_file(dir.path() / "report.csv", "old");
  std::filesystem::create_directory(dir.path() / "out");
  std::filesystem::create_symlink(dir.path() / "out", dir.path() / "link-to-out");
  // Nothing named gone is ever made, so this link exists while its target does not. A plain
  // exists() follows the link and says no; the dialog must still count the name as taken.
  std::filesystem::create_symlink(dir.path() / "gone", dir.path() / "dangling");
  struct Case {
    std::string destination;
    bool replaces;
  };
  // The destination is compared by what it is on disk: a folder, with or without the slash at the
  // end or through a link, receives the output inside it, so the folder itself is not replaced.
  const std::vector<Case> cases{
      {at("report.csv"), true},
      {at("dangling"), true},
      {at("new.csv"), false},
      {at("out"), false},
      {at("out") + "/", false},
      {at("link-to-out"), false},
  };
  for (const Case& c : cases) {
    RunDialog d = open("me", "job");
    d.inputs = {"a"};
    d.destination.replace(c.destination);
    d.focus = RunButton;
    auto spec = submit(d);
    // The first submit gives a spec just where nothing would be replaced; the other rows go on to
    // the second submit below.
    EXPECT_EQ(spec.has_value(), !c.replaces) << c.destination;
    if (!c.replaces) continue;
    EXPECT_EQ(d.error, fmt::format("RUN replaces the existing file {} · Enter again to replace it", c.destination));
    // The focus stays on RUN so that the next Enter answers the question, and running stays off
    // because nothing has been sent.
    EXPECT_EQ(d.focus, RunButton);
    EXPECT_FALSE(d.running);
    // Another existing file is named again; the one named runs on the next RUN.
    spec = submit(d);
    ASSERT_TRUE(spec.has_value()) << c.destination;
    EXPECT_EQ(spec->destination, c.destination);
    EXPECT_EQ(spec->replace, c.destination) << "the backend replaces only the file named";
  }
  // Agreement belongs to one file. Naming report.csv and then changing the destination to dangling
  // must ask again, not spend the first answer on the second file.
  RunDialog d = open("me", "job");
  d.inputs = {"a"};
  d.destination.replace(at("report.csv"));
  d.focus = RunButton;
  EXPECT_FALSE(submit(d).has_value());
  d.destination.replace(at("dangling"));
  EXPECT_FALSE(submit(d).has_value()) << "another file is named anew";
  EXPECT_NE(d.error->find("dangling"), std::string::npos);
}

// A file named and then changed (written, or another file put in its place) is named again
// as it is now; the run carries the file as it was when the user agreed.
TEST(RunDialog, AFileChangedSinceItWasNamedIsNamedAgain) {
  testing::TempDir dir;
  const std::string file = (dir.path() / "report.csv").string();
  // Two ways to change a file behind the dialog's back. The first alters its text and length; the
  // second ends with the same three bytes "old", so comparing content or size would miss it. The
  // lambdas capture nothing, which lets them be stored as plain function pointers.
  const auto changes = std::to_array<std::pair<const char*, void (*)(const std::string&)>>({
      {"written", [](const std::string& f) { testing::write_file(f, "longer content"); }},
      {"put in its place",
       [](const std::string& f) {
         testing::write_file(f + ".new", "old");
         // The rename puts a different file under the old name in one step, without writing to the
         // one that was there.
         std::filesystem::rename(f + ".new", f);
       }},
  });
  for (const auto& [name, change] : changes) {
    SCOPED_TRACE(name);
    // Put back on each round, since the round before left its changed file behind.
    testing::write_file(file, "old");
    RunDialog d = open("me", "job");
    d.inputs = {"a"};
    d.destination.replace(file);
    d.focus = RunButton;
    // Three submits in a row: the first names the file, the one after the change names it again,
    // and the last runs.
    EXPECT_FALSE(submit(d).has_value());
    change(file);
    EXPECT_FALSE(submit(d).has_value());
    EXPECT_EQ(d.error, fmt::format("RUN replaces the existing file {}, changed since it was named · Enter again to "
                                   "replace it",
                                   file));
    auto spec = submit(d);
    ASSERT_TRUE(spec.has_value());
    EXPECT_EQ(spec->replace, file);
    // Nothing touches the file after the second question, so its state read here is the state the
    // user agreed to, not the one from the first question.
    EXPECT_EQ(spec->replace_seen, domain::jobs::file_seen(file));
  }
}

// The output kept by a run that asked (its name came with the answer) goes with the next
// RUN to the same destination, and with no other: a changed destination runs again.
TEST(RunDialog, AHeldOutputGoesOnlyWithTheDestinationItWasAskedFor) {
  testing::TempDir dir;
  std::filesystem::create_directory(dir.path() / "out");
  const std::string out = (dir.path() / "out").string();
  const std::string file = (dir.path() / "out" / "r.txt").string();
  for (const bool same : {true, false}) {
    RunDialog d = open("me", "job");
    d.inputs = {"a"};
    d.destination.replace(out);
    d.focus = RunButton;
    // These three fields stand in for a run that came back with a question: the file to replace,
    // the output kept meanwhile, and the destination it was made for.
    d.replacing = file;
    d.held = std::make_shared<domain::jobs::SavedOutput>(domain::jobs::OutputTarget{dir.path() / "out", std::nullopt});
    d.held_for = out;
    // The slash leads to the same folder, but the text no longer equals held_for, and that is
    // enough to count as another destination.
    if (!same) d.destination.replace(out + "/");
    auto spec = submit(d);
    ASSERT_TRUE(spec.has_value());
    // The agreed file goes into the spec in both rounds; the held output goes only when the
    // destination is unchanged. Either way the dialog has given it up, so a later submit cannot
    // send it twice.
    EXPECT_EQ(spec->held != nullptr, same);
    EXPECT_EQ(spec->replace, file);
    EXPECT_EQ(d.held, nullptr);
  }
}

// A held output the dialog lets go of, by any key that leaves its question, comes out of
// the keys to be kept beside the file it was not put over; a RUN to the same destination
// takes it along instead.
TEST(RunDialog, AHeldOutputLetGoIsHandedOutToBeKept) {
  testing::TempDir dir;
  std::filesystem::create_directory(dir.path() / "out");
  const std::string out = (dir.path() / "out").string();
  const std::string file = (dir.path() / "out" / "r.txt").string();
  // Where the focus is decides what a key does: Esc leaves from a text field too, while q has to
  // be pressed on a button, as in a field it would be typed.
  struct Case {
    const char* name;
    std::uint8_t focus;
    tui::Event key;
    std::string destination;  // as typed before the key
    bool kept;
  };
  const Case cases[] = {
      {"Esc", Destination, key(tui::Key::Esc), out, true},
      {"q on the buttons", RunButton, ch(U'q'), out, true},
      {"Enter on CANCEL", CancelButton, key(tui::Key::Enter), out, true},
      {"RUN to another destination", RunButton, key(tui::Key::Enter), out + "/", true},
      {"RUN to the same destination", RunButton, key(tui::Key::Enter), out, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunDialog d = open("me", "job");
    d.inputs = {"a"};
    d.destination.replace(out);
    d.replacing = file;
    // The test keeps its own pointer, so it can tell after the key whether the very same output
    // was handed out.
    auto held = std::make_shared<domain::jobs::SavedOutput>(domain::jobs::OutputTarget{dir.path() / "out", std::nullopt});
    d.held = held;
    d.held_for = out;
    // Set after held_for, so a row with the extra slash looks like a destination edited since the
    // question.
    d.destination.replace(c.destination);
    d.focus = c.focus;
    KeyResult result = handle_event(d, c.key);
    // Compared by identity, in both directions: a RUN to the same destination must not hand the
    // output out here, as it would then be both sent along and kept.
    EXPECT_EQ(result.keep == held, c.kept);
    if (c.kept) EXPECT_EQ(result.keep_beside, file);
    EXPECT_EQ(d.held, nullptr);
    // let_go must be emptied by the same key that filled it, or the output would stay in the
    // dialog with nobody told to keep it.
    EXPECT_EQ(d.let_go, nullptr);
  }
}

TEST(RunDialog, RunningIgnoresEverythingAndPasteDropsLineBreaks) {
  RunDialog d = open("me", "job");
  // While a job runs even Esc is ignored, so the dialog stays to receive the outcome.
  d.running = true;
  EXPECT_FALSE(handle_event(d, key(tui::Key::Esc)).close);
  d.running = false;
  d.focus = Arguments;
  // The newline and the escape character are dropped, but the printable rest of the sequence,
  // "[31m", stays as ordinary text.
  handle_event(d, tui::Paste{"a\nb\x1b[31m"});
  EXPECT_EQ(d.arguments.text, "ab[31m");
}

TEST(RunDialog, WordAndLineDeletion) {
  RunDialog d = open("me", "job");
  d.focus = Arguments;
  type(d, "one two");
  // Ctrl+W takes the word before the cursor and leaves the space in front of it.
  handle_event(d, ch(U'w', tui::key_mod::CONTROL));
  EXPECT_EQ(d.arguments.text, "one ");
  type(d, "three");
  // Three steps left from the end of "one three" put the cursor before "ree". Ctrl+U then deletes
  // back to the start and keeps what follows the cursor.
  for (int i = 0; i < 3; ++i) handle_event(d, key(tui::Key::Left));
  handle_event(d, ch(U'u', tui::key_mod::CONTROL));
  EXPECT_EQ(d.arguments.text, "ree");
  EXPECT_EQ(d.arguments.cursor, 0u);
}

TEST(RunDialog, EnterAfterSuccessCloses) {
  RunDialog d = open("me", "job");
  d.outcome = domain::jobs::records::RunOutcome{true, "Ran @me/job"};
  // On a text field, to show that Enter closes after a success without the focus being on a
  // button.
  d.focus = Arguments;
  EXPECT_TRUE(handle_event(d, key(tui::Key::Enter)).close);
  // Set again because the dialog is reused for the second half.
  d.outcome = domain::jobs::records::RunOutcome{true, "Ran @me/job"};
  handle_event(d, ch(U'x'));
  EXPECT_FALSE(d.outcome.has_value()) << "any other key clears the outcome";
}

// The frame's width and height, from its corners; none when nothing was drawn.
std::optional<std::pair<int, int>> frame_size(const tui::Buffer& buf) {
  const auto rows = test::rows_of(buf);
  for (std::size_t y = 0; y < rows.size(); ++y) {
    // A byte offset, not a column: the box characters take three bytes each in UTF-8.
    const std::size_t at = rows[y].find("┌");
    if (at == std::string::npos) continue;
    const std::size_t end = rows[y].find("┐", at);
    int height = 1;
    // Starts at 1 for the top border and counts rows until the bottom one, which is added in the
    // return.
    for (std::size_t z = y + 1; z < rows.size() && rows[z].find("└") == std::string::npos; ++z) ++height;
    std::size_t width = 0;
    // Bytes of the form 10xxxxxx continue a character, so leaving them out counts characters. The
    // loop ends on the first byte of the right corner, which counts that corner once.
    for (std::size_t i = at; i <= end; ++i) width += (static_cast<unsigned char>(rows[y][i]) & 0xC0) != 0x80;
    return std::pair{static_cast<int>(width), height + 1};
  }
  return std::nullopt;
}

// The cell where the text starts, from the first row that holds it. The bytes before the match are
// counted as characters, so the column is right behind box characters; text split over two rows is
// not found.
std::optional<tui::Position> find(const tui::Buffer& buf, std::string_view text) {
  const auto rows = test::rows_of(buf);
  for (std::size_t y = 0; y < rows.size(); ++y) {
    const std::size_t at = rows[y].find(text);
    if (at == std::string::npos) continue;
    std::size_t column = 0;
    for (std::size_t i = 0; i < at; ++i) column += (static_cast<unsigned char>(rows[y][i]) & 0xC0) != 0x80;
    return tui::Position{static_cast<std::uint16_t>(column), static_cast<std::uint16_t>(y)};
  }
  return std::nullopt;
}

TEST(RunDialogDraw, SizeFollowsTheAreaAndTheInputs) {
  // Width and height are limits at both ends. The frame leaves two columns and two rows free, so
  // 38 columns give 36, but a wide area stops at 86. One column under 38, or one row under 14, and
  // nothing is drawn. Seven inputs raise the height from 20 to 24 where there is room.
  struct Case {
    std::uint16_t width, height;
    int inputs;
    std::optional<std::pair<int, int>> size;
  };
  for (const Case& c : std::vector<Case>{
           {37, 40, 0, std::nullopt},
           {38, 40, 0, std::pair{36, 20}},
           {120, 22, 0, std::pair{86, 20}},
           {120, 40, 7, std::pair{86, 24}},
           {120, 13, 0, std::nullopt},
           {120, 14, 0, std::pair{86, 12}},
       }) {
    RunDialog d = open("me", "job");
    for (int i = 0; i < c.inputs; ++i) d.inputs.push_back("/data/in" + std::to_string(i) + ".csv");
    tui::Buffer buf(tui::Rect{0, 0, c.width, c.height});
    draw(buf, buf.area(), d);
    EXPECT_EQ(frame_size(buf), c.size) << c.width << "x" << c.height << " with " << c.inputs << " inputs";
  }
}

// At the classic 80x24 (21 rows for the view) the dialog is drawn whole with any number
// of inputs: those its rows cannot hold are counted, never dropped unseen.
TEST(RunDialogDraw, AClassicTerminalHoldsEveryRow) {
  // The list has five rows here. Five inputs fill them; from six on, the last row turns into the
  // count and the four newest stay, so 6 gives "+ 2 more" and 32 gives "+ 28 more". shown names
  // the oldest and newest path still listed.
  struct Case {
    int inputs;
    std::vector<std::string> shown;
    const char* more;  // the count of those not listed
  };
  for (const Case& c : std::vector<Case>{
           {0, {}, nullptr},
           {4, {"in0.csv", "in3.csv"}, nullptr},
           {5, {"in0.csv", "in4.csv"}, nullptr},
           {6, {"in2.csv", "in5.csv"}, "+ 2 more inputs"},
           {32, {"in28.csv", "in31.csv"}, "+ 28 more inputs"},
       }) {
    RunDialog d = open("me", "job");
    for (int i = 0; i < c.inputs; ++i) d.inputs.push_back("/data/in" + std::to_string(i) + ".csv");
    tui::Buffer buf(tui::Rect{0, 0, 80, 21});
    // fits and draw have to agree: an area that fits promises the buttons and the arguments row
    // checked below.
    EXPECT_TRUE(fits(buf.area(), d)) << c.inputs;
    draw(buf, buf.area(), d);
    const std::string screen = test::joined(test::rows_of(buf));
    EXPECT_NE(screen.find("[RUN]"), std::string::npos) << c.inputs << "\n" << screen;
    EXPECT_NE(screen.find("ARGUMENTS"), std::string::npos) << c.inputs << "\n" << screen;
    // The "+ " in front ties the match to the start of a list entry, as the bare name also occurs
    // inside the full path.
    for (const std::string& name : c.shown) EXPECT_NE(screen.find("+ " + name), std::string::npos) << name << "\n" << screen;
    if (c.more) EXPECT_NE(screen.find(c.more), std::string::npos) << c.inputs << "\n" << screen;
    else EXPECT_EQ(screen.find("more input"), std::string::npos) << c.inputs << "\n" << screen;
  }
}

TEST(RunDialogDraw, Snapshot) {
  RunDialog d = open("me", "nightly");
  for (int i = 1; i <= 7; ++i) d.inputs.push_back("/data/in" + std::to_string(i) + ".csv");
  // Eight inputs in all: the four added last are listed, newest first, and four are counted. A
  // path without a folder is its own name, so it shows twice.
  d.inputs.push_back("relative");
  // Still in the field and not added, so it appears on the INPUT row and not in the list or its
  // count.
  d.input.replace("/tmp/next");
  d.output = OutputMode::Space;
  d.destination.replace("@me/space/out");
  d.arguments.replace("--fast");
  d.focus = Output;
  tui::Buffer buf(tui::Rect{0, 0, 90, 30});
  draw(buf, buf.area(), d);
  // The text begins right behind the opening bracket, so the blank lines belong to the 30 rows: a
  // frame of 24 is centred with three above and three below.
  EXPECT_EQ(test::joined(test::rows_of(buf)), R"(


  ┌ RUN JOB ───────────────────────────────────────────────────────────────────────────┐
  │                                                                                    │
  │  JOB          @me/nightly                                                          │
  │  INPUT        /tmp/next                                                            │
  │                                                                                    │
  │    + relative  relative                                                            │
  │    + in7.csv  /data/in7.csv                                                        │
  │    + in6.csv  /data/in6.csv                                                        │
  │    + in5.csv  /data/in5.csv                                                        │
  │    + 4 more inputs                                                                 │
  │  OUTPUT        [DISK]  [SPACE]  [IGNORE]                                           │
  │               upload the returned artifact into a Kavro space                      │
  │  DESTINATION  @me/space/out                                                        │
  │                                                                                    │
  │  ARGUMENTS    --fast                                                               │
  │                                                                                    │
  │  Arguments are forwarded as request options; runtimes that do not expose argv may  │
  │  ignore them.                                                                      │
  │                                                                                    │
  │                                                                                    │
  │                                                                                    │
  │  [RUN]   [CANCEL]     tab/ctrl+jk fields · enter add/run · esc cancel              │
  │                                                                                    │
  └────────────────────────────────────────────────────────────────────────────────────┘



)");
}

TEST(RunDialogDraw, InputsDestinationAndStatusLine) {
  RunDialog d = open("me", "job");
  d.inputs = {"/data/in.csv"};
  d.output = OutputMode::Ignore;
  d.destination.replace("/kept/but/unused");
  // Three spaces count as no arguments, so the note about forwarding must stay away.
  d.arguments.replace("   ");
  tui::Buffer buf(tui::Rect{0, 0, 100, 30});
  draw(buf, buf.area(), d);
  auto at = find(buf, "+ in.csv  /data/in.csv");
  ASSERT_TRUE(at);
  // One entry has three colours, read at offsets into "+ in.csv  /data/in.csv": the plus at 0, the
  // name at 2 and the path at 10.
  EXPECT_EQ(buf.cell(at->x, at->y)->fg, view_contract::palette::kSuccess);
  EXPECT_EQ(buf.cell(at->x + 2, at->y)->fg, tui::Color::White);
  EXPECT_EQ(buf.cell(at->x + 10, at->y)->fg, view_contract::palette::kMuted);
  at = find(buf, "DESTINATION  not used");
  ASSERT_TRUE(at) << "Ignore: the destination is not used, whatever it holds";
  // The label and two spaces take 13 columns, so this is the first letter of "not used".
  EXPECT_EQ(buf.cell(at->x + 13, at->y)->fg, view_contract::palette::kMuted);
  EXPECT_FALSE(find(buf, "Arguments are forwarded")) << "blank arguments: no note";
  EXPECT_TRUE(find(buf, "run the job and discard its returned artifact"));

  // What the status line shows when several things could be said: running comes before an outcome,
  // an outcome before an error, and an error before the note on arguments. Each row but the last
  // two sets something that must lose or checks a colour; the fourth has arguments whose note
  // gives way to the error.
  struct Case {
    bool running;
    std::optional<domain::jobs::records::RunOutcome> outcome;
    std::optional<std::string> error;
    const char* args;
    const char* shown;
    tui::Color colour;
  };
  namespace palette = view_contract::palette;
  for (const Case& c : std::vector<Case>{
           {true, domain::jobs::records::RunOutcome{true, "Ran"}, std::nullopt, "", "Running job", palette::kAccent},
           {false, domain::jobs::records::RunOutcome{true, "Ran @me/job"}, "bad", "", "Ran @me/job", palette::kSuccess},
           {false, domain::jobs::records::RunOutcome{false, "Run failed"}, std::nullopt, "", "Run failed", palette::kDanger},
           {false, std::nullopt, "Add at least one input file", "-x", "Add at least one input file", palette::kDanger},
           {false, std::nullopt, std::nullopt, "-x", "Arguments are forwarded as request options;", palette::kMuted},
       }) {
    RunDialog e = open("me", "job");
    e.running = c.running;
    e.outcome = c.outcome;
    e.error = c.error;
    e.arguments.replace(c.args);
    tui::Buffer b(tui::Rect{0, 0, 100, 30});
    draw(b, b.area(), e);
    const auto where = find(b, c.shown);
    // Stops here when the text is missing, since the next line reads through where.
    ASSERT_TRUE(where) << c.shown;
    EXPECT_EQ(b.cell(where->x, where->y)->fg, c.colour) << c.shown;
  }
}

}  // namespace
}  // namespace kavro::apps::jobs::run_dialog
