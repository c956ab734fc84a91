#pragma once
// The fast, non-cryptographic generator behind request ids and the client id: ids only
// need to be unlikely to collide, never to be unguessable.
#include <cstdint>
#include <string>

namespace kavro::apps::assistant {

std::uint64_t fast_random();
// Two values, each as exactly 16 lower-case hexadecimal digits.
std::string random_hex32();

}  // namespace kavro::apps::assistant
