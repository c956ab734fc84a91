// The one copy of nlohmann's document code that platform/json/instances.hpp points to.
#include "platform/json/instances.hpp"

#if KAVRO_SHARED_INSTANCES
KAVRO_JSON_INSTANCES()
#endif
