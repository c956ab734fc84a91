// A terminal pane under a flood: 50 MiB of remote output (coloured text lines) from the
// service double's terminal shell through one pane of 200×50, fed to the screen the way
// the computers window's tick does, beside tmux showing the same stream in a pane of the
// same size. Then the frame of the full pane, and the time from a typed key to its echo.
//
// Printed: the throughput of kavro's pane and of tmux's, in MiB per second of wall time
// and per second of the pane's processor time (kavro's process; tmux's server), the
// second being the target's (kavro's at least tmux's): on a shared machine neither pane
// is sure of a core to itself, and wall time then measures the machine. Then the
// throughput of kavro's pane fed in process (the emulator's share, no double), kavro's
// peak RSS (target at most 64 MiB), the median pane frame (target at most 2 ms), and the
// median time from a key to its echo drawn on screen beside the round trip to the double
// (target: one frame at 60 frames a second plus the round trip).
//
// A quieter case than a user's in one respect, printed with the figures: the pane is fed
// and drawn in this process, without the full-screen shell around it or a terminal
// receiving its frames (tmux's pane is shown on no client either).
//
// Usage (from the checkout, on a release build; tmux must be installed):
//   cmake --build build --target bench_terminal_pane && build/bench_terminal_pane [mebibytes=50]
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "services/client/compute_endpoint.hpp"
#include "services/compute/terminal_session.hpp"
#include "double_harness.hpp"
#include "turns.hpp"
#include "platform/runtime/async.hpp"
#include "services/terminal/panes.hpp"

