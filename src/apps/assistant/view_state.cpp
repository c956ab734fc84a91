/*
 * Holds the editing, completion, submission and scrolling logic behind the assistant window,
 * without drawing or sending anything itself. The input is stored as UTF-8 while the cursor and
 * the popup anchor count code points, so each edit either converts to a byte offset or works on a
 * decoded copy and encodes it again. Typing and backspacing feed the file popup, which replaces
 * the text between its "@" and the cursor once a name is accepted. Submitting turns the input into
 * a transcript item, with the "@" references parsed out of it, and a placeholder for the reply.
 * Scrolling keeps an offset and a stick-to-bottom flag that must change together.
 */
#include "apps/assistant/view_state.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <random>

#include "common/ui/sanitize.hpp"
#include "platform/text/chars.hpp"
#include "platform/text/utf8.hpp"
#include "platform/text/white_space.hpp"

namespace kavro::apps::assistant {
namespace {

namespace t = platform::text;

// Decodes to one element per code point, so that cursor values can be used as indexes: "é@" has 3
// bytes but gives 2 elements. The byte count is an upper bound for the reserve.
std::u32string chars_of(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const auto d = t::decode_at(s, i);
    out.push_back(d.ch);
    i += d.len;
  }
  return out;
}

std::string utf8_of(std::u32string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t c : s) t::append_utf8(out, c);
  return out;
}

bool is_ws(char32_t c) { return t::is_white_space(c); }

// The characters that may end an unquoted reference. accept_file_completion and
// parse_file_references both rely on this test: a name inserted without quotes must not lose its
// end when the text is parsed, so the two have to agree.
bool is_name_end(char32_t c) {
  return t::is_alphabetic(c) || t::is_numeric(c) || c == U'-' || c == U'.' || c == U'_';
}

// The start of the word before `cursor` (whitespace skipped first).
std::size_t word_start_before(const std::u32string& chars, std::size_t cursor) {
  // Needs cursor <= chars.size(). In "ab cd  " with the cursor at 7, the two spaces bring p to 5
  // and the word brings it to 3.
  std::size_t p = cursor;
  while (p > 0 && is_ws(chars[p - 1])) --p;
  if (p == 0) return 0;
  while (p > 0 && !is_ws(chars[p - 1])) --p;
  return p;
}

}  // namespace

ConversationView* AssistantState::conversation(ConversationKey key) {
  auto it = conversations.find(key);
  return it == conversations.end() ? nullptr : &it->second;
}

const ConversationView* AssistantState::conversation(ConversationKey key) const {
  auto it = conversations.find(key);
  return it == conversations.end() ? nullptr : &it->second;
}

// Brings a cursor that lies past the end back to it. The edits call this before turning the cursor
// into a byte offset, because the input can be replaced without the cursor being adjusted.
std::size_t AssistantState::clamp_cursor() {
  cursor = std::min(cursor, t::char_count(input));
  return cursor;
}

void AssistantState::insert_char(char32_t c) {
  if (c == U'\t') {
    // A tab goes in as four spaces through insert_str, which also closes an open popup.
    insert_str("    ");
    return;
  }
  // Control characters are dropped, both the ones below 0x20 and the range 0x7F to 0x9F; the line
  // feed is the exception, as it separates the input's lines.
  if (c != U'\n' && (c < 0x20 || (c >= 0x7F && c <= 0x9F))) return;
  clamp_cursor();
  std::string bytes;
  t::append_utf8(bytes, c);
  // std::string counts bytes: after "é" the cursor is 1 but the insertion point is byte 2.
  input.insert(t::byte_offset_of_char(input, cursor), bytes);
  ++cursor;
  // Must come after the cursor has moved, since the popup logic finds the typed character at
  // cursor - 1.
  popup_after_typed(c);
}

void AssistantState::insert_str(std::string_view text) {
  const std::string clean = common::ui::sanitize_text(text);
  // Text that is empty after cleaning changes nothing, and so leaves an open popup open.
  if (clean.empty()) return;
  clamp_cursor();
  input.insert(t::byte_offset_of_char(input, cursor), clean);
  // Counted on the cleaned text, because that is what went in; the length of the original could
  // put the cursor in the wrong place.
  cursor += t::char_count(clean);
  if (popup_active) close_file_popup();
}

