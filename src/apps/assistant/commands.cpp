/*
 * Carries out the commands the assistant view sends to its engine. handle_command dispatches on
 * the command type and returns true when the engine is to quit; typed input that starts with a
 * slash goes on to run_slash_command, and other input is queued as a question. The work is done by
 * changing the engine's per-conversation maps, all keyed by ConversationKey, and by publishing
 * events and status texts for the view. Opening and detaching must keep those maps in step with
 * each other and with what the view has been told.
 */
#include "apps/assistant/commands.hpp"

#include <utility>

#include <fmt/format.h>

#include "apps/assistant/fragments.hpp"
#include "apps/assistant/questions.hpp"
#include "common/debug_text.hpp"
#include "platform/text/white_space.hpp"

namespace kavro::apps::assistant {

namespace {

// The two escapes are the UTF-8 bytes of a middle dot. The space after them matters: a hex escape
// runs on through any hex digits that follow it.
constexpr std::string_view kClosedContinue = "Session closed \xC2\xB7 open a new Veltrin window to continue";
constexpr std::string_view kClosedOpen =
    "Session closed \xC2\xB7 open a new Veltrin window to open another conversation";

using common::debug_quoted;

// Nothing is fetched from anywhere: say so, and keep every conversation running.
void fetch_data(AssistantEngine& engine, const std::string& subject) {
  push_log(engine, fmt::format("Fetching data for: {}", subject));
  publish_status(engine, fmt::format("No data source to fetch from for: {}", subject));
}

// Returns true only for /quit and /q. Words are matched exactly, so "/Quit" is unknown, and input
// of slashes alone does nothing. Words beyond those a command uses are ignored.
bool run_slash_command(AssistantEngine& engine, ConversationKey key, std::string_view text) {
  const auto words = slash_words(text);
  if (words.empty()) return false;
  const std::string& word = words.front();
  if (word == "quit" || word == "q") {
    push_log(engine, "Executing quit command");
    publish_status(engine, "Quitting...");
    publish_event(engine.events, event::Quit{});
    push_log(engine, "Application shutting down");
    return true;
  }
  if (word == "help" || word == "h") {
    push_log(engine, "Displaying help");
    publish_status(engine,
                   "Available commands: /quit, /q, /fetch, /f, /context, /logs, /markdown, /responses, /help, /h");
  } else if (word == "logs") {
    push_log(engine, "Toggling logs display");
    publish_event(engine.events, event::ToggleLogs{});
  } else if (word == "context") {
    push_log(engine, "Toggling context display");
    publish_event(engine.events, event::ToggleContext{});
  } else if (word == "markdown") {
    push_log(engine, "Toggling markdown rendering");
    // This toggle and the one for responses carry the conversation key; those for logs and context
    // do not.
    publish_event(engine.events, event::ToggleMarkdown{key});
  } else if (word == "responses" || word == "response") {
    push_log(engine, "Toggling Python response sections");
    publish_event(engine.events, event::ToggleResponses{key});
  } else if (word == "fetch" || word == "f") {
    // "/fetch" alone asks for "default", and "/fetch a b" asks for "a".
    const std::string subject = words.size() > 1 ? words[1] : std::string("default");
    push_log(engine, fmt::format("Initiating fetch for '{}'", subject));
    publish_status(engine, fmt::format("Starting data fetch for '{}'...", subject));
    fetch_data(engine, subject);
  } else {
    push_log(engine, fmt::format("Unknown command: '{}'", word));
    publish_status(engine, fmt::format("Unknown command: '{}'. Type /help for available commands.", word));
  }
  return false;
}

// Points a window at a conversation and connects it anew, even when it is the one already open. A
// closed window is refused before anything changes.
void open_conversation(AssistantEngine& engine, ConversationKey key, std::string cid) {
  if (engine.closed.contains(key)) {
    publish_status(engine, std::string(kClosedOpen));
    return;
  }
  push_log(engine, fmt::format("Opening conversation {} in window {}", cid, key));
  auto known = engine.conversation_ids.find(key);
  // Must be settled before `cid` is moved into the map below. A window with no conversation yet
  // counts as different, so it takes the full reset.
  const bool same = known != engine.conversation_ids.end() && known->second == cid;
  // The erase also tells whether questions were waiting, which cannot be found out afterwards.
  const bool had_questions = engine.pending_questions.erase(key) > 0;
  engine.reconnects.erase(key);
  engine.probation.erase(key);
  cancel_conversation_work(engine, key);
  engine.conversation_ids.insert_or_assign(key, std::move(cid));
  engine.connections.erase(key);
  // Another conversation makes the old context, state and text invalid, so all are dropped and the
  // view is reset. Reopening the same one keeps them, and the view is only told to stop waiting if
  // questions were given up.
  if (!same) {
    engine.contexts.insert_or_assign(key, std::nullopt);
    engine.states.erase(key);
    clear_text_and_publish(engine.events, key, event::ConversationReset{key});
    finish_message(engine, key, std::nullopt, true);
  } else if (had_questions) {
    // The given-up questions will get no answer: the view must stop waiting for one.
    finish_message(engine, key, std::nullopt, true);
  }
  // Comes last, once the new id is stored and the old connection and its retry records are gone.
  start_connection(engine, key);
}

// Forgets the window's conversation and, unlike open_conversation, starts no new connection.
// Erasing `closed` as well lets a key whose session had ended connect again. The erases do nothing
// for a key that is absent, but the events go out all the same, leaving the view disconnected,
// emptied and not waiting.
void detach(AssistantEngine& engine, ConversationKey key) {
  push_log(engine, fmt::format("Detaching from conversation {}", key));
  cancel_conversation_work(engine, key);
  engine.connections.erase(key);
  engine.reconnects.erase(key);
  engine.probation.erase(key);
  engine.closed.erase(key);
  engine.pending_questions.erase(key);
  engine.conversation_ids.erase(key);
  engine.contexts.erase(key);
  engine.states.erase(key);
  publish_event(engine.events, event::ConnectionState{key, false});
  publish_event(engine.events, event::SessionState{"none", key});
  clear_text_and_publish(engine.events, key, event::ConversationReset{key});
  finish_message(engine, key, std::nullopt, true);
}

}  // namespace

std::string debug_string(const AssistantCommand& command) {
  // Every alternative needs its own branch: a new one without it would run off the end of the
  // lambda with no string to return. Texts are quoted and keys are plain, as in
  // OpenConversation(3, "ab").
  return std::visit(
      [](const auto& c) -> std::string {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, command::UpdateUsername>) return fmt::format("UpdateUsername({})", debug_quoted(c.name));
        if constexpr (std::is_same_v<T, command::Quit>) return "Quit";
        if constexpr (std::is_same_v<T, command::FetchData>) return fmt::format("FetchData({})", debug_quoted(c.subject));
        if constexpr (std::is_same_v<T, command::ProcessInput>)
          return fmt::format("ProcessInput({}, {})", c.key, debug_quoted(c.text));
        if constexpr (std::is_same_v<T, command::Connect>) return fmt::format("Connect({})", c.key);
        if constexpr (std::is_same_v<T, command::DisconnectAll>) return "DisconnectAll";
        if constexpr (std::is_same_v<T, command::SyncNow>) return fmt::format("SyncNow({})", c.key);
        if constexpr (std::is_same_v<T, command::ListConversations>) return fmt::format("ListConversations({})", c.key);
        if constexpr (std::is_same_v<T, command::OpenConversation>)
          return fmt::format("OpenConversation({}, {})", c.key, debug_quoted(c.cid));
        if constexpr (std::is_same_v<T, command::Detach>) return fmt::format("Detach({})", c.key);
      },
      command);
}

