#pragma once
// The strict JSON text parser: one pass over the bytes into a Value, or an Error with the
// position of the offending spot.
#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/error.hpp"

namespace kavro::platform::json {

enum class DuplicateKeys {
  last_wins,  // a repeated key replaces the earlier value in place, as a generic JSON value does
  error,      // a repeated key in any object fails with "duplicate field `k`" and its position
};

// Takes the items of one array of a text as each is parsed, so that a large array is never
// held whole: each item handed over leaves a null in its place, the array keeping its size.
struct ItemHook {
  // Member names from the root object down to the array.
  std::vector<std::string_view> path;
  // When not empty, the arrays taken are these members of the object at `path` (several
  // lists of one answer, such as the role lists of a user), and `list` names the one whose
  // items are being taken.
  std::vector<std::string_view> lists;
  std::string_view list;
  // A value at the path, or at a part of it, begins: items taken until now are not part of
  // the result (a repeated key replaces them).
  std::function<void()> restart;
  // The same for one of `lists`: the items taken from an earlier member of that name are
  // not part of the result.
  std::function<void(std::string_view list)> restart_list;
  // One complete item, which the hook may take apart. It keeps nothing that points into
  // the item: the next item is read into the same value.
  std::function<void(Value& item)> take;
};

struct ParseOptions {
  DuplicateKeys duplicate_keys = DuplicateKeys::last_wins;
  // Arrays and objects may nest this deep; one more fails with "recursion limit exceeded".
  std::size_t max_depth = 128;
  ItemHook* items = nullptr;
};

// Parses a whole JSON text (whitespace around the value allowed, anything else after it is
// "trailing characters"). Numbers keep their kind: an integer without fraction or exponent
// is number_unsigned when non-negative and number_integer when negative; everything else,
// "-0" and integers beyond 64 bits included, is number_float. A float beyond the double
// range is "number out of range". Strings must be valid UTF-8.
std::expected<Value, Error> parse(std::string_view text, const ParseOptions& options = {});

// Reads the one value at the start of `text` (white space before it allowed) into `out`,
// as parse() reads it, and gives the length of text it took; what follows is not looked at.
// The storage `out` holds is reused where the new value has the same shape, so that the
// entries of a long list read one after another into one Value cost next to no allocation
// after the first. On an error, `out` holds part of the value.
std::expected<std::size_t, Error> parse_leading(std::string_view text, Value& out, const ParseOptions& options = {});

// parse() where any key repeated in one object is an error.
std::expected<Value, Error> parse_strict(std::string_view text);

// A key met again in one object while parsing for a record read (see read_text in
// platform/json/read.hpp). The Value keeps the last value, as maps and generic values want;
// the record reader decides whether the repeat matters (it does for the record's own
// fields) and then looks at the value the key had before, which a member-by-member
// reading would have checked before meeting the repeat.
struct DuplicateKey {
  const Value::object_t* object = nullptr;  // stable while the parsed Value lives
  std::string key;
  std::size_t distinct_before = 0;  // members of the object already read when the repeat came
  std::size_t line = 0;
  std::size_t column = 0;
  Value replaced;  // the value the repeat replaced
};

struct Document {
  Value root;
  std::vector<DuplicateKey> duplicates;
};

// parse() that also records repeated keys instead of resolving them silently.
std::expected<Document, Error> parse_document(std::string_view text, std::size_t max_depth = 128);

}  // namespace kavro::platform::json