namespace {

using namespace kavro;
namespace rt = platform::runtime;
using Clock = std::chrono::steady_clock;
using bench::Json;

constexpr std::uint16_t kRows = 50;
constexpr std::uint16_t kCols = 200;

// The double's "flood N" stream, byte for byte.
std::string flood_stream(std::size_t n) {
  std::string out;
  out.reserve(n);
  for (std::size_t i = 0; out.size() < n; ++i) {
    std::string line = fmt::format("\x1b[3{}mline {} {}\x1b[0m\r\n", i % 8, i, std::string(40 + (i % 30), 'x'));
    out += line.substr(0, n - out.size());
  }
  return out;
}

struct Run {
  double seconds = -1;
  double cpu_seconds = -1;  // the pane's process: kavro's, or tmux's server
};

// The processor time a process has used so far, from /proc; negative when unknown.
double cpu_seconds_of(long pid) {
  std::ifstream in(fmt::format("/proc/{}/stat", pid));
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto after_name = stat.rfind(')');
  if (after_name == std::string::npos) return -1;
  std::istringstream fields(stat.substr(after_name + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i >= 14) ticks += std::atof(field.c_str());  // utime, stime
  }
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

Run tmux_run(const std::string& file) {
  const std::string socket = fmt::format("kavro-bench-{}", getpid());
  const std::string start = fmt::format(
      "tmux -L {0} -f /dev/null new-session -d -x {1} -y {2} \"cat {3}; tmux -L {0} wait-for -S done\" \\; "
      "set-option -g remain-on-exit on",  // the server stays to have its processor time read
      socket, kCols, kRows, file);
  Run run;
  const auto begin = Clock::now();
  if (std::system(start.c_str()) != 0) return run;
  if (std::system(fmt::format("tmux -L {} wait-for done", socket).c_str()) != 0) return run;
  run.seconds = std::chrono::duration<double>(Clock::now() - begin).count();
  if (FILE* pid = popen(fmt::format("tmux -L {} display-message -p '#{{pid}}'", socket).c_str(), "r")) {
    long server = 0;
    if (std::fscanf(pid, "%ld", &server) == 1) run.cpu_seconds = cpu_seconds_of(server);
    pclose(pid);
  }
  (void)std::system(fmt::format("tmux -L {} kill-server 2>/dev/null", socket).c_str());
  return run;
}

bool screen_has(const platform::tui::Emulator& screen, std::uint16_t row, std::uint16_t col, std::string_view text) {
  auto cell = screen.cell(row, col);
  return cell && cell->text == text;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t mebibytes = argc > 1 ? static_cast<std::size_t>(std::atol(argv[1])) : 50;
  const std::size_t total = mebibytes << 20;

  auto d = bench::start_double();
  Json state = bench::request(d->port, "GET", "/__double/state", Json::object());
  Json computers = state["computers"];
  computers["computers"].push_back({{"owner", "lab"}, {"name", "node1"}});
  bench::request(d->port, "PUT", "/__double/state/computers", computers);

  auto endpoint = services::client::websocket_base_url(d->url, d->token, {}, false);
  if (!endpoint) {
    fmt::print("no compute endpoint: {}\n", endpoint.error());
    return 1;
  }

  Run kavro;
  std::string failure;
  std::vector<double> echoes;
  std::vector<double> round_trips;
  std::vector<double> frames;
  auto runtime = rt::Runtime::current_thread();
  rt::block_on(runtime, [&]() -> rt::Task<void> {
    services::terminal::TerminalPanes panes;
    panes.layout = services::terminal::TerminalLayout::Fullscreen;
    panes.focus = true;
    rt::WakeHandle wake;
    {
      services::terminal::TerminalSession session("lab", "node1", 1, kRows, kCols);
      auto [input_tx, input_rx] = rt::unbounded_channel<services::compute::TerminalInput>();
      auto [event_tx, event_rx] = rt::unbounded_channel<services::compute::TerminalEvent>();
      session.input = std::move(input_tx);
      session.events = std::move(event_rx);
      session.window = std::make_shared<services::compute::OutputWindow>();
      session.wake = wake;
      services::compute::TerminalSessionStart start{*endpoint, "/v1/users/lab/code/computers/node1", std::chrono::seconds(30),
                                          kRows, kCols};
      rt::spawn(services::compute::run_terminal_session(std::move(start), std::move(event_tx), wake, session.window,
                                              std::move(input_rx)));
      panes.sessions.push_back(std::move(session));
    }
    services::terminal::TerminalSession& s = panes.sessions[0];
    // The view's terminal turn: a tick's share, or a wait for the session's wake when the
    // share found nothing to do. A turn that changed the screen returns at once: the
    // caller's condition may hold now, and the remote side may stay silent until the
    // caller acts on it (a prompt waits for a key), so a wait here would last until the
    // session gives up on the silence. An ended session wakes nobody again, so nothing is
    // waited for once it has ended: each phase below stops there and says why.
    auto idle = [&] { return s.fed >= s.pending.size() && s.events.queued() == 0; };
    auto turn = [&]() -> rt::Task<void> {
      auto budget = common::responsiveness::TickBudget::make(32, std::chrono::milliseconds(1));
      const bool changed = services::terminal::pump_session(s, budget);
      if (!changed && idle() && s.unfinished()) co_await rt::notified(wake);
    };
    auto ended = [&](const char* phase) {
      if (s.unfinished() || !idle()) return false;
      const auto* end = std::get_if<services::terminal::Ended>(&s.state);
      failure = fmt::format("the session ended {}: {}", phase, end ? end->text : std::string("?"));
      return true;
    };
    // The shell runs what was typed after the flood once the flood is out: its answer
    // at the start of a line marks the end.
    auto prompt_after_flood = [&] {
      if (s.fed < s.pending.size()) return false;
      for (std::uint16_t row = 0; row < kRows; ++row) {
        bool found = true;
        for (std::uint16_t col = 0; col < 10 && found; ++col) {
          found = screen_has(s.emulator, row, col, std::string_view("flood-done").substr(col, 1));
        }
        if (found) return true;
      }
      return false;
    };
    while (!std::holds_alternative<services::terminal::Running>(s.state) || s.emulator.cursor().second < 2) {
      if (ended("before the prompt")) co_return;
      co_await turn();
    }
    // Key to echo. The round trip ends when the echo's bytes wait for the pane; the echo
    // is on screen once a turn fed them and the frame that shows them is drawn.
    for (int i = 0; i < 21; ++i) {
      const auto col = s.emulator.cursor().second;
      const auto row = s.emulator.cursor().first;
      const auto begin = Clock::now();
      services::terminal::send_input(s.input, "k");
      // An ended session queues its last event too.
      while (s.events.queued() == 0) co_await rt::notified(wake);
      const auto arrived = Clock::now();
      while (!screen_has(s.emulator, row, col, "k")) {
        if (ended("before a key's echo")) co_return;
        co_await turn();
      }
      platform::tui::Buffer buf(platform::tui::Rect{0, 0, kCols + 2, kRows + 2});
      services::terminal::draw_pane(buf, buf.area(), panes, nullptr);
      const auto shown = Clock::now();
      round_trips.push_back(std::chrono::duration<double, std::milli>(arrived - begin).count());
      echoes.push_back(std::chrono::duration<double, std::milli>(shown - begin).count());
    }
    services::terminal::send_input(s.input, std::string(21, '\x7f'));
    // The flood: from the command to the prompt after it.
    const std::string command = fmt::format("flood {}\recho flood-done\r", total);
    services::terminal::send_input(s.input, command);
    const auto begin = Clock::now();
    const double cpu_before = bench::process_cpu_seconds();
    while (!prompt_after_flood()) {
      if (ended("during the flood")) co_return;
      co_await turn();
    }
    kavro.seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    kavro.cpu_seconds = bench::process_cpu_seconds() - cpu_before;
    // Frames of the full pane.
    for (int i = 0; i < 200; ++i) {
      platform::tui::Buffer buf(platform::tui::Rect{0, 0, kCols + 2, kRows + 2});
      const auto start = Clock::now();
      services::terminal::draw_pane(buf, buf.area(), panes, nullptr);
      frames.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    services::terminal::close_selected(panes);
  }());
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  if (!failure.empty()) {
    // What reached the double's shell tells a lost key from a lost echo.
    const Json sessions = bench::request(d->port, "GET", "/__double/state", Json::object())["computers"]["sessions"];
    for (const auto& session : sessions) {
      fmt::print("the double's shell received {} messages and read \"{}\" as typed\n", session["received"].size(),
                 session["typed"].get<std::string>());
    }
  }
  bench::stop_double(d);
  if (!failure.empty()) {
    fmt::print("no figures: {}\n", failure);
    return 1;
  }

  const std::string stream = flood_stream(total);
  // The pane alone, without the double and the socket: the same stream fed in the
  // chunks a tick feeds. It tells the emulator's share of the figure above.
  Run alone;
  {
    platform::tui::Emulator screen(kRows, kCols, services::terminal::kScrollback);
    const auto begin = Clock::now();
    const double cpu_before = bench::process_cpu_seconds();
    for (std::size_t at = 0; at < stream.size(); at += services::terminal::kChunk) {
      screen.feed(std::string_view(stream).substr(at, services::terminal::kChunk));
    }
    alone.seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    alone.cpu_seconds = bench::process_cpu_seconds() - cpu_before;
  }
  const std::string file = (std::filesystem::temp_directory_path() / fmt::format("kavro-flood-{}", getpid())).string();
  {
    std::ofstream out(file, std::ios::binary);
    out << stream;
  }
  const Run tmux = tmux_run(file);
  std::filesystem::remove(file);

  const double mib = static_cast<double>(total) / (1 << 20);
  fmt::print("{} MiB of remote output through one {}x{} pane\n", mebibytes, kCols, kRows);
  // The machine may be shared: the pane's processor time is the steadier figure.
  // Wall time follows the double's send rate and whatever else the machine runs; MiB per
  // processor second of the pane's own process is the figure the target is read from.
  fmt::print("(load {}; a quieter case than a user's: the pane fed and drawn in process, no shell around it and no "
             "terminal receiving its frames)\n",
             bench::load_text());
  fmt::print("{:<34} {:>10} {:>10} {:>12} {:>14}\n", "", "seconds", "CPU s", "MiB/s", "MiB/CPU s");
  auto row = [&](const char* what, const Run& run, const char* note) {
    fmt::print("{:<34} {:>10.2f} {:>10.2f} {:>12.1f} {:>14.1f}{}\n", what, run.seconds, run.cpu_seconds,
               mib / run.seconds, run.cpu_seconds > 0 ? mib / run.cpu_seconds : 0.0, note);
  };
  row("kavro pane (from the double)", kavro, "   (target: MiB/CPU s >= tmux's)");
  if (tmux.seconds > 0) {
    row("tmux pane (cat of the same stream)", tmux, "   (CPU: tmux's server)");
  } else {
    fmt::print("tmux could not be run\n");
  }
  row("kavro pane alone (fed in process)", alone, "");
  fmt::print("peak RSS: {:.1f} MiB   (target <= 64 MiB)\n", static_cast<double>(usage.ru_maxrss) / 1024);
  fmt::print("full pane frame: median {:.3f} ms   (target <= 2 ms)\n", median(frames));
  constexpr double kFrameMs = 1000.0 / 60;  // the shell's pace while the terminal has focus
  fmt::print("key to echo on screen: median {:.3f} ms over {} keys, round trip to the double {:.3f} ms\n",
             median(echoes), echoes.size(), median(round_trips));
  fmt::print("   (target <= one frame {:.1f} ms + the round trip = {:.3f} ms)\n", kFrameMs,
             kFrameMs + median(round_trips));
  return 0;
}
