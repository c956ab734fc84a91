// The repositories window's drawing costs.
//
//  1. A 1 MiB C++ file opened in the browser at 240x70: the first screen drawn (target
//     under 50 ms), the jump to its end (the end on screen under 50 ms), and paging
//     through it to the end a screen at a time (each page under 16 ms), beside
//     `batcat --color=always --paging=never` highlighting the whole file in the same
//     run. The highlighting goes on beside the drawing: the benchmark also gives how long
//     the whole file takes to be coloured, and the slowest frame drawn meanwhile.
//  2. 2,000 repositories in the list at 240x70: one frame with the cursor moving (median,
//     target under 2 ms) and one keystroke of the search (the query grows a letter, the
//     list is filtered and drawn; p99, target under 16 ms).
//
// Each figure of the file is the median of the runs, with the lowest and highest beside
// it: a best run says what the machine can do on a quiet moment, not what a user sees.
// Each run's kavro work and batcat's take turns, so a change of load weighs on both.
//
// A quieter case than a user's, said so in what it prints: the window runs in this process
// and its frames are drawn into a buffer; no terminal receives them.
//
// Usage: bench_repos_view [runs=5]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "batcat.hpp"
#include "turns.hpp"
#include "apps/repos/draw.hpp"
#include "apps/repos/list_state.hpp"

