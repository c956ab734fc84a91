#pragma once
// The download of an embedded visualisation's terminal rendering, as a detached task on
// the calling thread's runtime; its result comes back as an event on the window's own
// channel.
#include <cstddef>
#include <string>
#include <string_view>

#include "apps/assistant/event_apply.hpp"
#include "apps/assistant/events.hpp"
#include "services/config/profile.hpp"

namespace kavro::apps::assistant {

inline constexpr std::size_t kVisualizationLimit = 8u * 1024 * 1024;
inline constexpr std::string_view kTruncationNote = "\n[visualization truncated after 8 MiB]";

struct VisualizationSource {
  std::string api_root;
  std::string api_token;
  services::config::CaBundleSetting tls;
};

// The body kept up to the limit, read as UTF-8 (invalid bytes U+FFFD), with the note
// when it was cut.
std::string visualization_content(std::string body, bool truncated);

// The content shown for a failed download, so that the loading line does not spin forever.
std::string visualization_failure(std::string_view reference, std::string_view cause);

void fetch_visualization(VisualizationSource source, VisualizationRequest request, AssistantEventSender publisher);

}  // namespace kavro::apps::assistant
