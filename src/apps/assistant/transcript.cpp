/*
 * Replays one synchronised item as the same kind of events and engine calls that build a
 * conversation, in a fixed order: the user's inputs, the start of the answer, the fragments, and
 * the end of the answer. Where user messages were injected, the answer is closed, the messages are
 * published, and it is opened again if more is to come.
 */
#include "apps/assistant/transcript.hpp"

#include <algorithm>
#include <map>
#include <vector>

#include <fmt/format.h>

#include "apps/assistant/fragments.hpp"

namespace kavro::apps::assistant {

namespace {

// Copies the half-open range from `from` to `to`, which must be in order and within the fragments.
// Equal bounds give an empty run.
void apply_run(AssistantEngine& engine, ConversationKey key, const SyncItem& item, std::size_t from, std::size_t to) {
  std::vector<Fragment> run(item.fragments.begin() + static_cast<std::ptrdiff_t>(from),
                            item.fragments.begin() + static_cast<std::ptrdiff_t>(to));
  apply_fragments(engine, key, std::move(run), item.ts, item.response_ts);
}

}  // namespace

void build_transcript(AssistantEngine& engine, ConversationKey key, const SyncItem& item) {
  if (item.input != kConnectedInput) {
    if (!item.messages.empty()) {
      for (std::size_t i = 0; i < item.messages.size(); ++i) {
        publish_event(engine.events, event::TranscriptInput{item.ts, item.messages[i].text, item.messages[i].images,
                                                            fmt::format("{}:input:{}", item.qid, i), key});
      }
    } else {
      // The index 0 matches the key of the first entry in the loop above, so a single input has
      // the same key in either form.
      publish_event(engine.events,
                    event::TranscriptInput{item.ts, item.input, item.images, fmt::format("{}:input:0", item.qid), key});
    }
  }
  mark_answer_started(engine, key, item.ts);

  const std::size_t count = item.fragments.size();
  // The map's ordering lets the cursor below only move forward. Batches at one position merge in
  // their given order, and a position beyond the end is lowered to the fragment count, so 9 with 4
  // fragments becomes 4.
  std::map<std::size_t, std::vector<const UserIntent*>> injections;
  for (const auto& batch : item.injections) {
    const std::size_t position =
        static_cast<std::size_t>(std::min<std::uint64_t>(batch.after_fragment, static_cast<std::uint64_t>(count)));
    auto& at = injections[position];
    for (const auto& message : batch.messages) at.push_back(&message);
  }

  const Time answer_time = item.response_ts ? item.response_ts : item.ts;
  const bool streaming = item.status == "streaming";
  std::size_t cursor = 0;
  for (const auto& [position, messages] : injections) {
    apply_run(engine, key, item, cursor, position);
    cursor = position;
    // Closes the answer so far before the injected messages go in; the last argument is true only
    // for the item's final close.
    finish_message(engine, key, answer_time, false);
    for (std::size_t j = 0; j < messages.size(); ++j) {
      publish_event(engine.events,
                    event::TranscriptInput{item.ts, messages[j]->text, messages[j]->images,
                                           fmt::format("{}:injection:{}:{}", item.qid, position, j), key});
    }
    // With 5 fragments, an injection after 2 reopens the answer, while one after 5 does so only if
    // the item is still streaming.
    if (cursor < count || streaming) mark_answer_started(engine, key, item.ts);
  }
  apply_run(engine, key, item, cursor, count);
  // A streaming item stays open so that later fragments can continue it.
  if (streaming) return;
  finish_message(engine, key, answer_time, true);
}

}  // namespace kavro::apps::assistant
