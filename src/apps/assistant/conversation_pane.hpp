#pragma once
// The conversation pane: the active conversation's items as cached rendered lines, cheap
// items rendered on the UI thread within a 2 ms budget per frame, expensive ones (fenced
// code, 2 KiB of text, an expanded call) on the render workers one job at a time, laid
// out from a line offset or stuck to the bottom, with the context panel and scroll bar.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "apps/assistant/cpu_worker.hpp"
#include "apps/assistant/message_render.hpp"
#include "apps/assistant/view_state.hpp"
#include "platform/tui/buffer.hpp"

namespace kavro::apps::assistant {

struct PendingRender {
  ConversationKey conversation = 0;
  std::uint64_t index = 0;
  std::uint64_t generation = 0;
  friend bool operator==(const PendingRender&, const PendingRender&) = default;
};

struct RenderReply {
  ConversationKey conversation = 0;
  std::uint64_t index = 0;
  std::uint64_t generation = 0;
  RenderedMessage rendered;
};

// What the cached lines of a conversation were rendered for, beside each item's own
// revision; a change here makes every item's height doubtful.
struct LayoutBasis {
  std::string username;
  std::uint16_t width = 0;
  bool markdown = true;
  bool show_responses = true;
  std::set<std::string> expanded_tool_calls;
  friend bool operator==(const LayoutBasis&, const LayoutBasis&) = default;
};

// The heights of one conversation's items, kept between frames so that a frame looks at
// the items it shows and the ones that changed, not at every item. `checked[i]` is the
// revision item i's cached lines are known to be valid for (kUnchecked: look again).
struct PaneLayout {
  static constexpr std::uint64_t kUnchecked = ~std::uint64_t{0};
  ConversationKey conversation = 0;
  std::vector<std::uint64_t> heights;
  std::vector<std::uint64_t> checked;
  LayoutBasis basis;
};

// The transcript's rows as the last frame drew them: a frame that shows the same cached
// lines in the same place, none of them changed since, puts these cells back instead of
// laying the lines out again (a hand-over's panel moves 20 times a second beside them).
struct DrawnRows {
  ConversationKey conversation = 0;
  platform::tui::Rect area;
  std::size_t gutter = 0;
  std::uint64_t changes = 0;
  std::vector<const platform::tui::Line*> lines;
  std::vector<platform::tui::Cell> cells;  // row by row over `area`
  // The rows of `area` that start a chip strip: finding them means comparing every cell,
  // which cost a kept frame more than putting the cells back.
  std::vector<std::uint16_t> chip_rows;
};

inline constexpr auto kUiRenderBudget = std::chrono::milliseconds(2);
inline constexpr std::size_t kExpensiveBytes = 2048;

struct MessageRenderCache {
  explicit MessageRenderCache(platform::runtime::WakeHandle wake) : job_wake(wake), wake(std::move(wake)) {}

  std::optional<PendingRender> pending;
  std::optional<cpu_worker::ReplyReceiver<RenderReply>> reply_slot;
  platform::runtime::WakeHandle job_wake;
  std::optional<PaneLayout> layout;
  std::map<std::pair<ConversationKey, std::uint64_t>, RenderedMessage> entries;
  platform::runtime::WakeHandle wake;
  std::uint64_t generation = 0;
  // Counts every change to the lines of `entries` (stored, refreshed, erased), so that a
  // frame knows the lines it drew last are the same.
  std::uint64_t changes = 0;
  std::optional<DrawnRows> drawn;
  bool retry_wanted = false;
  std::size_t laid_out = 0;  // items the last frame examined (rendered, refreshed or checked)

  // Takes a finished job's reply without waiting; true when the pane must draw again.
  bool poll_reply();
  // Forgets a conversation's entries and any job for it (the conversation was reset).
  void forget(ConversationKey key);
  // Forgets a conversation's entries from `index` on (items there changed places).
  void forget_from(ConversationKey key, std::size_t index);
};

// The clocks a frame reads; tests and benchmarks replace them.
struct PaneClock {
  std::function<std::chrono::steady_clock::time_point()> mono = [] { return std::chrono::steady_clock::now(); };
  std::function<WallTime()> wall = [] { return std::chrono::system_clock::now(); };
};

// The context panel's drawing, given by its own module.
using ContextPanelFn = std::function<void(platform::tui::Buffer&, platform::tui::Rect, const AssistantState&, WallTime)>;

inline constexpr std::uint16_t kContextPanelWidth = 30;

void render_conversation(platform::tui::Buffer& buf, platform::tui::Rect area, AssistantState& state,
                         MessageRenderCache& cache, const PaneClock& clock = {}, const ContextPanelFn& panel = {});

// Whether an item goes to the workers rather than the UI thread.
bool is_expensive(const TranscriptItem& item, bool has_expanded_call);

// Rows of `area` that start a chip strip (the "▍" bar followed by the strip's band).
std::vector<std::uint16_t> chip_rows(const platform::tui::Buffer& buf, platform::tui::Rect area);

}  // namespace kavro::apps::assistant
