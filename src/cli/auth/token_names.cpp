#include "cli/auth/token_names.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <random>

#include "platform/crypto.hpp"
#include "platform/os.hpp"
#include "platform/text.hpp"

namespace kavro::cli::auth {
namespace {

constexpr std::string_view kSuffixAlphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t kSuffixLength = 8;
constexpr std::size_t kHostPartLength = 28 - kSuffixLength;

bool is_kept(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_'; }

std::string sanitise(std::string_view text, std::size_t limit) {
  std::string out;
  bool started = false;
  for (char raw : text) {
    if (out.size() >= limit) break;
    char c = raw;
    c = platform::text::ascii_lower(c);
    if (!started) {
      if (c < 'a' || c > 'z') continue;
      started = true;
    }
    if (is_kept(c)) out += c;
  }
  return out;
}

// One byte per character, redrawn when it would favour the first characters.
char random_suffix_char() {
  constexpr unsigned kLimit = 256 - 256 % kSuffixAlphabet.size();
  for (;;) {
    std::uint8_t byte = 0;
    if (!platform::crypto::random_bytes(&byte, 1)) {
      // The kernel refused; a name is still needed, and its suffix only has to be
      // unlikely to repeat.
      // On the heap: every thread's static TLS block is zeroed when the thread starts,
      // and an engine held there would add its 5 KB to each.
      static thread_local std::unique_ptr<std::mt19937> fallback;
      if (!fallback) fallback = std::make_unique<std::mt19937>(std::random_device{}());
      byte = static_cast<std::uint8_t>((*fallback)());
    }
    if (byte < kLimit) return kSuffixAlphabet[byte % kSuffixAlphabet.size()];
  }
}

}  // namespace

std::string host_name() { return platform::text::utf8_lossy(platform::os::hostname()); }

std::string slugify(std::string_view text) { return sanitise(text, kMaxTokenNameLength); }

std::string default_token_name(std::string_view host) {
  std::string suffix;
  for (std::size_t i = 0; i < kSuffixLength; ++i) suffix += random_suffix_char();
  std::string host_part = sanitise(host, kHostPartLength);
  while (!host_part.empty() && (host_part.back() == '-' || host_part.back() == '.' || host_part.back() == '_')) {
    host_part.pop_back();
  }
  if (host_part.empty()) return "kq-" + suffix;
  return "kq-" + host_part + "-" + suffix;
}

}  // namespace kavro::cli::auth