void AssistantState::delete_before_cursor() {
  if (clamp_cursor() == 0) return;
  --cursor;
  const std::size_t at = t::byte_offset_of_char(input, cursor);
  // The character is decoded before it is erased, because the popup logic has to know whether it
  // was the "@".
  const auto d = t::decode_at(input, at);
  input.erase(at, d.len);
  popup_after_backspace(d.ch, cursor);
}

void AssistantState::delete_at_cursor() {
  if (cursor >= t::char_count(input)) return;
  const std::size_t at = t::byte_offset_of_char(input, cursor);
  input.erase(at, t::decode_at(input, at).len);
}

void AssistantState::move_cursor_left() {
  clamp_cursor();
  if (cursor > 0) --cursor;
}

void AssistantState::move_cursor_right() {
  const std::size_t n = t::char_count(input);
  const std::size_t c = std::min(cursor, n);
  cursor = c < n ? c + 1 : c;
}

void AssistantState::move_cursor_end() { cursor = t::char_count(input); }

namespace {

// A line as a start index and a length in code points, without its line feed.
struct LineSpan {
  std::size_t start = 0;
  std::size_t length = 0;
};

std::vector<LineSpan> line_spans(const std::u32string& chars) {
  std::vector<LineSpan> lines;
  std::size_t start = 0;
  // The loop runs one step past the end so that the last line is recorded too. "ab\n" gives {0, 2}
  // and {3, 0}, and empty input gives one empty line.
  for (std::size_t i = 0; i <= chars.size(); ++i) {
    if (i == chars.size() || chars[i] == U'\n') {
      lines.push_back({start, i - start});
      start = i + 1;
    }
  }
  return lines;
}

}  // namespace

// Keeps the column where the line above is long enough. On the first line, or in input of a single
// line, the cursor stays put.
void AssistantState::move_cursor_up() {
  if (input.find('\n') == std::string::npos) return;
  clamp_cursor();
  const auto lines = line_spans(chars_of(input));
  for (std::size_t k = 0; k < lines.size(); ++k) {
    // Both ends are included, so a cursor standing on a line feed belongs to the line it ends. The
    // next line starts one further on, so no position matches twice.
    if (lines[k].start <= cursor && cursor <= lines[k].start + lines[k].length) {
      if (k == 0) return;
      const std::size_t column = cursor - lines[k].start;
      // In "ab\nwxyz" with the cursor at 7, the column is 4 and the result is 0 + min(4, 2) = 2.
      // The old column isn't remembered, so moving down again lands on column 2.
      cursor = lines[k - 1].start + std::min(column, lines[k - 1].length);
      return;
    }
  }
}

void AssistantState::move_cursor_down() {
  if (input.find('\n') == std::string::npos) return;
  clamp_cursor();
  const auto lines = line_spans(chars_of(input));
  for (std::size_t k = 0; k < lines.size(); ++k) {
    if (lines[k].start <= cursor && cursor <= lines[k].start + lines[k].length) {
      if (k + 1 == lines.size()) return;
      const std::size_t column = cursor - lines[k].start;
      // In "abcd\nxy" with the cursor at 4, the next line starts at 5 and the result is 5 + min(4,
      // 2) = 7, the end of the text.
      cursor = lines[k + 1].start + std::min(column, lines[k + 1].length);
      return;
    }
  }
}

void AssistantState::move_word_left() {
  if (clamp_cursor() == 0) return;
  cursor = word_start_before(chars_of(input), cursor);
}

void AssistantState::move_word_right() {
  const auto chars = chars_of(input);
  clamp_cursor();
  if (cursor >= chars.size()) return;
  // First the rest of the word, then the gap, so the cursor lands on the start of the next word:
  // in "ab  cd" it goes from 0 to 4.
  std::size_t p = cursor;
  while (p < chars.size() && !is_ws(chars[p])) ++p;
  while (p < chars.size() && is_ws(chars[p])) ++p;
  cursor = p;
}

