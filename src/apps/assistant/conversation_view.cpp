#include "apps/assistant/conversation_view.hpp"

#include <algorithm>

#include "platform/text/chars.hpp"
#include "platform/text/upper_case.hpp"
#include "platform/text/white_space.hpp"
#include "platform/text/width.hpp"
#include "ui/sanitize.hpp"

namespace kavro::apps::assistant {

const std::string* call_id(const TranscriptFragment& fragment) {
  if (auto* t = std::get_if<ToolCallFragment>(&fragment)) return &t->id;
  if (auto* c = std::get_if<CodeExecutionFragment>(&fragment)) return &c->id;
  return nullptr;
}

std::string tool_call_title(std::string_view name) {
  std::string label = ui::sanitize_line(platform::text::trim(name));
  if (label.empty()) return "Call…";
  return platform::text::to_upper(label);
}

std::vector<std::pair<std::string, std::string>> chip_labels(const std::vector<TranscriptFragment>& fragments) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& f : fragments) {
    if (auto* c = std::get_if<CodeExecutionFragment>(&f)) {
      out.emplace_back(c->id, c->language == CodeLanguage::Python ? "Python" : "Bash");
    } else if (auto* t = std::get_if<ToolCallFragment>(&f)) {
      out.emplace_back(t->id, tool_call_title(t->name));
    }
  }
  return out;
}

std::vector<std::string_view> ConversationView::tool_call_ids(const std::vector<TranscriptItem>& items) {
  std::vector<std::string_view> out;
  for (const auto& item : items) {
    for (const auto& f : item.fragments) {
      if (const auto* id = call_id(f)) out.push_back(*id);
    }
  }
  return out;
}

void ConversationView::set_expanded_tool_call(std::size_t item, std::optional<std::string> id) {
  if (item < items.size()) {
    for (const auto& f : items[item].fragments) {
      if (const auto* cid = call_id(f)) expanded_tool_calls.erase(*cid);
    }
  }
  if (id) expanded_tool_calls.insert(std::move(*id));
}

void ConversationView::select_new_tool_call(std::size_t item, const std::string& id) {
  selected_tool_call = id;
  if (item >= items.size()) return;
  for (const auto& f : items[item].fragments) {
    const auto* cid = call_id(f);
    if (cid && expanded_tool_calls.contains(*cid)) {
      set_expanded_tool_call(item, id);
      return;
    }
  }
}

void ConversationView::reset_runtime() {
  machine_state.clear();
  machine_id.clear();
  machine_name.clear();
  telemetry_capacity.reset();
  machine_capacity.reset();
  perf_samples.clear();
  perf_anchor.reset();
  telemetry_status.reset();
  spaces.clear();
}

void ConversationView::merge_telemetry(std::vector<live::ComputerPerfSample> samples,
                                       std::chrono::steady_clock::time_point now) {
  if (samples.empty()) return;
  const std::size_t before = perf_samples.size();
  const auto newest_before = before ? std::optional(perf_samples.back()) : std::nullopt;
  for (auto& s : samples) {
    const bool duplicate = std::any_of(perf_samples.begin(), perf_samples.end(), [&](const live::ComputerPerfSample& o) {
      return o.stream_id == s.stream_id && o.sequence == s.sequence && o.sampled_at == s.sampled_at;
    });
    if (duplicate) continue;
    if (!s.received_at) s.received_at = now;
    perf_samples.push_back(std::move(s));
  }
  std::stable_sort(perf_samples.begin(), perf_samples.end(),
                   [](const live::ComputerPerfSample& a, const live::ComputerPerfSample& b) {
                     return live::perf_sample_is_newer(b, a);
                   });
  while (perf_samples.size() > kPerfBufferSamples) perf_samples.pop_front();
  if (!perf_samples.empty() && (!newest_before || !(perf_samples.back() == *newest_before))) perf_anchor = now;
}

std::optional<std::size_t> ConversationView::open_item() const {
  for (std::size_t i = items.size(); i-- > 0;) {
    if (items[i].is_assistant && items[i].is_streaming) return i;
  }
  return std::nullopt;
}

namespace {

struct ChipPlace {
  std::string id;
  std::size_t item = 0;
  std::size_t line = 0;
  std::uint32_t x = 0;
  std::uint32_t w = 0;
};

// The navigation's own model of the chip lines (the drawn strip may break them
// differently near the right edge).
std::vector<ChipPlace> lay_out_chips(const std::vector<TranscriptItem>& items, std::uint16_t width) {
  const std::uint32_t w_total = width == 0 ? 1 : width;
  std::vector<ChipPlace> chips;
  std::size_t line = 0;
  bool any_line = false;
  for (std::size_t i = 0; i < items.size(); ++i) {
    auto labels = chip_labels(items[i].fragments);
    if (labels.empty()) continue;
    if (any_line) ++line;
    any_line = true;
    bool line_has_chip = false;
    std::uint32_t end = 0;
    for (auto& [id, label] : labels) {
      ChipPlace place{std::move(id), i, line, 0, 0};
      if (w_total > 3) {
        const auto label_w = static_cast<std::uint32_t>(platform::text::cells(label));
        place.w = std::min(label_w, w_total - 4) + 4;
        if (line_has_chip && end + 1 + place.w > w_total) {
          ++line;
          place.line = line;
          place.x = 0;
        } else {
          place.x = line_has_chip ? end + 1 : 0;
        }
      } else {
        if (line_has_chip) ++line;
        place.line = line;
        place.x = 0;
        place.w = static_cast<std::uint32_t>(platform::text::cells(label)) + 4;
      }
      end = place.x + place.w;
      line_has_chip = true;
      chips.push_back(std::move(place));
    }
  }
  return chips;
}

}  // namespace