// Drops all leading slashes, not just one, so "//fetch  a b" gives "fetch", "a" and "b", and "//"
// gives no words. The words are copies and do not depend on `text` afterwards.
std::vector<std::string> slash_words(std::string_view text) {
  while (!text.empty() && text.front() == '/') text.remove_prefix(1);
  std::vector<std::string> words;
  for (auto word : platform::text::split_white_space(text)) words.emplace_back(word);
  return words;
}

// The command is taken by value and visited by mutable reference, so its strings can be moved out.
// True comes back for the Quit command and for a typed quit, false for everything else.
bool handle_command(AssistantEngine& engine, AssistantCommand command) {
  return std::visit(
      [&](auto& c) -> bool {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, command::UpdateUsername>) {
          engine.user_name = std::move(c.name);
        } else if constexpr (std::is_same_v<T, command::Quit>) {
          push_log(engine, "Received quit command");
          // Conversations are disconnected before the view hears of the quit.
          disconnect_all(engine);
          publish_event(engine.events, event::Quit{});
          push_log(engine, "Application shutting down");
          return true;
        } else if constexpr (std::is_same_v<T, command::FetchData>) {
          fetch_data(engine, c.subject);
        } else if constexpr (std::is_same_v<T, command::Connect>) {
          // Does nothing when the session is closed or a connection exists, so repeated Connect
          // commands do not start a second one.
          if (!engine.closed.contains(c.key) && !engine.connections.contains(c.key)) start_connection(engine, c.key);
        } else if constexpr (std::is_same_v<T, command::DisconnectAll>) {
          push_log(engine, "Disconnecting all conversations");
          disconnect_all(engine);
        } else if constexpr (std::is_same_v<T, command::SyncNow>) {
          push_log(engine, fmt::format("Syncing conversation {}", c.key));
          // Without a connection the request is only logged; none is started for it.
          if (auto found = engine.connections.find(c.key); found != engine.connections.end())
            (void)send_sync(*found->second, 0);
        } else if constexpr (std::is_same_v<T, command::ListConversations>) {
          if (engine.closed.contains(c.key)) {
            publish_status(engine, std::string(kClosedContinue));
          } else if (auto found = engine.connections.find(c.key); found != engine.connections.end()) {
            (void)send_list(*found->second);
          } else {
            // With no connection yet, the wish for a list is noted before connecting, so the
            // record is already there when the connection starts.
            engine.list_requested.insert(c.key);
            start_connection(engine, c.key);
          }
        } else if constexpr (std::is_same_v<T, command::OpenConversation>) {
          open_conversation(engine, c.key, std::move(c.cid));
        } else if constexpr (std::is_same_v<T, command::Detach>) {
          detach(engine, c.key);
        } else if constexpr (std::is_same_v<T, command::ProcessInput>) {
          // Both messages are built before the text is moved into the queue. The log line gets the
          // full text, while the status goes through bounded_log_line.
          push_log(engine, fmt::format("Processing input for conversation {}: {}", c.key, c.text));
          publish_status(engine, bounded_log_line(fmt::format("Processing input: {}", c.text)));
          // Only a slash in the very first place makes a command: " /help" with a leading space is
          // queued as a question, and so is an empty text.
          if (!c.text.empty() && c.text.front() == '/') return run_slash_command(engine, c.key, c.text);
          queue_question(engine, c.key, std::move(c.text));
        }
        return false;
      },
      command);
}

}  // namespace kavro::apps::assistant