void AssistantState::delete_word_before_cursor() {
  if (clamp_cursor() == 0) return;
  auto chars = chars_of(input);
  // Uses the same word start as move_word_left, so deleting removes exactly what that move would
  // cross, including whitespace just before the cursor.
  const std::size_t from = word_start_before(chars, cursor);
  if (from >= cursor) return;
  chars.erase(from, cursor - from);
  input = utf8_of(chars);
  cursor = from;
}

void AssistantState::delete_word_after_cursor() {
  auto chars = chars_of(input);
  clamp_cursor();
  if (cursor >= chars.size()) return;
  // The opposite order to move_word_right: the gap goes first, then the word. In "ab  cd" with the
  // cursor at 2, everything after "ab" is removed, and the cursor needs no change.
  std::size_t p = cursor;
  while (p < chars.size() && is_ws(chars[p])) ++p;
  while (p < chars.size() && !is_ws(chars[p])) ++p;
  chars.erase(cursor, p - cursor);
  input = utf8_of(chars);
}

void AssistantState::delete_to_end() {
  const std::size_t n = t::char_count(input);
  clamp_cursor();
  if (cursor >= n) return;
  // Removes everything after the cursor, including any further lines, not just the rest of the
  // current one.
  input.erase(t::byte_offset_of_char(input, cursor));
}

// The anchor is left as it is, since it has a meaning only while popup_active is set and is
// written again on opening.
void AssistantState::close_file_popup() {
  popup_active = false;
  file_candidates.clear();
  popup_selection = 0;
}

std::string AssistantState::completion_query() const {
  if (!popup_active) return {};
  const auto chars = chars_of(input);
  const std::size_t c = std::min(cursor, chars.size());
  const std::size_t a = popup_anchor;
  // The "@" itself isn't part of the query: in "see @src" with the anchor at 4 and the cursor at
  // 8, the result is "src". If the anchor no longer points at an "@", or the cursor isn't past it,
  // the query is empty.
  if (a < c && chars[a] == U'@') return utf8_of(std::u32string_view(chars).substr(a + 1, c - a - 1));
  return {};
}

void AssistantState::refresh_completions(std::string_view query) {
  std::optional<std::string> remembered;
  // The highlighted name is copied before the list is replaced and then looked up in the new one,
  // so the highlight follows the name and not the row. A name that is gone puts it back on the
  // first entry.
  if (popup_selection < file_candidates.size()) remembered = file_candidates[popup_selection];
  // The completion source is created the first time it is needed, so a window where no "@" is
  // typed never has one.
  if (!file_completion) file_completion.emplace(wake);
  file_candidates = file_completion->candidates(query);
  popup_selection = 0;
  if (remembered) {
    auto it = std::find(file_candidates.begin(), file_candidates.end(), *remembered);
    if (it != file_candidates.end()) popup_selection = static_cast<std::size_t>(it - file_candidates.begin());
  }
}

// True only when the visible candidates were refreshed. The listing is polled before the popup is
// checked, so a result that arrives with the popup closed is still taken in, just not shown.
bool AssistantState::poll_file_listing() {
  if (!file_completion || !file_completion->started()) return false;
  if (!file_completion->poll_listing()) return false;
  if (!popup_active) return false;
  refresh_completions(completion_query());
  return true;
}

