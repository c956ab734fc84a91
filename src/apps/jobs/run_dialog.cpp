#include "apps/jobs/run_dialog.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "apps/jobs/draw.hpp"
#include "apps/view_contract/palette.hpp"
#include "apps/view_contract/widgets/modal.hpp"
#include "platform/text/white_space.hpp"
#include "platform/tui/text.hpp"

namespace kavro::apps::jobs::run_dialog {
namespace tui = platform::tui;
namespace palette = view_contract::palette;
using records::OutputMode;

namespace {

TextField* focused_field(RunDialog& d) {
  switch (d.focus) {
    case Input: return &d.input;
    case Destination: return d.output == OutputMode::Ignore ? nullptr : &d.destination;
    case Arguments: return &d.arguments;
    default: return nullptr;
  }
}

}  // namespace

RunDialog open(std::string owner, std::string id) {
  RunDialog d;
  d.owner = std::move(owner);
  d.id = std::move(id);
  return d;
}

bool typing(const RunDialog& d) {
  return !d.running && (d.focus == Input || d.focus == Destination || d.focus == Arguments);
}

void commit_input(RunDialog& d) {
  const std::string path(platform::text::trim(d.input.text));
  if (path.empty() || d.inputs.size() >= kMaxInputs) return;
  if (std::ranges::find(d.inputs, path) == d.inputs.end()) d.inputs.push_back(path);
  d.input.clear();
  d.error.reset();
}

void move_focus(RunDialog& d, int step) {
  if (d.focus == Input && !platform::text::trim(d.input.text).empty()) commit_input(d);
  int next = (static_cast<int>(d.focus) + step + 7) % 7;
  if (next == Destination && d.output == OutputMode::Ignore) next = step > 0 ? Arguments : Output;
  d.focus = static_cast<std::uint8_t>(next);
}

void cycle_output(RunDialog& d, int step) {
  d.output = static_cast<OutputMode>((static_cast<int>(d.output) + step + 3) % 3);
  d.error.reset();
}

std::optional<records::RunSpec> submit(RunDialog& d) {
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
  if (d.output == OutputMode::Space && !records::parse_space_destination(destination)) {
    d.error = "Use @owner/space or @owner/space/path";
    d.focus = Destination;
    return std::nullopt;
  }
  d.running = true;
  d.error.reset();
  records::RunSpec spec;
  spec.output = d.output;
  if (d.output != OutputMode::Ignore) spec.destination = destination;
  spec.owner = d.owner;
  spec.name = d.id;
  spec.inputs = d.inputs;
  spec.args = std::string(platform::text::trim(d.arguments.text));
  return spec;
}

KeyResult handle_event(RunDialog& d, const tui::Event& event) {
  KeyResult result;
  if (d.running) return result;
  if (const auto* paste = std::get_if<tui::Paste>(&event)) {
    if (TextField* f = focused_field(d)) f->insert(paste->text);
    return result;
  }
  const auto* key = std::get_if<tui::KeyEvent>(&event);
  if (!key || key->kind == tui::KeyEventKind::Release) return result;
  const bool ctrl = (key->modifiers & tui::key_mod::CONTROL) != 0;
  const char32_t ch = key->code.key == tui::Key::Char ? key->code.ch : 0;
  const bool on_text = d.focus == Input || d.focus == Destination || d.focus == Arguments;
  if (key->code.key == tui::Key::Esc || (ch == U'q' && !ctrl && !on_text)) {
    result.close = true;
    return result;
  }
  if (key->code.key == tui::Key::Enter && d.outcome && d.outcome->success) {
    result.close = true;
    return result;
  }
  d.outcome.reset();
  const bool on_output = d.focus == Output;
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
      return result;
    }
    if (d.focus == CancelButton) {
      result.close = true;
      return result;
    }
  }
  if (on_output && (key->code.key == tui::Key::Left || (ctrl && (ch == U'h' || ch == U'H')))) {
    cycle_output(d, -1);
    return result;
  }
  if (on_output && (key->code.key == tui::Key::Right || (!ctrl && ch == U' ') || (ctrl && (ch == U'l' || ch == U'L')))) {
    cycle_output(d, 1);
    return result;
  }
  if (key->code.key == tui::Key::Tab || key->code.key == tui::Key::Down || (ctrl && (ch == U'j' || ch == U'J'))) {
    move_focus(d, 1);
    return result;
  }
  if (key->code.key == tui::Key::BackTab || key->code.key == tui::Key::Up || (ctrl && (ch == U'k' || ch == U'K'))) {
    move_focus(d, -1);
    return result;
  }
  if (TextField* f = focused_field(d)) {
    edit_field(*f, *key, false);
    d.error.reset();
  }
  return result;
}

