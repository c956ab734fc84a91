#pragma once
// SHA-256, Base64 and secure random bytes. SHA-256 is our own code rather than
// libcrypto's: the feature-cache key is hashed on start-up paths where opening
// libcrypto would cost more than the whole run.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace kavro::platform::crypto {

using Sha256Digest = std::array<std::uint8_t, 32>;

class Sha256 {
 public:
  Sha256();
  void update(std::string_view data);
  Sha256Digest finish();  // the object is spent afterwards

 private:
  void block(const std::uint8_t* p);
  std::array<std::uint32_t, 8> state_;
  std::array<std::uint8_t, 64> buffer_{};
  std::size_t buffered_ = 0;
  std::uint64_t length_ = 0;
};

Sha256Digest sha256(std::string_view data);
// Lower-case hexadecimal, 64 characters.
std::string sha256_hex(std::string_view data);
std::string to_hex(std::string_view bytes);

// RFC 4648 alphabets. The URL-safe form uses '-' and '_' and no '=' padding.
std::string base64_encode(std::string_view bytes);
std::string base64url_encode(std::string_view bytes);
// Accepts either alphabet, with or without padding.
std::expected<std::string, std::string> base64_decode(std::string_view text);

// Bytes from the kernel's CSPRNG (getrandom(2)); fails only when the kernel
// refuses, with the system's error text.
std::expected<void, std::string> random_bytes(std::uint8_t* out, std::size_t count);
std::expected<std::string, std::string> random_bytes(std::size_t count);

}  // namespace kavro::platform::crypto
