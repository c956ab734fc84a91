#pragma once
// Hues of the one palette that only account lists wear: the superuser role and the six
// avatar colours. Kept beside palette.hpp, in its namespace, so that the common header
// stays as it is for every view that never draws an account.
#include "view_contract/palette.hpp"

namespace kavro::view_contract::palette {

inline constexpr Color kPurple = Color::hex(0xA672FF);  // the superuser role
inline constexpr Color kAvatar[6] = {Color::hex(0x4591E8), Color::hex(0x34BECD), Color::hex(0x4BB785),
                                     Color::hex(0xE69146), Color::hex(0xAB70DC), Color::hex(0xDC638E)};

}  // namespace kavro::view_contract::palette
