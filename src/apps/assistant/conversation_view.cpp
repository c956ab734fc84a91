/*
 * Keeps one conversation's state as engine events and keys change it: the progress of a question,
 * the selected and expanded calls, and the telemetry samples held. Calls are found by fragment id,
 * and the chip keys work on a layout computed afresh from the items at each press. Telemetry
 * arrives either as batches that are merged and sorted or as queued samples appended one by one;
 * both paths write the same stream id, latest sequence and anchor. Methods that drop items return
 * the lowest index removed, from which cached lines keyed by index no longer fit.
 */
#include "apps/assistant/conversation_view.hpp"

#include <algorithm>
#include <tuple>

#include "platform/text/chars.hpp"
#include "platform/timefmt.hpp"
#include "platform/text/upper_case.hpp"
#include "platform/text/white_space.hpp"
#include "platform/text/width.hpp"
#include "common/ui/sanitize.hpp"

namespace kavro::apps::assistant {

// The pointer leads into the fragment itself, so it holds only while that fragment is neither
// changed nor moved.
const std::string* call_id(const TranscriptFragment& fragment) {
  if (auto* t = std::get_if<ToolCallFragment>(&fragment)) return &t->id;
  if (auto* c = std::get_if<CodeExecutionFragment>(&fragment)) return &c->id;
  return nullptr;
}

std::string tool_call_title(std::string_view name) {
  std::string label = common::ui::sanitize_line(platform::text::trim(name));
  // Tested after trimming and cleaning, so a name that either step leaves empty gets the fallback
  // too.
  if (label.empty()) return "Call…";
  return platform::text::to_upper(label);
}

// Must cover the same two fragment kinds as call_id(), since the chip navigation looks up by call
// id what is laid out from these labels.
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

// The views point into the strings of `items` and go stale once an item or fragment changes;
// chosen_call() copies the one it needs.
std::vector<std::string_view> ConversationView::tool_call_ids(const std::vector<TranscriptItem>& items) {
  std::vector<std::string_view> out;
  for (const auto& item : items) {
    for (const auto& f : item.fragments) {
      if (const auto* id = call_id(f)) out.push_back(*id);
    }
  }
  return out;
}

// Clearing every call of the item first is what keeps at most one of them expanded. An item index
// past the end skips the clearing, but a given id is still inserted.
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
      // One call is enough, because it collapses all of the item's calls before it expands the new
      // one. With nothing expanded in the item, only the selection moves.
      set_expanded_tool_call(item, id);
      return;
    }
  }
}

// Leaves telemetry_status alone, so the feed's word survives a change of stream; the callers that
// forget the machine clear it themselves.
void ConversationView::reset_telemetry() {
  telemetry_stream.reset();
  telemetry_state = 2;
  telemetry_capacity.reset();
  perf_samples.clear();
  perf_anchor.reset();
  latest_sample.reset();
}

void ConversationView::reset_runtime() {
  reset_telemetry();
  machine_state.clear();
  machine_id.clear();
  machine_name.clear();
  machine_capacity.reset();
  telemetry_status.reset();
  primary_space = {};
  spaces.clear();
}

namespace {

// Sequences decide when both samples have one, parsed times when neither has. A mixed pair or an
// unreadable time gives false both ways, so neither is put before the other.
bool sorts_before(const services::live::ComputerPerfSample& x, const services::live::ComputerPerfSample& y) {
  if (x.sequence && y.sequence) return *x.sequence < *y.sequence;
  if (!x.sequence && !y.sequence) {
    auto tx = platform::timefmt::parse_rfc3339(x.sampled_at);
    auto ty = platform::timefmt::parse_rfc3339(y.sampled_at);
    if (tx && ty) return std::tie(tx->seconds, tx->fraction) < std::tie(ty->seconds, ty->fraction);
  }
  return false;
}

bool duplicates(const services::live::ComputerPerfSample& x, const services::live::ComputerPerfSample& y) {
  if (x.stream_id != y.stream_id) return false;
  if (x.sequence && y.sequence) return *x.sequence == *y.sequence;
  return !x.sequence && !y.sequence && x.sampled_at == y.sampled_at;
}

}  // namespace

