#include "apps/jobs/job_dialog.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "apps/jobs/draw.hpp"
#include "apps/jobs/schedule.hpp"
#include "apps/jobs/state.hpp"
#include "apps/view_contract/palette.hpp"
#include "apps/view_contract/widgets/modal.hpp"
#include "platform/text/ascii.hpp"
#include "platform/text/white_space.hpp"
#include "platform/tui/text.hpp"

namespace kavro::apps::jobs::job_dialog {
namespace tui = platform::tui;
namespace palette = view_contract::palette;

namespace {

std::string trimmed(std::string_view s) { return std::string(platform::text::trim(s)); }

bool shown(const JobDialog& d, std::uint8_t focus) {
  switch (focus) {
    case Chains: return d.runtime == 0;
    case Extract: return d.runtime != 0;
    case Render: return d.runtime == 2;
    default: return true;
  }
}

TextField* field_at(JobDialog& d, std::uint8_t focus) {
  switch (focus) {
    case Id: return d.editing ? nullptr : &d.id;
    case Name: return &d.name;
    case Summary: return &d.summary;
    case Description: return &d.description;
    case Chains: return &d.chains;
    case Extract: return &d.extract_repo;
    case Render: return &d.render_repo;
    case Schedule: return &d.schedule;
    default: return nullptr;
  }
}

bool valid_id(std::string_view id) {
  if (id.empty() || id.front() < 'a' || id.front() > 'z') return false;
  return std::ranges::all_of(id, [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

void move(JobDialog& d, int step) {
  int f = d.focus;
  for (int i = 0; i < 13; ++i) {
    f = (f + step + 13) % 13;
    if (shown(d, static_cast<std::uint8_t>(f))) break;
  }
  d.focus = static_cast<std::uint8_t>(f);
}

}  // namespace

JobDialog open_create(std::string owner) {
  JobDialog d;
  d.owner = std::move(owner);
  d.repos_loading = true;
  return d;
}

JobDialog open_edit(const records::JobRow& row) {
  JobDialog d;
  d.owner = row.owner;
  d.id.replace_text(row.id);
  d.name.replace_text(row.name);
  d.summary.replace_text(row.summary);
  d.description.replace_text(row.description);
  d.schedule.replace_text(row.schedule);
  d.runtime = row.job_type == "pdf" ? 2 : row.job_type == "data" ? 1 : 0;
  d.enabled = state::is_enabled(row.enabled);
  d.is_public = row.is_public;
  d.editing = true;
  d.repos_loading = true;
  d.config_loading = true;
  d.focus = Name;
  d.loaded = build_settings(d);
  return d;
}

bool parse_enabled(std::string_view text) { return state::is_enabled(text); }

void apply_config(JobDialog& d, const records::JobConfig& c) {
  if (c.display_name) d.name.replace_text(*c.display_name);
  if (c.summary) d.summary.replace_text(*c.summary);
  if (c.description) d.description.replace_text(*c.description);
  if (c.job_type) {
    const std::string t = platform::text::to_ascii_lower(trimmed(*c.job_type));
    for (std::uint8_t i = 0; i < kRuntimes.size(); ++i) {
      if (t == kRuntimes[i]) d.runtime = i;
    }
  }
  if (c.chains) d.chains.replace_text(*c.chains);
  if (c.extract) d.extract_repo.replace_text(trimmed(*c.extract));
  if (c.render) d.render_repo.replace_text(trimmed(*c.render));
  if (c.schedule) d.schedule.replace_text(trimmed(*c.schedule));
  if (c.enabled) d.enabled = parse_enabled(*c.enabled);
  d.loaded = build_settings(d);
  d.config_loading = false;
}

records::JobDefinition build_settings(const JobDialog& d) {
  records::JobDefinition def;
  def.owner = d.owner;
  def.name = trimmed(d.id.text);
  def.display_name = trimmed(d.name.text);
  def.summary = trimmed(d.summary.text);
  def.description = trimmed(d.description.text);
  def.job_type = std::string(kRuntimes[d.runtime]);
  if (d.runtime == 0) def.chains = d.chains.text;
  if (d.runtime != 0) def.extract = trimmed(d.extract_repo.text);
  if (d.runtime == 2) def.render = trimmed(d.render_repo.text);
  def.schedule = trimmed(d.schedule.text);
  def.enabled = d.enabled;
  def.is_public = d.is_public;
  return def;
}

std::optional<std::string> validate(const JobDialog& d) {
  const std::string id = trimmed(d.id.text);
  if (id.empty()) return "Job ID is required";
  if (!valid_id(id)) return "ID must start with a-z and use only lowercase letters, numbers and hyphens";
  if (d.runtime == 0 && trimmed(d.chains.text).empty()) return "Chains grammar is required";
  if (d.runtime == 1 && trimmed(d.extract_repo.text).empty()) return "An extract repository is required";
  if (d.runtime == 2 && (trimmed(d.extract_repo.text).empty() || trimmed(d.render_repo.text).empty())) {
    return "PDF jobs require extract and render repositories";
  }
  if (!trimmed(d.schedule.text).empty() && !schedule::parse(d.schedule.text)) {
    return "Schedule must be a valid five-field cron expression, optionally prefixed by TZ=<zone>";
  }
  return std::nullopt;
}

std::vector<const records::RepoOption*> repo_candidates(const JobDialog& d) {
  std::vector<const records::RepoOption*> out;
  if (d.focus != Extract && d.focus != Render) return out;
  const std::string typed =
      platform::text::to_ascii_lower(trimmed(d.focus == Extract ? d.extract_repo.text : d.render_repo.text));
  for (const auto& option : d.repo_options) {
    if (out.size() >= kMaxCandidates) break;
    if (platform::text::to_ascii_lower(option.reference).find(typed) != std::string::npos) out.push_back(&option);
  }
  return out;
}

namespace {

// Keys while the repository picker has the keyboard.
void picker_key(JobDialog& d, const tui::KeyEvent& key) {
  const bool ctrl = (key.modifiers & tui::key_mod::CONTROL) != 0;
  const char32_t ch = key.code.key == tui::Key::Char ? key.code.ch : 0;
  TextField& field = d.focus == Extract ? d.extract_repo : d.render_repo;
  const auto candidates = repo_candidates(d);
  if (key.code.key == tui::Key::Enter) {
    if (d.pick < candidates.size()) {
      field.replace_text(candidates[d.pick]->reference);
      d.error.reset();
    }
    d.pick = 0;
    d.mode = Mode::Form;
    return;
  }
  const bool up = key.code.key == tui::Key::Up || (ctrl && (ch == U'k' || ch == U'K'));
  const bool down = key.code.key == tui::Key::Down || (ctrl && (ch == U'j' || ch == U'J'));
  if (up || down) {
    if (!candidates.empty()) d.pick = (d.pick + (up ? candidates.size() - 1 : 1)) % candidates.size();
    return;
  }
  edit_field(field, key, true);
  d.pick = 0;
  d.error.reset();
}

}  // namespace

bool busy(const JobDialog& d) { return d.config_loading || d.repos_loading || d.saving; }

KeyResult handle_event(JobDialog& d, const tui::Event& event) {
  KeyResult result;
  if (d.saving) return result;
  if (const auto* paste = std::get_if<tui::Paste>(&event)) {
    if (TextField* f = field_at(d, d.focus)) {
      const bool multi = d.focus == Description || d.focus == Chains;
      std::string text = paste->text;
      if (!multi) std::ranges::replace(text, '\n', ' ');
      f->insert(text, multi);
    }
    return result;
  }
  const auto* key = std::get_if<tui::KeyEvent>(&event);
  if (!key || key->kind == tui::KeyEventKind::Release) return result;
  const bool ctrl = (key->modifiers & tui::key_mod::CONTROL) != 0;
  const char32_t ch = key->code.key == tui::Key::Char ? key->code.ch : 0;
  if (d.mode == Mode::RepoPicker) {
    if (key->code.key == tui::Key::Esc) {
      d.mode = Mode::Form;
    } else {
      picker_key(d, *key);
    }
    return result;
  }
  TextField* field = field_at(d, d.focus);
  if (key->code.key == tui::Key::Esc || (ch == U'q' && !ctrl && !field)) {
    result.close = true;
    return result;
  }
  if (key->code.key == tui::Key::Tab || key->code.key == tui::Key::Down || (ctrl && (ch == U'j' || ch == U'J'))) {
    move(d, 1);
    return result;
  }
  if (key->code.key == tui::Key::BackTab || key->code.key == tui::Key::Up || (ctrl && (ch == U'k' || ch == U'K'))) {
    move(d, -1);
    return result;
  }
  const bool left = key->code.key == tui::Key::Left;
  const bool right = key->code.key == tui::Key::Right || (!ctrl && ch == U' ');
  if (d.focus == Type && (left || right || key->code.key == tui::Key::Enter)) {
    d.runtime = static_cast<std::uint8_t>((d.runtime + (left ? 2 : 1)) % 3);
    return result;
  }
  if ((d.focus == Enabled || d.focus == Visibility) && (left || right || key->code.key == tui::Key::Enter)) {
    bool& flag = d.focus == Enabled ? d.enabled : d.is_public;
    flag = !flag;
    return result;
  }
  if (key->code.key == tui::Key::Enter) {
    if (d.focus == Cancel) {
      result.close = true;
      return result;
    }
    if (d.focus == Save) {
      if (d.config_loading) {
        d.error = "Wait for the job configuration to finish loading";
        return result;
      }
      if (auto problem = validate(d)) {
        d.error = std::move(problem);
        return result;
      }
      records::JobDefinition def = build_settings(d);
      if (d.editing && d.loaded && def == *d.loaded) {
        d.error = "No changes to save";
        return result;
      }
      d.saving = true;
      d.error.reset();
      result.save = SaveRequest{std::move(def), d.editing ? d.loaded : std::nullopt};
      return result;
    }
    if (d.focus == Extract || d.focus == Render) {
      if (d.config_loading) {
        d.error = "Wait for the job configuration to finish loading";
      } else {
        d.mode = Mode::RepoPicker;
        d.pick = 0;
      }
      return result;
    }
    if (field && (d.focus == Description || d.focus == Chains)) {
      field->insert("\n", true);
      return result;
    }
    move(d, 1);
    return result;
  }
  if (field && edit_field(*field, *key, true)) d.error.reset();
  return result;
}

void draw(tui::Buffer& buf, tui::Rect area, const JobDialog& d) {
  const auto w = static_cast<std::uint16_t>(std::min<int>(90, area.width - 2));
  const auto h = static_cast<std::uint16_t>(std::min<int>(32, area.height - 2));
  if (area.width < 40 || area.height < 16 || w < 30 || h < 14) return;
  const std::string title = d.editing ? fmt::format(" EDIT JOB @{}/{} ", d.owner, trimmed(d.id.text)) : std::string(" NEW JOB ");
  const tui::Rect inner = view_contract::widgets::open_modal(
      buf, area, w, h, tui::Line(tui::Span(title, palette::bold(palette::kAccent).with_bg(palette::kPanel))));
  const auto bgs = [](tui::Style s) { return s.with_bg(palette::kPanel); };
  std::uint16_t y = inner.y;
  const std::size_t value_w = inner.width > 18 ? inner.width - 18 : 0;
  const auto row = [&](std::uint8_t focus, std::string_view label, std::string value, bool muted = false) {
    if (!shown(d, focus) || y >= inner.y + inner.height) return;
    const bool on = d.focus == focus;
    buf.set_stringn(inner.x + 1, y, fmt::format("{}{}", on ? "› " : "  ", label), 15,
                    bgs(on ? palette::bold(palette::kAccent) : palette::bold(palette::kMuted)));
    std::ranges::replace(value, '\n', ' ');
    buf.set_stringn(inner.x + 17, y, draw::fit_cell(value, value_w), value_w,
                    palette::on(muted ? palette::kMuted : palette::kText, on ? palette::kHighlight : palette::kField));
    y += 2;
  };
  row(Id, "ID", d.id.text, d.editing);
  row(Name, "NAME", d.name.text);
  row(Summary, "SUMMARY", d.summary.text);
  row(Description, "DESCRIPTION", d.description.text);
  static constexpr std::array<std::string_view, 3> blurbs{"Compose jobs with the Chains grammar",
                                                          "Legacy data runtime · requires f_jobs",
                                                          "Legacy PDF runtime · requires f_jobs"};
  row(Type, "TYPE", fmt::format("‹ {} › {}", kRuntimes[d.runtime], blurbs[d.runtime]));
  row(Chains, "CHAINS", d.chains.text);
  const auto picker = [&](std::uint8_t focus) {
    if (d.mode != Mode::RepoPicker || d.focus != focus) return;
    const auto candidates = repo_candidates(d);
    if (candidates.empty()) {
      if (y - 1 < inner.y + inner.height) {
        buf.set_stringn(inner.x + 17, y - 1, d.repos_loading ? "loading repositories…" : "no matching repository", value_w,
                        bgs(palette::fg(palette::kMuted)));
      }
      return;
    }
    y = static_cast<std::uint16_t>(y - 1);
    for (std::size_t i = 0; i < candidates.size() && y < inner.y + inner.height; ++i, ++y) {
      const bool on = i == d.pick;
      buf.set_stringn(inner.x + 17, y, draw::fit_cell(fmt::format("{} {}", on ? "›" : " ", candidates[i]->display), value_w),
                      value_w, on ? palette::on(palette::kText, palette::kHighlight) : bgs(palette::fg(palette::kMuted)));
    }
    ++y;
  };
  row(Extract, "EXTRACT REPO", d.extract_repo.text);
  picker(Extract);
  row(Render, "RENDER REPO", d.render_repo.text);
  picker(Render);
  row(Schedule, "SCHEDULE", d.schedule.text);
  row(Enabled, "ENABLED", d.enabled ? "on" : "off");
  row(Visibility, "VISIBILITY", d.is_public ? "public" : "private");
  if (y < inner.y + inner.height) {
    if (d.focus == Save || d.focus == Cancel) {
      buf.set_stringn(d.focus == Save ? inner.x + 15 : inner.x + 24, y, "›", 1, bgs(palette::bold(palette::kAccent)));
    }
    buf.set_stringn(inner.x + 17, y, "[SAVE]", 6,
                    bgs(d.focus == Save ? palette::bold(palette::kAccent).with(tui::Modifier::REVERSED)
                                        : palette::bold(palette::kAccent)));
    buf.set_stringn(inner.x + 26, y, "[CANCEL]", 8,
                    bgs(d.focus == Cancel ? palette::bold(palette::kMuted).with(tui::Modifier::REVERSED)
                                          : palette::bold(palette::kMuted)));
    y += 2;
  }
  const std::uint16_t last = static_cast<std::uint16_t>(inner.y + inner.height - 1);
  if (d.saving || d.config_loading) {
    buf.set_stringn(inner.x + 1, last, view_contract::widgets::spinner() + (d.saving ? " Saving job" : " Loading job settings"),
                    inner.width - 1, bgs(palette::fg(palette::kAccent)));
  } else if (d.error) {
    buf.set_stringn(inner.x + 1, last, *d.error, inner.width - 1, bgs(palette::fg(palette::kDanger)));
  } else if (d.mode == Mode::RepoPicker) {
    buf.set_stringn(inner.x + 1, last, "↑↓ / Ctrl-j,k select  ·  type to filter  ·  Enter confirm  ·  Esc close",
                    inner.width - 1, bgs(palette::fg(palette::kMuted)));
  } else {
    buf.set_stringn(inner.x + 1, last, "Tab / Ctrl-j,k fields  ·  Enter open / activate  ·  Esc cancel", inner.width - 1,
                    bgs(palette::fg(palette::kMuted)));
  }
}

}  // namespace kavro::apps::jobs::job_dialog
