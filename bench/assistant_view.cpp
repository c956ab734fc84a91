// The assistant window's figures, on the UI thread:
//   1. conversations of 2,000, 8,000 and 20,000 messages: processor time of the UI thread
//      from the first frame until every message is laid out (target: linear, at most 1 s
//      at 20,000), and the frames it took;
//      and each of those at 240×70: a scroll frame (one line up, then the window drawn),
//      median, target at most 2 ms, beside the time to copy the same visible lines into a
//      buffer without the pane (its peer), and a key typed to its frame (target <= 1 ms);
//   2. a newly streamed fragment: frames until it is on screen (target: the next one);
//   3. "@" completion in a folder of 100,000 entries: the longest frame while the
//      completion thread lists it, target at most 2 ms;
//   4. a Space hand-over open beside a settled conversation of 200 messages, its machine
//      sending a sample a second that changes nothing (the same figures): the frames the
//      window's own cadence asks for over 5 s of wall time and the UI thread's processor
//      time for them, as a share of one core (target <= 0.5 %), beside the same frames
//      drawing the context panel alone (the only part whose cells move); then the same
//      frames as the shell makes them, through the terminal's buffers (cleared, drawn,
//      compared with the last, the changes written to a discarding writer): the frames
//      that wrote anything and their bytes a second.
//
// A quieter case than a user's, said so in what it prints: the window runs in this process
// and its frames are drawn into a buffer; no terminal receives them.
//
// Usage (from the checkout, on a release build):
//   cmake --build build --target bench_assistant_view && build/bench_assistant_view [handover | SIZE]
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "apps/assistant/context_panel.hpp"
#include "apps/assistant/event_apply.hpp"
#include "apps/assistant/view_ops.hpp"
#include "apps/assistant/window_draw.hpp"
#include "platform/tui/terminal.hpp"
#include "platform/tui/text.hpp"
#include "shell/run.hpp"

