#pragma once
// kavro.conf: the store and reader, option reading, the writer, location and
// loading, profile resolution for both modes, and the configuration errors.
#include "cli/config/app_profile.hpp"
#include "cli/config/defaults.hpp"
#include "cli/config/error.hpp"
#include "cli/config/ini.hpp"
#include "cli/config/interpolate.hpp"
#include "cli/config/loaded_config.hpp"
#include "cli/config/location.hpp"
#include "cli/config/profile.hpp"
#include "cli/config/writer.hpp"