bool ConversationView::move_chip_selection(ChipAxis axis, int step, std::uint16_t width) {
  const auto chips = lay_out_chips(items, width);
  if (chips.empty()) return false;
  std::size_t current = chips.size() - 1;
  if (selected_tool_call) {
    for (std::size_t i = 0; i < chips.size(); ++i) {
      if (chips[i].id == *selected_tool_call) {
        current = i;
        break;
      }
    }
  }
  auto first_on_line = [&](std::size_t line) -> const ChipPlace& {
    for (const auto& c : chips) {
      if (c.line == line) return c;
    }
    return chips.front();
  };
  auto remember = [&](std::size_t index) { chip_line_memory[first_on_line(chips[index].line).id] = chips[index].id; };
  remember(current);
  const ChipPlace& cur = chips[current];
  std::optional<std::size_t> target;
  switch (axis) {
    case ChipAxis::Sequence: {
      const auto n = static_cast<long long>(chips.size());
      target = static_cast<std::size_t>(((static_cast<long long>(current) + step) % n + n) % n);
      break;
    }
    case ChipAxis::Horizontal:
      for (std::size_t i = 0; i < chips.size(); ++i) {
        if (chips[i].line != cur.line) continue;
        if (step < 0 && chips[i].x < cur.x && (!target || chips[i].x > chips[*target].x)) target = i;
        if (step > 0 && chips[i].x > cur.x && (!target || chips[i].x < chips[*target].x)) target = i;
      }
      break;
    case ChipAxis::Vertical: {
      std::optional<std::size_t> line;
      for (const auto& c : chips) {
        if (step < 0 && c.line < cur.line && (!line || c.line > *line)) line = c.line;
        if (step > 0 && c.line > cur.line && (!line || c.line < *line)) line = c.line;
      }
      if (!line) break;
      const auto& first = first_on_line(*line);
      if (auto memo = chip_line_memory.find(first.id); memo != chip_line_memory.end()) {
        for (std::size_t i = 0; i < chips.size(); ++i) {
          if (chips[i].line == *line && chips[i].id == memo->second) {
            target = i;
            break;
          }
        }
      }
      if (!target) {
        const long long centre = 2LL * cur.x + cur.w;
        long long best = 0;
        for (std::size_t i = 0; i < chips.size(); ++i) {
          if (chips[i].line != *line) continue;
          const long long d = std::llabs(2LL * chips[i].x + chips[i].w - centre);
          if (!target || d < best) {
            target = i;
            best = d;
          }
        }
      }
      break;
    }
  }
  if (!target) return false;
  remember(*target);
  const ChipPlace& t = chips[*target];
  if (selected_tool_call && *selected_tool_call == t.id) return true;
  bool item_expanded = false;
  for (const auto& f : items[t.item].fragments) {
    const auto* cid = call_id(f);
    if (cid && expanded_tool_calls.contains(*cid)) item_expanded = true;
  }
  if (item_expanded) set_expanded_tool_call(t.item, t.id);
  selected_tool_call = t.id;
  return true;
}

namespace {

std::optional<std::string> chosen_call(const ConversationView& view) {
  if (view.selected_tool_call) return view.selected_tool_call;
  auto ids = ConversationView::tool_call_ids(view.items);
  if (ids.empty()) return std::nullopt;
  return std::string(ids.back());
}

}  // namespace

void ConversationView::toggle_selected_chip() {
  auto id = chosen_call(*this);
  if (!id) return;
  for (std::size_t i = 0; i < items.size(); ++i) {
    for (const auto& f : items[i].fragments) {
      const auto* cid = call_id(f);
      if (!cid || *cid != *id) continue;
      selected_tool_call = *id;
      if (expanded_tool_calls.contains(*id)) {
        set_expanded_tool_call(i, std::nullopt);
      } else {
        set_expanded_tool_call(i, *id);
      }
      return;
    }
  }
}

void ConversationView::open_tool_overlay() {
  auto id = chosen_call(*this);
  if (!id) return;
  selected_tool_call = *id;
  ToolOverlay overlay;
  overlay.call_id = *id;
  tool_overlay = std::move(overlay);
}

}  // namespace kavro::apps::assistant
