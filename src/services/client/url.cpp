/*
 * Turns URL text into a Url and back. parse_url trims the text, reads the scheme, cuts fragment
 * and query off the end, splits the authority into userinfo, host and port, and leaves the host to
 * parse_host and the path to normalise_path. Whether the scheme is special decides which
 * separators, encodings and host rules apply. Parts are stored already encoded, so to_string only
 * has to join them. Failures come back as short reason strings, and no state outlives a call.
 */
#include "services/client/url.hpp"

#include <arpa/inet.h>

#include <array>
#include <vector>

#include "platform/text/ascii.hpp"

namespace kavro::services::client {
namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

enum class EncodeSet { Fragment, Query, SpecialQuery, Path, Userinfo, C0 };

// SpecialQuery and Path each extend Query, and Userinfo extends Path; Fragment stands apart, with
// the backtick but without '#'. '%' is in none of the sets, so an escape already in the text stays
// as it is: "%20" does not turn into "%2520".
bool needs_encoding(unsigned char c, EncodeSet set) {
  if (c < 0x20 || c > 0x7E) return true;
  if (set == EncodeSet::C0) return false;
  const bool fragment = c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
  if (set == EncodeSet::Fragment) return fragment;
  const bool query = c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
  if (set == EncodeSet::Query) return query;
  if (set == EncodeSet::SpecialQuery) return query || c == '\'';
  const bool path = query || c == '?' || c == '`' || c == '{' || c == '}';
  if (set == EncodeSet::Path) return path;
  return path || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || c == '[' ||
         c == '\\' || c == ']' || c == '^' || c == '|';
}

std::string encode(std::string_view text, EncodeSet set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (needs_encoding(c, set)) {
      out += '%';
      // High half first, then low: byte 0xE9 becomes "%E9". The unsigned copy keeps bytes above
      // 0x7F from giving a negative index.
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += ch;
    }
  }
  return out;
}

int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // An escape counts only with two hex digits after it; otherwise the '%' is copied as it
    // stands. "%41%" gives "A%".
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// One IPv4 part: decimal, 0x hexadecimal or 0-prefixed octal, as browsers read them.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    radix = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    radix = 8;
    part.remove_prefix(1);
  }
  // Reached by a bare "0x", which counts as zero. A lone "0" is too short for either prefix and is
  // read as decimal.
  if (part.empty()) return 0;
  std::uint64_t value = 0;
  for (char c : part) {
    int digit = hex_value(c);
    // hex_value accepts digits up to 15 whatever the radix, so this test is what refuses "09" as
    // octal and "1a" as decimal.
    if (digit < 0 || digit >= radix) return std::nullopt;
    value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
    // Tested after each digit, so value is at most about 2^40 before the next multiplication and
    // cannot wrap 64 bits, however long the part is.
    if (value > 0xFFFFFFFFull * 256) return std::nullopt;  // far out of range already
  }
  return value;
}

// Gives at least one part, an empty one for empty text, which is why callers may use back()
// unchecked. The parts are views into text and must not outlive it.
std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    auto pos = text.find(sep, start);
    parts.push_back(text.substr(start, pos == std::string_view::npos ? std::string_view::npos : pos - start));
    if (pos == std::string_view::npos) break;
    start = pos + 1;
  }
  return parts;
}

// Decides whether a host has to be an IPv4 address, going by its last label and ignoring one
// trailing dot. Digits alone are enough, even if they are no valid number: "example.09" is sent to
// parse_ipv4 and fails there instead of passing as a domain.
bool ends_in_a_number(std::string_view host) {
  auto parts = split(host, '.');
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  auto last = parts.back();
  if (!last.empty() && std::all_of(last.begin(), last.end(), is_digit)) return true;
  return ipv4_number(last).has_value() && last.size() >= 2 && last[0] == '0' &&
         (last[1] == 'x' || last[1] == 'X');
}

std::expected<std::string, std::string> parse_ipv4(std::string_view host) {
  auto parts = split(host, '.');
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::unexpected("invalid IPv4 address");
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto n = ipv4_number(part);
    if (!n) return std::unexpected("invalid IPv4 address");
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::unexpected("invalid IPv4 address");
  }
  // The last number fills all the bytes the earlier ones leave over, so its limit is 2^8 with four
  // parts, 2^24 with two and 2^32 with one. "127.1" gives 1 + (127 << 24), which is 127.0.0.1.
  const std::uint64_t limit = 1ull << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::unexpected("invalid IPv4 address");
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return fmt::format("{}.{}.{}.{}", (address >> 24) & 255, (address >> 16) & 255, (address >> 8) & 255,
                     address & 255);
}

