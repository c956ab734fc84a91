/*
 * Maps a free-form status to a colour by looking for word fragments in its lowercased text.
 */
#include "view_contract/status_colour.hpp"

#include <string>

#include "platform/text/ascii.hpp"
#include "view_contract/palette.hpp"

namespace kavro::view_contract {

platform::tui::Color run_status_colour(std::string_view status) {
  const std::string s = platform::text::to_ascii_lower(status);
  const auto has = [&](std::string_view w) { return s.find(w) != std::string::npos; };
  // The first group found wins, so the order matters: "start failed" holds both "fail" and "start"
  // and gets kDanger.
  if (has("success") || has("complete")) return palette::kSuccess;
  if (has("fail") || has("error")) return palette::kDanger;
  if (has("run") || has("queue") || has("start")) return palette::kAccent;
  if (has("cancel") || has("pause")) return palette::kWarning;
  return palette::kMuted;
}

}  // namespace kavro::view_contract