namespace {

using namespace kavro;
using namespace kavro::apps::repos;
namespace tui = platform::tui;
using Clock = std::chrono::steady_clock;
constexpr std::size_t kMiB = 1 << 20;

double ms_since(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

std::string cpp_text() {
  std::string out = "#include <string>\n#include <vector>\n\n";
  for (std::size_t i = 0; out.size() < kMiB; ++i)
    out += fmt::format(
        "// Sums the first {0} values.\n"
        "template <class T>\n"
        "static T sum_{0}(const std::vector<T>& values, std::size_t limit = {0}) {{\n"
        "  T total{{}};\n"
        "  for (std::size_t i = 0; i < values.size() && i < limit; ++i) total += values[i] * 2;\n"
        "  const char* label = \"sum\\n\";\n"
        "  return total;\n"
        "}}\n\n",
        i);
  return out;
}

state::RepoBrowser browser_with(const std::string& content) {
  domain::repos::RepoRow row;
  row.owner = "demo";
  row.id = "big";
  state::RepoBrowser b(row);
  b.apply_refs({{"main", "c1", ""}}, {{"c1", "2026-01-01T00:00:00Z"}});
  b.reset_for_commit("c1");
  b.store_listing("", {domain::repos::TreeEntry{"big.cpp", "100644", "", content.size(), true}});
  b.pane = state::Pane::Preview;
  b.preview.path = "big.cpp";
  b.preview.content = content;
  b.preview.size = content.size();
  return b;
}

void draw_browser(tui::Buffer& buf, state::RepoBrowser& b) {
  buf.reset();
  draw::render_browser(buf, buf.area(), b, services::live::LiveState::Live, false, false);
}

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  fmt::print("(a quieter case than a user's: the window in process, its frames drawn into a buffer, no terminal)\n");
  tui::Buffer buf(tui::Rect{0, 0, 240, 70});

  // ---- 1. The C++ file ----
  const std::string text = cpp_text();
  const auto dir = std::filesystem::temp_directory_path() / fmt::format("kavro-bench-repos-{}", getpid());
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "big.cpp").string();
  std::ofstream(path, std::ios::binary) << text;
  {
    state::RepoBrowser warm = browser_with(text);
    draw_browser(buf, warm);  // grammars loaded
  }
  std::vector<double> first, jump, paged, page_max, settled, frame_max, bat;
  for (int r = 0; r < runs; ++r) {
    state::RepoBrowser b = browser_with(text);
    auto start = Clock::now();
    draw_browser(buf, b);
    first.push_back(ms_since(start));

    // The jump, then frames at 60 a second until the end is coloured.
    state::RepoBrowser j = browser_with(text);
    draw_browser(buf, j);
    const auto opened = Clock::now();
    start = Clock::now();
    j.view.page.scroll = ~std::size_t{0} >> 1;  // clamped to the last page by the drawing
    draw_browser(buf, j);
    jump.push_back(ms_since(start));
    double slowest = 0;
    while (draw::preview_colouring(j)) {
      const auto frame = Clock::now();
      draw_browser(buf, j);
      slowest = std::max(slowest, ms_since(frame));
      std::this_thread::sleep_until(frame + std::chrono::microseconds(16'667));
    }
    settled.push_back(ms_since(opened));
    frame_max.push_back(slowest);

    state::RepoBrowser p = browser_with(text);
    draw_browser(buf, p);
    start = Clock::now();
    const std::uint64_t total = p.view.lines->line_count();
    double worst = 0;
    while (p.view.page.scroll + p.view.page.page_height < total) {
      const auto page = Clock::now();
      p.view.page.scroll += p.view.page.page_height;
      draw_browser(buf, p);
      worst = std::max(worst, ms_since(page));
    }
    paged.push_back(ms_since(start));
    page_max.push_back(worst);
    if (const double t = kavro::bench::batcat_ms(path); t >= 0) bat.push_back(t);
  }
  std::filesystem::remove_all(dir);
  using kavro::bench::spread_of;
  using kavro::bench::spread_text;
  fmt::print("1 MiB C++ file at 240x70 (median of {} runs, lowest-highest):\n", runs);
  fmt::print("  first screen          {} ms   (target 50 ms)\n", spread_text(spread_of(first)));
  fmt::print("  jump to the end       {} ms   (target 50 ms)\n", spread_text(spread_of(jump)));
  fmt::print("  coloured to the end   {} ms after opening; slowest frame meanwhile {} ms (target 50 ms)\n",
             spread_text(spread_of(settled)), spread_text(spread_of(frame_max)));
  fmt::print("  paging to the end     {} ms   slowest page {} ms (target 16 ms)\n", spread_text(spread_of(paged)),
             spread_text(spread_of(page_max)));
  if (!bat.empty())
    fmt::print("  batcat, whole file    {} ms\n", spread_text(spread_of(bat)));
  else
    fmt::print("  batcat                not available\n");

  // ---- 2. 2,000 repositories ----
  state::ReposState s;
  s.own_scope = false;
  std::vector<domain::repos::RepoRow> rows;
  for (int i = 0; i < 2000; ++i) {
    domain::repos::RepoRow r;
    r.owner = fmt::format("user{}", i % 37);
    r.id = fmt::format("repository-{:04}", i);
    r.name = fmt::format("Repository number {}", i);
    r.summary = "A summary long enough to be searched";
    r.type = i % 3 == 0 ? "pod" : "code";
    r.updated = fmt::format("2026-0{}-1{}T10:00:00Z", 1 + i % 9, i % 10);
    r.views = static_cast<std::uint64_t>(i * 13);
    r.comments = static_cast<std::uint64_t>(i % 50);
    r.tags = i % 5 == 0 ? std::vector<std::string>{"fav"} : std::vector<std::string>{};
    domain::repos::RepoImage img;
    img.id = r.id;
    img.status = i % 4 == 0 ? "ready" : "building";
    img.labels = {"latest", fmt::format("v{}", i % 10)};
    r.images.push_back(img);
    rows.push_back(std::move(r));
  }
  s.replace_rows(std::move(rows), "user0");
  std::vector<double> frames;
  for (int i = 0; i < 400; ++i) {
    s.model().selected = static_cast<std::size_t>(i % 2000);
    const auto start = Clock::now();
    buf.reset();
    draw::render_list(buf, buf.area(), s);
    frames.push_back(ms_since(start));
  }
  std::vector<double> keys;
  const std::string query = "repository-1";
  for (int r = 0; r < 20; ++r) {
    s.model().search.query.clear();
    for (char c : query) {
      const auto start = Clock::now();
      s.model().search.query.push_back(c);
      s.model().clamp_selection();
      buf.reset();
      draw::render_list(buf, buf.area(), s);
      keys.push_back(ms_since(start));
    }
  }
  fmt::print("2,000 repositories at 240x70:\n");
  fmt::print("  frame, cursor moving  median {:6.3f} ms  p99 {:6.3f} ms   (target median 2 ms)\n",
             percentile(frames, 0.5), percentile(frames, 0.99));
  fmt::print("  search keystroke      median {:6.3f} ms  p99 {:6.3f} ms   (target p99 16 ms)\n",
             percentile(keys, 0.5), percentile(keys, 0.99));
  return 0;
}
