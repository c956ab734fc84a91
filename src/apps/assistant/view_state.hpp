#pragma once
// The assistant window's state: the input line and its "@" popup, the conversations the
// engine's events fill, the logs pane, the conversation picker and the scroll of the
// conversation pane. UI thread only.
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "apps/assistant/conversation_view.hpp"
#include "apps/assistant/file_completion.hpp"
#include "services/config/profile.hpp"

namespace kavro::apps::assistant {

inline constexpr std::size_t kLogEntries = 100;

// The step of a half-page scroll: half the viewport, never less than one line.
inline std::uint64_t half_page(std::uint64_t viewport_height) { return viewport_height / 2 > 1 ? viewport_height / 2 : 1; }

struct SavedScroll {
  std::uint64_t scroll = 0;
  std::uint64_t content_height = 0;
  bool auto_scroll = true;
  std::uint64_t viewport_height = 0;
};

struct LogEntry {
  std::string time;
  std::string text;
};

struct AssistantState {
  std::optional<FileCompletionWorker> file_completion;
  std::optional<platform::runtime::WakeHandle> wake;  // handed to the completion thread
  std::string api_root;
  std::string status_message = "Ready";
  std::string username;
  std::string input;
  std::vector<std::string> file_candidates;
  std::vector<ConversationSummary> conversation_list;
  std::deque<LogEntry> log;
  std::string api_token;
  services::config::CaBundleSetting tls_settings;
  std::map<ConversationKey, SavedScroll> saved_scroll;
  std::map<ConversationKey, ConversationView> conversations;
  std::size_t cursor = 0;
  std::size_t popup_selection = 0;
  std::size_t popup_anchor = 0;
  std::size_t picker_selection = 0;
  std::uint64_t scroll = 0;
  std::uint64_t content_height = 0;
  std::uint64_t viewport_height = 0;
  std::uint16_t content_width = 80;
  ConversationKey active_conversation = 1;
  bool popup_active = false;
  bool picker_open = false;
  bool auto_scroll = true;
  bool show_logs = false;

  ConversationView* conversation(ConversationKey key);
  const ConversationView* conversation(ConversationKey key) const;
  ConversationView* active() { return conversation(active_conversation); }
  const ConversationView* active() const { return conversation(active_conversation); }

  // Editing on character positions (the cursor counts Unicode scalar values).
  void insert_char(char32_t c);
  void insert_str(std::string_view text);
  void delete_before_cursor();
  void delete_at_cursor();
  void move_cursor_left();
  void move_cursor_right();
  void move_cursor_end();
  void move_cursor_up();
  void move_cursor_down();
  void move_word_left();
  void move_word_right();
  void delete_word_before_cursor();
  void delete_word_after_cursor();
  void delete_to_end();

  // The "@" popup.
  void close_file_popup();
  void accept_file_completion();
  std::string completion_query() const;
  void refresh_completions(std::string_view query);
  // One listing of the completion thread taken (at most one per tick); true when the
  // popup's candidates were recomputed.
  bool poll_file_listing();

  // The question taken out of the input line, echoed with a reply placeholder.
  std::string take_submission();

  void set_auto_scroll(bool enabled, std::string_view reason);
  void scroll_line_up();
  void scroll_line_down();
  void scroll_half_page_up(std::uint64_t terminal_rows);
  void scroll_half_page_down();

  // A log line with a clock time; the list keeps the newest kLogEntries.
  void push_log(std::string time, std::string text);

 private:
  std::size_t clamp_cursor();
  void popup_after_typed(char32_t c);
  void popup_after_backspace(char32_t removed, std::size_t at);
};

// Extracts the "@" references of a question (see the input line's syntax).
std::vector<FileReference> parse_file_references(std::string_view text);

// Appends one user item (a single text fragment when there is text or an image).
void push_user_message(ConversationView& conversation, std::string id, std::string text,
                       std::vector<FileReference> attachments, std::vector<SulvaneImage> images, WallTime now);

// A new streaming assistant item with nothing in it yet.
TranscriptItem reply_placeholder(WallTime now);

// "fid-" and 8 characters of A-Z, a-z, 0-9 from a securely seeded generator.
std::string local_fragment_id();

}  // namespace kavro::apps::assistant