void AssistantState::popup_after_typed(char32_t c) {
  if (!popup_active) {
    if (c != U'@') return;
    const auto chars = chars_of(input);
    const std::size_t at = cursor - 1;
    // The popup opens only at the start of the input or after whitespace, the same boundary
    // parse_file_references asks for, so the "@" in "a@b" doesn't open it.
    if (at == 0 || is_ws(chars[at - 1])) {
      popup_active = true;
      popup_anchor = at;
      popup_selection = 0;
      refresh_completions("");
    }
    return;
  }
  const std::string query = completion_query();
  // Inside quotes a space is part of the name, so only an unescaped closing quote ends the popup.
  // Going byte by byte works because '"' and '\\' never occur within a longer UTF-8 sequence.
  if (!query.empty() && query.front() == '"') {
    for (std::size_t i = 1; i < query.size(); ++i) {
      if (query[i] == '\\') {
        // Steps over an escaped quote or backslash, so that the \" in a name isn't taken for the
        // closing quote.
        if (i + 1 < query.size() && (query[i + 1] == '\\' || query[i + 1] == '"')) ++i;
        continue;
      }
      if (query[i] == '"') {
        close_file_popup();
        return;
      }
    }
    refresh_completions(query);
    return;
  }
  if (c == U' ' || c == U'\n') {
    if (!file_candidates.empty()) {
      // The separator chooses the highlighted name, then follows it.
      --cursor;
      // The separator is taken out first so that the text between the anchor and the cursor is the
      // bare query again. "@sr " with "src" highlighted becomes "@sr", then "@src", and then "@src
      // " once the separator is put back.
      const std::size_t at = t::byte_offset_of_char(input, cursor);
      input.erase(at, t::decode_at(input, at).len);
      accept_file_completion();
      // Accepting a folder keeps the popup open, and the separator is then not put back, so the
      // path can be continued from the folder.
      if (!popup_active) {
        std::string bytes;
        t::append_utf8(bytes, c);
        input.insert(t::byte_offset_of_char(input, cursor), bytes);
        ++cursor;
        close_file_popup();
      }
    } else {
      popup_active = false;
      popup_selection = 0;
    }
    return;
  }
  refresh_completions(query);
}

// Called after the erase, when `at` is both the new cursor and the place the removed character
// had. Removing the "@" or anything before it closes the popup; a shorter query only refreshes the
// list.
void AssistantState::popup_after_backspace(char32_t removed, std::size_t at) {
  if (!popup_active) return;
  if (removed == U'@' && at == popup_anchor) {
    close_file_popup();
    status_message = "File popup deactivated";
  } else if (cursor >= popup_anchor) {
    refresh_completions(completion_query());
  } else {
    close_file_popup();
    status_message = "Cursor moved before popup start";
  }
}

// Replaces the query with the highlighted name, in quotes where the parser would otherwise read it
// differently. A file ends the completion, while a folder continues it with a new list.
void AssistantState::accept_file_completion() {
  if (!popup_active || file_candidates.empty()) return;
  if (popup_selection >= file_candidates.size()) popup_selection = 0;
  const std::string s = file_candidates[popup_selection];
  const bool folder = !s.empty() && s.back() == '/';
  const auto s_chars = chars_of(s);
  auto quoted = [&] {
    std::string q = "\"";
    for (char c : s) {
      if (c == '\\') {
        q += "\\\\";
      } else if (c == '"') {
        q += "\\\"";
      } else {
        q += c;
      }
    }
    // A folder's quote stays open so that more of the path can be typed inside it: "my dir/" goes
    // in as "\"my dir/".
    if (!folder) q += '"';
    return q;
  };
  std::string text;
  if (s.empty()) {
    text.clear();
  } else if (std::any_of(s_chars.begin(), s_chars.end(), [](char32_t c) { return is_ws(c) || c == U'"'; })) {
    text = quoted();
  } else if (folder || is_name_end(s_chars.back())) {
    text = s;
  } else {
    // A last character such as ")" would be trimmed from a bare reference when the text is parsed,
    // so "notes(1)" is put in quotes.
    text = quoted();
  }
  auto chars = chars_of(input);
  const std::size_t n = chars.size();
  const std::size_t start = std::min(popup_anchor + 1, n);
  std::size_t end = std::min(cursor, n);
  // A cursor that isn't past the "@" gives an empty range, so the name is inserted and nothing is
  // replaced.
  if (end < start) end = std::min(popup_anchor + 1, n);
  const auto t_chars = chars_of(text);
  chars.replace(start, end - start, t_chars);
  input = utf8_of(chars);
  // In "see @sr now" with the anchor at 4 and the cursor at 7, "src/a.c" replaces indexes 5 and 6,
  // and the cursor goes to 4 + 1 + 7 = 12. The text after the old cursor stays.
  cursor = popup_anchor + 1 + t_chars.size();
  if (folder) {
    refresh_completions(completion_query());
  } else {
    close_file_popup();
  }
}

