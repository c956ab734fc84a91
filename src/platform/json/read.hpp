#pragma once
// Typed reading of records out of a parsed Value, with the data-error texts of the reader
// ("missing field `x`", "invalid type: string \"a\", expected u64", ...). Errors found on
// a Value carry no position; only the text parser and repeated keys (read_text) know where
// in the text a fault lies.
#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/json/error.hpp"
#include "platform/json/parse.hpp"

namespace kavro::platform::json {

// Names the type to read; read_json overloads are chosen by it. A record type gets its
// reader by declaring, in its own namespace,
//   std::expected<Token, json::Error> read_json(const json::Value&, json::Tag<Token>);
// which read<Token>, RecordReader fields, vectors, maps and optionals then find.
template <class T>
struct Tag {};

// Reads a std::size_t under the name "usize" (std::size_t and std::uint64_t are one type).
struct Usize {};

// The scalar readers. Integers keep their kind: a float never reads as an integer
// ("invalid type: floating point `2.0`, expected u64"), an integer outside the target's
// range is "invalid value: integer `-1`, expected u64". f64 takes any number.
std::expected<bool, Error> read_json(const Value& value, Tag<bool>);                  // "a boolean"
std::expected<std::uint8_t, Error> read_json(const Value& value, Tag<std::uint8_t>);  // "u8"
std::expected<std::uint16_t, Error> read_json(const Value& value, Tag<std::uint16_t>);
std::expected<std::uint32_t, Error> read_json(const Value& value, Tag<std::uint32_t>);
std::expected<std::uint64_t, Error> read_json(const Value& value, Tag<std::uint64_t>);
std::expected<std::size_t, Error> read_json(const Value& value, Tag<Usize>);          // "usize"
std::expected<std::int32_t, Error> read_json(const Value& value, Tag<std::int32_t>);
std::expected<std::int64_t, Error> read_json(const Value& value, Tag<std::int64_t>);
std::expected<double, Error> read_json(const Value& value, Tag<double>);              // "f64"
std::expected<std::string, Error> read_json(const Value& value, Tag<std::string>);    // "a string"
// A view into the Value's own string ("a borrowed string"); valid while the Value lives.
std::expected<std::string_view, Error> read_json(const Value& value, Tag<std::string_view>);
// Any JSON value, copied.
std::expected<Value, Error> read_json(const Value& value, Tag<Value>);

// What read<T> produces: T itself, or std::size_t for Usize, containers of those, ...
template <class T>
using read_result_t =
    typename decltype(read_json(std::declval<const Value&>(), Tag<T>{}))::value_type;

template <class T>
std::expected<read_result_t<T>, Error> read(const Value& value) {
  return read_json(value, Tag<T>{});
}

// null reads as no value, anything else as T.
template <class T>
auto read_json(const Value& value, Tag<std::optional<T>>)
    -> std::expected<std::optional<read_result_t<T>>, Error> {
  if (value.is_null()) return std::optional<read_result_t<T>>();
  auto inner = read<T>(value);
  if (!inner) return std::unexpected(std::move(inner.error()));
  return std::optional<read_result_t<T>>(std::move(*inner));
}

// An array ("a sequence"); the first element that fails fails the whole list.
template <class T>
auto read_json(const Value& value, Tag<std::vector<T>>)
    -> std::expected<std::vector<read_result_t<T>>, Error> {
  if (!value.is_array()) return std::unexpected(invalid_type(value, "a sequence"));
  const auto& items = value.get_ref<const Value::array_t&>();
  std::vector<read_result_t<T>> out;
  out.reserve(items.size());
  for (const auto& item : items) {
    auto element = read<T>(item);
    if (!element) return std::unexpected(std::move(element.error()));
    out.push_back(std::move(*element));
  }
  return out;
}

// An array of exactly N elements ("an array of length N").
template <class T, std::size_t N>
auto read_json(const Value& value, Tag<std::array<T, N>>)
    -> std::expected<std::array<read_result_t<T>, N>, Error> {
  const std::string expected = "an array of length " + std::to_string(N);
  if (!value.is_array()) return std::unexpected(invalid_type(value, expected));
  const auto& items = value.get_ref<const Value::array_t&>();
  std::array<read_result_t<T>, N> out{};
  for (std::size_t i = 0; i < N; ++i) {
    if (i >= items.size()) return std::unexpected(invalid_length(i, expected));
    auto element = read<T>(items[i]);
    if (!element) return std::unexpected(std::move(element.error()));
    out[i] = std::move(*element);
  }
  if (items.size() > N) return std::unexpected(invalid_length(items.size(), "fewer elements in array"));
  return out;
}

// An object ("a map") whose values all read as T.
template <class T>
auto read_json(const Value& value, Tag<std::map<std::string, T>>)
    -> std::expected<std::map<std::string, read_result_t<T>>, Error> {
  if (!value.is_object()) return std::unexpected(invalid_type(value, "a map"));
  std::map<std::string, read_result_t<T>> out;
  for (const auto& [key, item] : value.get_ref<const Value::object_t&>()) {
    auto element = read<T>(item);
    if (!element) return std::unexpected(std::move(element.error()));
    out.insert_or_assign(key, std::move(*element));
  }
  return out;
}

namespace detail {
// The variant a closed-set value names: a string, or an object with one member whose
// value is null ("invalid type: ..., expected string or map" otherwise).
std::expected<std::string_view, Error> variant_name(const Value& value);
}  // namespace detail

// The position in `names` of the variant `value` names, or
// "unknown variant `v`, expected one of `a`, `b`, `c`".
std::expected<std::size_t, Error> read_variant(const Value& value, std::span<const std::string_view> names);

// A closed-set enum from its names:
//   return json::read_enum<Kind>(value, {{"file", Kind::file}, {"folder", Kind::folder}});
template <class E>
std::expected<E, Error> read_enum(const Value& value,
                                  std::initializer_list<std::pair<std::string_view, E>> variants) {
  auto name = detail::variant_name(value);
  if (!name) return std::unexpected(std::move(name.error()));
  for (const auto& [text, variant] : variants) {
    if (text == *name) return variant;
  }
  std::vector<std::string_view> names;
  names.reserve(variants.size());
  for (const auto& entry : variants) names.push_back(entry.first);
  return std::unexpected(unknown_variant(*name, names));
}

enum class RecordForm {
  object,           // only an object; anything else is "invalid type: ..., expected struct Name"
  object_or_array,  // also an array holding the fields in declaration order
};

// Reads one record field by field. Each read returns the field's value (or an empty value
// once something failed) and remembers the failure; finish() reports the failure a
// member-by-member reading of the object would have met first: faults in member order,
// then missing fields in declaration order (for arrays: element order, then
// "invalid length N, expected fewer elements in array"). Members not named are ignored.
//
//   auto r = json::RecordReader::open(value, "Token", {"token", "token_name"});
//   if (!r) return std::unexpected(r.error());
//   auto token = r->required<std::string>("token");
//   auto name = r->optional<std::string>("token_name");
//   return r->finish(Token{std::move(token), std::move(name)});
//
// The field kinds:
//   required<T>    absent: "missing field `x`" (array too short: "invalid length I,
//                  expected struct Name with N elements"); null: read as T
//   optional<T>    absent from an object or null: no value; array too short: invalid length
//   nullable<T>    null: no value; absent: as required
//   if_present<T>  absent (object or short array): no value; null: read as T (an error for
//                  most T)
//   defaulted<T>   absent (object or short array): the fallback; null: read as T
// Each has a *_with form taking a reader `(const Value&) -> std::expected<R, Error>`.
// The record name and field names are kept as views: pass literals or other lasting text.
class RecordReader {
  template <class Fn>
  using result_of = typename std::invoke_result_t<Fn&, const Value&>::value_type;

