#pragma once
// kavro.conf: the store and reader, option reading, the writer, location and
// loading, profile resolution for both modes, and the configuration errors.
#include "services/config/app_profile.hpp"
#include "services/config/defaults.hpp"
#include "services/config/error.hpp"
#include "services/config/ini.hpp"
#include "services/config/interpolate.hpp"
#include "services/config/loaded_config.hpp"
#include "services/config/location.hpp"
#include "services/config/profile.hpp"
#include "services/config/writer.hpp"
