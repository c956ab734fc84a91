// Frame cost and idle cost of the full-screen shell.
//
//  1. Frames: a 240x70 shell whose focused view shows a list of 10,000 items
//     (the selection moves every frame, so every frame has changes to write),
//     drawn into the cell buffer and flushed to a discarding terminal.
//     Target: under 2 ms per frame (median and p99 are printed).
//  2. Idle: the shell's main loop with no input and one window for N seconds
//     (default 10), on a pipe for the keyboard; CPU time over wall time.
//     Target: under 2 % of one core.
//  3. Key to screen: keys written to the keyboard pipe of the running shell,
//     each timed until the frame that shows its effect has been written.
//     Target: within one frame interval (16.7 ms).
//  4. The explorer window at 240x70 with a folder of 10,000 entries open and
//     the request log shown: a full frame (the selection moves every frame),
//     and a key press (j) handled and drawn into the next frame; printed beside
//     the list view of (1). Targets: under 2 ms, and under one frame.
//  5. Idle with a computers window: the real shell and computers window against
//     the service double (a catalogue of two running computers, the live feed
//     connected and each computer sending a performance sample a second, as the
//     demo's do; no input), CPU over wall time after two settling seconds, printed
//     beside the idle list view of (2) with the bytes written meanwhile (in this
//     process, its terminal a discarding writer: bench/live_screen measures the
//     program in a terminal). Target: at most 0.3 % of one core. The same with a feed
//     that never acknowledges the window's subscription (the window stays connecting
//     and no sample comes): at most 0.2 %.
//
// Usage: bench_tui_frame [frames=2000] [idle_seconds=10] [keys=200]
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "apps/explorer/view.hpp"
#include "apps/explorer/worker/config.hpp"
#include "double_harness.hpp"
#include "platform/runtime/async.hpp"
#include "platform/tui/block.hpp"
#include "platform/tui/list.hpp"
#include "platform/tui/terminal.hpp"
#include "shell/draw/frame.hpp"
#include "shell/mod.hpp"
#include "shell/run.hpp"
#include "shell/views.hpp"
#include "shell/wiring.hpp"
#include "view_contract/all.hpp"

namespace {

using namespace kavro;
namespace tui = platform::tui;
namespace rt = platform::runtime;
using Clock = std::chrono::steady_clock;

class ListView : public view_contract::AppView {
 public:
  ListView() {
    for (int i = 0; i < 10'000; ++i) {
      rows_.push_back(fmt::format("ann/resource-{:05}   plot   updated {} minutes ago   shared with team-{}", i,
                                  i % 60, i % 7));
    }
  }
  void set_username(std::string_view) override {}
  void handle_key(const tui::Event& event) override {
    if (!std::holds_alternative<tui::KeyEvent>(event)) return;
    selected = (selected + 1) % rows_.size();
    sync();
    ++keys_seen;
  }
  void handle_action(const view_contract::bindings::Action&) override {}
  void render(tui::Frame& frame, tui::Rect area) override {
    tui::List list;
    list.item_count = rows_.size();
    list.item_at = [this](std::size_t i) { return tui::ListItem(tui::Line(tui::Span(rows_[i]))); };
    list.block = tui::Block::bordered().title(tui::Line(" plots "));
    list.highlight_style = tui::Style{}.with_bg(tui::Color::hex(0x3C5A78)).bold();
    list.highlight_symbol = "> ";
    frame.render_stateful_widget(list, area, state_);
  }
  bool tick(view_contract::TickBudget&) override { return false; }
  std::string_view short_code() const override { return "pl"; }
  shell::ViewKind kind() const override { return shell::ViewKind::Plots; }
  bool is_text_input_active() const override { return false; }
  std::string_view binding_scope() const override { return "plots"; }
  view_contract::FrameCadence frame_cadence() const override { return view_contract::FrameCadence::None; }
  std::optional<rt::WakeHandle> wake_handle() const override { return wake_; }
  std::optional<std::string> status_text() const override { return fmt::format("{}/{}", selected + 1, rows_.size()); }

  std::size_t selected = 0;
  std::size_t keys_seen = 0;
  void sync() { state_.selected = selected; }

