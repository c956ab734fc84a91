#include "apps/explorer/worker/listing_scan.hpp"

#include <array>
#include <algorithm>
#include <cctype>
#include <cstring>
#include <cstdint>
#include <limits>
#include <string>

#include "platform/text/white_space.hpp"
#include "platform/text/utf8.hpp"

namespace kavro::apps::explorer::worker::api {

namespace {

using tree::NodeKind;

// Nesting the scanner follows inside a member it does not use; deeper values go to the
// document reader, which knows the real limit.
constexpr int kSkipDepth = 32;
// Integers of up to 18 digits fit 64 signed bits whatever they are.
constexpr int kIntegerDigits = 18;

// Bytes a string takes as they are: printable ASCII but the quote and the backslash.
constexpr std::array<bool, 256> kPlainByte = [] {
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x80; ++c) plain[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
  return plain;
}();

class Scanner {
 public:
  explicit Scanner(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  void blanks() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }
  bool at(char c) const { return p_ < end_ && *p_ == c; }
  bool take(char c) {
    if (!at(c)) return false;
    ++p_;
    return true;
  }
  bool at_digit() const { return p_ < end_ && *p_ >= '0' && *p_ <= '9'; }
  bool done() const { return p_ == end_; }

  // A string without escapes, its bytes valid UTF-8 without control characters.
  bool string(std::string_view& out) {
    if (!take('"')) return false;
    const char* start = p_;
    // The plain ASCII run is walked in a local through a table, away from the member
    // the compiler would otherwise store on every byte: 15.9M instructions to 10.2M
    // for the strings of a 10,000-entry listing (bench_explorer_tree, callgrind,
    // release build).
    const char* p = p_;
    for (;;) {
      while (p < end_ && kPlainByte[static_cast<unsigned char>(*p)]) ++p;
      if (p == end_) {
        p_ = p;
        return false;
      }
      const auto c = static_cast<unsigned char>(*p);
      if (c == '"') {
        out = std::string_view(start, static_cast<std::size_t>(p - start));
        p_ = p + 1;
        return true;
      }
      if (c == '\\' || c < 0x20) {
        p_ = p;
        return false;
      }
      const auto d = platform::text::decode_maximal_at(std::string_view(p, static_cast<std::size_t>(end_ - p)), 0);
      if (!d.valid) {
        p_ = p;
        return false;
      }
      p += d.len;
    }
  }

  // An integer without fraction or exponent, small enough to be one whatever its sign
  // ("-0" is a float to the document reader, so it is left to it).
  bool integer(std::int64_t& out) {
    const bool negative = take('-');
    const char* start = p_;
    std::int64_t value = 0;
    while (p_ < end_ && *p_ >= '0' && *p_ <= '9') {
      if (p_ - start < kIntegerDigits) value = value * 10 + (*p_ - '0');
      ++p_;
    }
    const auto digits = p_ - start;
    if (digits == 0 || digits > kIntegerDigits || (digits > 1 && *start == '0')) return false;
    if (p_ < end_ && (*p_ == '.' || *p_ == 'e' || *p_ == 'E')) return false;
    if (negative && value == 0) return false;
    out = negative ? -value : value;
    return true;
  }

  // Any value the scanner can vouch for, read past.
  bool skip(int depth) {
    if (p_ == end_ || depth > kSkipDepth) return false;
    switch (*p_) {
      case '"': {
        std::string_view ignored;
        return string(ignored);
      }
      case '[': {
        ++p_;
        blanks();
        if (take(']')) return true;
        for (;;) {
          if (!skip(depth + 1)) return false;
          blanks();
          if (take(']')) return true;
          if (!take(',')) return false;
          blanks();
        }
      }
      case '{': {
        ++p_;
        blanks();
        if (take('}')) return true;
        for (;;) {
          std::string_view key;
          if (!string(key)) return false;
          blanks();
          if (!take(':')) return false;
          blanks();
          if (!skip(depth + 1)) return false;
          blanks();
          if (take('}')) return true;
          if (!take(',')) return false;
          blanks();
        }
      }
      case 't': return word("true");
      case 'f': return word("false");
      case 'n': return word("null");
      default: return number();
    }
  }

 private:
  bool word(std::string_view w) {
    if (static_cast<std::size_t>(end_ - p_) < w.size() || std::string_view(p_, w.size()) != w) return false;
    p_ += w.size();
    return true;
  }

  // A number without exponent (an exponent may put it out of range: the document
  // reader's to say).
  bool number() {
    std::int64_t ignored = 0;
    const char* start = p_;
    if (integer(ignored)) return true;
    p_ = start;
    take('-');
    const char* digits = p_;
    while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    const auto count = p_ - digits;
    if (count == 0 || count > kIntegerDigits || (count > 1 && *digits == '0')) return false;
    if (take('.')) {
      const char* fraction = p_;
      while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
      if (p_ == fraction) return false;
    }
    return !(p_ < end_ && (*p_ == 'e' || *p_ == 'E'));
  }

