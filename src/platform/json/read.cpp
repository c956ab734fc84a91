/*
 * Turns parsed JSON values into typed C++ values and picks, among several faults in one record,
 * the one to report. Scalar readers check kind and range and return an error at once. A record
 * reader is opened on a value, asked for its fields one at a time and closed with finish(). In
 * between, each fault gets a rank standing for its place in the text, and the lowest rank is kept.
 * Repeated keys reach the record readers through a thread-local pointer that a scope object sets
 * and restores.
 */
#include "platform/json/read.hpp"

#include <algorithm>
#include <limits>

namespace kavro::platform::json {

namespace {

// Whole numbers by sign rather than by storage: a Value built in code from an int holds a
// signed kind even when non-negative.
template <class U>
std::expected<U, Error> read_unsigned(const Value& value, std::string_view expected) {
  switch (value.type()) {
    case Value::value_t::number_unsigned:
      // The limit is compared in 64 bits, before the narrowing cast: 300 read as u8 exceeds 255
      // and fails here, where the cast alone would give 44.
      if (value.get<std::uint64_t>() > std::numeric_limits<U>::max()) {
        return std::unexpected(invalid_value(value, expected));
      }
      return static_cast<U>(value.get<std::uint64_t>());
    case Value::value_t::number_integer: {
      std::int64_t n = value.get<std::int64_t>();
      // The sign is tested before the cast to unsigned, since -1 would become 18446744073709551615
      // and pass the range check for u64.
      if (n < 0 || static_cast<std::uint64_t>(n) > std::numeric_limits<U>::max()) {
        return std::unexpected(invalid_value(value, expected));
      }
      return static_cast<U>(n);
    }
    default:
      return std::unexpected(invalid_type(value, expected));
  }
}

template <class S>
std::expected<S, Error> read_signed(const Value& value, std::string_view expected) {
  switch (value.type()) {
    case Value::value_t::number_unsigned:
      // An unsigned kind can't be below the minimum, so the upper bound is enough. The maximum is
      // cast so that both sides are unsigned: 3000000000 read as i32 is above 2147483647 and
      // fails.
      if (value.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<S>::max())) {
        return std::unexpected(invalid_value(value, expected));
      }
      return static_cast<S>(value.get<std::uint64_t>());
    case Value::value_t::number_integer: {
      std::int64_t n = value.get<std::int64_t>();
      if (n < std::numeric_limits<S>::min() || n > std::numeric_limits<S>::max()) {
        return std::unexpected(invalid_value(value, expected));
      }
      return static_cast<S>(n);
    }
    default:
      return std::unexpected(invalid_type(value, expected));
  }
}

// The repeated keys of the document being read by read_text on this thread, sorted by
// object so that each record finds its own quickly.
thread_local const std::vector<DuplicateKey>* active_duplicates = nullptr;

}  // namespace

std::expected<bool, Error> read_json(const Value& value, Tag<bool>) {
  if (!value.is_boolean()) return std::unexpected(invalid_type(value, "a boolean"));
  return value.get<bool>();
}

std::expected<std::uint8_t, Error> read_json(const Value& value, Tag<std::uint8_t>) {
  return read_unsigned<std::uint8_t>(value, "u8");
}

std::expected<std::uint16_t, Error> read_json(const Value& value, Tag<std::uint16_t>) {
  return read_unsigned<std::uint16_t>(value, "u16");
}

std::expected<std::uint32_t, Error> read_json(const Value& value, Tag<std::uint32_t>) {
  return read_unsigned<std::uint32_t>(value, "u32");
}

std::expected<std::uint64_t, Error> read_json(const Value& value, Tag<std::uint64_t>) {
  return read_unsigned<std::uint64_t>(value, "u64");
}

std::expected<std::size_t, Error> read_json(const Value& value, Tag<Usize>) {
  return read_unsigned<std::size_t>(value, "usize");
}

std::expected<std::int32_t, Error> read_json(const Value& value, Tag<std::int32_t>) {
  return read_signed<std::int32_t>(value, "i32");
}

std::expected<std::int64_t, Error> read_json(const Value& value, Tag<std::int64_t>) {
  return read_signed<std::int64_t>(value, "i64");
}

std::expected<double, Error> read_json(const Value& value, Tag<double>) {
  switch (value.type()) {
    case Value::value_t::number_float:
      return value.get<double>();
    // Integers are accepted too, rounded where a double can't hold them exactly: 9007199254740993
    // reads as 9007199254740992.
    case Value::value_t::number_unsigned:
      return static_cast<double>(value.get<std::uint64_t>());
    case Value::value_t::number_integer:
      return static_cast<double>(value.get<std::int64_t>());
    default:
      return std::unexpected(invalid_type(value, "f64"));
  }
}

