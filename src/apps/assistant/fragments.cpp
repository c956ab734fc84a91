/*
 * Turns a message's fragments into view events, one by one in the order given. Streamed text lives
 * in shared buffers that are announced once and then overwritten in place. Tool calls and their
 * results are matched by call id through pending_tool_calls: a call records its kind there, and
 * the result takes it out to choose between code and API events. Completing a message clears its
 * conversation's progress mark, pending calls and text buffers before the finish event goes out.
 */
#include "apps/assistant/fragments.hpp"

#include <utility>

#include <fmt/format.h>

#include "platform/json/write.hpp"
#include "platform/text/ascii.hpp"
#include "platform/text/white_space.hpp"

namespace kavro::apps::assistant {

namespace {

std::string trimmed(const std::optional<std::string>& text) {
  if (!text) return {};
  return std::string(platform::text::trim(*text));
}

// response_status decides if its word is a known verdict; otherwise state does. With "running" and
// "success" the result is Success. Nothing returned means that the outcome is still open.
std::optional<Outcome> fragment_outcome(const Fragment& f) {
  if (f.response_status) {
    if (auto verdict = tool_status_outcome(*f.response_status)) return verdict;
  }
  if (f.state) return tool_status_outcome(*f.state);
  return std::nullopt;
}

// Present is enough: an empty string is taken and ends the search.
std::optional<std::string> first_of(std::initializer_list<const std::optional<std::string>*> choices) {
  for (const auto* choice : choices) {
    if (*choice) return **choice;
  }
  return std::nullopt;
}

// A stream's key: a string fid as it stands, any other fid as its JSON text. A piece
// without a fid belongs to no stream: it gets a key of its own, so that two such pieces
// never overwrite each other's text.
std::string text_stream_id(AssistantEngine& engine, ConversationKey key, const std::optional<platform::json::Value>& fid) {
  if (fid) return call_id_text(fid).value_or(std::string());
  return fmt::format("unknown-{}", ++engine.unnamed_text_streams[key]);
}

void apply_text(AssistantEngine& engine, ConversationKey key, Fragment& f) {
  // Absent content leaves the stream alone, whereas empty content replaces its text with nothing.
  if (!f.content) return;
  std::string id = text_stream_id(engine, key, f.fid);
  auto& live = engine.events.live_text();
  // Held to the end of the function, so clear_text_and_publish can't slip a finish event between
  // the new table entry and its announcement.
  std::lock_guard lock(live.mutex);
  auto found = live.table.find({key, id});
  if (found != live.table.end()) {
    std::lock_guard buffer_lock(found->second->mutex);
    // No event and no wake here: the view already holds this buffer. "He" and then "Hello" under
    // one fid send a single LiveText and leave "Hello" in the buffer.
    found->second->text = std::move(*f.content);
    return;
  }
  auto buffer = std::make_shared<LiveTextBuffer>();
  // Filled before anyone else can see the buffer, so its own lock isn't needed.
  buffer->text = std::move(*f.content);
  live.table.emplace(std::make_pair(key, id), buffer);
  engine.events.send_raw(event::LiveText{std::move(id), std::move(buffer), key});
}

// Sends the call again in front of its output, even if it was announced before, so an output
// always follows a call event with the same id. For a response fragment the repeated call carries
// an empty input.
void publish_call_and_output(AssistantEngine& engine, ConversationKey key, Time ts, const std::string& call_id,
                             ToolKind kind, const Fragment& f, std::string input, std::optional<std::string> output,
                             bool success) {
  if (kind.is_code()) {
    publish_event(engine.events, event::CodeCall{ts, call_id, std::move(input), key, kind});
    publish_event(engine.events, event::CodeOutput{call_id, std::move(output), key, success});
  } else {
    publish_event(engine.events, event::ToolCall{ts, call_id, trimmed(f.name), tool_label(f), std::move(input), key});
    publish_event(engine.events, event::ToolOutput{call_id, std::move(output), key, success});
  }
}

void apply_call(AssistantEngine& engine, ConversationKey key, Time ts, Fragment& f) {
  auto call_id = call_id_text(f.id);
  // Without an id no result could be matched to the call, so it is logged and dropped.
  if (!call_id) {
    push_log(engine, fmt::format("Ignoring function_call without a call id in conversation {}", key));
    return;
  }
  const std::string name = trimmed(f.name);
  std::string input = f.data.value_or("");
  // The fragment already carries its verdict, so call and output go out together and any pending
  // record is taken. Here data is the input, which is why it isn't among the choices for the
  // output.
  if (auto outcome = fragment_outcome(f)) {
    const ToolKind kind = take_tool_kind(engine, key, *call_id, name);
    const bool success = *outcome == Outcome::Success;
    push_log(engine, fmt::format("Tool completed for conversation {}: id={} kind={} success={}", key, *call_id,
                                 to_string(kind), success));
    publish_call_and_output(engine, key, ts, *call_id, kind, f, std::move(input),
                            first_of({&f.response_content, &f.response}), success);
    return;
  }
  if (!name.empty()) {
    if (auto language = code_language(name)) {
      const ToolKind kind = ToolKind::code(*language);
      // Recorded so that a later response without a name still becomes a code output. It also
      // replaces an Unknown left by an earlier nameless fragment.
      record_tool_call(engine, key, *call_id, kind);
      push_log(engine, fmt::format("{} code fragment for conversation {}: id={}",
                                   *language == CodeLanguage::Python ? "Python" : "Bash", key, *call_id));
      publish_event(engine.events, event::CodeCall{ts, *call_id, std::move(input), key, kind});
      return;
    }
    record_tool_call(engine, key, *call_id, ToolKind::api());
    const std::string label = tool_label(f);
    push_log(engine, fmt::format("Tool call for conversation {}: id={} {} {}", key, *call_id, name, label));
    publish_event(engine.events, event::ToolCall{ts, *call_id, name, label, std::move(input), key});
    return;
  }
  // A nameless call is announced once as Unknown. Repeats for the same id are dropped unless they
  // bring a label, and then the event goes out again while the recorded kind stays. For example, a
  // named call followed by a nameless fragment with a path sends a second ToolCall with that path
  // and an empty name.
  auto& calls = engine.pending_tool_calls[key];
  const bool pending = calls.contains(*call_id);
  const std::string label = tool_label(f);
  if (!pending) {
    calls.emplace(*call_id, ToolKind::unknown());
  } else if (label.empty()) {
    return;
  }
  publish_event(engine.events, event::ToolCall{ts, *call_id, std::string(), label, std::move(input), key});
}

void apply_response(AssistantEngine& engine, ConversationKey key, Time ts, Fragment& f) {
  auto call_id = call_id_text(f.id);
  if (!call_id) {
    push_log(engine, fmt::format("Ignoring function_response without a call id in conversation {}", key));
    return;
  }
  // An open outcome compares unequal to Failure, so a response without a known status word counts
  // as success; "cancelled" gives false.
  const bool success = fragment_outcome(f) != Outcome::Failure;
  const ToolKind kind = take_tool_kind(engine, key, *call_id, trimmed(f.name));
  push_log(engine, fmt::format("Tool response for conversation {}: id={} kind={} success={}", key, *call_id,
                               to_string(kind), success));
  // The dedicated response fields come first; content and data serve only when both are absent.
  auto output = first_of({&f.response_content, &f.response, &f.content, &f.data});
  publish_call_and_output(engine, key, ts, *call_id, kind, f, std::string(), std::move(output), success);
}

}  // namespace

// Ignores ASCII case but not surrounding spaces. Any other word, such as "running", gives no
// verdict, which apply_call reads as a call still open.
std::optional<Outcome> tool_status_outcome(std::string_view word) {
  const std::string lower = platform::text::to_ascii_lower(word);
  if (lower == "success") return Outcome::Success;
  if (lower == "error" || lower == "failed" || lower == "failure" || lower == "canceled" || lower == "cancelled")
    return Outcome::Failure;
  return std::nullopt;
}

// The whole trimmed name must match: " Python " is code, "python3" is not and ends up as an API
// call.
std::optional<CodeLanguage> code_language(std::string_view name) {
  const std::string lower = platform::text::to_ascii_lower(platform::text::trim(name));
  if (lower == "python") return CodeLanguage::Python;
  if (lower == "bash") return CodeLanguage::Bash;
  return std::nullopt;
}

// A path of white space alone counts as missing and gives way to the subject.
std::string tool_label(const Fragment& fragment) {
  std::string path = trimmed(fragment.path);
  if (!path.empty()) return path;
  return trimmed(fragment.subject);
}

// Unlike call_id_text, a number isn't converted: id 7 gives "unknown" here and "7" there.
std::string fragment_id_text(const std::optional<platform::json::Value>& id) {
  if (id && id->is_string()) return id->get<std::string>();
  return "unknown";
}

std::optional<std::string> call_id_text(const std::optional<platform::json::Value>& id) {
  if (!id) return std::nullopt;
  if (id->is_string()) return id->get<std::string>();
  return platform::json::dump(*id);
}

void apply_fragments(AssistantEngine& engine, ConversationKey key, std::vector<Fragment> fragments, Time ts,
                     Time response_ts) {
  // Used for the finish only; calls, responses and the start of an answer keep ts.
  const Time answer_time = response_ts ? response_ts : ts;
  for (auto& f : fragments) {
    switch (f.kind) {
      case FragmentKind::Text:
      case FragmentKind::Markdown: apply_text(engine, key, f); break;
      case FragmentKind::ApiQuery: apply_call(engine, key, ts, f); break;
      case FragmentKind::ApiResponse: apply_response(engine, key, ts, f); break;
      case FragmentKind::VisEmbed: {
        if (!f.ref) break;
        std::string id = fragment_id_text(f.id);
        // Logged first, because the next line moves both strings away.
        push_log(engine, fmt::format("VisEmbed for conversation {}: {} (fragment ID: {})", key, *f.ref, id));
        publish_event(engine.events, event::VisualEmbed{std::move(id), std::move(*f.ref), key});
        break;
      }
      case FragmentKind::MessageStart: mark_answer_started(engine, key, ts); break;
      case FragmentKind::MessageComplete:
        finish_message(engine, key, answer_time, true);
        push_log(engine, fmt::format("Message streaming completed for conversation {}", key));
        break;
      case FragmentKind::CodeExecution:
      case FragmentKind::CodeResult:
      case FragmentKind::Thought:
      case FragmentKind::Unknown:
        push_log(engine, fmt::format("Received fragment type for conversation {}: {}", key, to_string(f.kind)));
        break;
    }
  }
}

void mark_answer_started(AssistantEngine& engine, ConversationKey key, Time ts) {
  engine.messages_in_progress.insert(key);
  publish_event(engine.events, event::MessageStarted{ts, key});
}

// With drop_tool_calls false the recorded kinds survive, so responses that arrive after the finish
// can still be matched.
void finish_message(AssistantEngine& engine, ConversationKey key, Time time, bool drop_tool_calls) {
  engine.messages_in_progress.erase(key);
  if (drop_tool_calls) engine.pending_tool_calls.erase(key);
  clear_text_and_publish(engine.events, key, event::MessageFinished{time, key});
}

void clear_text_and_publish(const AssistantEventSender& events, ConversationKey key, AssistantEvent event) {
  auto& live = events.live_text();
  std::lock_guard lock(live.mutex);
  // The empty string sorts before all others, so this finds the conversation's first entry. With
  // (1,b), (2,a), (2,c) and (3,a), key 2 erases the middle two. Only the table's references go; a
  // view that holds a buffer keeps it.
  auto it = live.table.lower_bound({key, std::string()});
  while (it != live.table.end() && it->first.first == key) it = live.table.erase(it);
  // Sent under the table lock: text of the next answer, even under a reused id, gets a new buffer
  // whose announcement comes after this event.
  events.send_raw(std::move(event));
}

void record_tool_call(AssistantEngine& engine, ConversationKey key, const std::string& call_id, ToolKind kind) {
  engine.pending_tool_calls[key].insert_or_assign(call_id, kind);
}

// The name given now wins over the record, and the record is removed either way. A call recorded
// as Python gives Python if the response has no name, but API if it is named "search". With
// neither name nor record the result is API.
ToolKind take_tool_kind(AssistantEngine& engine, ConversationKey key, const std::string& call_id,
                        std::string_view name) {
  std::optional<ToolKind> by_name;
  const auto trimmed_name = platform::text::trim(name);
  if (!trimmed_name.empty()) {
    auto language = code_language(trimmed_name);
    by_name = language ? ToolKind::code(*language) : ToolKind::api();
  }
  std::optional<ToolKind> recorded;
  if (auto calls = engine.pending_tool_calls.find(key); calls != engine.pending_tool_calls.end()) {
    if (auto found = calls->second.find(call_id); found != calls->second.end()) {
      recorded = found->second;
      calls->second.erase(found);
    }
    // Drops the conversation's map once its last call is taken, so finished conversations leave no
    // empty entries behind.
    if (calls->second.empty()) engine.pending_tool_calls.erase(calls);
  }
  if (by_name) return *by_name;
  if (recorded) return *recorded;
  return ToolKind::api();
}

}  // namespace kavro::apps::assistant
