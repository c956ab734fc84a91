/*
 * Drives a cursor once, forwards, through an answer's text and hands each value to a callback. A
 * false from the cursor or a callback ends the walk at once and passes up through every nested
 * level.
 */
#include "cli/groups/answer_text.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "platform/json/parse.hpp"

namespace kavro::cli::groups::answer_text {

namespace {

// Past this many members an object is not one a listing asked for.
constexpr std::size_t kMaxMembers = 64;

}  // namespace

bool each_member(TextCursor& cursor, const Member& member) {
  if (!cursor.object()) return false;
  // Keys met so far in this object alone; once 64 are held, a 65th member declines even if its key
  // is new.
  std::vector<std::string_view> seen;
  for (;;) {
    std::string_view key;
    const TextCursor::Step step = cursor.member(key);
    if (step == TextCursor::Step::end) return true;
    if (step == TextCursor::Step::declined) return false;
    // The full reading keeps a repeated key's last value; rather than follow it, decline.
    if (seen.size() == kMaxMembers || std::find(seen.begin(), seen.end(), key) != seen.end()) return false;
    seen.push_back(key);
    // The callback must consume the value, as the loop next asks the cursor for another member.
    if (!member(key, cursor)) return false;
  }
}

bool each_item(TextCursor& cursor, const Item& item) {
  if (!cursor.array()) return false;
  for (;;) {
    const TextCursor::Step step = cursor.item();
    if (step == TextCursor::Step::end) return true;
    if (step == TextCursor::Step::declined || !item(cursor)) return false;
  }
}

bool each_data_member(std::string_view body, const Member& member) {
  TextCursor cursor(body);
  bool data = false;
  const bool read = each_member(cursor, [&](std::string_view key, TextCursor& c) {
    if (key != "data") return false;
    data = true;
    return each_member(c, member);
  });
  // An empty object walks without fault, so `data` is what declines {}; at_end() declines text
  // left after the outer object.
  return read && data && cursor.at_end();
}

bool value(TextCursor& cursor, Json& out) { return cursor.value(out); }

bool text(TextCursor& cursor, std::string& out) { return cursor.string(out); }

}  // namespace kavro::cli::groups::answer_text