std::expected<std::string, Error> read_json(const Value& value, Tag<std::string>) {
  if (!value.is_string()) return std::unexpected(invalid_type(value, "a string"));
  return value.get_ref<const std::string&>();
}

std::expected<std::string_view, Error> read_json(const Value& value, Tag<std::string_view>) {
  if (!value.is_string()) return std::unexpected(invalid_type(value, "a borrowed string"));
  return std::string_view(value.get_ref<const std::string&>());
}

std::expected<Value, Error> read_json(const Value& value, Tag<Value>) {
  return value;
}

namespace detail {

// The result is a view into `value`, either its string or its member's key, so it must not outlive
// it. {"file": null} gives "file", {} or two members fail on the object, and {"file": 1} fails on
// the inner 1.
std::expected<std::string_view, Error> variant_name(const Value& value) {
  if (value.is_string()) return std::string_view(value.get_ref<const std::string&>());
  if (value.is_object()) {
    const auto& members = value.get_ref<const Value::object_t&>();
    if (members.size() != 1) return std::unexpected(invalid_value(value, "map with a single key"));
    const auto& [name, inner] = *members.begin();
    if (!inner.is_null()) return std::unexpected(invalid_type(inner, "unit variant"));
    return std::string_view(name);
  }
  return std::unexpected(invalid_type(value, "string or map"));
}

// Saves the pointer that was active before replacing it, so scopes can nest. The sort is stable to
// keep repeats within one object in their recorded order, which open() relies on. It moves
// entries, so it has to come before any reader takes pointers into them; `document` must outlive
// the scope.
DuplicateScope::DuplicateScope(Document& document) : saved_(active_duplicates) {
  std::stable_sort(document.duplicates.begin(), document.duplicates.end(),
                   [](const DuplicateKey& a, const DuplicateKey& b) {
                     // std::less gives a total order over pointers to unrelated objects, which
                     // plain < does not promise.
                     return std::less<const Value::object_t*>{}(a.object, b.object);
                   });
  active_duplicates = &document.duplicates;
}

DuplicateScope::~DuplicateScope() {
  active_duplicates = saved_;
}

}  // namespace detail

std::expected<std::size_t, Error> read_variant(const Value& value, std::span<const std::string_view> names) {
  auto name = detail::variant_name(value);
  if (!name) return std::unexpected(std::move(name.error()));
  // The result is an index into `names`, so callers depend on the order of that list.
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == *name) return i;
  }
  return std::unexpected(unknown_variant(*name, names));
}

std::expected<RecordReader, Error> RecordReader::open(const Value& value, std::string_view name,
                                                      std::initializer_list<std::string_view> fields,
                                                      RecordForm form) {
  // The span covers the caller's temporary list for the length of this call; the reader copies the
  // views out of it.
  return open(value, name, std::span<const std::string_view>(fields.begin(), fields.size()), form);
}

std::expected<RecordReader, Error> RecordReader::open(const Value& value, std::string_view name,
                                                      std::span<const std::string_view> fields,
                                                      RecordForm form) {
  bool positional = false;
  if (value.is_object()) {
    positional = false;
  } else if (value.is_array() && form == RecordForm::object_or_array) {
    positional = true;
  } else {
    return std::unexpected(invalid_type(value, struct_expectation(name)));
  }

  RecordReader reader;
  // The reader keeps a pointer, so `value` must outlive it.
  reader.value_ = &value;
  reader.name_ = name;
  reader.positional_ = positional;
  reader.size_ = value.size();
  reader.field_count_ = fields.size();
  // Up to 32 names are stored without allocation. fields() repeats this test to find them, so the
  // two conditions must stay the same.
  if (fields.size() <= kInlineFields) {
    std::copy(fields.begin(), fields.end(), reader.inline_fields_.begin());
  } else {
    reader.many_fields_.assign(fields.begin(), fields.end());
  }

  // A field met twice in one object ends a member-by-member reading right at the repeat.
  if (!positional && active_duplicates != nullptr && !active_duplicates->empty()) {
    // Repeats are looked up by the address of the object itself, so a copy of the object would
    // match none.
    const auto* object = &value.get_ref<const Value::object_t&>();
    auto [lo, hi] = std::equal_range(
        active_duplicates->begin(), active_duplicates->end(), object,
        [](const auto& a, const auto& b) {
          // equal_range calls the comparison with the entry on either side, so both an entry and a
          // bare pointer are reduced to a pointer.
          auto key = [](const auto& x) {
            if constexpr (std::is_same_v<std::decay_t<decltype(x)>, DuplicateKey>) {
              return x.object;
            } else {
              return x;
            }
          };
          return std::less<const Value::object_t*>{}(key(a), key(b));
        });
    for (auto it = lo; it != hi; ++it) {
      auto field = std::find(fields.begin(), fields.end(), it->key);
      if (field == fields.end()) continue;
      bool seen = std::any_of(reader.repeated_.begin(), reader.repeated_.end(),
                              [&](const auto& entry) { return entry.first == *field; });
      if (seen) continue;  // later repeats of the same key come after the first one
      // The first value is what locate() hands out for this field, so a fault in it can still come
      // before the repeat.
      reader.repeated_.emplace_back(*field, &it->replaced);
      Error error = duplicate_field(it->key);
      error.line = it->line;
      error.column = it->column;
      // Even ranks fall between members, which have odd ones. In {"a":1,"b":2,"a":3} the repeat
      // comes after 2 distinct members and ranks 4: a fault in `b` (rank 3) beats it, a missing
      // field (6 or more) does not.
      reader.fail(2 * static_cast<std::uint64_t>(it->distinct_before), std::move(error));
    }
  }
  // A repeat found above does not make open() fail; finish() reports it.
  return reader;
}