 public:
  static std::expected<RecordReader, Error> open(const Value& value, std::string_view name,
                                                 std::initializer_list<std::string_view> fields,
                                                 RecordForm form = RecordForm::object);
  static std::expected<RecordReader, Error> open(const Value& value, std::string_view name,
                                                 std::span<const std::string_view> fields,
                                                 RecordForm form = RecordForm::object);

  const Value& value() const { return *value_; }
  bool positional() const { return positional_; }
  bool failed() const { return failed_; }

  template <class Fn>
  auto required_with(std::string_view field, Fn&& reader) {
    using R = result_of<Fn>;
    Slot slot = locate(field);
    if (slot.value == nullptr) {
      absent(slot, field);
      return R{};
    }
    std::optional<R> got = read_slot<R>(slot, reader);
    return got ? std::move(*got) : R{};
  }

  template <class Fn>
  auto optional_with(std::string_view field, Fn&& reader) -> std::optional<result_of<Fn>> {
    Slot slot = locate(field);
    if (slot.value == nullptr) {
      if (positional_) absent(slot, field);
      return std::nullopt;
    }
    if (slot.value->is_null()) return std::nullopt;
    return read_slot<result_of<Fn>>(slot, reader);
  }

  template <class Fn>
  auto nullable_with(std::string_view field, Fn&& reader) -> std::optional<result_of<Fn>> {
    Slot slot = locate(field);
    if (slot.value == nullptr) {
      absent(slot, field);
      return std::nullopt;
    }
    if (slot.value->is_null()) return std::nullopt;
    return read_slot<result_of<Fn>>(slot, reader);
  }

