/*
 * Applies the engine's events to the state the view draws. apply_event reads the clock once and
 * lets std::visit choose the overload for the event's type; overloads that carry a conversation
 * key look it up and leave the state alone when it is gone. A changed transcript item gets a
 * higher revision, which marks it as different from what was seen before. Live text and
 * performance samples arrive as shared buffers: their handlers first retire the publisher's table
 * entry under its lock, then read the buffer.
 */
#include "apps/assistant/event_apply.hpp"

#include <ctime>
#include <limits>

#include "common/ui/sanitize.hpp"
#include "platform/text/white_space.hpp"

namespace kavro::apps::assistant {
namespace {

std::string local_clock(WallTime now) {
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  // localtime_r writes into the caller's struct, unlike localtime with its shared one. The
  // formatted time needs 8 characters and a terminator, well within the buffer.
  if (!localtime_r(&t, &local)) return "??:??:??";
  char buf[16];
  std::strftime(buf, sizeof buf, "%H:%M:%S", &local);
  return buf;
}

CodeLanguage language_of(const ToolKind& kind) { return kind.language; }

template <class Fragment>
Fragment* find_fragment(TranscriptItem& item, std::string_view id) {
  // Both the type and the id must match, so a tool call and a code execution may share an id. The
  // pointer returned is good only until the item's fragments are next added to or removed.
  for (auto& f : item.fragments) {
    if (auto* x = std::get_if<Fragment>(&f); x && x->id == id) return x;
  }
  return nullptr;
}

// A call's result, on the newest assistant item that has the call.
template <class Fragment>
void finish_call(ConversationView& conv, std::string_view id, std::optional<std::string> output, bool ok) {
  // Searches backwards and stops at the first match; a result whose call is nowhere in the
  // transcript changes nothing.
  for (auto it = conv.items.rbegin(); it != conv.items.rend(); ++it) {
    if (!it->is_assistant) continue;
    if (auto* f = find_fragment<Fragment>(*it, id)) {
      // A result without output keeps the output already shown; the call is still settled by its
      // success flag.
      if (output) f->output = std::move(output);
      f->running = false;
      f->status = ok ? CallStatus::Succeeded : CallStatus::Failed;
      ++it->revision;
      return;
    }
  }
}

// One overload per event: an event without one does not compile, where a ladder of
// type tests would drop it silently.
struct ApplyEvent {
  EventSinks& sinks;
  AssistantState& state;
  // Read once per event, so every time stamp taken from it within one event agrees.
  WallTime now;

  void on(event::StatusText& e) {
    state.status_message = common::ui::sanitize_line(e.text);
  }

  void on(event::Quit&) {
    // The engine has ended: later input would go nowhere, so the window goes too.
    if (sinks.close_window) sinks.close_window();
  }

  void on(event::ToggleLogs&) {
    state.show_logs = !state.show_logs;
  }

  void on(event::ToggleContext&) {
    if (auto* c = state.active()) c->show_context = !c->show_context;
  }

  void on(event::ToggleMarkdown& e) {
    if (auto* c = state.conversation(e.key)) c->markdown = !c->markdown;
  }

  void on(event::ToggleResponses& e) {
    if (auto* c = state.conversation(e.key)) c->show_responses = !c->show_responses;
  }

  void on(event::LogLine& e) {
    state.push_log(local_clock(now), common::ui::sanitize_line(e.text));
  }

  void on(event::ConversationList& e) {
    state.conversation_list = std::move(e.conversations);
    // The old selection could lie beyond the end of the new list.
    state.picker_selection = 0;
    state.picker_open = true;
  }

  void on(event::ConnectionState& e) {
    if (auto* c = state.conversation(e.key)) c->connected = e.connected;
  }

  void on(event::SessionBanner& e) {
    if (auto* c = state.conversation(e.key)) {
      c->connected = false;
      // Beyond its text, a set reason makes the computer handlers below ignore snapshots, metrics
      // and samples that arrive after the close.
      c->closed_reason = common::ui::sanitize_line(e.text);
      c->session_state = "none";
      c->reset_runtime();
      c->tool_overlay.reset();
    }
    // A conversation closing in the background must not shut the picker or popup the user has open
    // in another one.
    if (e.key == state.active_conversation) {
      state.picker_open = false;
      state.close_file_popup();
    }
  }

  void on(event::SessionState& e) {
    if (auto* c = state.conversation(e.key)) {
      if (e.text == "none") c->reset_runtime();
      c->session_state = e.text;
    }
  }

