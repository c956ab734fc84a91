#pragma once
#include <string_view>

namespace kavro::services::compute {

// The message of the transport failure that ends a run whose standard output's reader
// went away (`| head`): the reader has what it wanted, so the command line ends quietly.
inline constexpr std::string_view kStdoutReaderGone = "standard output's reader went away";

// The beginning of the transport failure of a local write that failed otherwise (a full
// disk): every command of the command line words it so and ends with 1.
inline constexpr std::string_view kLocalWriteFailed = "Could not write to standard ";

}  // namespace kavro::services::compute
