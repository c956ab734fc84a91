#pragma once
#include <string_view>

namespace kavro::compute {

// The message of the transport failure that ends a run whose standard output's reader
// went away (`| head`): the reader has what it wanted, so the command line ends quietly.
inline constexpr std::string_view kStdoutReaderGone = "standard output's reader went away";

}  // namespace kavro::compute