// Empties the input and returns what was in it. Text that doesn't start with '/' is also shown in
// the transcript at once; input that does is only returned.
std::string AssistantState::take_submission() {
  std::string text = input;
  if (!input.empty() && input.front() != '/') {
    auto attachments = parse_file_references(text);
    if (auto* conv = active()) {
      const auto now = std::chrono::system_clock::now();
      push_user_message(*conv, local_fragment_id(), text, std::move(attachments), {}, now);
      // The placeholder and the flag are set together, and only if no reply is pending, so one
      // wait never gets two placeholders.
      if (!conv->awaiting_reply) {
        conv->items.push_back(reply_placeholder(now));
        conv->awaiting_reply = true;
      }
      // Set directly, not through set_auto_scroll, so sending a message leaves no status text or
      // log entry about scrolling.
      auto_scroll = true;
    }
  }
  input.clear();
  cursor = 0;
  if (popup_active) close_file_popup();
  return text;
}

void AssistantState::push_log(std::string time, std::string text) {
  while (log.size() >= kLogEntries) log.pop_front();
  log.push_back({std::move(time), std::move(text)});
}

void AssistantState::set_auto_scroll(bool enabled, std::string_view reason) {
  // Only a real change is reported, so a run of scroll steps leaves one log entry and doesn't keep
  // overwriting the status message.
  if (auto_scroll == enabled) return;
  const bool old = auto_scroll;
  auto_scroll = enabled;
  auto word = [](bool v) { return v ? "enabled" : "disabled"; };
  status_message = fmt::format("Auto-scroll {} → {}: {}", word(old), word(enabled), reason);
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
  // Bounded like every other log entry, so that scrolling can't grow the pane's list.
  push_log(fmt::format("{}", secs), "[AUTO-SCROLL] " + status_message);
}

void AssistantState::scroll_line_up() {
  // At the top nothing changes, not even auto-scroll, which is also the case when all the content
  // fits.
  if (scroll == 0) return;
  --scroll;
  set_auto_scroll(false, "manual scroll up");
}

void AssistantState::scroll_line_down() {
  if (content_height == 0 || viewport_height == 0) return;
  const std::uint64_t max = content_height > viewport_height ? content_height - viewport_height : 0;
  // Arriving at the bottom doesn't stick yet; one more step does. With 50 rows in a viewport of
  // 20, max is 30: the step from 29 to 30 turns auto-scroll off, and the next one turns it on.
  if (scroll < max) {
    ++scroll;
    set_auto_scroll(false, "manual scroll down");
  } else {
    set_auto_scroll(true, "stick to bottom");
  }
}

void AssistantState::scroll_half_page_up(std::uint64_t terminal_rows) {
  const std::uint64_t h = viewport_height != 0 ? viewport_height : terminal_rows;
  if (scroll == 0) return;
  const std::uint64_t step = half_page(h);
  // Stops at 0 where an unsigned subtraction would wrap.
  scroll = scroll > step ? scroll - step : 0;
  set_auto_scroll(false, "manual scroll up");
}

void AssistantState::scroll_half_page_down() {
  if (content_height == 0 || viewport_height == 0) return;
  const std::uint64_t max = content_height > viewport_height ? content_height - viewport_height : 0;
  if (scroll >= max) {
    set_auto_scroll(true, "stick to bottom");
    return;
  }
  // The same two stages as for single lines: this step may land on max with auto-scroll off, and
  // the next one turns it on.
  scroll = std::min(max, scroll + half_page(viewport_height));
  set_auto_scroll(false, "manual scroll down");
}

