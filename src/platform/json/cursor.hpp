#pragma once
// A forward-only reader over JSON text, for the few hot paths that read known records
// straight from an answer without building a Value for it (a page of thousands of records
// read through a tree allocates and frees every member of every record).
//
// It takes what is plainly well formed and declines everything else: a syntax fault, a
// nesting deeper than it keeps, an escaped key, a number it would not read exactly as the
// parser does. Declining is not an error report: a caller that is declined reads the same
// text the full way (parse, read_text), which accepts it or words the fault with its
// position. So a record reader built on it must decline wherever the full reading could
// fail (a repeated field, a wrong type, a null where none is allowed), and must give the
// same values as the full reading wherever it does not decline.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace kavro::platform::json {

class TextCursor {
 public:
  explicit TextCursor(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  // The first byte of the next value, white space skipped; '\0' at the end of the text.
  char peek();

  // Each takes the next value when it is of the kind named and readable here; otherwise
  // false (the cursor is then of no further use).
  bool null();
  bool string(std::string& out);
  bool boolean(bool& out);
  bool u64(std::uint64_t& out);  // a non-negative integer without fraction or exponent
  bool f64(double& out);         // any number, as the parser and the f64 reader take it
  bool skip();                   // any one value, checked as the parser checks it
  // skip() that also gives the value's text, for a caller that parses one item of a long
  // list at a time.
  bool skip(std::string_view& text);
  // The next value read by the parser itself (parse_leading: as the full reading reads it,
  // into the storage `out` already holds), for one item of a long list at a time. Declined
  // where the parser fails or the value nests deeper than the cursor keeps.
  bool value(nlohmann::ordered_json& out);

  // An object's or array's opening; then member()/item() until `end`.
  bool object();
  bool array();
  enum class Step { more, end, declined };
  // The next member's key (a view into the text, without escapes) with its ':' consumed.
  Step member(std::string_view& key);
  // Whether another item of the open array follows.
  Step item();

  // Only white space is left.
  bool at_end();

 private:
  static constexpr int kMaxDepth = 63;

  void skip_white_space();
  bool open(char bracket);
  bool plain_run(std::string* out);
  bool escaped_run(std::string& out);
  bool number_token(std::string_view& token, bool& integer);

  const char* p_;
  const char* end_;
  int depth_ = 0;
  // Bit d: the container at depth d has had no member or item yet.
  std::uint64_t fresh_ = 0;
};

}  // namespace kavro::platform::json