 private:
  std::vector<std::string> rows_;
  tui::ListState state_;
  rt::WakeHandle wake_;
};

shell::Shell make(ListView*& view) {
  services::client::Connection connection;
  connection.api_root = "https://api.example.io/v1/";
  shell::Shell sh = shell::make_shell(connection, "ann", view_contract::bindings::default_table());
  sh.factories[view_contract::index_of(shell::ViewKind::Plots)] = [&view](const shell::ViewContext&) {
    auto v = std::make_unique<ListView>();
    view = v.get();
    return v;
  };
  shell::launch(sh, shell::launch_request_for(shell::ViewKind::Plots));
  return sh;
}

tui::TerminalOutput discard(std::size_t& bytes) {
  tui::TerminalOutput out;
  out.write = [&bytes](std::string_view b) -> std::expected<void, tui::IoError> {
    bytes += b.size();
    return {};
  };
  out.size = []() -> std::expected<tui::Size, tui::IoError> { return tui::Size{240, 70}; };
  return out;
}

double cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

int frames(int count) {
  ListView* view = nullptr;
  shell::Shell sh = make(view);
  std::size_t bytes = 0;
  auto terminal = tui::Terminal::create(discard(bytes));
  if (!terminal) return 1;
  std::vector<double> ms;
  ms.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    view->selected = static_cast<std::size_t>(i * 37) % 10'000;
    view->sync();
    const auto start = Clock::now();
    shell::draw::refresh_frame_state(sh, start, std::time(nullptr));
    auto drawn = terminal->draw([&](tui::Frame& f) { shell::draw::draw_shell(f, sh); });
    const auto end = Clock::now();
    if (!drawn) return 1;
    ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
  }
  std::sort(ms.begin(), ms.end());
  const double median = ms[ms.size() / 2];
  const double p99 = ms[ms.size() * 99 / 100];
  std::printf("frame 240x70, list of 10000: median %.3f ms, p99 %.3f ms, max %.3f ms (%d frames, %.0f bytes/frame)\n",
              median, p99, ms.back(), count, static_cast<double>(bytes) / count);
  std::printf("  target: under 2 ms -> %s\n", median < 2.0 ? "ok" : "SLOW");
  return 0;
}

double idle_share = -1;  // the idle list view's share of a core, printed beside the computers window's

int idle(int seconds) {
  ListView* view = nullptr;
  shell::Shell sh = make(view);
  int fds[2];
  if (::pipe(fds) != 0) return 1;
  std::size_t bytes = 0;
  sh.terminal.emplace(std::move(*tui::Terminal::create(discard(bytes))));
  sh.host.start_events = [&](std::function<void()> wake) { return tui::EventStream::start_on_fd(fds[0], std::move(wake)); };

  std::thread quitter([&] {
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    (void)!::write(fds[1], ":quit\r", 6);
  });
  auto runtime = rt::Runtime::current_thread();
  const double cpu0 = cpu_seconds();
  const auto wall0 = Clock::now();
  auto result = rt::block_on(runtime, shell::run(sh));
  const double cpu = cpu_seconds() - cpu0;
  const double wall = std::chrono::duration<double>(Clock::now() - wall0).count();
  quitter.join();
  ::close(fds[0]);
  ::close(fds[1]);
  if (!result) {
    std::fprintf(stderr, "run failed: %s\n", result.error().c_str());
    return 1;
  }
  idle_share = 100.0 * cpu / wall;
  std::printf("idle shell: %.3f s CPU over %.1f s wall = %.2f %% of one core\n", cpu, wall, 100.0 * cpu / wall);
  std::printf("  target: under 2 %% -> %s\n", 100.0 * cpu / wall < 2.0 ? "ok" : "BUSY");
  return 0;
}