// Returns the references in the order of the text, with repeats kept. An "@" counts only at the
// start or after whitespace: "see @src/a.c, ok" gives "src/a.c", and "a@b" gives none.
std::vector<FileReference> parse_file_references(std::string_view text) {
  const auto chars = chars_of(text);
  std::vector<FileReference> out;
  bool boundary = true;
  std::size_t i = 0;
  while (i < chars.size()) {
    const char32_t c = chars[i];
    if (c != U'@' || !boundary) {
      boundary = is_ws(c);
      ++i;
      continue;
    }
    std::u32string ref;
    if (i + 1 < chars.size() && chars[i + 1] == U'"') {
      std::size_t j = i + 2;
      bool closed = false;
      while (j < chars.size()) {
        if (chars[j] == U'\\' && j + 1 < chars.size()) {
          if (chars[j + 1] == U'"' || chars[j + 1] == U'\\') {
            ref += chars[j + 1];
          } else {
            ref += chars[j];
            ref += chars[j + 1];
          }
          j += 2;
          continue;
        }
        if (chars[j] == U'"') {
          closed = true;
          break;
        }
        ref += chars[j];
        ++j;
      }
      // Without a closing quote, only the "@" and the quote are skipped and the scan goes on right
      // behind them, so `@"a b @c` still yields "c".
      if (!closed) {
        boundary = false;
        i += 2;
        continue;
      }
      i = j + 1;
    } else {
      std::size_t j = i + 1;
      while (j < chars.size() && !is_ws(chars[j])) ref += chars[j++];
      // Drops closing punctuation, so "@a.c)," gives "a.c". A dot counts as part of a name and
      // stays. A slash ends the trimming, so that a folder isn't cut down to look like a file.
      while (!ref.empty()) {
        const char32_t last = ref.back();
        if (is_name_end(last) || last == U'/' || last == U'\\') break;
        ref.pop_back();
      }
      i = j;
    }
    // A reference directly behind another one isn't recognised; whitespace has to come first.
    boundary = false;
    // Folders and an "@" with no name are passed over, so only names that can be files become
    // attachments.
    if (!ref.empty() && ref.back() != U'/' && ref.back() != U'\\') {
      std::string name = utf8_of(ref);
      out.push_back({name, name});
    }
  }
  return out;
}

void push_user_message(ConversationView& conversation, std::string id, std::string text,
                       std::vector<FileReference> attachments, std::vector<SulvaneImage> images, WallTime now) {
  TranscriptItem item;
  // With images but no text, an empty fragment is still added, because the id is kept in the
  // fragment. The test has to come before the moves below, which may empty both.
  if (!text.empty() || !images.empty()) item.fragments.push_back(TextFragment{std::move(id), std::move(text)});
  item.attachments = std::move(attachments);
  item.images = std::move(images);
  item.created_at = now;
  item.started_at = now;
  conversation.items.push_back(std::move(item));
}

// An assistant item without fragments, marked as streaming, that holds the reply's place in the
// transcript.
TranscriptItem reply_placeholder(WallTime now) {
  TranscriptItem item;
  item.created_at = now;
  item.started_at = now;
  item.is_assistant = true;
  item.is_streaming = true;
  item.confirmed = true;
  return item;
}

std::string local_fragment_id() {
  static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  // On the heap: every thread's static TLS block is zeroed when the thread starts,
  // and an engine held there would add its 5 KB to each.
  thread_local std::unique_ptr<std::mt19937> engine;
  // Each thread seeds its own engine the first time it needs an id, so no lock is needed.
  if (!engine) {
    std::random_device device;
    std::seed_seq seed{device(), device(), device(), device(), device(), device(), device(), device()};
    engine = std::make_unique<std::mt19937>(seed);
  }
  std::mt19937& generator = *engine;
  std::string id = "fid-";
  // Four characters of prefix and eight random ones make 12.
  while (id.size() < 12) {
    const std::uint32_t word = generator();
    // The top six bits give 0 to 63, but there are only 62 letters and digits, so 62 and 63 are
    // drawn again. That keeps each character equally likely, where a modulo would favour the first
    // two, and the index stays within the alphabet.
    if (word >= (62u << 26)) continue;
    id += kAlphabet[word >> 26];
  }
  return id;
}

}  // namespace kavro::apps::assistant