std::span<const std::string_view> RecordReader::fields() const {
  if (field_count_ <= kInlineFields) return {inline_fields_.data(), field_count_};
  return many_fields_;
}

// Finds a field's value and its rank without recording a fault; a null value tells the caller that
// the field is absent.
RecordReader::Slot RecordReader::locate(std::string_view field) {
  auto names = fields();
  std::size_t index = static_cast<std::size_t>(std::find(names.begin(), names.end(), field) - names.begin());
  assert(index < names.size() && "the field is not in the record's field list");

  Slot slot;
  slot.index = index;
  if (positional_) {
    // In an array, fields rank by declaration index, whether the element is there or not.
    slot.rank = index;
    if (index < size_) slot.value = &value_->get_ref<const Value::array_t&>()[index];
    return slot;
  }

  // Viewed as a vector of pairs, the object's members can be indexed, and the index serves as the
  // member's place in the text.
  const auto& members = static_cast<const std::vector<std::pair<const std::string, Value>>&>(
      value_->get_ref<const Value::object_t&>());
  auto found = [&](std::size_t at) {
    slot.value = &members[at].second;
    for (const auto& [name, first_value] : repeated_) {
      if (name == field) slot.value = first_value;
    }
    // The member at index 0 ranks 1, at index 1 ranks 3, leaving the even ranks to repeats.
    slot.rank = 2 * static_cast<std::uint64_t>(at) + 1;
    hint_ = at + 1;
    return slot;
  };
  // Fields asked for in member order match here at once; any other order falls back to the scan
  // from the start.
  if (hint_ < members.size() && members[hint_].first == field) return found(hint_);
  for (std::size_t at = 0; at < members.size(); ++at) {
    if (members[at].first == field) return found(at);
  }
  // Missing fields are checked after the last member, in declaration order.
  slot.rank = 2 * (static_cast<std::uint64_t>(size_) + 1) + index;
  // With 2 members, missing fields rank from 6 up, above the last member (3) and a repeat after it
  // (4).
  return slot;
}

void RecordReader::absent(const Slot& slot, std::string_view field) {
  // Avoids building an error text that fail() would drop.
  if (skips(slot.rank)) return;
  if (positional_) {
    // The index doubles as the length: if three required fields are read from a one-element array,
    // the fault kept is that of index 1, "invalid length 1".
    fail(slot.rank, invalid_length(slot.index, struct_expectation(name_, field_count_)));
  } else {
    fail(slot.rank, missing_field(field));
  }
}

// Keeps the lowest rank, whatever order the fields are read in. On equal ranks the first one
// stays: in {"a":1,"b":2,"a":3,"b":4} both repeats rank 4, and that of `a` is reported.
void RecordReader::fail(std::uint64_t rank, Error error) {
  if (failed_ && rank >= error_rank_) return;
  failed_ = true;
  error_rank_ = rank;
  error_ = std::move(error);
}

std::expected<void, Error> RecordReader::finish() {
  if (positional_ && size_ > field_count_) {
    // This rank is one above the last field's, so a fault in an element goes before surplus
    // elements.
    fail(field_count_, invalid_length(size_, "fewer elements in array"));
  }
  // The error is copied out, so a second call gives the same result.
  if (failed_) return std::unexpected(error_);
  return {};
}

}  // namespace kavro::platform::json
