#pragma once
// Heavy, stable headers shared by most translation units.
#include <algorithm>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/json/instances.hpp"

// The sanitizer tree's units are mostly coroutine code: there Asio's coroutine headers
// (with the runtime's own) are parsed once, not in the ninety-odd units that include them.
#if KAVRO_SHARED_INSTANCES
#include "platform/runtime/async.hpp"
#endif