  void on(event::MessageStarted& e) {
    auto* c = state.conversation(e.key);
    if (!c) return;
    // When a reply is already awaited its placeholder stands in the list, and another would show
    // the same reply twice.
    if (!c->awaiting_reply) {
      c->items.push_back(reply_placeholder(now));
      c->awaiting_reply = true;
    }
    // event_time would turn a missing time into the present, so the test keeps the placeholder's
    // original stamp in that case.
    if (e.time && !c->items.empty()) {
      auto& last = c->items.back();
      last.created_at = last.started_at = event_time(e.time, now);
      ++last.revision;
    }
  }

  void on(event::MessageFinished& e) {
    auto* c = state.conversation(e.key);
    if (!c) return;
    auto open = c->open_item();
    if (!open) return;
    auto& item = c->items[*open];
    item.is_streaming = false;
    item.responded_at = event_time(e.time, now);
    ++item.revision;
    for (auto& f : item.fragments) {
      // A call still without a result when the message ends won't be shown as running for ever:
      // Pending becomes Failed, while a status already settled stays.
      auto settle = [](auto& call) {
        call.running = false;
        if (call.status == CallStatus::Pending) call.status = CallStatus::Failed;
      };
      if (auto* t = std::get_if<ToolCallFragment>(&f)) settle(*t);
      if (auto* x = std::get_if<CodeExecutionFragment>(&f)) settle(*x);
    }
    // Worked out from all items rather than cleared, since another one may still be streaming.
    c->awaiting_reply = std::any_of(c->items.begin(), c->items.end(), [](const TranscriptItem& i) { return i.is_streaming; });
  }

  void on(event::LiveText& e) {
    {
      auto& table = sinks.publisher.live_text();
      std::lock_guard lock(table.mutex);
      auto it = table.table.find({e.key, e.fragment_id});
      // Erased only if the entry still holds this event's buffer; a newer one stored under the
      // same key must stay. This runs before the conversation lookup, so the entry goes even when
      // the conversation has.
      if (it != table.table.end() && it->second == e.buffer) table.table.erase(it);
    }
    std::string text = e.buffer ? e.buffer->read() : std::string();
    auto* c = state.conversation(e.key);
    if (!c) return;
    auto open = c->open_item();
    if (!open) return;
    auto& item = c->items[*open];
    if (auto* f = find_fragment<TextFragment>(item, e.fragment_id)) {
      // The buffer's text replaces the fragment's rather than being appended, so it has to hold
      // the whole text so far.
      f->text = std::move(text);
    } else {
      item.fragments.push_back(TextFragment{e.fragment_id, std::move(text)});
    }
    ++item.revision;
  }

  void on(event::VisualEmbed& e) {
    if (auto* c = state.conversation(e.key)) {
      if (auto open = c->open_item()) {
        c->items[*open].fragments.push_back(VisualizationFragment{e.fragment_id, e.reference, std::nullopt});
        ++c->items[*open].revision;
      }
    }
    // Asked for after the fragment is in place, so that the fetched content finds it.
    if (sinks.fetch_visualization) sinks.fetch_visualization({e.fragment_id, e.reference, e.key});
  }

  void on(event::VisualisationData& e) {
    // The view's own fetch names the fragment in `reference`.
    auto* c = state.conversation(e.key);
    if (!c) return;
    // Searches every assistant item and not just the open one, because the content may arrive
    // after the message has finished.
    for (auto& item : c->items) {
      if (!item.is_assistant) continue;
      if (auto* v = find_fragment<VisualizationFragment>(item, e.reference)) {
        v->content = std::move(e.content);
        ++item.revision;
        return;
      }
    }
  }

  void on(event::ToolCall& e) {
    auto* c = state.conversation(e.key);
    if (!c) return;
    const auto ids = ConversationView::tool_call_ids(c->items);
    // Looks through the whole transcript, so a repeated event for a known call doesn't pull the
    // user's selection back to it.
    const bool seen = std::find(ids.begin(), ids.end(), e.call_id) != ids.end();
    auto open = c->open_item();
    if (!open) return;
    if (!seen) c->select_new_tool_call(*open, e.call_id);
    auto& item = c->items[*open];
    if (auto* f = find_fragment<ToolCallFragment>(item, e.call_id)) {
      // A call that had finished is set running again below, which counts as a change even when
      // its texts are the same.
      bool changed = !f->running;
      auto replace = [&](std::string& field, std::string& value, bool trimmed_check) {
        // Blank names and labels are ignored, but a detail only has to be non-empty: a label of
        // two spaces leaves the arguments alone, while an input of two spaces replaces the detail.
        const bool usable = trimmed_check ? !platform::text::trim(value).empty() : !value.empty();
        if (usable && value != field) {
          field = std::move(value);
          changed = true;
        }
      };
      replace(f->name, e.name, true);
      replace(f->arguments, e.label, true);
      replace(f->detail, e.input, false);
      f->running = true;
      // An exact repeat of a running call leaves the revision as it was.
      if (changed) ++item.revision;
    } else {
      ToolCallFragment call;
      call.id = e.call_id;
      call.name = std::move(e.name);
      call.arguments = std::move(e.label);
      call.detail = std::move(e.input);
      call.started_at = event_time(e.time, now);
      item.fragments.push_back(std::move(call));
      ++item.revision;
    }
  }

