#include "apps/assistant/random.hpp"

#include <random>

#include <fmt/format.h>

namespace kavro::apps::assistant {

std::uint64_t fast_random() {
  // splitmix64 over a per-thread state seeded once from the system.
  thread_local std::uint64_t state = [] {
    std::random_device device;
    return (static_cast<std::uint64_t>(device()) << 32) ^ device();
  }();
  std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

std::string random_hex32() { return fmt::format("{:016x}{:016x}", fast_random(), fast_random()); }

}  // namespace kavro::apps::assistant