void draw(tui::Buffer& buf, tui::Rect area, const RunDialog& d) {
  const std::size_t listed = std::min<std::size_t>(d.inputs.size(), 5);
  const auto w = static_cast<std::uint16_t>(std::min<int>(86, area.width - 2));
  const auto h = static_cast<std::uint16_t>(std::min<int>(static_cast<int>(listed) + 19, area.height - 2));
  if (area.width < 40 || area.height < 14 || w < 30 || h < 12) return;
  const tui::Rect inner = view_contract::widgets::open_modal(
      buf, area, w, h, tui::Line(tui::Span(" RUN JOB ", palette::bold(palette::kAccent).with_bg(palette::kPanel))));
  const auto bgs = [](tui::Style s) { return s.with_bg(palette::kPanel); };
  std::uint16_t y = inner.y;
  const auto row = [&](std::uint8_t focus, std::string_view label, std::string value, tui::Color colour) {
    if (y >= inner.y + inner.height) return;
    const bool on = d.focus == focus;
    const tui::Style label_style = bgs(on ? palette::bold(palette::kAccent) : palette::bold(palette::kMuted));
    buf.set_stringn(inner.x + 1, y, fmt::format("{}{}", on ? "› " : "  ", label), 14, label_style);
    const tui::Style value_style = on ? palette::on(colour, palette::kHighlight) : palette::on(colour, palette::kField);
    buf.set_stringn(inner.x + 16, y, draw::fit_cell(value, inner.width > 18 ? inner.width - 18 : 0), inner.width, value_style);
    y += 2;
  };
  row(Job, "JOB", fmt::format("@{}/{}", d.owner, d.id), palette::kText);
  row(Input, "INPUT", d.input.text, palette::kText);
  y = static_cast<std::uint16_t>(y - 1);
  for (std::size_t i = 0; i < listed && y < inner.y + inner.height; ++i) {
    const std::size_t index = d.inputs.size() - listed + i;
    buf.set_stringn(inner.x + 16, y++, draw::truncate(fmt::format("{}. {}", index + 1, d.inputs[index]), inner.width - 18),
                    inner.width, bgs(palette::fg(palette::kMuted)));
  }
  if (d.inputs.size() > listed) {
    buf.set_stringn(inner.x + 16, y++, fmt::format("{} files", d.inputs.size()), inner.width, bgs(palette::fg(palette::kMuted)));
  }
  ++y;
  static constexpr std::array<std::string_view, 3> outputs{"DISK", "SPACE", "IGNORE"};
  static constexpr std::array<std::string_view, 3> descriptions{"write the returned artifact to a local path",
                                                                "upload the returned artifact into a Kavro space",
                                                                "run the job and discard its returned artifact"};
  const auto o = static_cast<std::size_t>(d.output);
  row(Output, "OUTPUT", fmt::format("‹ {} › {}", outputs[o], descriptions[o]), palette::kCyan);
  row(Destination, "DESTINATION",
      d.output == records::OutputMode::Ignore ? std::string("-")
      : d.destination.text.empty() ? std::string(d.output == records::OutputMode::Local ? "file or directory" : "@owner/space/path")
                                   : d.destination.text,
      d.destination.text.empty() ? palette::kMuted : palette::kText);
  row(Arguments, "ARGUMENTS", d.arguments.text, palette::kText);
  if (y < inner.y + inner.height) {
    if (d.focus == RunButton || d.focus == CancelButton) {
      buf.set_stringn(d.focus == RunButton ? inner.x + 14 : inner.x + 22, y, "›", 1, bgs(palette::bold(palette::kAccent)));
    }
    buf.set_stringn(inner.x + 16, y, "[RUN]", 5,
                    bgs(d.focus == RunButton ? palette::bold(palette::kAccent).with(tui::Modifier::REVERSED)
                                             : palette::bold(palette::kAccent)));
    buf.set_stringn(inner.x + 24, y, "[CANCEL]", 8,
                    bgs(d.focus == CancelButton ? palette::bold(palette::kMuted).with(tui::Modifier::REVERSED)
                                                : palette::bold(palette::kMuted)));
    y += 2;
  }
  if (y < inner.y + inner.height) {
    if (d.running) {
      buf.set_stringn(inner.x + 1, y, view_contract::widgets::spinner() + " Running job", inner.width - 1,
                      bgs(palette::fg(palette::kAccent)));
    } else if (d.error) {
      buf.set_stringn(inner.x + 1, y, *d.error, inner.width - 1, bgs(palette::fg(palette::kDanger)));
    } else if (d.outcome) {
      buf.set_stringn(inner.x + 1, y, d.outcome->message, inner.width - 1,
                      bgs(palette::fg(d.outcome->success ? palette::kSuccess : palette::kDanger)));
    }
  }
}

}  // namespace kavro::apps::jobs::run_dialog