  const char* p_;
  const char* end_;
};

}  // namespace

void apply_letter(tree::NodePermissions& permissions, std::string_view item) {
  if (item == "r") permissions.read = true;
  if (item == "w") permissions.write = true;
  if (item == "d") permissions.dir = true;
}

bool allows_patch(std::string_view item) {
  // Blanks only make an item longer: a shorter one never names PATCH, and one of five
  // bytes does exactly when it is PATCH. Trimming every "GET" cost a 10,000-entry
  // listing 2.5M instructions, against 0.7M now (bench_explorer_tree, callgrind).
  if (item.size() < 5) return false;
  const std::string_view method = item.size() == 5 ? item : platform::text::trim(item);
  if (method.size() != 5) return false;
  for (std::size_t i = 0; i < 5; ++i) {
    if (std::toupper(static_cast<unsigned char>(method[i])) != "PATCH"[i]) return false;
  }
  return true;
}

tree::TreeNode empty_node(NodeKind kind) {
  switch (kind) {
    case NodeKind::Directory:
    case NodeKind::SystemDirectory: return tree::Directory{};
    case NodeKind::File:
    case NodeKind::SystemFile: return tree::File{};
    case NodeKind::Link: return tree::Link{};
  }
  return tree::Directory{};
}

namespace {

enum Member : unsigned { kType = 1, kName = 2, kUri = 4, kTarget = 8, kPermissions = 16, kActions = 32, kOrder = 64 };

std::optional<tree::TreeEntry> scan_entry(Scanner& in) {
  if (!in.take('{')) return std::nullopt;
  in.blanks();
  unsigned seen = 0;
  std::string_view type, name, uri;
  std::optional<std::string_view> target;
  tree::NodePermissions permissions;
  std::optional<std::int32_t> order;
  auto first_time = [&](unsigned member) {
    if (seen & member) return false;
    seen |= member;
    return true;
  };
  if (!in.take('}')) {
    for (;;) {
      std::string_view key;
      if (!in.string(key)) return std::nullopt;
      in.blanks();
      if (!in.take(':')) return std::nullopt;
      in.blanks();
      bool ok = true;
      if (key == "type") {
        ok = first_time(kType) && in.string(type);
      } else if (key == "name") {
        ok = first_time(kName) && in.string(name);
      } else if (key == "uri") {
        ok = first_time(kUri) && in.string(uri);
      } else if (key == "target") {
        std::string_view text;
        ok = first_time(kTarget);
        if (ok && in.at('"')) {
          ok = in.string(text);
          target = text;
        } else if (ok) {
          ok = in.skip(3);
        }
      } else if (key == "permissions") {
        ok = first_time(kPermissions) && in.take('[');
        if (ok) {
          in.blanks();
          if (!in.take(']')) {
            for (;;) {
              std::string_view letter;
              if (!in.string(letter)) return std::nullopt;
              apply_letter(permissions, letter);
              in.blanks();
              if (in.take(']')) break;
              if (!in.take(',')) return std::nullopt;
              in.blanks();
            }
          }
        }
      } else if (key == "actions") {
        ok = first_time(kActions);
        if (ok && in.take('[')) {
          in.blanks();
          if (!in.take(']')) {
            for (;;) {
              if (in.at('"')) {
                std::string_view action;
                if (!in.string(action)) return std::nullopt;
                if (allows_patch(action)) permissions.rename = true;
              } else if (!in.skip(4)) {
                return std::nullopt;
              }
              in.blanks();
              if (in.take(']')) break;
              if (!in.take(',')) return std::nullopt;
              in.blanks();
            }
          }
        } else if (ok) {
          ok = in.skip(3);
        }
      } else if (key == "order") {
        ok = first_time(kOrder);
        std::int64_t value = 0;
        if (ok && (in.at('-') || in.at_digit())) {
          // The low 32 bits, as the document reader keeps them.
          ok = in.integer(value);
          if (ok) order = static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(value)));
        } else if (ok) {
          ok = in.skip(3);
        }
      } else {
        ok = in.skip(3);
      }
      if (!ok) return std::nullopt;
      in.blanks();
      if (in.take('}')) break;
      if (!in.take(',')) return std::nullopt;
      in.blanks();
    }
  }
  if ((seen & (kType | kName | kUri)) != (kType | kName | kUri)) return std::nullopt;
  auto kind = tree::node_kind_from_api_type(type);
  if (!kind) return std::nullopt;
  tree::TreeNode node = empty_node(*kind);
  if (*kind == NodeKind::Link && target) node = tree::Link{std::string(*target)};
  return tree::TreeEntry{tree::NodeInfo{*kind, std::string(name), std::string(uri), permissions, order}, std::move(node)};
}

}  // namespace

std::optional<std::vector<tree::TreeEntry>> scan_listing(std::string_view body) {
  Scanner in(body);
  in.blanks();
  if (!in.take('[')) return std::nullopt;
  std::vector<tree::TreeEntry> children;
  // One entry per object at most, and an entry takes more than 32 bytes: the list
  // grows without moving its entries, and a body of braces reserves little. The
  // regrowth's copies and fresh pages cost bench_explorer_tree's load and patch
  // 35-43 ms of CPU against 11-12 ms with this (release build, loaded machine).
  std::size_t objects = 0;
  for (const char *at = body.data(), *end = at + body.size();
       at != end && (at = static_cast<const char*>(std::memchr(at, '{', static_cast<std::size_t>(end - at))));
       ++at) {
    ++objects;
  }
  children.reserve(std::min(objects, body.size() / 32 + 1));
  in.blanks();
  if (!in.take(']')) {
    for (;;) {
      auto entry = scan_entry(in);
      if (!entry) return std::nullopt;
      children.push_back(std::move(*entry));
      in.blanks();
      if (in.take(']')) break;
      if (!in.take(',')) return std::nullopt;
      in.blanks();
    }
  }
  in.blanks();
  if (!in.done()) return std::nullopt;
  return children;
}

}  // namespace kavro::apps::explorer::worker::api
