// The spaces view's open space at 240x70 with 10,000 and 100,000 files in one folder: the frame
// (tree pane, local pane and hint row drawn into a buffer) and a search keystroke in the
// tree (the lines filtered again and the frame drawn).
// Nine files in ten are reports and one in ten an image, so the first letter of "report"
// keeps nine tenths of the folder (neither everything, which the tree hands out again
// unfiltered, nor a handful): the costliest keystroke a user types. Each word is typed from
// an empty search, one key at a time; every keystroke counts, and the first letters are
// also given apart.
// Targets: frame <= 2 ms median; every search keystroke <= 16 ms at p99 (one frame at 60 Hz).
// Then folders opened one after another in a space whose root holds 100 folders of 1,000
// files: each open (the folder expanded with the cursor on it, its listing applied, a file
// of it marked, the frame drawn) timed, the first, the 10th and the 100th given apart.
// Target: the 100th open within 2 times the first (an open costs the same however many
// folders are open already).
//
// Usage: bench_spaces_view [frames=200] [files: one size alone]
#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "apps/spaces/draw.hpp"
#include "apps/spaces/list_state.hpp"

namespace spaces = kavro::apps::spaces;
using kavro::platform::tui::Buffer;
using kavro::platform::tui::Rect;

namespace {

// The thread's processor time: the machine is shared, and a frame's work is one thread's.
double now_ms() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<std::size_t>(p * static_cast<double>(values.size())))];
}

}  // namespace

static void measure(int frames, int files) {
  kavro::domain::spaces::SpaceRow row;
  row.owner = "alice";
  row.id = "big";
  spaces::SpaceBrowser browser(row);
  std::vector<kavro::domain::spaces::SpaceEntry> entries;
  for (int i = 0; i < files; ++i) {
    kavro::domain::spaces::SpaceEntry e;
    const bool image = i % 10 == 0;
    e.name = image ? fmt::format("image-{:06}.png", i) : fmt::format("report-{:06}.csv", i);
    e.size = static_cast<std::uint64_t>(i) * 17;
    e.last_modified = "2026-02-01T00:00:00Z";
    e.content_type = image ? "image/png" : "text/csv";
    entries.push_back(std::move(e));
  }
  browser.apply_listing("", std::move(entries), true);
  spaces::Workspace workspace;
  workspace.root = "/";
  const Rect area{0, 0, 240, 70};

  std::vector<double> frame_ms;
  for (int i = 0; i < frames; ++i) {
    browser.cursor = static_cast<std::size_t>(i * 37 % files);
    Buffer buf(area);
    const double t0 = now_ms();
    spaces::draw::render_open_space(buf, area, browser, workspace, false, true, true);
    frame_ms.push_back(now_ms() - t0);
  }

  // Words whose first letter keeps most of the folder ("r" and "c": the nine tenths that are
  // reports, by name and by type; "0": every file), and one that keeps a tenth.
  const std::vector<std::string> words = {"report-00999", "csv", "0042", "image-0005"};
  std::vector<double> key_ms, first_ms;
  double worst = 0;
  std::string worst_key;
  for (int round = 0; round < std::max(1, frames / 20); ++round) {
    for (const std::string& typed : words) {
      browser.search.query.clear();
      for (char c : typed) {
        browser.search.query.push_back(c);
        Buffer buf(area);
        const double t0 = now_ms();
        spaces::draw::render_open_space(buf, area, browser, workspace, false, true, true);
        const double ms = now_ms() - t0;
        key_ms.push_back(ms);
        if (browser.search.query.size() == 1) first_ms.push_back(ms);
        if (ms > worst) {
          worst = ms;
          worst_key = browser.search.query;
        }
      }
    }
  }
  fmt::print("spaces view, {} files at 240x70 (processor time of the drawing thread)\n", files);
  fmt::print("  frame           median {:.3f} ms  p99 {:.3f} ms   (target median <= 2 ms)\n", percentile(frame_ms, 0.5),
             percentile(frame_ms, 0.99));
  fmt::print("  search keystroke median {:.3f} ms  p99 {:.3f} ms   (target p99 <= 16 ms, a frame at 60 Hz)\n",
             percentile(key_ms, 0.5), percentile(key_ms, 0.99));
  fmt::print("  first letter    median {:.3f} ms  p99 {:.3f} ms   worst key {:.3f} ms at \"{}\"\n",
             percentile(first_ms, 0.5), percentile(first_ms, 0.99), worst, worst_key);
}

// Folders opened in turn; the processor time of each open.
static void measure_opens(int folders, int files, int rounds) {
  std::vector<std::vector<double>> open_ms(static_cast<std::size_t>(folders));
  for (int round = 0; round < rounds; ++round) {
    kavro::domain::spaces::SpaceRow row;
    row.owner = "alice";
    row.id = "deep";
    spaces::SpaceBrowser browser(row);
    std::vector<kavro::domain::spaces::SpaceEntry> top;
    for (int f = 0; f < folders; ++f) {
      kavro::domain::spaces::SpaceEntry e;
      e.name = fmt::format("folder-{:03}", f);
      e.is_file = false;
      top.push_back(std::move(e));
    }
    browser.apply_listing("", std::move(top), true);
    spaces::Workspace workspace;
    workspace.root = "/";
    const Rect area{0, 0, 240, 70};
    for (int f = 0; f < folders; ++f) {
      const std::string folder = fmt::format("folder-{:03}", f);
      std::vector<kavro::domain::spaces::SpaceEntry> entries;
      for (int i = 0; i < files; ++i) {
        kavro::domain::spaces::SpaceEntry e;
        e.name = fmt::format("report-{:06}.csv", i);
        e.size = static_cast<std::uint64_t>(i) * 17;
        e.last_modified = "2026-02-01T00:00:00Z";
        e.content_type = "text/csv";
        entries.push_back(std::move(e));
      }
      // The folder's line: every earlier folder is open above it.
      browser.cursor = static_cast<std::size_t>(f) * static_cast<std::size_t>(files + 1);
      Buffer buf(area);
      const double t0 = now_ms();
      browser.tree.expand(folder);
      browser.tree.mark_loading(folder);
      browser.apply_listing(folder, std::move(entries), true);
      browser.marked.insert(folder + "/report-000007.csv");
      spaces::draw::render_open_space(buf, area, browser, workspace, false, true, true);
      open_ms[static_cast<std::size_t>(f)].push_back(now_ms() - t0);
    }
  }
  auto median = [](std::vector<double> v) { return percentile(std::move(v), 0.5); };
  const double first = median(open_ms.front());
  const double last = median(open_ms.back());
  fmt::print("spaces view, {} folders of {} files opened in turn (processor time of an open, median of {} rounds)\n",
             folders, files, rounds);
  fmt::print("  1st open {:.3f} ms  10th {:.3f} ms  {}th {:.3f} ms   {}th / 1st {:.2f} (target <= 2)\n", first,
             median(open_ms[std::min<std::size_t>(9, open_ms.size() - 1)]), folders, last, folders, last / first);
}

int main(int argc, char** argv) {
  const int frames = argc > 1 ? std::atoi(argv[1]) : 200;
  if (argc > 2) {
    measure(frames, std::atoi(argv[2]));
    return 0;
  }
  for (int files : {10000, 100000}) measure(frames, files);
  measure_opens(100, 1000, std::max(1, frames / 40));
  return 0;
}