  void on(event::ToolOutput& e) {
    if (auto* c = state.conversation(e.key)) finish_call<ToolCallFragment>(*c, e.call_id, std::move(e.output), e.success);
  }

  void on(event::CodeCall& e) {
    auto* c = state.conversation(e.key);
    if (!c) return;
    bool seen = false;
    for (auto& item : c->items) seen = seen || find_fragment<CodeExecutionFragment>(item, e.call_id);
    auto open = c->open_item();
    if (!open) return;
    if (!seen) c->select_new_tool_call(*open, e.call_id);
    auto& item = c->items[*open];
    const CodeLanguage language = language_of(e.kind);
    if (auto* f = find_fragment<CodeExecutionFragment>(item, e.call_id)) {
      bool changed = !f->running || f->language != language;
      f->language = language;
      // An update without code keeps the code already shown.
      if (!e.code.empty() && e.code != f->code) {
        f->code = std::move(e.code);
        changed = true;
      }
      f->running = true;
      if (changed) ++item.revision;
      return;
    }
    CodeExecutionFragment code;
    code.id = e.call_id;
    code.code = std::move(e.code);
    code.language = language;
    // A plain tool call with the same id is turned into the code execution in place, so it keeps
    // its position in the message instead of appearing twice.
    for (auto& f : item.fragments) {
      if (auto* t = std::get_if<ToolCallFragment>(&f); t && t->id == e.call_id) {
        // t points into f, so its start time must be read before the assignment on the next line
        // destroys it.
        code.started_at = t->started_at;
        f = std::move(code);
        ++item.revision;
        return;
      }
    }
    code.started_at = event_time(e.time, now);
    item.fragments.push_back(std::move(code));
    ++item.revision;
  }

  void on(event::CodeOutput& e) {
    if (auto* c = state.conversation(e.key)) {
      finish_call<CodeExecutionFragment>(*c, e.call_id, std::move(e.output), e.success);
    }
  }

  void on(event::TranscriptInput& e) {
    // Parsed first, because the text is moved out of the event further down.
    auto attachments = parse_file_references(e.text);
    auto* c = state.conversation(e.key);
    if (!c) return;
    TranscriptItem* match = nullptr;
    // The entry key is the surest match; only when it finds nothing is the content compared.
    if (e.entry_key) {
      for (auto& item : c->items) {
        if (!item.is_assistant && item.request_id == e.entry_key) {
          match = &item;
          break;
        }
      }
    }
    if (!match) {
      for (auto& item : c->items) {
        // Looks for a question shown locally but not yet confirmed, with the same images and a
        // single text fragment. The oldest match wins, so two identical questions are confirmed in
        // the order they were asked.
        if (item.confirmed || item.is_assistant || item.images != e.images || item.fragments.size() != 1) continue;
        auto* t = std::get_if<TextFragment>(&item.fragments.front());
        if (t && t->text == e.text) {
          match = &item;
          break;
        }
      }
    }
    if (match) {
      match->confirmed = true;
      // The item found is rewritten rather than joined by a second one, so the question isn't
      // shown twice. Its fragment takes the entry key as id, or an empty id without one.
      match->fragments.clear();
      match->fragments.push_back(TextFragment{e.entry_key.value_or(""), std::move(e.text)});
      match->attachments = std::move(attachments);
      match->images = std::move(e.images);
      match->request_id = e.entry_key;
      if (e.time) match->created_at = match->started_at = event_time(e.time, now);
      ++match->revision;
      return;
    }
    push_user_message(*c, e.entry_key.value_or(""), std::move(e.text), std::move(attachments), std::move(e.images), now);
    auto& last = c->items.back();
    if (e.time) {
      last.created_at = last.started_at = event_time(e.time, now);
      ++last.revision;
    }
    last.confirmed = true;
    last.request_id = e.entry_key;
  }

  void on(event::QuestionRefused& e) {
    auto* c = state.conversation(e.key);
    if (!c) return;
    if (auto moved = c->refuse_question(e.text, common::ui::sanitize_line(e.reason))) {
      // Drops what the cache holds from the returned position on; earlier items keep their
      // drawings.
      sinks.render_cache.forget_from(e.key, *moved);
    }
  }