namespace {

using namespace kavro;
using namespace kavro::apps::assistant;
using platform::tui::Buffer;
using platform::tui::Rect;

double thread_cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

AssistantState conversation(std::size_t messages) {
  AssistantState s;
  s.username = "ada";
  ConversationView conv;
  conv.markdown = true;
  for (std::size_t i = 0; i < messages; ++i) {
    TranscriptItem item;
    item.is_assistant = i % 2 == 1;
    item.created_at = std::chrono::system_clock::now();
    std::string text = fmt::format("Message {} with **some** words that wrap across the width of the pane, ", i);
    for (int k = 0; k < 4; ++k) text += "and a few more words to make it a paragraph of several lines. ";
    item.fragments.push_back(TextFragment{fmt::format("f{}", i), std::move(text)});
    conv.items.push_back(std::move(item));
  }
  s.conversations.emplace(1, std::move(conv));
  return s;
}

// Draws until no render job is outstanding, so that every message is in the cache; the
// frames drawn.
int settle(AssistantState& s, MessageRenderCache& cache, ToolContentCache& tools, Buffer& buf) {
  PaneClock clock;
  for (int i = 0; i < 1000000; ++i) {
    render_window(buf, buf.area(), WindowParts{s, cache, tools, clock});
    if (cache.entries.size() >= s.conversations.at(1).items.size() && !cache.reply_slot) return i + 1;
    if (cache.reply_slot) cache.wake.blocking_wait_for(std::chrono::milliseconds(50));
  }
  return -1;
}

// Settles a conversation of `messages`, then scrolls it and types into it.
void measure_size(std::size_t messages) {
  platform::runtime::WakeHandle wake;
  const Rect screen{0, 0, 240, 70};
  const Rect body{0, 1, 240, 66};
  Buffer buf(screen);
  AssistantState s = conversation(messages);
  MessageRenderCache cache{wake};
  ToolContentCache tools{wake};
  const double c0 = thread_cpu_ms();
  const int frames = settle(s, cache, tools, buf);
  const double settled = thread_cpu_ms() - c0;

  PaneClock clock;
  std::vector<double> scrolls;
  std::vector<double> peers;
  for (int i = 0; i < 300; ++i) {
    s.scroll_line_up();
    double t0 = thread_cpu_ms();
    render_window(buf, body, WindowParts{s, cache, tools, clock});
    scrolls.push_back(thread_cpu_ms() - t0);
    // The peer: the same number of cached lines copied into the buffer, nothing else.
    t0 = thread_cpu_ms();
    std::size_t row = 0;
    for (auto it = cache.entries.begin(); it != cache.entries.end() && row < body.height; ++it) {
      for (const auto& line : it->second.lines) {
        if (row >= body.height) break;
        platform::tui::render_line(line, Rect{0, static_cast<std::uint16_t>(body.y + row), body.width, 1}, buf);
        ++row;
      }
    }
    peers.push_back(thread_cpu_ms() - t0);
  }
  std::vector<double> keys;
  for (int i = 0; i < 300; ++i) {
    const double t0 = thread_cpu_ms();
    s.insert_char(U'a' + (i % 26));
    render_window(buf, body, WindowParts{s, cache, tools, clock});
    render_input_line(buf, Rect{0, 69, 240, 1}, screen, s, true);
    keys.push_back(thread_cpu_ms() - t0);
  }
  fmt::print("{:>6} messages: settled in {:.0f} ms of UI-thread processor time over {} frames (target: linear, <= 1 s at 20,000)\n",
             messages, settled, frames);
  fmt::print("{:>6} messages: scroll frame median {:.3f} ms (target <= 2 ms), copying the visible lines alone {:.3f} ms; "
             "key to frame median {:.3f} ms, worst {:.3f} ms (target <= 1 ms)\n",
             messages, median(scrolls), median(peers), median(keys), *std::max_element(keys.begin(), keys.end()));
}

void measure_handover() {
  platform::runtime::WakeHandle wake;
  const Rect screen{0, 0, 240, 70};
  const Rect body{0, 1, 240, 66};
  Buffer buf(screen);
  AssistantState s = conversation(200);
  MessageRenderCache cache{wake};
  ToolContentCache tools{wake};
  settle(s, cache, tools, buf);
  ConversationView& c = s.conversations.at(1);
  c.show_context = true;
  c.connected = true;
  c.session_state = "ready";
  c.machine_state = "ready";
  std::uint64_t sequence = 0;
  const auto sample = [&] {
    services::live::ComputerPerfSample p;
    p.stream_id = "cs_bench";
    p.sequence = ++sequence;
    p.interval_ms = 1000;
    p.cpu_percent = 12.5;
    p.memory_current_bytes = 2.0 * (1 << 30);
    p.network_rx_bytes_per_second = 2000;
    p.network_tx_bytes_per_second = 800;
    p.received_at = std::chrono::steady_clock::now();
    c.take_queued_samples({p}, std::chrono::steady_clock::now());
  };
  sample();
  sample();

  PaneClock clock;
  std::size_t written_frames = 0;
  std::size_t written_bytes = 0;
  platform::tui::TerminalOutput out;
  out.write = [&](std::string_view bytes) -> std::expected<void, platform::tui::IoError> {
    ++written_frames;
    written_bytes += bytes.size();
    return {};
  };
  out.size = []() -> std::expected<platform::tui::Size, platform::tui::IoError> { return platform::tui::Size{240, 70}; };
  auto terminal = platform::tui::Terminal::create(out);
  enum class Draw { Window, PanelAlone, ThroughTerminal };
  const auto run = [&](Draw how) {
    const auto start = std::chrono::steady_clock::now();
    auto next_sample = start + std::chrono::seconds(1);
    auto last_frame = start;
    int frames = 0;
    double cpu = 0;
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(5)) {
      // Frames when the shell draws them: when a sample arrives (the view's tick changed
      // something), and when the view's cadence has one due.
      const auto cadence = view_frame_cadence(s, std::chrono::steady_clock::now());
      const bool animating = cadence != view_contract::FrameCadence::None;
      const auto animation_due = shell::animation_deadline(last_frame, shell::kFocusedFrameInterval, cadence);
      std::this_thread::sleep_until(animating ? std::min(next_sample, animation_due) : next_sample);
      const auto now = std::chrono::steady_clock::now();
      bool due = animating && now >= animation_due;
      if (now >= next_sample) {
        sample();
        next_sample += std::chrono::seconds(1);
        due = true;
      }
      if (!due) continue;
      last_frame = now;
      const double t0 = thread_cpu_ms();
      if (how == Draw::PanelAlone) {
        render_context_panel(buf, Rect{static_cast<std::uint16_t>(body.width - kContextPanelWidth), body.y, kContextPanelWidth, body.height}, s,
                             clock.wall());
      } else if (how == Draw::Window) {
        render_window(buf, body, WindowParts{s, cache, tools, clock});
      } else {
        (void)terminal->draw([&](platform::tui::Frame& f) { render_window(f.buffer(), body, WindowParts{s, cache, tools, clock}); });
      }
      cpu += thread_cpu_ms() - t0;
      ++frames;
    }
    const double wall_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    return std::tuple{frames / (wall_ms / 1000), cpu / wall_ms * 100, wall_ms / 1000};
  };
  const auto [window_fps, window_core, window_s] = run(Draw::Window);
  const auto [panel_fps, panel_core, panel_s] = run(Draw::PanelAlone);
  // The first frame through the terminal writes the whole screen: it is drawn before the count.
  (void)terminal->draw([&](platform::tui::Frame& f) { render_window(f.buffer(), body, WindowParts{s, cache, tools, clock}); });
  written_frames = written_bytes = 0;
  const auto [terminal_fps, terminal_core, terminal_s] = run(Draw::ThroughTerminal);
  fmt::print("hand-over open, a sample a second that changes nothing: {:.1f} frames/s, {:.2f} % of a core (target <= 0.5 %); "
             "the context panel alone at {:.1f} frames/s: {:.2f} % of a core\n",
             window_fps, window_core, panel_fps, panel_core);
  fmt::print("  the same through the terminal's buffers: {:.1f} frames/s, {:.2f} % of a core; {:.1f} of them a second wrote "
             "anything, {:.0f} bytes a second\n",
             terminal_fps, terminal_core, static_cast<double>(written_frames) / terminal_s,
             static_cast<double>(written_bytes) / terminal_s);
}

}  // namespace