// `settling`: the feed never acknowledges the window's subscription, so the window stays
// "○ CONNECTING" (then reconnecting) for the whole stretch, as with a feed that cannot
// connect.
int computers_idle(int seconds, bool settling) {
  auto d = bench::start_double();
  bench::Json live = bench::Json::object();  // the live feed on, as a signed-in session has it
  if (settling) live["noAck"] = bench::Json::array({"/u/*/c/*/e/*"});
  bench::post(d->port, "/__live/config", live);
  // Two running computers of their own, so that the feed's samples land on listed rows.
  bench::Json catalogue = bench::Json::array();
  bench::Json listing = bench::Json::array();
  for (const char* id : {"c0", "c1"}) {
    catalogue.push_back({{"id", id}, {"shortname", nullptr}, {"name", id}, {"summary", nullptr},
                         {"updated", "2026-01-02T03:04:05Z"}, {"public", false}, {"computer_type", "permanent"},
                         {"status", "online"}, {"running", true}, {"dirty", false}, {"image_ref", "bench/base"},
                         {"cpu", 2}, {"memory", "4g"}, {"disk", "20g"}, {"network", "egress"}, {"booted_at", nullptr},
                         {"shared", bench::Json::array()}, {"tags", bench::Json::array()},
                         {"author", {{"username", "bench"}}}});
    listing.push_back({{"name", id}, {"permissions", {"read", "write", "execute"}}});
  }
  // A sample a second from each, from before the window opens until after it closes. A
  // feed that never settles keeps the double's own catalogue and sends nothing.
  std::thread feeder;
  if (!settling) {
    bench::request(d->port, "PUT", "/__double/state/computers",
                   {{"accounts", {"bench"}}, {"catalogue", catalogue}, {"listings", {{"bench", listing}}},
                    {"machines", bench::Json::object()}});
    feeder = std::thread([&d, seconds] {
      bench::post(d->port, "/__computers/pace_perf", {{"computers", 2}, {"seconds", seconds + 4}});
    });
  }
  shell::Shell sh = shell::make_shell(shell::connection_for_profile(d->url, d->token, {}), "ann",
                                      view_contract::bindings::default_table());
  sh.factories = shell::builtin_view_factories();
  sh.hosted = shell::builtin_hosted_view_factory();
  shell::wire_services(sh);
  sh.pending_launch = view_contract::launch_request_for(shell::ViewKind::Computers);
  int fds[2];
  if (::pipe(fds) != 0) return 1;
  std::atomic<std::size_t> writes{0};
  std::atomic<std::size_t> bytes{0};
  std::string shown;  // what went out before the idle stretch, to check that the list came
  std::atomic<bool> idling{false};
  tui::TerminalOutput out;
  out.write = [&](std::string_view b) -> std::expected<void, tui::IoError> {
    writes.fetch_add(1);
    bytes.fetch_add(b.size());
    if (!idling.load()) shown.append(b);
    return {};
  };
  out.size = []() -> std::expected<tui::Size, tui::IoError> { return tui::Size{240, 70}; };
  sh.terminal.emplace(std::move(*tui::Terminal::create(out)));
  sh.host.start_events = [&](std::function<void()> wake) { return tui::EventStream::start_on_fd(fds[0], std::move(wake)); };

  double cpu = 0;
  double wall = 0;
  std::size_t idle_writes = 0;
  std::size_t idle_bytes = 0;
  std::thread quitter([&] {
    // Settled: the catalogue is in and the live feed connected well within this.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    idling = true;
    const std::size_t writes0 = writes.load();
    const std::size_t bytes0 = bytes.load();
    const double cpu0 = cpu_seconds();
    const auto wall0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    cpu = cpu_seconds() - cpu0;
    wall = std::chrono::duration<double>(Clock::now() - wall0).count();
    idle_writes = writes.load() - writes0;
    idle_bytes = bytes.load() - bytes0;
    (void)!::write(fds[1], ":quit\r", 6);
  });
  auto runtime = rt::Runtime::current_thread();
  auto result = rt::block_on(runtime, shell::run(sh));
  quitter.join();
  if (feeder.joinable()) feeder.join();
  ::close(fds[0]);
  ::close(fds[1]);
  sh.windows.clear();
  bench::stop_double(d);
  if (!result) {
    std::fprintf(stderr, "run failed: %s\n", result.error().c_str());
    return 1;
  }
  if (shown.find("accessible") == std::string::npos) {
    std::fprintf(stderr, "the computers list never came from the double\n");
    return 1;
  }
  if (!settling && shown.find('%') == std::string::npos) {
    std::fprintf(stderr, "no sample of the feed reached the computers list\n");
    return 1;
  }
  if (settling && shown.find("CONNECTING") == std::string::npos) {
    std::fprintf(stderr, "the computers window never showed its feed settling\n");
    return 1;
  }
  const double share = 100.0 * cpu / wall;
  std::printf("idle shell, computers window%s: %.3f s CPU over %.1f s wall = %.2f %% of one core (%zu writes, %zu bytes)",
              settling ? " whose feed never settles" : " with two computers' samples arriving", cpu, wall, share, idle_writes,
              idle_bytes);
  if (idle_share >= 0) std::printf("; idle list view: %.2f %%", idle_share);
  // Samples redraw their rows; a window whose feed never settles has nothing to move.
  const double target = settling ? 0.2 : 0.3;
  std::printf("\n  target: at most %.1f %% -> %s\n", target, share <= target ? "ok" : "BUSY");
  return 0;
}

