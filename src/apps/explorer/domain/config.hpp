#pragma once
// The explorer's settings of kavro.conf. The timestamps mode is read by the
// configuration loader itself (cli/config/timestamp_setting), under the
// explorer's names here.
#include "cli/config/timestamp_setting.hpp"

namespace kavro::apps::explorer::domain::config {

using cli::config::TimestampMode;
using cli::config::timestamp_setting;
using cli::config::unquote;

}  // namespace kavro::apps::explorer::domain::config
