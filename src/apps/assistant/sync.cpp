/*
 * Applies what the service sends for a conversation to the engine's state and passes the results
 * on as events. Streamed messages update a stored list of item ids and hashes, together with the
 * streaming item and a revision. A checksum over that state is compared with the service's, and a
 * mismatch requests a sync, whose manifest then replaces the state. A sync redraws the whole
 * transcript unless the known items are an unchanged start of the new list, in which case just the
 * added items are drawn.
 */
#include "apps/assistant/sync.hpp"

#include <algorithm>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "apps/assistant/fragments.hpp"
#include "apps/assistant/metrics.hpp"
#include "apps/assistant/questions.hpp"
#include "apps/assistant/transcript.hpp"
#include "platform/crypto.hpp"

namespace kavro::apps::assistant {

namespace {

void request_full_sync(AssistantEngine& engine, ConversationKey key) {
  if (auto c = engine.connections.find(key); c != engine.connections.end()) (void)send_sync(*c->second, 0);
}

// The fragments are applied before the checksum is looked at, so the text is taken in even if a
// resync follows. A message without conv_hash can raise the revision but leaves the stored ids and
// hashes alone here.
void handle_message(AssistantEngine& engine, ConversationKey key, domain::assistant::server::Message& m) {
  apply_fragments(engine, key, std::move(m.message), m.ts, m.response_ts);
  auto& state = engine.states[key];
  if (m.rev && *m.rev > state.revision) state.revision = *m.rev;
  if (!m.conv_hash) return;
  if (m.qid) {
    // An id is appended at its first appearance, so further fragments of the same item do not list
    // it twice, which would change the checksum.
    if (std::find(state.item_ids.begin(), state.item_ids.end(), *m.qid) == state.item_ids.end())
      state.item_ids.push_back(*m.qid);
    if (m.item_hash) state.item_hashes.insert_or_assign(*m.qid, *m.item_hash);
    state.streaming_item = *m.qid;
  }
  if (checksum_matches(conversation_checksum(state), *m.conv_hash)) return;
  push_log(engine, fmt::format("Conversation {} checksum diverged from server; resyncing", key));
  request_full_sync(engine, key);
}

template <class T>
void sort_by_order(std::vector<T>& list) {
  // Stable, so entries with the same order value stay as they arrived.
  std::stable_sort(list.begin(), list.end(), [](const T& a, const T& b) { return a.order < b.order; });
}

// The next state comes from the manifest, while the items supply the content to draw. It is stored
// last because choosing the way and counting the known items both read the old state.
void handle_sync(AssistantEngine& engine, ConversationKey key, domain::assistant::server::Sync& m) {
  sort_by_order(m.manifest);
  sort_by_order(m.items);
  ConversationState next;
  for (const auto& entry : m.manifest) {
    next.item_ids.push_back(entry.qid);
    if (entry.hash) next.item_hashes.insert_or_assign(entry.qid, *entry.hash);
  }
  next.streaming_item = m.streaming_qid;
  next.revision = m.rev;

  switch (choose_sync_way(engine, key, next)) {
    case SyncWay::Unchanged:
    case SyncWay::Appended: {
      const std::size_t known = engine.states[key].item_ids.size();
      if (next.item_ids.size() == known) {
        push_log(engine, fmt::format("Sync for conversation {} unchanged (rev {}); no redraw", key, next.revision));
        break;
      }
      // These are views into the strings of next.item_ids, valid because next is not moved until
      // after the switch. With 3 ids known out of 5, the last two are added and items outside them
      // are skipped.
      std::vector<std::string_view> added(next.item_ids.begin() + static_cast<std::ptrdiff_t>(known),
                                          next.item_ids.end());
      std::size_t count = 0;
      for (const auto& item : m.items) {
        if (std::find(added.begin(), added.end(), item.qid) == added.end()) continue;
        build_transcript(engine, key, item);
        ++count;
      }
      push_log(engine,
               fmt::format("Sync for conversation {} appended {} item(s) (rev {})", key, count, next.revision));
      break;
    }
    case SyncWay::Full:
      // The reset goes out before the items are built again, so that it does not wipe them. The
      // message in progress and the pending tool calls go with the old transcript.
      clear_text_and_publish(engine.events, key, event::ConversationReset{key});
      engine.messages_in_progress.erase(key);
      engine.pending_tool_calls.erase(key);
      for (const auto& item : m.items) build_transcript(engine, key, item);
      push_log(engine, fmt::format("Synced conversation {} ({} items, rev {})", key, m.manifest.size(), next.revision));
      break;
  }
  engine.states.insert_or_assign(key, std::move(next));
}

void publish_inputs(AssistantEngine& engine, ConversationKey key, const domain::assistant::server::UserMessage& m) {
  // Gives each input of one question its own key, such as "q7:input:0" and "q7:input:1"; without a
  // qid there is no key.
  auto entry_key = [&](std::size_t n) -> std::optional<std::string> {
    if (!m.qid) return std::nullopt;
    return fmt::format("{}:input:{}", *m.qid, n);
  };
  if (m.messages.empty()) {
    publish_event(engine.events, event::TranscriptInput{m.ts, m.text, m.images, entry_key(0), key});
    return;
  }
  for (std::size_t n = 0; n < m.messages.size(); ++n) {
    publish_event(engine.events,
                  event::TranscriptInput{m.ts, m.messages[n].text, m.messages[n].images, entry_key(n), key});
  }
}

// Either answer ends the session's probation, a rejection as well, since it shows that the service
// responds. If the rid is absent or no longer queued, a rejection is still reported, with an empty
// text.
void handle_question(AssistantEngine& engine, ConversationKey key, const domain::assistant::server::Question& m) {
  std::optional<PendingQuestion> taken;
  if ((m.status == "accepted" || m.status == "rejected") && m.rid) taken = take_question(engine, key, *m.rid);
  if (m.status == "accepted" || m.status == "rejected") note_question_answered(engine, key);
  if (m.status == "accepted" && taken) {
    publish_event(engine.events, event::QuestionProgress{std::move(taken->text), event::QuestionStage::Accepted, key});
  }
  if (m.status != "rejected") return;
  const std::string reason = m.reason.value_or("unknown reason");
  push_log(engine, fmt::format("Veltrin rejected a question in conversation {}: {}", key, reason));
  report_refused(engine, key, taken ? std::move(taken->text) : std::string(),
                 fmt::format("Message was not accepted by Veltrin: {}", reason));
}

}  // namespace

// Items without a hash are left out. Ids a, b, c with hashes 11, none, 33 and c streaming give
// "11\n33\n#c"; an empty state gives "\n#". The service's checksum has to cover the same text for
// the two to agree.
std::string checksum_text(const ConversationState& state) {
  std::string text;
  bool first = true;
  for (const auto& id : state.item_ids) {
    auto hash = state.item_hashes.find(id);
    if (hash == state.item_hashes.end()) continue;
    if (!first) text += '\n';
    first = false;
    text += hash->second;
  }
  text += "\n#";
  if (state.streaming_item) text += *state.streaming_item;
  return text;
}

std::string conversation_checksum(const ConversationState& state) {
  return platform::crypto::sha256_hex(checksum_text(state));
}

// Folds A to F in theirs alone, so ours must be lower case: "ab" matches "AB" from the service,
// but "AB" on our side matches nothing.
bool checksum_matches(std::string_view ours, std::string_view theirs) {
  if (ours.size() != theirs.size()) return false;
  for (std::size_t i = 0; i < ours.size(); ++i) {
    char a = ours[i];
    char b = theirs[i];
    if (b >= 'A' && b <= 'F') b = static_cast<char>(b - 'A' + 'a');
    if (a != b) return false;
  }
  return true;
}

// Old ids a, b against a, b, c with equal hashes give Appended; against a, c, b they differ at
// index 1 and give Full. The size check comes first so that next.item_ids[i] stays in range. A
// hash present on one side alone counts as a difference.
SyncWay choose_sync_way(const AssistantEngine& engine, ConversationKey key, const ConversationState& next) {
  if (engine.messages_in_progress.contains(key)) return SyncWay::Full;
  auto found = engine.states.find(key);
  if (found == engine.states.end()) return SyncWay::Full;
  const auto& old = found->second;
  if (next.item_ids.size() < old.item_ids.size()) return SyncWay::Full;
  for (std::size_t i = 0; i < old.item_ids.size(); ++i) {
    const auto& id = old.item_ids[i];
    if (next.item_ids[i] != id) return SyncWay::Full;
    auto a = old.item_hashes.find(id);
    auto b = next.item_hashes.find(id);
    const bool has_a = a != old.item_hashes.end();
    const bool has_b = b != next.item_hashes.end();
    if (has_a != has_b || (has_a && a->second != b->second)) return SyncWay::Full;
  }
  return next.item_ids.size() == old.item_ids.size() ? SyncWay::Unchanged : SyncWay::Appended;
}

void handle_server_message(AssistantEngine& engine, ConversationKey key, ServerMessage message) {
  std::visit(
      [&](auto& m) {
        using T = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<T, domain::assistant::server::Message>) {
          handle_message(engine, key, m);
        } else if constexpr (std::is_same_v<T, domain::assistant::server::Sync>) {
          handle_sync(engine, key, m);
        } else if constexpr (std::is_same_v<T, domain::assistant::server::Items>) {
          sort_by_order(m.items);
          for (const auto& item : m.items) build_transcript(engine, key, item);
        } else if constexpr (std::is_same_v<T, domain::assistant::server::List>) {
          publish_event(engine.events, event::ConversationList{std::move(m.conversations)});
        } else if constexpr (std::is_same_v<T, domain::assistant::server::UserMessage>) {
          publish_inputs(engine, key, m);
        } else if constexpr (std::is_same_v<T, domain::assistant::server::Question>) {
          handle_question(engine, key, m);
        } else if constexpr (std::is_same_v<T, domain::assistant::server::Status>) {
          publish_event(engine.events, event::SessionState{std::move(m.sandbox), key});
        } else if constexpr (std::is_same_v<T, domain::assistant::server::ComputerSnapshot>) {
          handle_computer_snapshot(engine, key, std::move(m));
        } else if constexpr (std::is_same_v<T, domain::assistant::server::ComputerPerf>) {
          // With the live service present, samples come from the metrics task, and taking these as
          // well would feed the view from two sources.
          if (!engine.live) push_perf_sample(engine.events, key, std::move(m.sample));
        } else if constexpr (std::is_same_v<T, domain::assistant::server::Queue>) {
          if (m.status == "delivered") request_full_sync(engine, key);
        }
        // Conversation (read by the set-up) and Unknown have no effect here.
      },
      message);
}

}  // namespace kavro::apps::assistant
