#pragma once
// How long the sign-in and set-up commands wait for the service: to connect, and for
// each whole request.
#include <chrono>
#include <cstdint>

namespace kavro::cli::auth {

inline constexpr std::uint64_t kConnectSeconds = 10;
inline constexpr std::chrono::seconds kRequestTime{120};

}  // namespace kavro::cli::auth
