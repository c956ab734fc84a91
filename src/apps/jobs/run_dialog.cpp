/*
 * Holds the run dialog's state changes and its drawing. Events go through handle_event, which
 * edits the focused field, moves the focus or calls submit; submit checks the form and turns it
 * into a run, setting running so that later events are ignored. An existing file on disk takes two
 * submits: the first names the file in the error line, the second finds the same name and state
 * remembered and goes on. An output held from an earlier run leaves by one of two ways, inside the
 * new run or through the key result to be kept beside the file.
 */
#include "apps/jobs/run_dialog.hpp"

#include <algorithm>
#include <array>
#include <filesystem>

#include <fmt/format.h>

#include "apps/jobs/draw.hpp"
#include "platform/text/white_space.hpp"
#include "platform/tui/layout.hpp"
#include "platform/tui/paragraph.hpp"
#include "platform/tui/text.hpp"
#include "view_contract/layout.hpp"
#include "view_contract/palette.hpp"
#include "view_contract/widgets/modal.hpp"

namespace kavro::apps::jobs::run_dialog {
namespace tui = platform::tui;
namespace palette = view_contract::palette;
using domain::jobs::records::OutputMode;

namespace {

// The field that takes typing and pastes, or null when the focus is elsewhere. Destination has
// none while the output is ignored, so its text cannot change while it has no effect.
TextField* focused_field(RunDialog& d) {
  switch (d.focus) {
    case Input: return &d.input;
    case Destination: return d.output == OutputMode::Ignore ? nullptr : &d.destination;
    case Arguments: return &d.arguments;
    default: return nullptr;
  }
}

// The file a DISK output to `destination` replaces, when one is there: a folder (named
// with a final slash, or one that exists) takes the output under the answer's own name.
std::optional<std::string> replaced_file(const std::string& destination) {
  // The slash is tested first because a folder named this way need not exist yet; is_directory
  // alone would miss it.
  if (destination.ends_with('/') || destination.ends_with('\\')) return std::nullopt;
  std::error_code ec;
  if (std::filesystem::is_directory(destination, ec)) return std::nullopt;
  // symlink_status does not follow the link, so a dangling link counts as something that would be
  // replaced. is_directory above does follow it, so a link to a folder is treated as a folder.
  if (!std::filesystem::exists(std::filesystem::symlink_status(destination, ec))) return std::nullopt;
  return destination;
}

// The held output goes out to be kept beside the file it was to replace.
void let_go(RunDialog& d) {
  if (!d.held) return;
  d.let_go = std::move(d.held);
  // The file last named for replacement says best where the output belongs; the destination it was
  // held for stands in when no file was named.
  d.let_go_beside = d.replacing.value_or(d.held_for);
  d.held.reset();
}

// What the dialog let go of travels with the keys' result.
KeyResult& with_let_go(RunDialog& d, KeyResult& result) {
  if (d.let_go) {
    // Moving the pointer out means each output is handed over once; a second call finds nothing to
    // attach.
    result.keep = std::move(d.let_go);
    result.keep_beside = std::move(d.let_go_beside);
    d.let_go.reset();
  }
  return result;
}

}  // namespace

RunDialog open(std::string owner, std::string id) {
  RunDialog d;
  d.owner = std::move(owner);
  d.id = std::move(id);
  return d;
}

bool typing(const RunDialog& d) {
  // Covers the same three fields as on_text in handle_event; a new text field has to be added to
  // both.
  return !d.running && (d.focus == Input || d.focus == Destination || d.focus == Arguments);
}

void commit_input(RunDialog& d) {
  const std::string path(platform::text::trim(d.input.text));
  // With 32 inputs already listed the typed path stays in the field, since this returns before the
  // clear.
  if (path.empty() || d.inputs.size() >= kMaxInputs) return;
  // A path already listed is not added twice, but the field is still cleared as if it had been.
  // The comparison is on the text alone, so "a.txt" and "./a.txt" count as two inputs.
  if (std::ranges::find(d.inputs, path) == d.inputs.end()) d.inputs.push_back(path);
  d.input.clear();
  d.error.reset();
}

void move_focus(RunDialog& d, int step) {
  // Leaving the input field adds what was typed there, so a path is not lost for want of an Enter.
  if (d.focus == Input && !platform::text::trim(d.input.text).empty()) commit_input(d);
  // Adding 7, the number of focus stops, keeps the remainder from going negative: back from Job is
  // (0 - 1 + 7) % 7 = 6, the cancel button.
  int next = (static_cast<int>(d.focus) + step + 7) % 7;
  // An ignored output has no destination to fill in, so the focus steps over it in the direction
  // of travel.
  if (next == Destination && d.output == OutputMode::Ignore) next = step > 0 ? Arguments : Output;
  d.focus = static_cast<std::uint8_t>(next);
}

void cycle_output(RunDialog& d, int step) {
  // Wraps over the three modes: one step back from value 0 gives (0 - 1 + 3) % 3 = 2.
  d.output = static_cast<OutputMode>((static_cast<int>(d.output) + step + 3) % 3);
  d.error.reset();
}

std::optional<domain::jobs::records::RunSpec> submit(RunDialog& d) {
  // A path typed but not yet entered counts as an input of this run.
  commit_input(d);
  if (d.inputs.empty()) {
    d.error = "Add at least one input file";
    d.focus = Input;
    return std::nullopt;
  }
  const std::string destination(platform::text::trim(d.destination.text));
  if (d.output == OutputMode::Local && destination.empty()) {
    d.error = "Choose a local output file or directory";
    d.focus = Destination;
    return std::nullopt;
  }
  // An output kept for another destination is not the one the user is asked about now.
  if (d.held && (d.output != OutputMode::Local || d.held_for != destination)) let_go(d);
  // With an output still held, the destination is the one it was held for and the question has
  // already been put, so the disk is not looked at again here.
  if (d.output == OutputMode::Local && !d.held) {
    if (auto file = replaced_file(destination)) {
      auto seen = domain::jobs::file_seen(*file);
      // The same file under the same name, but in another state than when it was named: the
      // earlier consent was for the old content, so it does not carry over.
      const bool changed = d.replacing == file && d.replacing_seen != seen;
      if (d.replacing != file || changed) {
        // Remembering both name and state makes the next RUN pass this block if nothing changed.
        // The focus is left alone, so when it is on the RUN button a second Enter is enough to
        // confirm.
        d.replacing = std::move(file);
        d.replacing_seen = seen;
        d.error = fmt::format("RUN replaces the existing file {}{} · Enter again to replace it", *d.replacing,
                              changed ? ", changed since it was named" : "");
        return std::nullopt;
      }
    }
  }
  if (d.output == OutputMode::Space && !domain::jobs::records::parse_space_destination(destination)) {
    d.error = "Use @owner/space or @owner/space/path";
    d.focus = Destination;
    return std::nullopt;
  }
  // Set only after every check has passed, since handle_event drops all events, Esc included,
  // while it is on.
  d.running = true;
  d.error.reset();
  domain::jobs::records::RunSpec spec;
  spec.output = d.output;
  if (d.output != OutputMode::Ignore) spec.destination = destination;
  spec.owner = d.owner;
  spec.name = d.id;
  spec.inputs = d.inputs;
  spec.args = std::string(platform::text::trim(d.arguments.text));
  // The backend learns what the output replaces (the service for a SPACE output, the
  // disk once a DISK output's name is known), and asks again unless it is the file named
  // the last time.
  if (d.output != OutputMode::Ignore) spec.replace = d.replacing;
  if (d.output == OutputMode::Local) spec.replace_seen = d.replacing_seen;
  // Given a held output together with a file to replace, run_job puts that output in place and
  // returns without sending the job again.
  if (d.output == OutputMode::Local) spec.held = std::move(d.held);
  d.held.reset();
  return spec;
}

KeyResult handle_event(RunDialog& d, const tui::Event& event) {
  KeyResult result;
  // A run in progress cannot be closed or edited from the keyboard.
  if (d.running) return result;
  if (const auto* paste = std::get_if<tui::Paste>(&event)) {
    if (TextField* f = focused_field(d)) f->insert(paste->text);
    return result;
  }
  const auto* key = std::get_if<tui::KeyEvent>(&event);
  // Only releases are dropped, so a repeated key from holding it down acts like a press.
  if (!key || key->kind == tui::KeyEventKind::Release) return result;
  const bool ctrl = (key->modifiers & tui::key_mod::CONTROL) != 0;
  const char32_t ch = key->code.key == tui::Key::Char ? key->code.ch : 0;
  const bool on_text = d.focus == Input || d.focus == Destination || d.focus == Arguments;
  // A plain q closes the dialog only away from the text fields, where it is a letter to type.
  if (key->code.key == tui::Key::Esc || (ch == U'q' && !ctrl && !on_text)) {
    result.close = true;
    let_go(d);
    return with_let_go(d, result);
  }
  // After a successful run Enter closes the dialog whatever has the focus, so this must come
  // before the Enter handling below, which could start the job again.
  if (key->code.key == tui::Key::Enter && d.outcome && d.outcome->success) {
    result.close = true;
    return result;
  }
  // The next key takes the last outcome off the status line, which makes room for an error or the
  // hint.
  d.outcome.reset();
  const bool on_output = d.focus == Output;
  // Backspace in an empty input field takes back the input added last, which is the one drawn at
  // the top of the list.
  if (key->code.key == tui::Key::Backspace && d.focus == Input && d.input.text.empty()) {
    if (!d.inputs.empty()) d.inputs.pop_back();
    return result;
  }
  if (key->code.key == tui::Key::Enter) {
    if (d.focus == Input) {
      commit_input(d);
      return result;
    }
    if (d.focus == RunButton) {
      result.run = submit(d);
      // submit can let go of a held output even when it refuses the form, for example after a
      // change to a space destination that does not parse, so the output is passed on with or
      // without a run.
      return with_let_go(d, result);
    }
    if (d.focus == CancelButton) {
      result.close = true;
      let_go(d);
      return with_let_go(d, result);
    }
  }
  // The output keys apply only on the output row; elsewhere Ctrl+H, Ctrl+L and the arrows reach
  // the text field below.
  if (on_output && (key->code.key == tui::Key::Left || (ctrl && (ch == U'h' || ch == U'H')))) {
    cycle_output(d, -1);
    return result;
  }
  if (on_output && (key->code.key == tui::Key::Right || (!ctrl && ch == U' ') || (ctrl && (ch == U'l' || ch == U'L')))) {
    cycle_output(d, 1);
    return result;
  }
  // Movement keys are taken before the field sees them, so Ctrl+J and Ctrl+K are not editing keys
  // here.
  if (key->code.key == tui::Key::Tab || key->code.key == tui::Key::Down || (ctrl && (ch == U'j' || ch == U'J'))) {
    move_focus(d, 1);
    return result;
  }
  if (key->code.key == tui::Key::BackTab || key->code.key == tui::Key::Up || (ctrl && (ch == U'k' || ch == U'K'))) {
    move_focus(d, -1);
    return result;
  }
  // What is left goes to the focused field, including Enter on the destination or arguments.
  // Editing clears the error but not the remembered file to replace.
  if (TextField* f = focused_field(d)) {
    f->edit(*key);
    d.error.reset();
  }
  return result;
}

void draw_field(tui::Buffer& buf, tui::Rect area, std::string_view label, std::string_view value, bool focused,
                bool muted) {
  if (area.is_empty()) return;
  std::string piece(label);
  const std::size_t n = draw::cells_of(label);
  // Values start at cell 13, after 12 cells of label and a blank: "JOB" gets 9 blanks and then the
  // separator. A longer label is not cut but pushes its value right.
  if (n < 12) piece.append(12 - n, ' ');
  piece += ' ';
  const tui::Color background = focused ? palette::kHighlight : palette::kField;
  const tui::Line line(std::vector<tui::Span>{
      tui::Span(std::move(piece), palette::fg(focused ? palette::kAccent : palette::kMuted)),
      tui::Span(std::string(value),
                tui::Style{}.with_fg(muted ? palette::kMuted : tui::Color::White).with_bg(background))});
  tui::set_line(buf, area.x, area.y, line, area.width);
}

namespace {

// An empty list still takes one row, for the hint that explains how to add a path; beyond five
// inputs the list stops growing.
std::size_t listed_inputs(const RunDialog& d) { return d.inputs.empty() ? 1 : std::min<std::size_t>(d.inputs.size(), 5); }

// The frame and its padding (4 rows) around the twelve rows `draw` lays out besides the
// inputs, of which one shows at least.
constexpr std::size_t kCompactHeight = 4 + 12 + 1;

// Thirteen cells, like the description indent below, so that both line up with the values
// draw_field writes.
constexpr std::string_view kOutputLabel = "OUTPUT       ";
// draw indexes this array and the descriptions with the numeric value of the output mode, so their
// order must follow that of the modes.
constexpr std::array<std::string_view, 3> kOutputs{"DISK", "SPACE", "IGNORE"};
constexpr std::array<std::string_view, 3> kOutputDescriptions{"write the returned artifact to a local path",
                                                              "upload the returned artifact into a Kavro space",
                                                              "run the job and discard its returned artifact"};
constexpr std::string_view kDescriptionIndent = "             ";
constexpr std::string_view kKeys = "     tab/ctrl+jk fields · enter add/run · esc cancel";

// The cells of the lines that must show whole: the buttons and keys, the output choices
// and the longest of their descriptions.
std::size_t widest_line() {
  std::size_t choices = draw::cells_of(kOutputLabel);
  // The 4 are the brackets and the blank on each side that draw puts around a choice, as in "
  // [DISK] ".
  for (std::string_view o : kOutputs) choices += draw::cells_of(o) + 4;
  std::size_t description = 0;
  for (std::string_view d : kOutputDescriptions) description = std::max(description, draw::cells_of(d));
  const std::size_t buttons = draw::cells_of("[RUN]   [CANCEL]") + draw::cells_of(kKeys);
  return std::max({choices, draw::cells_of(kDescriptionIndent) + description, buttons});
}

}  // namespace

// A margin, the frame and two blanks at each side around the widest line.
bool fits(tui::Rect area, const RunDialog& d) {
  (void)d;
  // The buttons with their keys are the widest line at 16 + 52 = 68 cells, so the width asked for
  // is 76. Longer key help or descriptions raise it by themselves.
  return area.width >= widest_line() + 2 + 2 + 4 && area.height >= kCompactHeight;
}

void draw(tui::Buffer& buf, tui::Rect area, const RunDialog& d) {
  const std::size_t avail_w = area.width > 2 ? area.width - 2u : 0;
  // A row of margin above and below while every listed input still shows inside it.
  std::size_t avail_h = area.height > 2 ? area.height - 2u : 0;
  const std::size_t whole = kCompactHeight - 1 + listed_inputs(d);
  // The margin is given up when it would cost a listed input: three inputs need 16 + 3 = 19 rows,
  // so in an area of 20 the margin would leave 18 and the dialog takes all 20.
  if (avail_h < whole && area.height >= whole) avail_h = area.height;
  // Too small to be of use: nothing is drawn, not even the frame.
  if (avail_w < 36 || avail_h < 12) return;
  const auto w = static_cast<std::uint16_t>(std::min<std::size_t>(avail_w, 86));
  // Three rows more than the layout needs at least; they go to the status line, whose messages may
  // wrap.
  const auto h = static_cast<std::uint16_t>(std::min<std::size_t>(avail_h, listed_inputs(d) + 19));
  const tui::Rect frame = view_contract::widgets::open_modal(
      buf, area, w, h,
      tui::Line(tui::Span(" RUN JOB ", tui::Style{}.with_fg(tui::Color::White).with_bg(palette::kPanel).bold())));
  // The sizes below are unsigned 16-bit values, and subtracting from a smaller frame would wrap to
  // a huge rectangle.
  if (frame.width < 4 || frame.height < 2) return;
  const tui::Rect content{static_cast<std::uint16_t>(frame.x + 2), static_cast<std::uint16_t>(frame.y + 1),
                          static_cast<std::uint16_t>(frame.width - 4), static_cast<std::uint16_t>(frame.height - 2)};
  // The inputs take what the other rows leave, one row at least.
  const std::size_t listed =
      std::clamp<std::size_t>(content.height > 12 ? content.height - 12u : 1, 1, listed_inputs(d));
  using C = tui::Constraint;
  // Rows in order: job, input field, input list, output choice with its description, destination,
  // arguments, status, buttons. The rows of two leave a blank line under a field, and only the
  // status takes spare height.
  const std::vector<tui::Rect> r = tui::split(
      tui::Layout::vertical({C::length(1), C::length(2), C::length(static_cast<std::uint16_t>(listed)), C::length(2),
                             C::length(2), C::length(2), C::min(2), C::length(1)}),
      content);
  const tui::Style panel = tui::Style{}.with_bg(palette::kPanel);
  draw_field(buf, r[0], "JOB", fmt::format("@{}/{}", d.owner, d.id), d.focus == Job, true);
  draw_field(buf, r[1], "INPUT", d.input.text, d.focus == Input, false);

  // The newest inputs first.
  if (d.inputs.empty()) {
    buf.set_stringn(r[2].x, r[2].y, "  Add one path at a time and press enter", r[2].width,
                    palette::fg(palette::kMuted).patch(panel));
  }
  // Every input is sent: those the rows cannot hold are counted on the last row.
  const std::size_t shown = d.inputs.size() > listed ? listed - 1 : d.inputs.size();
  // With 7 inputs and 5 rows, shown is 4: the inputs at indexes 6, 5, 4 and 3 are drawn and the
  // last row says 3 more. With a single row and several inputs only the count is drawn.
  for (std::size_t i = 0; i < shown && i < r[2].height; ++i) {
    const std::string& path = d.inputs[d.inputs.size() - 1 - i];
    std::string name = std::filesystem::path(path).filename().string();
    // A path that ends in a slash has no file name part, so the whole path stands in for it.
    if (name.empty()) name = path;
    const tui::Line line(std::vector<tui::Span>{tui::Span("  + ", palette::fg(palette::kSuccess)),
                                                tui::Span(std::move(name), tui::Style{}.with_fg(tui::Color::White)),
                                                tui::Span(fmt::format("  {}", path), palette::fg(palette::kMuted))});
    tui::set_line(buf, r[2].x, static_cast<std::uint16_t>(r[2].y + i), line, r[2].width);
  }
  if (shown < d.inputs.size() && shown < r[2].height) {
    buf.set_stringn(r[2].x, static_cast<std::uint16_t>(r[2].y + shown),
                    fmt::format("  + {} more input{}", d.inputs.size() - shown, d.inputs.size() - shown == 1 ? "" : "s"),
                    r[2].width, palette::fg(palette::kMuted).patch(panel));
  }

  const auto& outputs = kOutputs;
  const auto& descriptions = kOutputDescriptions;
  const auto chosen = static_cast<std::size_t>(d.output);
  if (r[3].height > 0) {
    tui::Line choice(tui::Span(std::string(kOutputLabel), palette::fg(palette::kMuted)));
    for (std::size_t i = 0; i < outputs.size(); ++i) {
      const bool on = i == chosen;
      // The highlight shows only on the chosen mode and only while the row has the focus; the
      // accent colour marks the choice at other times.
      const tui::Color background = on && d.focus == Output ? palette::kHighlight : palette::kPanel;
      choice.spans.emplace_back(fmt::format(" [{}] ", outputs[i]),
                                on ? palette::bold(palette::kAccent).with_bg(background) : palette::on(palette::kMuted, background));
    }
    tui::set_line(buf, r[3].x, r[3].y, choice, r[3].width);
  }
  if (r[3].height > 1) {
    buf.set_stringn(r[3].x, static_cast<std::uint16_t>(r[3].y + 1), fmt::format("{}{}", kDescriptionIndent, descriptions[chosen]),
                    r[3].width, palette::fg(palette::kMuted));
  }
  // An empty destination shows what it takes, muted.
  const bool ignored = d.output == OutputMode::Ignore;
  const bool hint = !ignored && d.destination.text.empty();
  std::string_view destination = d.destination.text;
  // Only the display changes: the typed destination stays in its field and shows again when
  // another output is chosen.
  if (ignored) destination = "not used";
  if (hint) destination = d.output == OutputMode::Local ? "file or directory" : "@owner/space/path";
  draw_field(buf, r[4], "DESTINATION", destination, d.focus == Destination, ignored || hint);
  draw_field(buf, r[5], "ARGUMENTS", d.arguments.text, d.focus == Arguments, false);

  // One message at a time, the most pressing first: the running job, its outcome, a form error,
  // then the note on arguments.
  std::optional<tui::Span> status;
  if (d.running) {
    status = tui::Span(view_contract::spinner_text("Running job"), palette::fg(palette::kAccent));
  } else if (d.outcome) {
    status = tui::Span(d.outcome->message, palette::fg(d.outcome->success ? palette::kSuccess : palette::kDanger));
  } else if (d.error) {
    status = tui::Span(*d.error, palette::fg(palette::kDanger));
  } else if (!platform::text::trim(d.arguments.text).empty()) {
    status = tui::Span("Arguments are forwarded as request options; runtimes that do not expose argv may ignore them.",
                       palette::fg(palette::kMuted));
  }
  if (status && !r[6].is_empty()) {
    tui::Paragraph p;
    p.text = tui::Text(tui::Line(std::move(*status)));
    // Long messages, such as an error with a full path, wrap over the status rows instead of being
    // cut at the first.
    p.wrap = tui::Wrap{.trim = false};
    tui::render(p, r[6], buf);
  }
  const tui::Line buttons(std::vector<tui::Span>{
      tui::Span("[RUN]", d.focus == RunButton ? palette::bold(palette::kSuccess) : palette::fg(palette::kMuted)),
      tui::Span("   "),
      tui::Span("[CANCEL]", d.focus == CancelButton ? tui::Style{}.with_fg(tui::Color::White).bold()
                                                    : palette::fg(palette::kMuted)),
      tui::Span(std::string(kKeys), palette::fg(palette::kMuted))});
  if (!r[7].is_empty()) tui::set_line(buf, r[7].x, r[7].y, buttons, r[7].width);
}

}  // namespace kavro::apps::jobs::run_dialog