int key_to_screen(int keys) {
  ListView* view = nullptr;
  shell::Shell sh = make(view);
  int fds[2];
  if (::pipe(fds) != 0) return 1;

  // Written by the typing thread, read by the shell's thread when a frame goes out.
  std::vector<std::atomic<std::int64_t>> sent(static_cast<std::size_t>(keys));
  std::vector<double> latency_ms;
  latency_ms.reserve(static_cast<std::size_t>(keys));
  std::size_t reported = 0;
  auto ns_now = [] { return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count(); };

  tui::TerminalOutput out;
  out.write = [&](std::string_view) -> std::expected<void, tui::IoError> {
    // The frame carrying the effect of the latest key the view has seen.
    if (view && view->keys_seen > reported) {
      reported = view->keys_seen;
      latency_ms.push_back(static_cast<double>(ns_now() - sent[reported - 1].load()) / 1e6);
    }
    return {};
  };
  out.size = []() -> std::expected<tui::Size, tui::IoError> { return tui::Size{240, 70}; };
  sh.terminal.emplace(std::move(*tui::Terminal::create(out)));
  sh.host.start_events = [&](std::function<void()> wake) { return tui::EventStream::start_on_fd(fds[0], std::move(wake)); };

  std::thread typist([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    for (int i = 0; i < keys; ++i) {
      sent[static_cast<std::size_t>(i)].store(ns_now());
      (void)!::write(fds[1], "j", 1);
      // Irregular gaps, so that keys land at every phase of the frame clock.
      std::this_thread::sleep_for(std::chrono::microseconds(20'000 + (i * 7919) % 17'000));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    (void)!::write(fds[1], ":quit\r", 6);
  });
  auto runtime = rt::Runtime::current_thread();
  auto result = rt::block_on(runtime, shell::run(sh));
  typist.join();
  ::close(fds[0]);
  ::close(fds[1]);
  if (!result) {
    std::fprintf(stderr, "run failed: %s\n", result.error().c_str());
    return 1;
  }
  if (latency_ms.empty()) {
    std::fprintf(stderr, "no key reached the screen\n");
    return 1;
  }
  std::sort(latency_ms.begin(), latency_ms.end());
  const double median = latency_ms[latency_ms.size() / 2];
  const double p99 = latency_ms[latency_ms.size() * 99 / 100];
  std::printf("key to screen: median %.3f ms, p99 %.3f ms, max %.3f ms (%zu of %d keys shown)\n", median, p99,
              latency_ms.back(), latency_ms.size(), keys);
  // Judged on the 99th percentile: on a shared machine a single key can wait
  // for the scheduler however the shell behaves.
  std::printf("  target: within one frame (16.7 ms) -> %s\n", p99 < 16.7 ? "ok" : "LATE");
  return 0;
}

// An explorer window with its worker's ends held here: the tree comes as the
// worker would send it, with one folder of 10,000 files open.
std::unique_ptr<apps::explorer::ExplorerView> explorer_with_large_folder() {
  namespace ex = apps::explorer;
  namespace dt = apps::explorer::worker::tree;
  auto view = std::make_unique<ex::ExplorerView>(view_contract::bindings::copy_for_view(view_contract::bindings::default_table()),
                                                 services::client::Connection{});
  dt::Directory big;
  for (int i = 0; i < 10'000; ++i) {
    dt::TreeEntry e;
    e.info.type_ = dt::NodeKind::File;
    e.info.name = fmt::format("resource-{:05}", i);
    e.info.uri = fmt::format("/v1/users/ann/big/{}", e.info.name);
    e.info.permissions = {true, true, false, true};
    e.node = dt::File{};
    big.children.push_back(std::move(e));
  }
  dt::TreeEntry folder;
  folder.info.name = "big";
  folder.info.uri = "/v1/users/ann/big";
  folder.info.permissions = {true, true, true, true};
  folder.node = std::move(big);
  dt::Directory root;
  root.children.push_back(std::move(folder));
  auto snap = std::make_shared<ex::ExplorerSnapshot>();
  snap->bindings = *apps::explorer::worker::config::load_app_config(services::config::ConfigFile{});
  snap->tree = std::make_shared<const dt::TreeNode>(std::move(root));
  snap->screen = ex::ExplorerScreen::Ready;
  snap->profile.username = "ann";
  snap->profile.api_root = "https://api.example.invalid/v1";
  auto [req_tx, req_rx] = rt::unbounded_channel<ex::ExplorerRequest>();
  auto [ev_tx, ev_rx] = rt::unbounded_channel<ex::ExplorerEvent>();
  view->attach(std::move(req_tx), std::move(ev_rx));
  view->apply_event(apps::explorer::worker::event::StateChanged{snap});
  std::vector<apps::explorer::worker::api::RequestLogEntry> log;
  for (int i = 0; i < 200; ++i) {
    apps::explorer::worker::api::RequestLogItem item;
    item.method = "GET";
    item.url = "https://api.example.invalid/v1/users/ann/big";
    item.stop = item.start;
    log.push_back(std::make_shared<const apps::explorer::worker::api::RequestLogItem>(std::move(item)));
  }
  view->apply_event(apps::explorer::worker::event::RequestLog{std::move(log)});
  view->tree_pane.reveal({"/v1/users/ann/big", "/v1/users/ann/big/resource-00000"});
  return view;
}

int explorer_frames(int count) {
  auto view = explorer_with_large_folder();
  std::size_t bytes = 0;
  auto terminal = tui::Terminal::create(discard(bytes));
  if (!terminal) return 1;
  const tui::Rect area{0, 0, 240, 70};
  auto frame_once = [&] { return terminal->draw([&](tui::Frame& f) { view->render(f, area); }); };
  if (!frame_once()) return 1;  // the rows of the open folder are laid out once
  std::vector<double> frame_ms;
  std::vector<double> key_ms;
  const tui::Event j = tui::KeyEvent{tui::KeyCode::character(U'j')};
  for (int i = 0; i < count; ++i) {
    // A full frame: the selection jumps, so the tree and its scroll position change.
    view->tree_pane.tree_state.select({"/v1/users/ann/big", fmt::format("/v1/users/ann/big/resource-{:05}", (i * 37) % 10'000)});
    auto start = Clock::now();
    if (!frame_once()) return 1;
    frame_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    // A key press and the frame that shows it.
    start = Clock::now();
    view->handle_key(j);
    if (!frame_once()) return 1;
    key_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(frame_ms.begin(), frame_ms.end());
  std::sort(key_ms.begin(), key_ms.end());
  auto pct = [](const std::vector<double>& v, int p) { return v[v.size() * static_cast<std::size_t>(p) / 100]; };
  std::printf("frame 240x70, explorer with a 10000-entry folder open: median %.3f ms, p99 %.3f ms (%d frames)\n",
              pct(frame_ms, 50), pct(frame_ms, 99), count);
  std::printf("  target: under 2 ms -> %s\n", pct(frame_ms, 50) < 2.0 ? "ok" : "SLOW");
  std::printf("explorer key (j) to its frame: median %.3f ms, p99 %.3f ms\n", pct(key_ms, 50), pct(key_ms, 99));
  std::printf("  target: within one frame (16.7 ms) -> %s\n", pct(key_ms, 99) < 16.7 ? "ok" : "LATE");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 2000;
  const int seconds = argc > 2 ? std::atoi(argv[2]) : 10;
  const int keys = argc > 3 ? std::atoi(argv[3]) : 200;
  if (int rc = frames(std::max(count, 1))) return rc;
  if (int rc = explorer_frames(std::max(count, 1))) return rc;
  if (int rc = idle(std::max(seconds, 1))) return rc;
  if (int rc = computers_idle(std::max(seconds, 1), false)) return rc;
  if (int rc = computers_idle(std::max(seconds, 1), true)) return rc;
  return key_to_screen(std::max(keys, 1));
}