  template <class Fn>
  auto if_present_with(std::string_view field, Fn&& reader) -> std::optional<result_of<Fn>> {
    Slot slot = locate(field);
    if (slot.value == nullptr) return std::nullopt;
    return read_slot<result_of<Fn>>(slot, reader);
  }

  template <class Fn>
  auto defaulted_with(std::string_view field, result_of<Fn> fallback, Fn&& reader) -> result_of<Fn> {
    Slot slot = locate(field);
    if (slot.value == nullptr) return fallback;
    std::optional<result_of<Fn>> got = read_slot<result_of<Fn>>(slot, reader);
    return got ? std::move(*got) : std::move(fallback);
  }

  template <class T>
  read_result_t<T> required(std::string_view field) {
    return required_with(field, &read<T>);
  }
  template <class T>
  std::optional<read_result_t<T>> optional(std::string_view field) {
    return optional_with(field, &read<T>);
  }
  template <class T>
  std::optional<read_result_t<T>> nullable(std::string_view field) {
    return nullable_with(field, &read<T>);
  }
  template <class T>
  std::optional<read_result_t<T>> if_present(std::string_view field) {
    return if_present_with(field, &read<T>);
  }
  template <class T>
  read_result_t<T> defaulted(std::string_view field, read_result_t<T> fallback = {}) {
    return defaulted_with(field, std::move(fallback), &read<T>);
  }

  // The first failure, if any (see the class comment for which one that is).
  std::expected<void, Error> finish();
  template <class R>
  std::expected<std::decay_t<R>, Error> finish(R&& record) {
    auto done = finish();
    if (!done) return std::unexpected(std::move(done.error()));
    return std::forward<R>(record);
  }

 private:
  static constexpr std::size_t kInlineFields = 32;

  // Where a field's value is (null when absent) and the order in which a member-by-member
  // reading would have met it.
  struct Slot {
    const Value* value = nullptr;
    std::uint64_t rank = 0;
    std::size_t index = 0;  // declaration index
  };

  RecordReader() = default;
  std::span<const std::string_view> fields() const;
  Slot locate(std::string_view field);
  void absent(const Slot& slot, std::string_view field);
  void fail(std::uint64_t rank, Error error);
  bool skips(std::uint64_t rank) const { return failed_ && rank >= error_rank_; }

  template <class R, class Fn>
  std::optional<R> read_slot(const Slot& slot, Fn& reader) {
    if (skips(slot.rank)) return std::nullopt;
    auto got = std::invoke(reader, *slot.value);
    if (!got) {
      fail(slot.rank, std::move(got.error()));
      return std::nullopt;
    }
    return std::optional<R>(std::move(*got));
  }

  const Value* value_ = nullptr;
  std::string_view name_;
  bool positional_ = false;
  std::size_t size_ = 0;  // members or elements of the value
  std::size_t hint_ = 0;  // next member to try first: fields usually come in order
  std::array<std::string_view, kInlineFields> inline_fields_{};
  std::vector<std::string_view> many_fields_;
  // Fields whose key repeats in the object (read_text only), with their first value.
  std::vector<std::pair<std::string_view, const Value*>> repeated_;
  std::size_t field_count_ = 0;
  bool failed_ = false;
  std::uint64_t error_rank_ = 0;
  Error error_;
};

namespace detail {
// While alive, record readers on this thread also check the repeated keys of `document`.
class DuplicateScope {
 public:
  explicit DuplicateScope(Document& document);
  ~DuplicateScope();
  DuplicateScope(const DuplicateScope&) = delete;
  DuplicateScope& operator=(const DuplicateScope&) = delete;

 private:
  const std::vector<DuplicateKey>* saved_;
};
}  // namespace detail

// Parses `text` and reads it with `reader` (`(const Value&) -> std::expected<R, Error>`),
// the way a record is read straight from text: syntax errors carry their position, and a
// record field whose key is repeated in one object fails with "duplicate field `x` at line
// L column C" (repeats of keys a record does not name, and inside maps, are not errors;
// the last value wins there). Faults found in the values carry no position. The reader
// must not return views into the parsed Value: it is gone on return.
template <class Fn>
auto read_text(std::string_view text, Fn&& reader) -> std::invoke_result_t<Fn&, const Value&> {
  auto document = parse_document(text);
  if (!document) return std::unexpected(std::move(document.error()));
  detail::DuplicateScope scope(*document);
  return std::invoke(reader, std::as_const(document->root));
}

template <class T>
std::expected<read_result_t<T>, Error> read_text(std::string_view text) {
  static_assert(!std::is_same_v<read_result_t<T>, std::string_view>, "the parsed text does not outlive the call");
  return read_text(text, &read<T>);
}

}  // namespace kavro::platform::json
