#pragma once
// Answers read straight from their text, one entry of a long list at a time, so that a
// listing of 100,000 entries never holds its answer as a tree of many times its size.
//
// Only the plain form of an answer is read this way: {"data": {...}} where every object
// walked names each member once. Anything else is declined (false), and the caller then
// reads the same text the full way, which accepts it or words the fault; so a reader built
// on these must decline wherever the full reading would refuse or judge differently, and
// give what the full reading gives wherever it does not.
#include <functional>
#include <string_view>

#include "cli/groups/table.hpp"
#include "platform/json/cursor.hpp"

namespace kavro::cli::groups::answer_text {

using platform::json::TextCursor;
// Reads (or skips) the value of the member `key`; false declines.
using Member = std::function<bool(std::string_view key, TextCursor& cursor)>;
// Reads (or skips) one item; false declines.
using Item = std::function<bool(TextCursor& cursor)>;

// Each member of the answer's "data" object; declined when the answer holds anything else
// beside it (errors included) or is not whole.
bool each_data_member(std::string_view body, const Member& member);

// Each member of the object that comes next; declined when a key repeats.
bool each_member(TextCursor& cursor, const Member& member);

// Each item of the array that comes next.
bool each_item(TextCursor& cursor, const Item& item);

// The next value as a tree, parsed as the full reading parses it: for one entry of a list.
// `out` keeps what storage it can of the value it held, so that the entries of a list read
// one after another into one tree allocate little after the first.
bool value(TextCursor& cursor, Json& out);

// The next value when it is a text.
bool text(TextCursor& cursor, std::string& out);

}  // namespace kavro::cli::groups::answer_text