// Judges the batch as a whole first, then rebuilds the held samples from it. A rejected batch
// changes nothing, not even the capacity or the availability.
void ConversationView::merge_telemetry(TelemetryBatch b, std::chrono::steady_clock::time_point now) {
  if (machine_state == "none") {
    reset_telemetry();
    return;
  }
  // The newest usable sample of the batch stands for it in the comparisons below. Without a stream
  // id in the batch it stays null.
  const services::live::ComputerPerfSample* best = nullptr;
  for (const auto& sample : b.samples) {
    if (sample.interval_ms == 0 || !b.stream_id || sample.stream_id != *b.stream_id) continue;
    if (!best || services::live::perf_sample_is_newer(sample, *best)) best = &sample;
  }
  const services::live::ComputerPerfSample* last = perf_samples.empty() ? nullptr : &perf_samples.back();
  bool accepted = false;
  if (telemetry_stream && b.stream_id && *telemetry_stream == *b.stream_id) {
    accepted = true;
  } else if (!telemetry_stream && !b.stream_id) {
    accepted = true;
  } else {
    // Another stream takes over only if no sample is held or its best one is newer than the last
    // held, so a late batch of an old stream can't displace the current one.
    accepted = !last || (best && services::live::perf_sample_is_newer(*best, *last));
  }
  if (!accepted) return;
  // Both flags are worked out before perf_samples is moved from or cleared, because `last` points
  // into it.
  const bool same = b.stream_id && telemetry_stream && *b.stream_id == *telemetry_stream;
  const bool fresh = best && (!last || services::live::perf_sample_is_newer(*best, *last));
  std::deque<services::live::ComputerPerfSample> merged;
  if (same) merged = std::move(perf_samples);
  if (!same) reset_telemetry();
  telemetry_stream = b.stream_id;
  // On a new stream the reset above has already set the state to 2, so an undetermined batch keeps
  // the old value only when the stream continues.
  if (b.availability != 2) telemetry_state = b.availability;
  if (b.capacity) telemetry_capacity = b.capacity;
  for (auto& sample : b.samples) {
    if (sample.interval_ms != 0 && telemetry_stream && sample.stream_id == *telemetry_stream) {
      merged.push_back(std::move(sample));
    }
  }
  // std::unique compares neighbours only, so the sort has to come first. Held samples were placed
  // ahead of the batch and the sort is stable, so the held copy of a duplicate stays: 4, 5 merged
  // with 5, 6 gives 4, 5, 6.
  std::stable_sort(merged.begin(), merged.end(), sorts_before);
  merged.erase(std::unique(merged.begin(), merged.end(), duplicates), merged.end());
  while (merged.size() > kPerfBufferSamples) merged.pop_front();
  latest_sample.reset();
  for (const auto& sample : merged) {
    if (sample.sequence && (!latest_sample || *sample.sequence > *latest_sample)) latest_sample = sample.sequence;
  }
  // A batch that brings nothing newer leaves the anchor where it was, so repeating old samples
  // doesn't shift it.
  if (!merged.empty() && (fresh || !perf_anchor)) perf_anchor = merged.back().received_at.value_or(now);
  perf_samples = std::move(merged);
}

void ConversationView::apply_session_descriptor(const domain::assistant::server::ComputerSnapshot& d,
                                                std::chrono::steady_clock::time_point now) {
  // Compared before machine_id is overwritten: another machine's samples must not be merged with
  // the ones held.
  if (machine_id != d.computer.id) {
    reset_telemetry();
    telemetry_status.reset();
  }
  machine_id = d.computer.id;
  machine_name = d.computer.name;
  // Has to be set before merge_telemetry() below, which reads it and drops all telemetry when it
  // is "none".
  machine_state = d.computer.state;
  if (!d.spaces.empty()) {
    spaces = d.spaces;
  } else if (!d.space.id.empty() || !d.space.mount_path.empty()) {
    spaces = {d.space};
  } else {
    spaces.clear();
  }
  primary_space = d.space;
  machine_capacity = d.configuration;
  // The optional flag becomes three values: absent is 2, true is 1 and false is 0.
  TelemetryBatch batch{d.capacity, d.samples, d.stream_id,
                       static_cast<std::uint8_t>(!d.supported ? 2 : (*d.supported ? 1 : 0))};
  merge_telemetry(std::move(batch), now);
}

void ConversationView::take_queued_samples(std::vector<services::live::ComputerPerfSample> samples,
                                           std::chrono::steady_clock::time_point now) {
  for (auto& sample : samples) {
    if (!sample.sequence || sample.stream_id.empty() || sample.interval_ms == 0) continue;
    if (telemetry_stream && *telemetry_stream == sample.stream_id) {
      // Nothing is sorted here, so order rests on this test. With 7 held, 7 is skipped and 9
      // taken; an 8 that comes after it is skipped as well.
      if (latest_sample && *sample.sequence <= *latest_sample) continue;
    } else {
      // A sample of another stream replaces what is held at once, without the newness test of
      // merge_telemetry(). The state becomes "ready", so that an earlier "none" doesn't make the
      // next merge discard the samples.
      reset_telemetry();
      telemetry_stream = sample.stream_id;
      machine_state = "ready";
    }
    latest_sample = sample.sequence;
    telemetry_state = 1;
    perf_anchor = sample.received_at.value_or(now);
    perf_samples.push_back(std::move(sample));
    while (perf_samples.size() > kPerfBufferSamples) perf_samples.pop_front();
  }
}

std::optional<std::size_t> ConversationView::open_item() const {
  for (std::size_t i = items.size(); i-- > 0;) {
    if (items[i].is_assistant && items[i].is_streaming) return i;
  }
  return std::nullopt;
}