  void on(event::QuestionProgress& e) {
    if (auto* c = state.conversation(e.key)) c->advance_question(e.text, e.stage);
  }

  void on(event::InputRefused& e) {
    if (auto* c = state.conversation(e.key)) c->input_refused = common::ui::sanitize_line(e.reason);
  }

  void on(event::ConversationReset& e) {
    if (auto* c = state.conversation(e.key)) {
      c->items.clear();
      c->awaiting_reply = false;
      // The selection, chip lines, expanded calls and overlay all belong to calls in the items
      // just cleared, so they go with them.
      c->selected_tool_call.reset();
      c->chip_line_memory.clear();
      c->expanded_tool_calls.clear();
      c->tool_overlay.reset();
    }
    // Outside the lookup, so the cache is emptied for this key even when the conversation itself
    // is gone.
    sinks.render_cache.forget(e.key);
    if (sinks.reset_tool_content) sinks.reset_tool_content();
  }

  void on(event::ComputerSnapshot& e) {
    auto* c = state.conversation(e.key);
    if (!c || c->closed_reason || !e.snapshot) return;
    c->session_state = e.snapshot->computer.state;
    c->apply_session_descriptor(*e.snapshot, std::chrono::steady_clock::now());
  }

  void on(event::ComputerMetrics& e) {
    auto* c = state.conversation(e.key);
    if (!c || c->closed_reason || !e.metrics) return;
    // Metrics naming another machine than the conversation's current one are dropped; those naming
    // none are accepted.
    if (e.source && *e.source != c->machine_id) return;
    const auto& m = *e.metrics;
    // The last field folds an optional flag into one number: 2 when support is unknown, 1 when
    // supported, 0 when not.
    TelemetryBatch batch{m.capacity, m.samples, m.stream_id,
                         static_cast<std::uint8_t>(!m.supported ? 2 : (*m.supported ? 1 : 0))};
    c->merge_telemetry(std::move(batch), std::chrono::steady_clock::now());
  }

  void on(event::ComputerLiveState& e) {
    auto* c = state.conversation(e.key);
    if (!c || c->closed_reason) return;
    // Stricter than the metrics handler: the source has to equal the conversation's machine.
    if (e.source == c->machine_id) c->telemetry_status = e.state;
  }

  void on(event::ComputerPerfStream& e) {
    {
      auto& table = sinks.publisher.perf_buffers();
      std::lock_guard lock(table.mutex);
      auto it = table.table.find(e.key);
      if (it != table.table.end() && it->second.buffer == e.buffer) table.table.erase(it);
    }
    std::vector<services::live::ComputerPerfSample> samples;
    if (e.buffer) {
      std::lock_guard lock(e.buffer->mutex);
      // The samples are moved out and the buffer cleared under one lock, so a producer still
      // holding the buffer can add more without any sample being taken twice. This happens even if
      // the conversation turns out to be closed.
      samples.assign(std::make_move_iterator(e.buffer->samples.begin()), std::make_move_iterator(e.buffer->samples.end()));
      e.buffer->samples.clear();
    }
    auto* c = state.conversation(e.key);
    if (!c || c->closed_reason) return;
    if (e.source && *e.source != c->machine_id) return;
    c->take_queued_samples(std::move(samples), std::chrono::steady_clock::now());
  }
};

}  // namespace

// Takes the event by value and visits it by non-const reference, which lets the overloads move
// strings and lists out of it.
void apply_event(EventSinks& sinks, AssistantEvent event) {
  ApplyEvent apply{sinks, sinks.state, sinks.now()};
  std::visit([&apply](auto& e) { apply.on(e); }, event);
}

WallTime event_time(Time time, WallTime now) {
  // Written as a negated comparison so that NaN also falls back to the present, along with a
  // missing, zero or negative time.
  if (!time || !(*time > 0)) return now;
  const double ms = *time;
  const std::uint64_t whole = ms >= 1.8e19 ? std::numeric_limits<std::uint64_t>::max() : static_cast<std::uint64_t>(ms);
  // Splits milliseconds into whole seconds and a remainder: 1500.7 is cut to 1500 and gives 1 s
  // plus 500,000,000 ns.
  const auto secs = std::chrono::seconds(whole / 1000);
  const auto rest = std::chrono::nanoseconds((whole % 1000) * 1'000'000);
  return WallTime(std::chrono::duration_cast<WallTime::duration>(secs + rest));
}

}  // namespace kavro::apps::assistant