// Goes through the binary form and back, so different spellings of one address come out alike:
// "0:0:0:0:0:0:0:1" becomes "[::1]".
std::expected<std::string, std::string> parse_ipv6(std::string_view inner) {
  // inet_pton needs a terminating NUL, which a view does not promise.
  std::string text(inner);
  std::array<unsigned char, 16> bytes{};
  if (inet_pton(AF_INET6, text.c_str(), bytes.data()) != 1) return std::unexpected("invalid IPv6 address");
  std::array<char, INET6_ADDRSTRLEN> out{};
  if (inet_ntop(AF_INET6, bytes.data(), out.data(), out.size()) == nullptr) {
    return std::unexpected("invalid IPv6 address");
  }
  return fmt::format("[{}]", out.data());
}

// Opaque hosts (non-special schemes) allow "%" and percent-encode controls instead.
bool forbidden_host_char(unsigned char c, bool opaque) {
  if (c == 0 || c == '\t' || c == '\n' || c == '\r') return true;
  if (c < 0x20 || c == 0x7F) return !opaque;
  switch (c) {
    case ' ': case '#': case '/': case ':': case '<': case '>': case '?': case '@':
    case '[': case '\\': case ']': case '^': case '|':
      return true;
    case '%':
      return !opaque;
    default:
      return false;
  }
}

std::expected<std::string, std::string> parse_host(std::string_view input, bool special) {
  if (!input.empty() && input.front() == '[') {
    // A lone "[" fails here too, so at least two characters are left for the subtraction below.
    if (input.back() != ']') return std::unexpected("invalid IPv6 address");
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  if (!special) {
    for (char c : input) {
      if (forbidden_host_char(static_cast<unsigned char>(c), true)) {
        return std::unexpected("invalid domain character");
      }
    }
    // An opaque host keeps its case and its escapes, and is not tried as IPv4.
    return encode(input, EncodeSet::C0);
  }
  // Decoding comes before the checks, so an escaped delimiter is judged as the character it stands
  // for: "a%2Fb" turns into "a/b" and is refused. A '%' that survives decoding is refused as well.
  std::string domain = percent_decode(input);
  for (char& c : domain) {
    auto u = static_cast<unsigned char>(c);
    if (u >= 0x80) return std::unexpected("invalid international domain name");
    if (forbidden_host_char(u, false)) return std::unexpected("invalid domain character");
    c = platform::text::ascii_lower(c);
  }
  if (domain.empty()) return std::unexpected("empty host");
  if (ends_in_a_number(domain)) return parse_ipv4(domain);
  return domain;
}

std::string normalise_path(std::string_view raw, bool special) {
  std::vector<std::string> segments;
  if (raw.empty()) return special ? "/" : "";
  std::string_view rest = raw.substr(1);  // drop the leading separator
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // Runs one step past the end so that the final segment is stored too; "/a/" gives "a" and an
  // empty segment, which keeps the trailing slash.
  for (std::size_t i = 0; i <= rest.size(); ++i) {
    if (i == rest.size() || rest[i] == '/' || (special && rest[i] == '\\')) {
      parts.push_back(rest.substr(start, i - start));
      start = i + 1;
    }
  }
  auto is_dot = [](std::string_view s) { return s == "." || s == "%2e" || s == "%2E"; };
  auto is_dot_dot = [](std::string_view s) {
    if (s.size() == 2) return s == "..";
    std::string l;
    for (char c : s) l += platform::text::ascii_lower(c);
    return l == ".%2e" || l == "%2e." || l == "%2e%2e";
  };
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const bool last = i + 1 == parts.size();
    if (is_dot_dot(parts[i])) {
      // At the root there is nothing to remove and the segment just disappears: "/../a" becomes
      // "/a".
      if (!segments.empty()) segments.pop_back();
      // A closing dot segment names a directory, so an empty segment keeps its slash: "/a/b/.."
      // becomes "/a/".
      if (last) segments.emplace_back();
    } else if (is_dot(parts[i])) {
      if (last) segments.emplace_back();
    } else {
      segments.push_back(encode(parts[i], EncodeSet::Path));
    }
  }
  std::string path;
  for (const auto& s : segments) {
    path += '/';
    path += s;
  }
  return path.empty() ? "/" : path;
}

}  // namespace

bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

std::optional<std::uint16_t> effective_port(const Url& url) {
  return url.port ? url.port : default_port(url.scheme);
}

std::string bare_host(const Url& url) {
  if (!url.host) return {};
  const std::string& h = *url.host;
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') return h.substr(1, h.size() - 2);
  return h;
}