namespace {

// An item with a request id is kept even without fragments.
bool is_empty_placeholder(const TranscriptItem& item) {
  return item.is_assistant && item.fragments.empty() && !item.request_id;
}

bool echo_holds(const TranscriptItem& item, std::string_view text) {
  if (item.fragments.size() != 1) return false;
  const auto* t = std::get_if<TextFragment>(&item.fragments.front());
  return t && t->text == text;
}

// Drops finished replies that never got content; the lowest index removed.
std::optional<std::size_t> drop_empty_placeholders(std::vector<TranscriptItem>& items) {
  std::optional<std::size_t> first;
  // Going backwards keeps the indexes still to be visited valid after an erase, and makes the last
  // one stored the lowest.
  for (std::size_t i = items.size(); i-- > 0;) {
    if (is_empty_placeholder(items[i]) && !items[i].is_streaming) {
      items.erase(items.begin() + static_cast<std::ptrdiff_t>(i));
      first = i;
    }
  }
  return first;
}

}  // namespace

bool ConversationView::advance_question(std::string_view text, event::QuestionStage stage) {
  for (auto& item : items) {
    // Echoes already accepted are passed over, so when the same text was asked twice, the second
    // acceptance reaches the second echo.
    if (item.is_assistant || item.confirmed || item.refused || item.accepted || !echo_holds(item, text)) continue;
    if (stage == event::QuestionStage::Accepted) {
      item.accepted = true;
      item.resending = false;
    } else {
      item.resending = true;
    }
    // Cached lines are checked against the revision, so a change of the tick without this would
    // not be drawn.
    ++item.revision;
    return true;
  }
  return false;
}

std::optional<std::size_t> ConversationView::refuse_question(std::string_view text, std::string reason) {
  TranscriptItem* echo = nullptr;
  for (auto& item : items) {
    if (!item.is_assistant && !item.confirmed && !item.refused && (text.empty() || echo_holds(item, text))) {
      echo = &item;
      // With a known text the search ends at the oldest match; with an empty one it runs on and
      // ends with the newest open echo.
      if (!text.empty()) break;
    }
  }
  if (echo) {
    echo->refused = std::move(reason);
    ++echo->revision;
  }
  // Runs even if no echo matched. Placeholders still streaming stay, and the flag below is then
  // worked out from what is left.
  auto moved = drop_empty_placeholders(items);
  awaiting_reply = std::any_of(items.begin(), items.end(), [](const TranscriptItem& i) { return i.is_streaming; });
  return moved;
}

std::optional<std::size_t> ConversationView::stop_waiting() {
  for (auto& item : items) {
    if (!item.is_assistant || !item.is_streaming) continue;
    // Must come before the drop below, which leaves streaming placeholders in place.
    item.is_streaming = false;
    ++item.revision;
  }
  awaiting_reply = false;
  return drop_empty_placeholders(items);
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
  // Each item with chips starts a new line, and a chip that doesn't fit wraps. At width 20,
  // "Python" takes 6 + 4 = 10 columns at x 0 and "Bash" 8 at x 11, ending at 19; another "Python"
  // would need 19 + 1 + 10 = 30 and goes to the next line.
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
        // With three columns or fewer nothing fits side by side, so every chip gets its own line
        // and keeps its full width.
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
  // With no selection, or one whose chip is gone, the move starts from the last chip.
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
  // Keyed by the id of the line's first chip rather than by line number, since numbers shift when
  // the width or the items change.
  auto remember = [&](std::size_t index) { chip_line_memory[first_on_line(chips[index].line).id] = chips[index].id; };
  remember(current);
  const ChipPlace& cur = chips[current];
  std::optional<std::size_t> target;
  switch (axis) {
    case ChipAxis::Sequence: {
      const auto n = static_cast<long long>(chips.size());
      // The second remainder makes negative steps wrap: with 5 chips, from 0 by -1 gives -1 + 5 =
      // 4.
      target = static_cast<std::size_t>(((static_cast<long long>(current) + step) % n + n) % n);
      break;
    }
    case ChipAxis::Horizontal:
      for (std::size_t i = 0; i < chips.size(); ++i) {
        // Takes the nearest chip on that side of the same line. There is no wrapping, so at the
        // end of a line no target is found and the key is reported as unused.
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
        // Centres are doubled to stay in whole numbers. From x 11 and width 8 the centre is 30; a
        // chip at 0 of width 10 is 20 away and one at 11 of width 10 is 2 away, so the latter
        // wins. On a tie the earlier chip stays.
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
  // An open expansion follows the selection within the target's item; an item with nothing
  // expanded stays collapsed.
  if (item_expanded) set_expanded_tool_call(t.item, t.id);
  selected_tool_call = t.id;
  return true;
}

namespace {

// A selected id is returned without checking that an item still holds it; otherwise the last call
// of the transcript is chosen.
std::optional<std::string> chosen_call(const ConversationView& view) {
  if (view.selected_tool_call) return view.selected_tool_call;
  auto ids = ConversationView::tool_call_ids(view.items);
  if (ids.empty()) return std::nullopt;
  return std::string(ids.back());
}

}  // namespace

// Expanding goes through set_expanded_tool_call(), so it collapses the item's other calls. An id
// that no fragment holds changes nothing.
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
  // A fresh overlay each time, so tab and scroll positions start from their defaults.
  ToolOverlay overlay;
  overlay.call_id = *id;
  tool_overlay = std::move(overlay);
}

}  // namespace kavro::apps::assistant