int main(int argc, char** argv) {
  fmt::print("(a quieter case than a user's: the window in process, its frames drawn into a buffer, no terminal)\n");
  // "handover" measures the hand-over alone; a size given on the command line, that size.
  if (argc > 1 && std::string_view(argv[1]) == "handover") {
    measure_handover();
    return 0;
  }
  if (argc > 1) {
    measure_size(static_cast<std::size_t>(std::strtoull(argv[1], nullptr, 10)));
    return 0;
  }
  for (std::size_t n : {2000, 8000, 20000}) measure_size(n);

  platform::runtime::WakeHandle wake;
  const Rect screen{0, 0, 240, 70};
  const Rect body{0, 1, 240, 66};
  Buffer buf(screen);
  AssistantState s = conversation(2000);
  MessageRenderCache cache{wake};
  ToolContentCache tools{wake};
  settle(s, cache, tools, buf);

  // 2. A streamed fragment, into a settled conversation of 2,000.
  PaneClock clock;
  auto [sender, receivers] = event_channels();
  EventSinks sinks{s, cache, sender, {}, {}, {}};
  s.auto_scroll = true;
  apply_event(sinks, event::MessageStarted{std::nullopt, 1});
  auto buffer = std::make_shared<LiveTextBuffer>();
  buffer->text = "FRESH-FRAGMENT-ARRIVED";
  apply_event(sinks, event::LiveText{"live", buffer, 1});
  render_window(buf, body, WindowParts{s, cache, tools, clock});
  bool seen = false;
  for (const auto& row : platform::tui::to_lines(buf)) seen = seen || row.find("FRESH-FRAGMENT-ARRIVED") != std::string::npos;
  fmt::print("streamed fragment on screen: {} (target: the first frame after it arrived)\n",
             seen ? "in the first frame" : "NOT in the first frame");

  s.auto_scroll = false;
  // 3. Completion in a folder of 100,000 entries.
  const auto dir = std::filesystem::temp_directory_path() / fmt::format("kavro-bench-completion-{}", ::getpid());
  std::filesystem::create_directories(dir);
  for (int i = 0; i < 100000; ++i) std::ofstream(dir / fmt::format("entry-{:06}", i));
  s.wake = wake;
  s.input = "@" + dir.string() + "/entry-09";
  s.cursor = s.input.size();
  s.popup_active = true;
  s.popup_anchor = 0;
  s.refresh_completions(s.completion_query());
  double worst = 0;
  const auto start = std::chrono::steady_clock::now();
  bool listed = false;
  while (s.file_candidates.empty() && std::chrono::steady_clock::now() - start < std::chrono::seconds(60)) {
    const double t0 = thread_cpu_ms();
    listed = s.poll_file_listing() || listed;
    render_window(buf, body, WindowParts{s, cache, tools, clock});
    render_input_line(buf, Rect{0, 69, 240, 1}, screen, s, true);
    worst = std::max(worst, thread_cpu_ms() - t0);
  }
  const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  fmt::print("completion over 100,000 entries: listed in {:.2f} s off the UI thread, {} candidates; worst frame meanwhile {:.3f} ms (target <= 2 ms)\n",
             waited, s.file_candidates.size(), worst);
  std::filesystem::remove_all(dir);

  // 4. A Space hand-over with nothing new.
  measure_handover();
  return 0;
}