std::expected<Url, std::string> parse_url(std::string_view text) {
  // Leading and trailing C0 controls and blanks go; tabs and line breaks anywhere go.
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  std::string input;
  for (char c : text) {
    if (c != '\t' && c != '\n' && c != '\r') input += c;
  }

  Url url;
  std::size_t pos = 0;
  if (input.empty() || !is_alpha(input[0])) return std::unexpected("relative URL without a base");
  while (pos < input.size() && (is_alpha(input[pos]) || is_digit(input[pos]) || input[pos] == '+' ||
                                input[pos] == '-' || input[pos] == '.')) {
    ++pos;
  }
  // "example.com/x" stops at the slash and fails here, while "localhost:3128" passes with
  // "localhost" as its scheme.
  if (pos >= input.size() || input[pos] != ':') return std::unexpected("relative URL without a base");
  for (std::size_t i = 0; i < pos; ++i) url.scheme += platform::text::ascii_lower(input[i]);
  // rest and the views cut from it point into input, so whatever goes into url has to be copied.
  std::string_view rest = std::string_view(input).substr(pos + 1);
  const bool special = is_special_scheme(url.scheme);

  // Fragment and query come off the end first.
  if (auto hash = rest.find('#'); hash != std::string_view::npos) {
    // The fragment has to go before the query is looked for, since a '?' behind the '#' belongs to
    // the fragment.
    url.fragment = encode(rest.substr(hash + 1), EncodeSet::Fragment);
    rest = rest.substr(0, hash);
  }
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    url.query = encode(rest.substr(q + 1), special ? EncodeSet::SpecialQuery : EncodeSet::Query);
    rest = rest.substr(0, q);
  }

  auto is_sep = [&](char c) { return c == '/' || (special && c == '\\'); };
  bool has_authority = false;
  if (special) {
    while (!rest.empty() && is_sep(rest.front())) rest.remove_prefix(1);
    has_authority = true;
  } else if (rest.size() >= 2 && rest[0] == '/' && rest[1] == '/') {
    rest.remove_prefix(2);
    has_authority = true;
  }

  if (!has_authority) {
    if (!rest.empty() && rest.front() == '/') {
      url.path = normalise_path(rest, false);
    } else {
      url.cannot_be_a_base = true;
      url.path = encode(rest, EncodeSet::C0);
    }
    return url;
  }

  std::size_t end = 0;
  while (end < rest.size() && !is_sep(rest[end])) ++end;
  std::string_view authority = rest.substr(0, end);
  std::string_view path = rest.substr(end);

  // The last '@' ends the userinfo and the first ':' inside it ends the username: "user:p@ss@host"
  // gives host "host" and password "p%40ss".
  if (auto at = authority.rfind('@'); at != std::string_view::npos) {
    std::string_view userinfo = authority.substr(0, at);
    authority = authority.substr(at + 1);
    auto colon = userinfo.find(':');
    url.username = encode(userinfo.substr(0, colon), EncodeSet::Userinfo);
    if (colon != std::string_view::npos) url.password = encode(userinfo.substr(colon + 1), EncodeSet::Userinfo);
  }

  std::string_view host_text = authority;
  std::optional<std::string_view> port_text;
  // Brackets are handled first because the colons inside them do not start a port.
  if (!authority.empty() && authority.front() == '[') {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return std::unexpected("invalid IPv6 address");
    host_text = authority.substr(0, close + 1);
    auto after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::unexpected("invalid port number");
      port_text = after.substr(1);
    }
  } else if (auto colon = authority.find(':'); colon != std::string_view::npos) {
    host_text = authority.substr(0, colon);
    port_text = authority.substr(colon + 1);
  }

  if (host_text.empty()) {
    if (special && url.scheme != "file") return std::unexpected("empty host");
    if (port_text || !url.username.empty() || !url.password.empty()) {
      return std::unexpected(special ? "empty host" : "invalid domain character");
    }
    url.host = "";
  } else {
    auto host = parse_host(host_text, special);
    if (!host) return std::unexpected(host.error());
    url.host = *host;
  }

  // A colon with nothing after it is accepted and counts as no port.
  if (port_text && !port_text->empty()) {
    std::uint32_t value = 0;
    for (char c : *port_text) {
      if (!is_digit(c)) return std::unexpected("invalid port number");
      value = value * 10 + static_cast<std::uint32_t>(c - '0');
      // Testing inside the loop keeps value small enough never to overflow, and still lets leading
      // zeros through: "00080" is 80.
      if (value > 65535) return std::unexpected("invalid port number");
    }
    if (default_port(url.scheme) != static_cast<std::uint16_t>(value)) url.port = static_cast<std::uint16_t>(value);
  }

  url.path = normalise_path(path, special);
  return url;
}

// Encodes nothing itself, so a Url filled in by hand needs its parts encoded beforehand.
std::string to_string(const Url& url) {
  std::string out = url.scheme + ":";
  if (url.host) {
    out += "//";
    // A password alone is enough for the userinfo; it comes out as ":password@".
    if (!url.username.empty() || !url.password.empty()) {
      out += url.username;
      if (!url.password.empty()) out += ":" + url.password;
      out += "@";
    }
    out += *url.host;
    if (url.port) out += fmt::format(":{}", *url.port);
  }
  out += url.path;
  if (url.query) out += "?" + *url.query;
  if (url.fragment) out += "#" + *url.fragment;
  return out;
}

}  // namespace kavro::services::client
